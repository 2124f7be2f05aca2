#!/bin/bash
# Stall benchmark: how long a person waits before a download from a server
# that sent 64 KiB at once and then nothing is given up. `vpdftool
# http-get` against the stop server of tests/fixtures/http/hostile_server.py,
# timed on the wall clock from its start to its end, RUNS times (default 3;
# each run takes the stall time, 10 s). Prints each time, the median, and
# the program's own record from its trace (how long the transfer had been
# quiet when it was given up). Target: the median within 11 s (the stall
# time and at most a second until the next look at the transfer). The test
# (tests/e2e/net_limits.sh) checks the limit itself on the program's own
# record, which a busy machine does not disturb; this measures what a busy
# machine adds: run it on an otherwise idle one.
#
# usage: bench/net_stall_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)/bin
runs=${RUNS:-3}
work=$(mktemp -d)
server=
trap '{ [ -n "$server" ] && kill "$server" 2>/dev/null; } ; rm -rf "$work"' EXIT

python3 "$src/tests/fixtures/http/hostile_server.py" stop --lifetime $((runs * 40 + 30)) >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^port: //p' "$work/server.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the stop server did not start: $(cat "$work/server.log")" >&2; exit 2; }

now_ms() {
    local t=${EPOCHREALTIME/./}
    echo $((t / 1000))
}
times=()
printf '%-6s %10s %s\n' run wall-ms "program's record"
for i in $(seq "$runs"); do
    rm -f "$work/trace"
    start=$(now_ms)
    VPDF_HEADLESS=1 VPDF_TRACE="$work/trace" VPDF_TRACE_FLAGS=4 timeout -k 5 60 "$bin/vpdftool" http-get \
        "http://127.0.0.1:$port/" >"$work/out" 2>&1
    ms=$(($(now_ms) - start))
    grep -q '^result: 28$' "$work/out" || { echo "run $i: not given up as stalled: $(cat "$work/out")" >&2; exit 2; }
    times+=("$ms")
    printf '%-6s %10s %s\n' "$i" "$ms" "$(grep -o 'no byte for .*look before' "$work/trace" | head -1)"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "median: $median ms (target: at most 11000)"
[ "$median" -le 11000 ]
