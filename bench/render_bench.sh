#!/bin/bash
# Rendering benchmark: every page of three real documents at 150 dpi through
# the engine (vpdftool render-all: the viewer's RenderPageBitmap, page after
# page, bitmaps discarded) against mutool draw on the same pages in the same
# run (raw PAM output to /dev/null, so that neither side pays for image
# encoding). Each measurement is the best of RUNS runs; peak memory is the
# maximum resident size /usr/bin/time reports.
#
# Prints one line per document and the totals; exits 1 when the engine takes
# more than 1.10 times mutool's time or more than 1.5 times its peak memory.
#
# usage: bench/render_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VPDF_SRC=$src
. "$src/tests/e2e/render_real_docs.bash"
mapfile -t docs < <(real_docs "$work")

# best time (s) and largest peak (KB) of a command over the runs
measure() {
    local best="" peak=0 t m i
    for i in $(seq "$runs"); do
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || return 1
        read -r t m <"$work/time"
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
        if [ "$m" -gt "$peak" ]; then peak=$m; fi
    done
    echo "$best $peak"
}

ours_t=0 theirs_t=0 worst_mem=0 worst_above=0 fail=0
printf '%-28s %6s %10s %10s %9s %9s %6s\n' document pages engine-s mutool-s engine-KB mutool-KB ratio
for f in "${docs[@]}"; do
    pages=$(qpdf --show-npages "$f")
    read -r et em < <(measure "$bin/vpdftool" render-all "$f" 150) || { echo "engine failed on $f"; exit 1; }
    read -r mt mm < <(measure mutool draw -q -r 150 -F pam -o /dev/null "$f") || { echo "mutool failed on $f"; exit 1; }
    ratio=$(awk "BEGIN { printf \"%.2f\", $et / $mt }")
    printf '%-28s %6s %10s %10s %9s %9s %6s\n' "$(basename "$f")" "$pages" "$et" "$mt" "$em" "$mm" "$ratio"
    ours_t=$(awk "BEGIN { print $ours_t + $et }")
    theirs_t=$(awk "BEGIN { print $theirs_t + $mt }")
    mem=$(awk "BEGIN { printf \"%.2f\", $em / $mm }")
    if awk "BEGIN { exit !($mem > $worst_mem) }"; then worst_mem=$mem; fi
    # The same without each tool's idle size (opening the document and
    # nothing else): what rendering itself adds.
    read -r _ ei < <(measure "$bin/vpdftool" info "$f")
    read -r _ mi < <(measure mutool info "$f")
    above=$(awk "BEGIN { printf \"%.2f\", ($em - $ei) / ($mm - $mi) }")
    if awk "BEGIN { exit !($above > $worst_above) }"; then worst_above=$above; fi
done
time_ratio=$(awk "BEGIN { printf \"%.2f\", $ours_t / $theirs_t }")
echo "time ratio (engine / mutool, all pages): $time_ratio (limit 1.10)"
echo "peak memory ratio (worst document): $worst_mem (limit 1.50)"
echo "memory added by rendering, ratio (worst document, for information): $worst_above"
awk "BEGIN { exit !($time_ratio > 1.10) }" && fail=1
awk "BEGIN { exit !($worst_mem > 1.50) }" && fail=1
exit $fail
