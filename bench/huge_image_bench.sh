#!/bin/bash
# A page holding one 20000 x 20000 RGB image (1.2 GB of pixels from 1.2 MB
# of Flate data, tests/fixtures/pdf/make_huge_image.py) drawn at 72 dpi
# under the default memory budget: vpdftool render (the engine decodes the
# image at the reduced size the page needs) against mutool draw -r 72, the
# two in turn, RUNS runs each (default 3): the median CPU time and the
# largest peak resident size of each, and their ratios. With CALLGRIND=1
# also the instructions each executes (valgrind --tool=callgrind, one run;
# slow: set SIDE to a smaller image, e.g. 4000, to keep it short), which
# are steadier than times on a shared machine.
# Exits 1 when the image is not drawn (its red half missing).
#
# usage: bench/huge_image_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-3}
side=${SIDE:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VPDF_HEADLESS=1
unset VPDF_MEMORY_LIMIT
python3 "$src/tests/fixtures/pdf/make_huge_image.py" "$work" "$side" >/dev/null || exit 1
f="$work/huge_image.pdf"

ours=("$bin/vpdftool" render "$f" 1 1 0 "$work/ours.png")
theirs=(mutool draw -q -r 72 -o "$work/mutool.png" "$f" 1)
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for i in $(seq "$runs"); do
    /usr/bin/time -f '%U %S %M' -o "$work/t" "${ours[@]}" >/dev/null 2>"$work/ours.err" || { echo "render failed"; exit 1; }
    awk '{ print $1 + $2, $3 }' "$work/t" >>"$work/ours"
    /usr/bin/time -f '%U %S %M' -o "$work/t" "${theirs[@]}" >/dev/null 2>&1 || { echo "mutool failed"; exit 1; }
    awk '{ print $1 + $2, $3 }' "$work/t" >>"$work/theirs"
done
ot=$(cut -d' ' -f1 "$work/ours" | median)
tt=$(cut -d' ' -f1 "$work/theirs" | median)
om=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
tm=$(cut -d' ' -f2 "$work/theirs" | sort -g | tail -1)
echo "image ${side} x ${side} at 72 dpi: vpdftool render $ot s CPU, $om KB peak; mutool draw $tt s, $tm KB"
echo "ratios (vpdftool / mutool): time $(awk "BEGIN { printf \"%.2f\", $ot / $tt }"), peak $(awk "BEGIN { printf \"%.2f\", $om / $tm }")"
if [ "${CALLGRIND:-0}" = 1 ]; then
    count() {
        valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.err" || return 1
        sed -n 's/^==[0-9]*== Collected : //p' "$work/cg.err"
    }
    oi=$(count "${ours[@]}")
    ti=$(count "${theirs[@]}")
    echo "instructions: vpdftool $oi, mutool $ti ($(awk "BEGIN { printf \"%.2f\", $oi / $ti }")x)"
fi
red=$(convert "$work/ours.png" -crop 1x1+150+300 +repage -format '%[fx:int(255*p{0,0}.r)],%[fx:int(255*p{0,0}.b)]' info:)
if [ "$red" != 255,0 ]; then
    echo "FAIL: the image is not drawn ($(grep -m1 warning "$work/ours.err"))"
    exit 1
fi
exit 0
