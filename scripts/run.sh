#!/usr/bin/env bash
# The project's run command: installs what is missing, builds the release
# preset and runs the lockout tool. `scripts/run.sh --help` says how.
set -euo pipefail

# ---- The default subcommand: the one place to change it. ----------------
# The simulated server keeps its records in an SQLite file, saves them every
# second and at relogs, and is killed and restarted about every 1.5 s (a run
# of 3 s has at least one restart); each default run starts a fresh file.
DEFAULT_DB=build/sim-records.db
DEFAULT_ARGS=(sim examples/scp/Lockout.res --db "$DEFAULT_DB" --save-every 1 --restart-every 1.5)
# Subcommands that accept --duration SECONDS, and how long the tool runs
# them without it (its own default, SSimArguments in tools/SimLife.h).
DURATION_SUBCOMMANDS=(sim)
TOOL_DURATION=10
# -------------------------------------------------------------------------

usage() {
  cat <<EOF
Usage: scripts/run.sh [--duration SECONDS] [SUBCOMMAND [ARGS...]]

Installs the packages the release build needs (scripts/install-deps.sh run),
builds the release preset and runs the lockout tool,
build/release/tools/lockout, with the subcommand.

  SUBCOMMAND [ARGS...]  a subcommand of the lockout tool and its arguments
                        (build/release/tools/lockout --help lists them).
                        Without one it runs, from a fresh $DEFAULT_DB,
                          lockout ${DEFAULT_ARGS[*]}
                        a simulated game server for ${TOOL_DURATION} s, killed and
                        restarted from its records.
  --duration SECONDS    given before the subcommand: how long ${DURATION_SUBCOMMANDS[*]}
                        runs (default ${TOOL_DURATION}); the other subcommands
                        ignore it, with a note.
  -h, --help            this text.

Environment:
  LOCKOUT_JOBS          parallel build jobs (default: $(nproc), the processors)
EOF
}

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
    usage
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
# pugixml is compiled from the source of Debian's package.
mkdir -p build
scripts/fetch-debian-source.sh pugixml build/_deps/pugixml-src >/dev/null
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
