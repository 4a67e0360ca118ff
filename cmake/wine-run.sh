#!/usr/bin/env bash
# Runs one Windows program under wine for ctest. wine's background processes
# keep the caller's output pipes open, so the program's output goes to a file
# that is printed once it has ended.
set -u
out=$(mktemp)
WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"} \
  wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
