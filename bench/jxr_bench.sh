#!/bin/bash
# JPEG XR benchmark: a 2000 x 1500 picture in every pixel format of the
# format test (tests/e2e/jxr_formats.bash), each drawn as the one image
# of a page of that size (vpdftool render-all at 72 dpi: the engine loads,
# decodes and draws it, the bitmap is discarded) against JxrDecApp decoding
# the same file to a TIFF. Both run pinned to the same CPU (CPU, default the
# last one; the decoding child inherits it). Times are CPU seconds, medians
# of RUNS alternating runs (default 5), peaks the largest resident size.
# Each format's decode (vpdftool imgdecode) is also held against the
# format test's reference; the closing table gives format, RMSE and time
# ratio.
#
# Exits 1 when drawing the lossless 24-bit image takes more than 1.5 times
# JxrDecApp's time, or a decode is further than an RMSE of 0.01 from its
# reference.
#
# usage: bench/jxr_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
. "$src/tests/e2e/jxr_formats.bash"
W=2000 H=1500
cpu=${CPU:-$(($(nproc) - 1))}
pin="taskset -c $cpu"
jxr_sources "$work" $W $H || { echo "cannot make the source pictures"; exit 2; }
header
fail=0
table=()
while read -r name fmt source alpha q ref; do
    f=$work/$name
    jxr_encode "$work" "$name" "$fmt" "$source" "$alpha" "$q" || { echo "$name: JxrEncApp failed"; exit 2; }
    jxr_pdf "$f.jxr" $W $H "$f.pdf"
    pair "$name" "$pin '$bin/vpdftool' render-all '$f.pdf' 72" \
        "$pin JxrDecApp -i '$f.jxr' -o '$work/out.tif'"
    if [ "$name" = bgr24 ]; then
        over 1.5 && fail=1
        limit_ratio=$ratio
    fi
    d=fails
    if jxr_reference "$work" "$name" "$source" "$ref" $W $H &&
        "$bin/vpdftool" imgdecode "$f.jxr" "$f.rgba" >/dev/null 2>&1; then
        d=$(compare -metric RMSE -size ${W}x${H} -depth 8 "rgba:$f.rgba" "rgba:$f.ref.rgba" null: 2>&1 |
            sed -n 's/.*(\(.*\)).*/\1/p')
    fi
    awk -v v="$d" 'BEGIN { exit !(v != "" && v <= 0.01) }' || fail=1
    table+=("$(printf '%-26s %10s %8s' "$name" "$d" "$ratio")")
    rm -f "$f".*
done < <(jxr_formats)
echo
printf '%-26s %10s %8s\n' format rmse time-vs-JxrDecApp
printf '%s\n' "${table[@]}"
echo "time ratio, lossless 24-bit (render / JxrDecApp): ${limit_ratio:-?} (limit 1.5)"
exit $fail
