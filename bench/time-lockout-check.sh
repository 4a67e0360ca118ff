#!/usr/bin/env bash
# Timed runs of `lockout check`, `explain` and `show` on a generated
# configuration of N operations (default 100,000): 20 operations per
# sub-group, 50 sub-groups per type group, each operation locking itself
# out and its sub-group. Prints the median wall time of R runs (default 5)
# of each command and its ratio to the floor of the same run: `lockout
# check` of the shipped example (starting the tool, loading the module).
#
#   bench/time-lockout-check.sh [TOOL] [OPERATIONS] [RUNS]
#
# TOOL defaults to build/dev/tools/lockout. Peak memory (max RSS) is shown
# where GNU time is installed.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-$here/build/dev/tools/lockout}"
ops="${2:-100000}"
runs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/large.res"

awk -v ops="$ops" '
BEGIN {
    perSub = 20; subsPerType = 50;
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    print "<Lockout>";
    id = 1; op = 0; type = 0;
    while (op < ops) {
        type++; tg = id++;
        printf "  <TypeGroup ID=\"%d\" Type=\"%d\" Name=\"Type %d\">\n", tg, type, type;
        for (s = 0; s < subsPerType && op < ops; s++) {
            sg = id++;
            printf "    <SubGroup ID=\"%d\" Name=\"Group %d\">\n", sg, sg;
            for (o = 0; o < perSub && op < ops; o++) {
                oid = id++; op++;
                printf "      <Operation ID=\"%d\" Value=\"%d\" Name=\"Op %d\">\n", oid, s * perSub + o + 1, op;
                printf "        <Affect ID=\"%d\" Lockout=\"%d\"/>\n", oid, 1000 + (op % 50) * 100;
                printf "        <Affect ID=\"%d\" Lockout=\"500\"/>\n", sg;
                print "      </Operation>";
            }
            print "    </SubGroup>";
        }
        print "  </TypeGroup>";
    }
    print "</Lockout>";
}' > "$file"

# Median wall seconds of `runs` runs of the command (its exit status aside).
median() {
    local times=()
    for ((i = 0; i < runs; ++i)); do
        local start end
        start=$(date +%s.%N)
        "$@" > /dev/null 2>&1 || true
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

peak() {
    if [ -x /usr/bin/time ]; then
        # The command's own exit status (check's 1 for problems) is not ours.
        { /usr/bin/time -f '%M' "$@" 2>&1 > /dev/null || true; } | tail -1
    else
        echo "?"
    fi
}

floor=$(median "$tool" check "$here/examples/scp/Lockout.res")
# Loading the large file and nothing more: explain of a pair it does not
# have stops right after both loads.
load=$(median "$tool" explain "$file" 999999 999999)
printf 'file: %s operations, %s bytes; median of %s runs\n' "$ops" "$(wc -c < "$file")" "$runs"
printf '%-34s %8s s\n' "floor (check of the example)" "$floor"
printf '%-34s %8s s  %6.1f x floor\n' "load only (explain, unknown pair)" "$load" \
    "$(echo "$load / $floor" | bc -l)"
# An operation in the middle of the file: Type 50, Value 7.
for command in "check $file" "explain $file 50 7" "show $file"; do
    # shellcheck disable=SC2086
    t=$(median "$tool" $command)
    # shellcheck disable=SC2086
    kb=$(peak "$tool" $command)
    printf '%-34s %8s s  %6.1f x floor  %+8.3f s over the load  max RSS %s KB\n' \
        "${command%% *}" "$t" "$(echo "$t / $floor" | bc -l)" "$(echo "$t - $load" | bc -l)" "$kb"
done
