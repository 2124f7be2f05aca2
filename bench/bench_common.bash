# Sourced by the benchmarks: $src (the source tree), $bin (the built tools),
# $work (a temporary folder, removed at exit), $runs (RUNS, default 5), and
# the measuring and reporting helpers.
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)/bin
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure COMMAND...: "TIME PEAK" for the command (run through bash -c, so
# pipes measure as a whole): the median wall time of $runs runs in seconds
# and the largest peak resident size in KB (/usr/bin/time; of a pipe, the
# largest of its processes). Output is discarded; a failing run fails.
measure() {
    local i t m peak=0 times=()
    for i in $(seq "$runs"); do
        /usr/bin/time -f '%e %M' -o "$work/time" bash -c "$1" >/dev/null 2>&1 || return 1
        read -r t m <"$work/time"
        times+=("$t")
        if [ "$m" -gt "$peak" ]; then peak=$m; fi
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" "$peak"
}

# pair NAME OURS PEER: measures both commands, ours first, and
# prints one line: name, both times, both peaks and the time ratio. Sets
# $ratio.
pair() {
    local name=$1 ours=$2 peer=$3 ot om pt pm
    read -r ot om < <(measure "$ours") || { echo "$name: vpdftool failed: $ours" >&2; exit 2; }
    read -r pt pm < <(measure "$peer") || { echo "$name: peer failed: $peer" >&2; exit 2; }
    ratio=$(awk "BEGIN { printf \"%.2f\", $ot / ($pt > 0 ? $pt : 0.001) }")
    printf '%-34s %9s %9s %10s %10s %6s\n' "$name" "$ot" "$pt" "$om" "$pm" "$ratio"
}

header() {
    printf '%-34s %9s %9s %10s %10s %6s\n' work vpdftool-s peer-s vpdftool-KB peer-KB ratio
}

# over LIMIT: exit status 0 when $ratio is above LIMIT.
over() { awk "BEGIN { exit !($ratio > $1) }"; }
