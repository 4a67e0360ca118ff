#!/usr/bin/env bash
# Installs the Debian packages that building and testing Lockout needs, on
# both targets. Idempotent: when every package is already installed it only
# asks dpkg and returns. Needs root (or sudo) only when something is missing.
#
# Add a package by appending it to PACKAGES below; CI installs it from there.
set -euo pipefail

PACKAGES=(
  # Native build and tests.
  cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev
  # Fuzzers and sanitizers with clang.
  clang libclang-rt-14-dev
  # Reference host, tool and graphs.
  libpugixml-dev libcli11-dev libboost1.81-dev graphviz
  # The tool's tests read its JSON reports.
  nlohmann-json3-dev
  # 32-bit Windows cross build and its tests.
  g++-mingw-w64-i686-posix wine wine32:i386
  # Self-dump tests read core files back with lldb.
  lldb python3-lldb-14
  # scripts/fetch-pugixml-source.sh unpacks Debian's pugixml source.
  dpkg-dev
  # Style check.
  clang-format
)

export DEBIAN_FRONTEND=noninteractive

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    sudo "$@"
  fi
}

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  if [[ $status != ii* ]]; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
# A fresh machine's package lists may be absent or stale: refresh them first.
as_root apt-get update -q </dev/null
as_root apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
