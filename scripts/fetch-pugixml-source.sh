#!/usr/bin/env bash
# Unpacks the source of Debian's pugixml package into DIR (default
# build/_deps/pugixml-src) for the Windows build, which cannot use the
# Linux-only library package. Adds a deb-src entry for the configured Debian
# archive when none is present. Prints the source directory.
set -euo pipefail
dest=${1:-build/_deps/pugixml-src}
if [[ -f $dest/src/pugixml.cpp ]]; then
  echo "$dest"
  exit 0
fi
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  cat >/etc/apt/sources.list.d/lockout-deb-src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -qq >&2
fi
work=$(mktemp -d)
(cd "$work" && apt-get source -qq --download-only pugixml >&2 && dpkg-source -x pugixml_*.dsc src >&2)
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/src" "$dest"
rm -rf "$work"
echo "$dest"
