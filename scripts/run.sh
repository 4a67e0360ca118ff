#!/usr/bin/env bash
# The project's run command: installs what is missing, builds the release
# preset and runs the lockout tool.
#
# Usage: scripts/run.sh [--duration SECONDS] [SUBCOMMAND [ARGS...]]
#
# With no subcommand it runs the default one (DEFAULT_ARGS below).
# --duration, given before the subcommand, is handed to the subcommands that
# run for a time (DURATION_SUBCOMMANDS) and ignored by the others, so CI can
# ask for a short run whatever the default is.
set -euo pipefail

# ---- The default subcommand: the one place to change it. ----------------
# The simulated server keeps its records in an SQLite file, saves them every
# second and at relogs, and is killed and restarted about every 1.5 s (a run
# of 3 s has at least one restart); each default run starts a fresh file.
DEFAULT_DB=build/sim-records.db
DEFAULT_ARGS=(sim examples/scp/Lockout.res --db "$DEFAULT_DB" --save-every 1 --restart-every 1.5)
# Subcommands that accept --duration SECONDS.
DURATION_SUBCOMMANDS=(sim)
# -------------------------------------------------------------------------

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

duration=
while [[ $# -gt 0 ]]; do
  case $1 in
  --duration)
    [[ $# -ge 2 ]] || {
      echo "run.sh: --duration needs a value" >&2
      exit 2
    }
    duration=$2
    shift 2
    ;;
  --duration=*)
    duration=${1#--duration=}
    shift
    ;;
  -h | --help)
    sed -n '2,10s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    exit 0
    ;;
  *) break ;;
  esac
done

args=("$@")
if [[ ${#args[@]} -eq 0 ]]; then
  args=("${DEFAULT_ARGS[@]}")
  fresh_db=1
fi
if [[ -n $duration ]]; then
  takes_duration=0
  for sub in "${DURATION_SUBCOMMANDS[@]}"; do
    [[ ${args[0]} == "$sub" ]] && takes_duration=1
  done
  if [[ $takes_duration -eq 1 ]]; then
    args+=(--duration "$duration")
  else
    echo "run.sh: '${args[0]}' does not run for a time; --duration $duration ignored" >&2
  fi
fi

# Only what the release build and the tool need; the test command installs the rest.
scripts/install-deps.sh run >&2

# Configure quietly (its log is shown when it fails); the build shows progress.
mkdir -p build
if ! cmake --preset release </dev/null >build/release-configure.log 2>&1; then
  cat build/release-configure.log >&2
  exit 1
fi
cmake --build --preset release -j "${LOCKOUT_JOBS:-$(nproc)}" </dev/null >&2

tool=build/release/tools/lockout
if [[ ${fresh_db:-0} -eq 1 ]]; then
  rm -f "$DEFAULT_DB" "$DEFAULT_DB-wal" "$DEFAULT_DB-shm"
fi
echo "+ $tool ${args[*]}" >&2
exec "$tool" "${args[@]}"
