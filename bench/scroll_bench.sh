#!/bin/bash
# Scrolling benchmark: a generated 1000-page document scrolled headless from
# the first page to the last, a viewport (1200 x 900, 100 %) at a time, the
# way the canvas scrolls (vpdftool scroll: the display model queues what
# comes into view, the render cache's thread renders it, each stop waits
# until the pages in view are cached), against mutool draw rendering every
# page at the same resolution (96 dpi, raw PAM to /dev/null) in the same
# run. Each measurement is the best time of RUNS runs and the largest peak
# resident size.
#
# Prints time per page and peak memory for both; the same scroll through a
# 200-page document shows that memory stays bounded by the cache (64
# bitmaps), not by the length of the document. Exits 1 when scrolling takes
# more than 1.2 times mutool's time or the 1000-page peak exceeds the
# 200-page one by more than 10 %.
#
# usage: bench/scroll_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VPDF_HEADLESS=1

python3 "$src/bench/make_long_doc.py" "$work/long.pdf" 1000 || exit 1
python3 "$src/bench/make_long_doc.py" "$work/short.pdf" 200 || exit 1

# best time (s) and largest peak (KB) of a command over the runs
measure() {
    local best="" peak=0 t m i
    for i in $(seq "$runs"); do
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>/dev/null || return 1
        read -r t m <"$work/time"
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
        if [ "$m" -gt "$peak" ]; then peak=$m; fi
    done
    echo "$best $peak"
}

read -r st sm < <(measure "$bin/vpdftool" scroll "$work/long.pdf" --viewport 1200x900 --zoom 100) || {
    echo "scroll failed"
    exit 1
}
cached=$(grep '^max-cached:' "$work/out" | cut -d' ' -f2)
read -r mt mm < <(measure mutool draw -q -r 96 -F pam -o /dev/null "$work/long.pdf") || {
    echo "mutool failed"
    exit 1
}
read -r _ shortm < <(measure "$bin/vpdftool" scroll "$work/short.pdf" --viewport 1200x900 --zoom 100) || exit 1

ratio=$(awk "BEGIN { printf \"%.2f\", $st / $mt }")
printf '%-22s %8s %10s %10s\n' "" seconds ms/page peak-KB
printf '%-22s %8s %10s %10s\n' "scroll (1000 pages)" "$st" "$(awk "BEGIN { printf \"%.2f\", $st }")" "$sm"
printf '%-22s %8s %10s %10s\n' "mutool draw -r 96" "$mt" "$(awk "BEGIN { printf \"%.2f\", $mt }")" "$mm"
printf '%-22s %8s %10s %10s\n' "scroll (200 pages)" "" "" "$shortm"
echo "time ratio (scroll / mutool): $ratio"
echo "most bitmaps cached at once: $cached"
fail=0
if awk "BEGIN { exit !($ratio > 1.2) }"; then
    echo "FAIL: scrolling takes more than 1.2 times mutool's time"
    fail=1
fi
if awk "BEGIN { exit !($sm > $shortm * 1.1) }"; then
    echo "FAIL: peak memory grows with the document ($shortm KB for 200 pages, $sm KB for 1000)"
    fail=1
fi
exit $fail
