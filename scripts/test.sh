#!/usr/bin/env bash
# The project's test command. Installs the packages of the stages it runs
# (scripts/install-deps.sh, a group per stage), then runs each stage in
# order and stops at the first failure:
#
#   dev      native Linux x86-64 build (warnings are errors) and its tests
#   asan     the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#            then the threads test under ThreadSanitizer
#   windows  the shipped 32-bit Windows DLL, cross-built by clang's MinGW target
#            and lld with a PDB, tests under wine, the kits
#   mingw    the same built by MinGW-w64 GCC (preset windows-gcc), tests under wine
#   fuzz     every libFuzzer target in fuzz/ for a bounded number of runs
#   format   clang-format check of every tracked .h/.cpp file
#
# Usage: scripts/test.sh [STAGE...]     (no stage: all of them, in that order)
#
# A stage fails when it leaves the tree changed: a tracked file modified or
# removed, or an untracked file .gitignore does not name (everything a build
# or a test makes belongs in build/ or a temporary directory). A tree that
# was changed before the run is compared, not required clean.
#
# Environment:
#   LOCKOUT_JOBS          parallel build and test jobs, and fuzzers at once
#                         (default: nproc)
#   LOCKOUT_FUZZ_RUNS     libFuzzer -runs per fuzzer (default 200000)
#   LOCKOUT_FUZZ_SECONDS  libFuzzer -max_total_time per fuzzer (default 120)
#   LOCKOUT_WINEPREFIX    reuse this wine prefix instead of a fresh temporary one
set -euo pipefail

ALL_STAGES=(dev asan windows mingw fuzz format)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=${LOCKOUT_JOBS:-$(nproc)}
fuzz_runs=${LOCKOUT_FUZZ_RUNS:-200000}
fuzz_seconds=${LOCKOUT_FUZZ_SECONDS:-120}

usage() {
  sed -n '2,27s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

stages=()
for arg in "$@"; do
  case $arg in
  -h | --help)
    usage
    exit 0
    ;;
  dev | asan | windows | mingw | fuzz | format) stages+=("$arg") ;;
  *)
    echo "test.sh: unknown stage '$arg' (stages: ${ALL_STAGES[*]})" >&2
    exit 2
    ;;
  esac
