#!/usr/bin/env bash
# Checks a built module's binary surface: it exports its one function
# (CreateLockoutSysObject unless another is named) and nothing else, and
# (Windows) imports only Windows' own DLLs, so a host needs no runtime of the
# compiler that built it.
#
# usage: check-exports.sh so  <libLockout.so> [nm [export]]
#        check-exports.sh dll <Lockout.dll>   [objdump [export]]
set -euo pipefail

kind=${1:?kind: so or dll}
module=${2:?module file}
expected=${4:-CreateLockoutSysObject}
failed=0

fail() {
  echo "check-exports: $module: $*" >&2
  failed=1
}

case "$kind" in
  so)
    nm_tool=${3:-nm}
    exports=$("$nm_tool" -D --defined-only "$module" | awk '{ print $NF }' | sort -u)
    ;;
  dll)
    objdump_tool=${3:-i686-w64-mingw32-objdump}
    dump=$("$objdump_tool" -p "$module")
    # The names listed under the export name table.
    exports=$(printf '%s\n' "$dump" |
      awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
           inside && /^[[:space:]]*$/ { inside = 0 }
           inside && /^[[:space:]]*\[/ { print $NF }' | sort -u)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print $NF }' | sort -u)
    if [[ -z "$imports" ]]; then
      fail "no import table found"
    fi
    # Windows' own libraries, and the API sets that stand for them.
    allowed='^(kernel32|msvcrt|ntdll|user32|advapi32|dbghelp|psapi|ws2_32|shell32|ole32)\.dll$|^api-ms-win-.*\.dll$'
    while IFS= read -r dll; do
      [[ -z "$dll" ]] && continue
      lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
      if [[ ! "$lower" =~ $allowed ]]; then
        fail "imports $dll, which is not a Windows system library"
      fi
    done <<<"$imports"
    ;;
  *)
    echo "check-exports: unknown kind $kind" >&2
    exit 2
    ;;
esac

if [[ "$exports" != "$expected" ]]; then
  fail "exports [$(printf '%s' "$exports" | tr '\n' ' ')] instead of exactly $expected"
fi
if [[ $failed -eq 0 ]]; then
  echo "check-exports: $module exports only $expected${imports:+; imports $(printf '%s' "$imports" | tr '\n' ' ')}"
fi
exit $failed
