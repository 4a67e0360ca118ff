#!/usr/bin/env bash
# Installs the Debian packages of the named groups (no group: every group).
# Idempotent: when every package is already installed it only asks dpkg and
# returns. Needs root (or sudo) only when something is missing.
#
# Usage: scripts/install-deps.sh [--list] [GROUP...]
#   --list   print the groups' packages, one a line, and install nothing
#
# scripts/run.sh installs the group `run`; scripts/test.sh installs the group
# of each stage it runs (a stage's group has the stage's name).
#
# Add a package to the group of the command or stage that needs it. A group
# may take in another with `@NAME`. A new group is one more `group_NAME`
# array below. A package of another architecture (`PKG:i386`) makes dpkg
# accept that architecture, only when it is installed.
set -euo pipefail

# The release build of the library and the lockout tool; the reference
# host keeps its records with SQLite. pugixml is compiled from the source of
# Debian's package, which scripts/fetch-debian-source.sh unpacks with
# dpkg-dev; libpugixml-dev serves a configure without a preset.
group_build=(cmake ninja-build g++ dpkg-dev libpugixml-dev libcli11-dev libboost1.81-dev
  libsqlite3-dev)
# scripts/run.sh: the release build, and Graphviz's dot, which the tool's
# graph command runs for SVG, PNG and PDF, with a CJK font for Chinese names.
group_run=(@build graphviz fonts-wqy-zenhei)
# Native tests and benchmarks. The tool's tests read its JSON reports with
# nlohmann-json; the self-dump tests read core files back with lldb; the
# configuration's schema is checked with libxml2's xmllint, the JSON reports
# against theirs with Python's jsonschema; strace counts the tool's starts
# over; lockout report's page is opened in headless Chromium, driven by
# Node, with a CJK font.
group_dev=(@run libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev lldb python3-lldb-14
  libxml2-utils python3-jsonschema strace chromium nodejs fonts-wqy-zenhei)
# The Debian packages' test: CPack asks dpkg-shlibdeps (dpkg-dev) for their
# dependencies; the installed lockout.pc is read with pkg-config (pkgconf).
group_dev+=(dpkg-dev pkgconf)
# The same tests under the sanitizers (no benchmarks), and the threads test
# under ThreadSanitizer (libtsan2).
group_asan=(@run libgtest-dev googletest nlohmann-json3-dev lldb python3-lldb-14 libxml2-utils
  python3-jsonschema strace libtsan2 chromium nodejs fonts-wqy-zenhei)
# The 32-bit Windows cross build and its tests under wine. Header-only
# packages serve both targets; pugixml and SQLite are built from Debian's
# source, which scripts/fetch-debian-source.sh unpacks with dpkg-dev (SQLite's
# single-file source is made from it with the build machine's gcc, make and
# tclsh). The MSVC-ABI host is built with clang and lld-link; llvm-dlltool
# (llvm-14) writes Lockout.lib; python3 reads the interface layouts clang
# dumps; the page the Windows tool writes is opened in the Linux Chromium.
group_windows=(cmake ninja-build g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev
  googletest libcli11-dev libboost1.81-dev nlohmann-json3-dev clang lld llvm-14 python3
  gcc make tcl8.6 chromium nodejs fonts-wqy-zenhei)
# The host SDK's HTML guide (Python-Markdown); its MSVC-ABI host links
# against MinGW-w64's import libraries of Windows' own DLLs.
group_windows+=(python3-markdown mingw-w64-i686-dev)
# The shipped DLL is built by clang and lld with a PDB (preset windows);
# llvm-14 reads the PDB back (llvm-pdbutil, llvm-symbolizer, llvm-readobj).
# The same DLL built by MinGW-w64 GCC (stage mingw, preset windows-gcc)
# needs nothing more.
group_mingw=(@windows)
# libFuzzer targets with clang.
group_fuzz=(@build clang libclang-rt-14-dev)
# Style check of the tracked files.
group_format=(git clang-format)
# scripts/test.sh itself: git, which tells what each stage left in the tree.
group_tree=(git)

export DEBIAN_FRONTEND=noninteractive

# shellcheck source=lib/as-root.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/as-root.sh"

all_groups() {
  compgen -A variable group_ | sed 's/^group_//'
}

# Appends the packages of group $1 (and of the groups it takes in) to
# `packages`, each once.
declare -A seen_group=() seen_package=()
packages=()
add_group() {
  local name=$1
  if ! declare -p "group_$name" >/dev/null 2>&1; then
    echo "install-deps: unknown group '$name' (groups: $(all_groups | tr '\n' ' '))" >&2
    return 1
  fi
  [[ -z ${seen_group[$name]:-} ]] || return 0
  seen_group[$name]=1
  local -n members="group_$name"
  local member
  for member in "${members[@]}"; do
    if [[ $member == @* ]]; then
      add_group "${member#@}"
    elif [[ -z ${seen_package[$member]:-} ]]; then
      seen_package[$member]=1
      packages+=("$member")
    fi
  done
}

list_only=0
groups=()
for arg in "$@"; do
  case $arg in
  --list) list_only=1 ;;
  -h | --help)
    sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    exit 0
    ;;
  *) groups+=("$arg") ;;
  esac
done
if [[ ${#groups[@]} -eq 0 ]]; then
  mapfile -t groups < <(all_groups)
fi
for group in "${groups[@]}"; do
  add_group "$group"
done

if [[ $list_only -eq 1 ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  if [[ $status != ii* ]]; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#packages[@]} packages of ${groups[*]} present"
  exit 0
fi

# Packages of another architecture (wine32:i386) need dpkg to accept it.
native=$(dpkg --print-architecture)
for pkg in "${missing[@]}"; do
  [[ $pkg == *:* ]] || continue
  arch=${pkg##*:}
  if [[ $arch != "$native" ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "install-deps: adding the $arch architecture to dpkg for $pkg"
    as_root dpkg --add-architecture "$arch"
  fi
done

echo "install-deps: installing ${missing[*]}"
# A fresh machine's package lists may be absent or stale: refresh them first.
as_root apt-get update -q </dev/null
as_root apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
