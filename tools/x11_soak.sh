#!/bin/bash
# Runs every X11 end-to-end entry many times in a row, each run pinned to two
# cores, to show that the window tests hold up on a slow, busy machine and
# to catch the ones that fail now and then. Several workers run side by
# side, each on its own pair of cores, so that each run has load beside it.
#
#   tools/x11_soak.sh [-n RUNS] [-c CPUS:CPUS...] [-R REGEX] [-o DIR] [BUILD-DIR]
#
#   -n RUNS   runs of each entry (10)
#   -c SETS   the core sets of the workers, as taskset takes them, separated
#             by colons (default "0,1:2,3:4,5"); one worker per set
#   -R REGEX  the entries to run (ctest -R; default: the e2e entries whose
#             name holds "x11")
#   -o DIR    where the logs go (BUILD-DIR/x11_soak)
#
# Every run goes through ctest, so it has the entry's environment and its
# TIMEOUT. The log of each failed run is kept as DIR/NAME.RUN.log; the
# summary, one line per entry ("NAME passed/runs slowest-seconds"), goes to
# DIR/summary.txt and to the screen. The exit code is 1 when any run failed.
set -eu
runs=10
sets="0,1:2,3:4,5"
regex='^e2e\..*x11'
out=
while getopts "n:c:R:o:" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        c) sets=$OPTARG ;;
        R) regex=$OPTARG ;;
        o) out=$OPTARG ;;
        *) sed -n '2,20p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=$(cd "${1:-build}" && pwd)
out=${out:-$build/x11_soak}
mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.result "$out/summary.txt"

# The environment the test scripts expect (as scripts/test.sh sets it).
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8

mapfile -t entries < <(ctest --test-dir "$build" -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: //p')
if [ ${#entries[@]} -eq 0 ]; then
    echo "no entries match '$regex' in $build"
    exit 2
fi
printf '%s\n' "${entries[@]}" >"$out/queue"
echo "${#entries[@]} entries, $runs runs each, workers on cores ${sets//:/ and }"

# next_entry: takes the first entry off the shared queue (under a lock).
next_entry() {
    (
        flock 9
        head -1 "$out/queue"
        sed -i 1d "$out/queue"
    ) 9>"$out/queue.lock"
}

# worker CPUS: runs entries from the queue until it is empty.
worker() {
    local cpus=$1 name run start secs passed slowest rc
    while name=$(next_entry) && [ -n "$name" ]; do
        passed=0
        slowest=0
        for run in $(seq 1 "$runs"); do
            start=$(date +%s)
            rc=0
            taskset -c "$cpus" ctest --test-dir "$build" -R "^${name//./\\.}\$" --output-on-failure \
                >"$out/$name.$run.log" 2>&1 || rc=$?
            secs=$(($(date +%s) - start))
            [ "$secs" -gt "$slowest" ] && slowest=$secs
            if [ "$rc" -eq 0 ] && grep -q '100% tests passed' "$out/$name.$run.log"; then
                passed=$((passed + 1))
                rm -f "$out/$name.$run.log"
            else
                echo "  $name: run $run failed (cores $cpus, $secs s): $out/$name.$run.log"
            fi
        done
        echo "$name $passed/$runs ${slowest}s" | tee -a "$out/summary.txt"
    done
}

pids=()
IFS=: read -r -a cpu_sets <<<"$sets"
for cpus in "${cpu_sets[@]}"; do
    worker "$cpus" &
    pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM
for p in "${pids[@]}"; do wait "$p" || true; done
rm -f "$out/queue" "$out/queue.lock"

sort -o "$out/summary.txt" "$out/summary.txt"
echo "--- summary ($out/summary.txt)"
cat "$out/summary.txt"
! grep -qv " $runs/$runs " "$out/summary.txt"
