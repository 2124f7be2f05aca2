#!/bin/bash
# Scrolling benchmark: a generated 1000-page document scrolled headless from
# the first page to the last, a viewport (1200 x 900, 100 %) at a time, the
# way the canvas scrolls (vpdftool scroll: the display model queues what
# comes into view, the render cache's thread renders it, each stop waits
# until the pages in view are cached and lets go of the bitmaps no longer
# near the view, as painting does), against mutool draw rendering every page
# at the same resolution (96 dpi, raw PAM to /dev/null), the two run in
# turn. Times are wall-clock (scrolling is the time until the last page is
# on screen), the best of RUNS runs; peaks are resident sizes, the median
# and the largest of RUNS runs.
#
# The same scroll and mutool's drawing of a document of LONG pages (default
# 5000) show what grows with the document: nothing may. The render thread
# reads the text of each page it draws (for selection and hit tests), and
# the store keeps it within its byte bound, letting go of the pages least
# recently used; bitmaps, display lists, fonts and the engine's store are
# bounded too. The scroll command reports the page text held at the end.
#
# Exits 1 when scrolling takes more than 1.2 times mutool's time (1000
# pages), or when the peak for LONG pages exceeds the one for 1000 by more
# than 10 % and by more than mutool's peak grows (medians).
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
long=${LONG:-5000}
python3 "$src/bench/make_long_doc.py" "$work/many.pdf" "$long" || exit 1

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# run NAME COMMAND...: one run; appends "SECONDS PEAK-KB" to $work/NAME and
# keeps the command's output in $work/NAME.out.
run() {
    local name=$1
    shift
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/$name.out" 2>/dev/null || return 1
    cat "$work/time" >>"$work/$name"
}

# stats NAME: "BEST-SECONDS MEDIAN-PEAK LARGEST-PEAK" of NAME's runs.
stats() {
    local best med big
    best=$(cut -d' ' -f1 "$work/$1" | sort -g | head -1)
    med=$(cut -d' ' -f2 "$work/$1" | median)
    big=$(cut -d' ' -f2 "$work/$1" | sort -g | tail -1)
    echo "$best $med $big"
}

field() { grep "^$2:" "$work/$1.out" | cut -d' ' -f2; }

scroll=("$bin/vpdftool" scroll --viewport 1200x900 --zoom 100)
mutool=(mutool draw -q -r 96 -F pam -o /dev/null)
for i in $(seq "$runs"); do
    run scroll-long "${scroll[@]}" "$work/long.pdf" || { echo "scroll failed"; exit 1; }
    run mutool-long "${mutool[@]}" "$work/long.pdf" || { echo "mutool failed"; exit 1; }
    run scroll-many "${scroll[@]}" "$work/many.pdf" || { echo "scroll failed"; exit 1; }
    run mutool-many "${mutool[@]}" "$work/many.pdf" || { echo "mutool failed"; exit 1; }
done
read -r st sm sbig < <(stats scroll-long)
read -r mt mm mbig < <(stats mutool-long)
read -r _ ssm ssbig < <(stats scroll-many)
read -r _ msm msbig < <(stats mutool-many)
text=$(field scroll-long page-text-kb)
stext=$(field scroll-many page-text-kb)
cached=$(field scroll-long max-cached)

ratio=$(awk "BEGIN { printf \"%.2f\", $st / $mt }")
printf '%-26s %8s %8s %12s %12s %13s\n' "" seconds ms/page peak-KB-med peak-KB-max page-text-KB
printf '%-26s %8s %8s %12s %12s %13s\n' "scroll (1000 pages)" "$st" "$(awk "BEGIN { printf \"%.2f\", $st }")" \
    "$sm" "$sbig" "$text"
printf '%-26s %8s %8s %12s %12s %13s\n' "mutool draw -r 96 (1000)" "$mt" "$(awk "BEGIN { printf \"%.2f\", $mt }")" \
    "$mm" "$mbig" ""
printf '%-26s %8s %8s %12s %12s %13s\n' "scroll ($long pages)" "" "" "$ssm" "$ssbig" "$stext"
printf '%-26s %8s %8s %12s %12s %13s\n' "mutool draw -r 96 ($long)" "" "" "$msm" "$msbig" ""
echo "time ratio (scroll / mutool): $ratio"
echo "most bitmaps cached at once: $cached"
grow=$(awk "BEGIN { printf \"%.2f\", $ssm / $sm }")
mgrow=$(awk "BEGIN { printf \"%.2f\", $msm / $mm }")
echo "peak, $long pages against 1000: ${grow}x (mutool ${mgrow}x)"
echo "peak against mutool's: $(awk "BEGIN { printf \"%.2f\", $sm / $mm }")x (1000 pages), $(awk "BEGIN { printf \"%.2f\", $ssm / $msm }")x ($long)"
fail=0
if awk "BEGIN { exit !($ratio > 1.2) }"; then
    echo "FAIL: scrolling takes more than 1.2 times mutool's time"
    fail=1
fi
# MuPDF keeps every object it has parsed until the document closes (mutool
# grows by that as well); the engine lets go of those nothing holds, but
# each page drawn stays loaded, holding its dictionary: growth beyond 10 %
# fails only where it exceeds the library's own.
if awk "BEGIN { exit !($ssm > $sm * 1.1 && $ssm - $sm > ($msm - $mm) * 1.1) }"; then
    echo "FAIL: memory grows with the document ($sm KB for 1000 pages, $ssm KB for $long)"
    fail=1
fi
exit $fail