done
if [[ ${#stages[@]} -eq 0 ]]; then
  stages=("${ALL_STAGES[@]}")
fi

header() {
  printf '\n==================== %s ====================\n' "$*"
}

# Runs ctest for a preset, keeping its output for the closing count.
run_ctest() {
  local preset=$1
  local log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" </dev/null 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# The test command wants every test to run: a tool a test needs (lldb, dot)
# missing is a configure error here, where a developer's build skips it.
# Every preset compiles pugixml from the source of Debian's package.
build_preset() {
  local preset=$1
  scripts/fetch-debian-source.sh pugixml build/_deps/pugixml-src >/dev/null
  cmake --preset "$preset" -DLOCKOUT_REQUIRE_TEST_TOOLS=ON </dev/null
  cmake --build --preset "$preset" -j "$jobs" </dev/null
}

# Installs the packages of the stages to run: each stage has a group of its
# own name in scripts/install-deps.sh.
stage_deps() {
  scripts/install-deps.sh tree "${stages[@]}"
}

# What the tree holds beyond its last commit, one line per path: git's
# status of every changed, removed or untracked path it does not ignore,
# and a hash of the path's content (so that a change to a file that was
# already changed shows too).
tree_state() {
  local entry path status
  while IFS= read -r -d '' entry; do
    status=${entry:0:2}
    path=${entry:3}
    # A rename or copy is followed by its source path.
    if [[ $status == *[RC]* ]]; then
      IFS= read -r -d '' _ || true
    fi
    if [[ -L $path ]]; then
      printf '%s %s link:%s\n' "$status" "$path" "$(readlink "$path")"
    elif [[ -f $path ]]; then
      printf '%s %s %s\n' "$status" "$path" "$(git hash-object --no-filters -- "$path")"
    else
      printf '%s %s -\n' "$status" "$path"
    fi
  done < <(git status --porcelain=v1 -z --untracked-files=all --ignore-submodules=none)
}

# Fails, naming each path, when the tree differs from `tree_before`.
check_tree() {
  local stage=$1 after
  after=$(tree_state)
  if [[ $after != "$tree_before" ]]; then
    echo "test.sh: stage '$stage' left the tree changed (a test writes outside its" \
      "temporary directory, or a build outside build/):" >&2
    diff <(printf '%s\n' "$tree_before") <(printf '%s\n' "$after") |
      sed -n 's/^< /  before: /p; s/^> /  after:  /p' >&2
    return 1
  fi
}

stage_dev() {
  build_preset dev
  run_ctest dev
}

stage_asan() {
  build_preset asan
  run_ctest asan
  # ThreadSanitizer cannot share a build with AddressSanitizer: a build of
  # its own, of the one test that runs the module on several threads.
  build_preset tsan
  run_ctest tsan
}

# The folder of wineserver's socket. Debian's wine makes it with mkdtemp
# (TMPDIR/wine-XXXXXX) and names it in the prefix's `wineserver` file;
# upstream wine uses /tmp/.wine-UID/server-DEV-INODE of the prefix.
wine_server_dir() {
  local named
  if [[ -f $WINEPREFIX/wineserver ]]; then
    named=$(<"$WINEPREFIX/wineserver")
    [[ $named =~ ^wine-[A-Za-z0-9]+$ ]] && echo "${TMPDIR:-/tmp}/$named"
  elif [[ -d $WINEPREFIX ]]; then
    printf '/tmp/.wine-%d/server-%x-%x\n' "$(id -u)" \
      "$((16#$(stat -c %D "$WINEPREFIX")))" "$(stat -c %i "$WINEPREFIX")"
  fi
}

# Stops the prefix's wineserver and, unless the prefix is kept ($1 = 1),
# removes it and the server's socket folder.
stop_wine() {
  local server_dir
  server_dir=$(wine_server_dir || true)
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [[ $1 -ne 1 ]]; then
    rm -rf "$WINEPREFIX"
    [[ -z $server_dir ]] || rm -rf "$server_dir"
  fi
}

stage_windows() {
  windows_stage windows
}

stage_mingw() {
  windows_stage windows-gcc
}

# The Windows build of preset $1 (windows, windows-gcc) and its tests under
# wine, the kits and the benchmarks' smoke.
windows_stage() {
  local preset=$1
  scripts/fetch-debian-source.sh sqlite3 build/_deps/sqlite3-src >/dev/null
  scripts/fetch-debian-source.sh benchmark build/_deps/benchmark-src >/dev/null
  build_preset "$preset"

  # A private prefix: nothing from another run or a developer's own wine
  # setup leaks into the tests. Its wineserver is stopped on the way out.
  local keep_prefix=0
  if [[ -n ${LOCKOUT_WINEPREFIX:-} ]]; then
    export WINEPREFIX=$LOCKOUT_WINEPREFIX
    keep_prefix=1
  else
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/lockout-wine.XXXXXX")
    export WINEPREFIX
  fi
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # wine names the host's files in the locale's character set, so UTF-8
  # file names (a Chinese team's scripts) need a UTF-8 locale; a bare
  # environment (no LANG: POSIX) has none. Debian's C library always has
  # C.UTF-8.
  if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
    export LC_ALL=C.UTF-8
  fi
  # shellcheck disable=SC2064 # expand now: the trap runs after this function
  trap "stop_wine $keep_prefix" EXIT

  # wine's background processes hold on to any pipe they inherit, so their
  # output goes to files. A persistent server is shared by every test.
  local boot_log=build/$preset/wineboot.log
  echo "wine prefix: $WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  if ! wineboot -i </dev/null >"$boot_log" 2>&1; then
    cat "$boot_log"
    echo "wineboot failed" >&2
    return 1
  fi
  # The kits first: the tests that take the installed tree in run after
  # CPack has used the build tree too.
  package_windows "$preset"
  run_ctest "$preset"
  bench_smoke_windows "$preset"
}

# The benchmarks under wine as a smoke: every case a few iterations, the
# part core's at its two smallest part counts, each program bounded in
# time. A case that reports an error (a wrong answer, a table that did not
# load) fails the stage; the figures are not judged here.
bench_smoke_windows() {
  local build=build/$1
  header "$1: benchmarks under wine (smoke)"
  local name filter log
  for name in BenchLockoutPart BenchServerPart BenchTableLoad BenchScriptParse BenchRecordStore; do
    filter=.
    [[ $name == BenchLockoutPart ]] && filter='/(1|10000)$|PartBytes'
    log=$root/$build/bench/$name.smoke.log
    # From a scratch directory: what the library writes by a relative name
    # (a slow validation's record in log/) stays in the build tree.
    # Through wine-run.sh, as the tests run: wine's own rare SIGSEGV as a
    # process exits (status 139) runs the program once more.
    rm -rf "$build/bench/smoke-$name"
    mkdir -p "$build/bench/smoke-$name"
    if ! (cd "$build/bench/smoke-$name" && timeout 300 "$root/cmake/wine-run.sh" "$root/$build/bench/$name.exe" \
      --benchmark_min_time=0.001 "--benchmark_filter=$filter" </dev/null >"$log" 2>&1) ||
      grep -q "ERROR OCCURRED" "$log"; then
      cat "$log"
      echo "benchmark smoke failed: $name" >&2
      return 1
    fi
    # A filter that matches nothing still exits 0: that checked nothing.
    local cases
    cases=$(grep -c '^BM_' "$log" || true)
    if [[ $cases -eq 0 ]]; then
      cat "$log"
      echo "benchmark smoke ran no case: $name" >&2
      return 1
    fi
    echo "$name: $cases cases"
  done
}

# The Windows kits (CPack, cmake/LockoutKits.cmake) into build/<preset>/package:
# the host SDK's ZIP, which the ctest HostSdkKitConsumer unpacks and builds
# examples/host and an MSVC-ABI host against, and what a designer is handed,
# the ZIP of the tool, which the ctest DesignerZip unpacks and checks (its
# files, the stripped tool under wine, every link of its documents).
package_windows() {
  local build=build/$1
  header "$1: the host SDK's and the designer's ZIPs"
  local dir=$build/package log=$build/package.log
  rm -rf "$dir"
  if ! cpack --config "$build/CPackHostSdk.cmake" </dev/null >"$log" 2>&1 ||
    ! cpack --config "$build/CPackConfig.cmake" </dev/null >>"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  local pattern zip
  for pattern in 'lockout-sdk-*-windows-x86.zip' 'lockout-[0-9]*-windows-x86.zip'; do
    zip=$(find "$dir" -maxdepth 1 -name "$pattern" | head -n 1)
    if [[ -z $zip ]]; then
      cat "$log"
      echo "cpack made no $pattern" >&2
      return 1
    fi
    echo "$zip: made, $(stat -c %s "$zip") bytes"
  done
}

# Waits for the next fuzzer of `running` (pid -> name, of stage_fuzz) to
# end and prints its line; counts a failure in `failed`.
fuzz_wait_one() {
  local pid rc=0 name units
  wait -n -p pid "${!running[@]}" || rc=$?
  name=${running[$pid]}
  unset "running[$pid]"
  units=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$work/$name.log")
  if [[ $rc -eq 0 && ${units:-0} -gt 0 ]]; then
    printf 'fuzz %-32s ok    %s runs\n' "$name" "$units"
  elif [[ $rc -eq 0 ]]; then
    # A fuzzer that exits at once (bad flags, no target) checks nothing.
    printf 'fuzz %-32s FAILED: ran no input, last lines of %s:\n' "$name" "$work/$name.log"
    tail -n 20 "$work/$name.log"
    failed=$((failed + 1))
  else
    printf 'fuzz %-32s FAILED (exit %d), last lines of %s:\n' "$name" "$rc" "$work/$name.log"
    tail -n 60 "$work/$name.log"
    failed=$((failed + 1))
  fi
}

stage_fuzz() {
  if [[ ! $fuzz_runs =~ ^[1-9][0-9]*$ || ! $fuzz_seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "LOCKOUT_FUZZ_RUNS and LOCKOUT_FUZZ_SECONDS must be positive whole numbers" >&2
    return 1
  fi
  if [[ ! -f fuzz/CMakeLists.txt ]]; then
    echo "fuzz/CMakeLists.txt is missing: no fuzzer to run" >&2
    return 1
  fi
  build_preset fuzz

  # The fuzzers fuzz/CMakeLists.txt declares, each of which must have been
  # built (a stale executable of a removed fuzzer is not run).
  local fuzzers=() names=()
  local f
  mapfile -t names < <(sed -n 's/^lockout_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
  if [[ ${#names[@]} -eq 0 ]]; then
    echo "fuzz/CMakeLists.txt declares no fuzzer (lockout_add_fuzzer)" >&2
    return 1
  fi
  for f in "${names[@]}"; do
    if [[ ! -x build/fuzz/fuzz/$f ]]; then
      echo "fuzzer $f was declared but not built (build/fuzz/fuzz/$f)" >&2
      return 1
    fi
    fuzzers+=("build/fuzz/fuzz/$f")
  done

  # At most LOCKOUT_JOBS fuzzers run at once, each from a fresh working
  # corpus seeded from fuzz/corpus/<name> when that exists (never written
  # to); a line is printed as each one ends.
  local work=build/fuzz/run
  rm -rf "$work"
  mkdir -p "$work/artifacts"
  local -A running=()
  local failed=0 name
  for f in "${fuzzers[@]}"; do
    while [[ ${#running[@]} -ge $jobs ]]; do
      fuzz_wait_one
    done
    name=$(basename "$f")
    mkdir -p "$work/corpus/$name"
    local seeds=()
    if [[ -d fuzz/corpus/$name ]]; then
      seeds=("fuzz/corpus/$name")
    fi
    "$f" -runs="$fuzz_runs" -max_total_time="$fuzz_seconds" -seed=1 -timeout=30 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
      "$work/corpus/$name" "${seeds[@]}" </dev/null >"$work/$name.log" 2>&1 &
    running[$!]=$name
  done
  while [[ ${#running[@]} -gt 0 ]]; do
    fuzz_wait_one
  done
  echo "fuzzers: $((${#fuzzers[@]} - failed)) passed, $failed failed"
  [[ $failed -eq 0 ]]
}

stage_format() {
  local tool
  for tool in git clang-format; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed: nothing can be checked" >&2
      return 1
    fi
  done
  # The list is made apart from the read, so a failing git fails the stage.
  local list=build/format-files
  mkdir -p build
  if ! git ls-files -z -- '*.h' '*.cpp' >"$list"; then
    echo "cannot list the tracked files (is this a git checkout?)" >&2
    return 1
  fi
  local files=()
  mapfile -d '' -t files <"$list"
  echo "checking ${#files[@]} files"
  if [[ ${#files[@]} -eq 0 ]]; then
    echo "no tracked .h/.cpp file to check" >&2
    return 1
  fi
  clang-format --dry-run --Werror "${files[@]}"
}

describe() {
  case $1 in
  deps) echo "install build and test dependencies" ;;
  dev) echo "native Linux x86-64 build and tests" ;;
  asan) echo "tests under AddressSanitizer + UndefinedBehaviorSanitizer" ;;
  windows) echo "the shipped 32-bit Windows DLL (clang, lld, PDB), tests under wine" ;;
  mingw) echo "the Windows DLL built by MinGW-w64 GCC, tests under wine" ;;
  fuzz) echo "libFuzzer smoke run ($fuzz_runs runs or ${fuzz_seconds}s per fuzzer)" ;;
  format) echo "clang-format check" ;;
  esac
}

# The build directory of a stage: its preset's.
stage_dir() {
  case $1 in
  mingw) echo build/windows-gcc ;;
  *) echo "build/$1" ;;
  esac
}

summary=()
total_start=$SECONDS
status=0
failed_stage=
tree_checked=0
for stage in deps "${stages[@]}"; do
  header "$stage: $(describe "$stage")"
  start=$SECONDS
  rm -f "$(stage_dir "$stage")/ctest.log"
  set +e
  (
    set -e
    "stage_$stage"
  )
  rc=$?
  set -e
  if [[ $stage == deps && $rc -eq 0 ]]; then
    # git comes with the packages; the tree as it is before the first stage.
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      tree_before=$(tree_state)
      tree_checked=1
    else
      echo "test.sh: not a git checkout: what the stages leave in the tree is not checked" >&2
    fi
  elif [[ $rc -eq 0 && $tree_checked -eq 1 ]]; then
    check_tree "$stage" || rc=$?
  fi
  elapsed=$((SECONDS - start))
  if [[ $rc -eq 0 ]]; then
    summary+=("$(printf '%-8s ok      %4ds' "$stage" "$elapsed")")
  else
    summary+=("$(printf '%-8s FAILED  %4ds (exit %d)' "$stage" "$elapsed" "$rc")")
    status=1
    failed_stage=$stage
    break
  fi
done

header "summary"
printf '%s\n' "${summary[@]}"
printf 'total %ds\n' "$((SECONDS - total_start))"

# One closing count over every ctest run of this invocation.
passed=0
failed=0
for stage in "${stages[@]}"; do
  log="$(stage_dir "$stage")/ctest.log"
  [[ -f $log ]] || continue
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  [[ -n $line ]] || continue
  n_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  n_total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + n_total - n_failed))
  failed=$((failed + n_failed))
done
if [[ $status -ne 0 ]]; then
  echo "test.sh: FAILED at stage '$failed_stage'" >&2
fi
echo "tests: $passed passed, $failed failed"
exit $status
