#!/bin/bash
# A page holding a 20000 x 20000 RGB image (1.2 GB of pixels, more than the
# default memory budget of 1 GB, from 1.2 MB of Flate data;
# make_huge_image.py): drawn at 72 dpi the image is decoded at the reduced
# size the page shows it, so it is on the page (its red and blue halves
# where they stand, as mutool draws them) with a small peak, and nothing is reported. At
# 288 dpi under a budget of 16 MB even the reduced image (2500 pixels a
# side) does not fit: it is left out with the warning, and the page's text
# is still drawn.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_huge_image.py" "$work" >/dev/null || exit 1
f="$work/huge_image.pdf"
unset VPDF_MEMORY_LIMIT

# run ID LIMIT-KB COMMAND...: under the watchdog (60 s); output in $work/ID.*
run() {
    local id=$1 limit=$2
    shift 2
    python3 "$VPDF_SRC/tests/e2e/rss_watch.py" "$limit" 60 "$@" >"$work/$id.out" 2>"$work/$id.err"
    local rc over late
    rc=$(field "$work/$id.out" rc)
    over=$(field "$work/$id.out" over)
    late=$(field "$work/$id.out" late)
    echo "$id: rc $rc, peak $(field "$work/$id.out" peak_kb) KB"
    [ "$over" = no ] || bad "$id: passed $limit KB and was killed"
    [ "$late" = no ] || bad "$id: still running after 60 s"
    [ "$rc" = 0 ] || bad "$id: exit code $rc: $(tail -n 2 "$work/$id.err")"
}

# pixel PNG X Y: the pixel's colour as "R,G,B".
pixel() {
    convert "$1" -crop "1x1+$2+$3" +repage -format "%[fx:int(255*p{0,0}.r)],%[fx:int(255*p{0,0}.g)],%[fx:int(255*p{0,0}.b)]" info:
}

# The image covers x 100..500, y 192..592 of the 612 x 792 page (72 dpi).
run ours-72 $((128 * 1024)) "$tool" render "$f" 1 1 0 "$work/ours.png"
for at in "150 300 255,0,0" "450 500 0,0,255" "60 300 255,255,255"; do
    read -r x y want <<<"$at"
    [ -s "$work/ours.png" ] && got=$(pixel "$work/ours.png" "$x" "$y") || got=none
    check "72 dpi: pixel $x,$y is $got, want $want" [ "$got" = "$want" ]
done
check "72 dpi: nothing reported" bash -c '! grep -q "not drawn" "$1"' _ "$work/ours-72.err"

export VPDF_MEMORY_LIMIT=16M
run ours-288 $((512 * 1024)) "$tool" render "$f" 1 4 0 "$work/big.png"
check "288 dpi, 16 MB: the image is reported" \
    grep -q "image 6 declares more pixels than the memory budget holds; it is not drawn" "$work/ours-288.err"
if [ -s "$work/big.png" ]; then
    check "288 dpi: no image drawn" [ "$(pixel "$work/big.png" 600 1200)" = 255,255,255 ]
    dark=$(convert "$work/big.png" -crop 2448x240+0+160 -colorspace gray -threshold 50% -negate \
        -format '%[fx:mean>0.005]' info:)
    check "288 dpi: the page's text is drawn" [ "$dark" = 1 ]
else
    bad "288 dpi: no picture written"
fi
[ "$fail" = 0 ] || exit 1
echo "ok: the huge image drawn at the size shown"
