#!/usr/bin/env bash
# Runs one Windows program under wine for ctest. wine's background processes
# keep the caller's output pipes open, so the program's output goes to a file
# that is printed once it has ended.
#
# A Windows program that crashes ends with its exception code (5 for an
# access violation) after wine's crash report. Status 139 is the wine process
# itself killed by SIGSEGV with no report: wine's own fault, seen now and
# then as a process exits on a heavily loaded machine. The program is then
# run once more, and the retry is said.
set -u
out=$(mktemp)
run_once() {
  WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"} \
    wine "$@" >"$out" 2>&1 </dev/null
}
run_once "$@"
rc=$?
if [[ $rc -eq 139 ]]; then
  echo "wine-run: wine itself died of SIGSEGV running $1 (exit 139); running it once more" >&2
  run_once "$@"
  rc=$?
fi
cat "$out"
rm -f "$out"
exit $rc
