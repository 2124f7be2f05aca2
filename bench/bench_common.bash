# Sourced by the benchmarks: $src (the source tree), $bin (the built tools),
# $work (a temporary folder, removed at exit), $runs (RUNS, default 5), and
# the measuring and reporting helpers. Times are CPU seconds (user plus
# system), medians of $runs alternating runs, of the whole processes (what a
# user waits for); beside them the same less what the measuring itself
# costs ($harness).
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)/bin
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# once COMMAND: runs the command (through bash -c, so that a pipe counts as
# a whole; output discarded) and prints "CPU PEAK": user plus system time in
# seconds and the peak resident size in KB of its largest process. CPU time
# rather than wall time, so that other work on the machine disturbs the
# comparison less. With perf(1) the time is its task clock, read to the
# microsecond (a start-up of tens of milliseconds is too short for the
# hundredths time(1) prints); without it, time(1)'s.
if perf stat -x, -e task-clock -o /dev/null true 2>/dev/null; then
    once() {
        perf stat -x, -e task-clock -o "$work/perf" /usr/bin/time -f '%M' -o "$work/time" \
            bash -c "$1" >/dev/null 2>&1 || return 1
        awk -F, '/task-clock/ { cpu = $1 / 1000 } END { printf "%.4f ", cpu }' "$work/perf"
        cat "$work/time"
    }
else
    once() {
        /usr/bin/time -f '%U %S %M' -o "$work/time" bash -c "$1" >/dev/null 2>&1 || return 1
        awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/time"
    }
fi

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# What the measuring itself costs (bash -c and time(1) around an empty
# command), measured here on every run of a bench rather than assumed: it
# depends on the machine and its load (2 to 3 ms on a quiet one; 40 to
# 90 ms measured on eight cores running 25 to 35 other jobs). The ratios that targets are held to
# are of whole processes; the ones with this cost taken off are printed
# beside them, since next to start-ups of a few milliseconds it weighs on
# both sides alike and pulls every ratio toward 1.
harness=$(for i in 1 2 3 4 5 6 7; do once true; done | awk '{ print $1 }' | median)
echo "harness (bash -c and the timers around an empty command): $harness s CPU, median of 7" >&2

# net TIME: a time measured, less the harness's own (never below 0.1 ms).
net() { awk -v t="$1" -v h="$harness" 'BEGIN { t -= h; printf "%.4f", (t > 0.0001 ? t : 0.0001) }'; }

# measure OURS PEER: runs the two commands alternately $runs times and
# prints "OURS-TIME OURS-PEAK PEER-TIME PEER-PEAK OURS-NET PEER-NET": median
# whole-process times, largest peaks, and the median times less the
# harness's. A failing run fails.
measure() {
    local i t m ot=() pt=() on=() pn=() om=0 pm=0
    for i in $(seq "$runs"); do
        read -r t m < <(once "$1") || return 1
        ot+=("$t")
        on+=("$(net "$t")")
        [ "$m" -gt "$om" ] && om=$m
        read -r t m < <(once "$2") || return 2
        pt+=("$t")
        pn+=("$(net "$t")")
        [ "$m" -gt "$pm" ] && pm=$m
    done
    echo "$(printf '%s\n' "${ot[@]}" | median) $om $(printf '%s\n' "${pt[@]}" | median) $pm" \
        "$(printf '%s\n' "${on[@]}" | median) $(printf '%s\n' "${pn[@]}" | median)"
}

# quotient A B: A / B to two places (B taken as 0.01 when it is 0).
quotient() { awk "BEGIN { printf \"%.2f\", $1 / ($2 > 0 ? $2 : 0.01) }"; }

# pair NAME OURS PEER: measures both commands and prints one line: name,
# both whole-process times, both peaks, the time ratio of the whole
# processes and the one with the harness taken off. Sets $ratio (whole
# processes: what targets hold), $net_ratio and $ours_peak.
pair() {
    local name=$1 ot om pt pm on pn
    read -r ot om pt pm on pn < <(measure "$2" "$3") || { echo "$name: a command failed: $2 / $3" >&2; exit 2; }
    ratio=$(quotient "$ot" "$pt")
    net_ratio=$(quotient "$on" "$pn")
    ours_peak=$om
    printf '%-34s %9s %9s %10s %10s %6s %9s\n' "$name" "$ot" "$pt" "$om" "$pm" "$ratio" "$net_ratio"
}

header() {
    printf '%-34s %9s %9s %10s %10s %6s %9s\n' work vpdftool-s peer-s vpdftool-KB peer-KB ratio net-ratio
}

# over LIMIT: exit status 0 when $ratio is above LIMIT.
over() { awk "BEGIN { exit !($ratio > $1) }"; }
