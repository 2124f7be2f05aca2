#!/bin/bash
# JPEG XR benchmark: a 2000 x 1500 picture in every pixel format of the
# format test (tests/e2e/jxr_formats.bash), each drawn as the one image
# of a page of that size (vpdftool render-all at 72 dpi: the engine loads,
# decodes and draws it, the bitmap is discarded) against JxrDecApp decoding
# the same file to a TIFF. Times are CPU seconds, medians of RUNS
# alternating runs (default 5), peaks the largest resident size.
#
# Exits 1 when drawing the lossless 24-bit image takes more than 1.5 times
# JxrDecApp's time.
#
# usage: bench/jxr_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
. "$src/tests/e2e/jxr_formats.bash"
W=2000 H=1500
jxr_sources "$work" $W $H || { echo "cannot make the source pictures"; exit 2; }
header
fail=0
while read -r name fmt source alpha q; do
    jxr_encode "$work" "$name" "$fmt" "$source" "$alpha" "$q" || { echo "$name: JxrEncApp failed"; exit 2; }
    jxr_pdf "$work/$name.jxr" $W $H "$work/$name.pdf"
    pair "$name" "'$bin/vpdftool' render-all '$work/$name.pdf' 72" \
        "JxrDecApp -i '$work/$name.jxr' -o '$work/out.tif'"
    if [ "$name" = bgr24 ]; then
        over 1.5 && fail=1
        limit_ratio=$ratio
    fi
done < <(jxr_formats)
echo "time ratio, lossless 24-bit (render / JxrDecApp): ${limit_ratio:-?} (limit 1.5)"
exit $fail
