#!/bin/bash
# Files whose few bytes claim or unpack to gigabytes (make_memory_bombs.py):
# JPEG 2000 images declaring 60000, 120000 and 400000 pixels a side (one
# also behind a dictionary that claims 100 x 100), a JPEG and a PNG-predicted
# Flate image declaring 60000 x 60000, and a font program inflating to 2 GB
# (in a simple and in a CID font).
# `vpdftool render` and `text` under a memory budget of 256 MB
# (VPDF_MEMORY_LIMIT) each end normally below 512 MB of peak memory (a
# watchdog kills them beyond), the page's text still drawn and read, and
# the refused image reported (the Flate one is drawn at the reduced size
# the page needs instead). The font program is refused once it unpacks
# past 64 MB (reported), long before the budget.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
fx="$work/fx"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_memory_bombs.py" "$fx" >/dev/null || exit 1
export VPDF_MEMORY_LIMIT=256M
limit_kb=$((512 * 1024))

# run ID COMMAND...: the command under the watchdog; its output in $work/ID.*
run() {
    local id=$1
    shift
    python3 "$VPDF_SRC/tests/e2e/rss_watch.py" $limit_kb 60 "$tool" "$@" >"$work/$id.out" 2>"$work/$id.err"
    local rc peak over late
    rc=$(field "$work/$id.out" rc)
    peak=$(field "$work/$id.out" peak_kb)
    over=$(field "$work/$id.out" over)
    late=$(field "$work/$id.out" late)
    echo "$id: rc $rc, peak $peak KB"
    [ "$over" = no ] || bad "$id: passed $limit_kb KB and was killed"
    [ "$late" = no ] || bad "$id: still running after 60 s"
    [ "$rc" = 0 ] || bad "$id: exit code $rc: $(tail -n 2 "$work/$id.err")"
}

for f in jpx_60000 jpx_120000 jpx_400000 jpx_hidden jpeg_60000 png_60000 flate_font flate_cidfont; do
    run "$f-render" render "$fx/$f.pdf" 1 1 0 "$work/$f.png"
    if [ -s "$work/$f.png" ]; then
        # The title line at the top of the page is drawn.
        dark=$(convert "$work/$f.png" -crop 612x60+0+40 -colorspace gray -threshold 50% -negate \
            -format '%[fx:mean>0.01]' info:)
        check "$f: the page's text is drawn" [ "$dark" = 1 ]
    fi
    run "$f-text" text "$fx/$f.pdf" 1
    check "$f: the page's text is read" grep -q "Memory bomb below" "$work/$f-text.out"
done
for f in jpx_60000 jpx_120000 jpx_400000 jpx_hidden jpeg_60000; do
    check "$f: the image is reported" grep -q "image 6 declares more pixels than the memory budget holds" \
        "$work/$f-render.err"
done
# A Flate image is decoded at the size the page shows it (here 1/64 of its
# sides), which the budget holds: drawn, not refused.
check "png_60000: drawn reduced, not refused" \
    bash -c '! grep -q "declares more pixels" "$1"' _ "$work/png_60000-render.err"

# The font program is refused as soon as it unpacks past the cap for fonts,
# not read up to the budget: its page draws with a substitute, reported.
for f in flate_font flate_cidfont; do
    for how in render text; do
        check "$f, $how: the font program is reported" \
            grep -q "font program 8 0 R of 'Bomb[A-Z]*' unpacks to more than 64 MB; a substitute is drawn" "$work/$f-$how.err"
        peak=$(field "$work/$f-$how.out" peak_kb)
        check "$f, $how: peak $peak KB, the font program read whole" [ "${peak:-0}" -lt $((128 * 1024)) ]
    done
done
[ "$fail" = 0 ] || exit 1
echo "ok: memory bombs within the budget"
