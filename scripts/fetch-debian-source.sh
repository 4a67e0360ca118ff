#!/usr/bin/env bash
# Unpacks the source of Debian's package NAME into DEST (default
# build/_deps/NAME-src) for the Windows build, which cannot use a library
# package Debian ships only for Linux, and for pugixml, which every build
# compiles header-only. Prints the source directory.
#
# Usage: scripts/fetch-debian-source.sh NAME [DEST]
#
# When apt knows no source of NAME, it adds a deb-src entry
# (/etc/apt/sources.list.d/lockout-deb-src.sources) with the archive
# addresses, suites and components of the machine's own Debian entries, from
# /etc/apt/sources.list and /etc/apt/sources.list.d/ (one-line and deb822),
# and refreshes only that entry's lists. Writing there needs root or sudo;
# the download and unpacking do not.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || $1 == -* ]]; then
  sed -n '7s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
name=$1
dest=${2:-build/_deps/$name-src}
stamp=$dest/.lockout-debian-source

if [[ -f $stamp ]]; then
  echo "$dest"
  exit 0
fi

# shellcheck source=lib/as-root.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/as-root.sh"

has_source() {
  [[ -n $(apt-cache showsrc "$name" 2>/dev/null) ]]
}

# Where apt reads its sources (normally /etc/apt/sources.list and
# /etc/apt/sources.list.d/).
source_list= source_parts=
eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
our_list=${source_parts}lockout-deb-src.sources

# Prints one deb822 stanza per Debian entry of the machine's apt sources,
# as a deb-src entry: same address, the suites of this release, the same
# components and keyring. Entries of other archives (their suites are not
# this release's) are left out.
debian_source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [[ -z $codename ]]; then
    echo "fetch-debian-source: /etc/os-release names no release" >&2
    return 1
  fi
  local files=() f
  [[ -f $source_list ]] && files+=("$source_list")
  for f in "$source_parts"*.list "$source_parts"*.sources; do
    [[ -f $f && $f != "$our_list" ]] && files+=("$f")
  done
  [[ ${#files[@]} -gt 0 ]] || return 0
  awk -v codename="$codename" '
    function ours(suite) { return suite == codename || index(suite, codename "-") == 1 }
    function emit(types, uris, suites, comps, signed,   n, i, t, s, kept) {
      if (types !~ /(^|[ \t])deb([ \t]|$)/ || uris == "" || comps == "") return
      n = split(suites, s, /[ \t]+/)
      kept = ""
      for (i = 1; i <= n; i++) if (s[i] != "" && ours(s[i])) kept = kept (kept == "" ? "" : " ") s[i]
      if (kept == "") return
      print "Types: deb-src"
      print "URIs: " uris
      print "Suites: " kept
      print "Components: " comps
      if (signed != "") print "Signed-By: " signed
      print ""
    }
    function flush() {
      if (in_stanza && enabled != "no") emit(types, uris, suites, comps, signed)
      in_stanza = 0; types = uris = suites = comps = signed = ""; enabled = ""
    }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]*#/) next
      in_stanza = 1
      if ($0 ~ /^[ \t]/) next   # continuation lines (inline keys) carry no field we copy
      key = tolower($0); sub(/:.*/, "", key)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") comps = value
      else if (key == "signed-by" && value !~ /^$/ && value !~ /BEGIN PGP/) signed = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    {
      line = $0; sub(/#.*/, "", line)
      n = split(line, w, /[ \t]+/)
      i = 1; while (i <= n && w[i] == "") i++
      if (i > n || w[i] != "deb") next
      i++
      signed = ""
      if (w[i] ~ /^\[/) {
        opts = ""
        while (i <= n) { opts = opts " " w[i]; if (w[i] ~ /\]$/) { i++; break } i++ }
        if (match(opts, /signed-by=[^] \t]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
      }
      uri = w[i++]; suite = w[i++]; comps = ""
      for (; i <= n; i++) if (w[i] != "") comps = comps (comps == "" ? "" : " ") w[i]
      emit("deb", uri, suite, comps, signed)
      signed = ""
    }
    END { flush() }
  ' "${files[@]}"
}

if ! has_source; then
  entries=$(debian_source_entries)
  if [[ -z $entries ]]; then
    echo "fetch-debian-source: the apt sources hold no Debian entry for this release to take a deb-src entry from" >&2
    exit 1
  fi
  echo "fetch-debian-source: adding $our_list" >&2
  printf '%s\n' "$entries" | as_root tee "$our_list" >/dev/null
  as_root apt-get update -q -o Dir::Etc::sourcelist="$our_list" -o Dir::Etc::sourceparts=- \
    -o APT::Get::List-Cleanup=0 </dev/null >&2
  if ! has_source; then
    echo "fetch-debian-source: no source package '$name' in the archive" >&2
    exit 1
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lockout-$name-src.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As root, apt downloads as its sandbox user, which must be able to enter
# and write the folder it downloads into.
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chown _apt "$work"
fi
(cd "$work" && apt-get source -q --download-only "$name" </dev/null >&2)
dsc=("$work"/*.dsc)
if [[ ${#dsc[@]} -ne 1 || ! -f ${dsc[0]} ]]; then
  echo "fetch-debian-source: apt-get source left no single .dsc for '$name'" >&2
  exit 1
fi
dpkg-source -x "${dsc[0]}" "$work/src" >&2
basename "${dsc[0]}" >"$work/src/.lockout-debian-source"
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/src" "$dest"
echo "$dest"
