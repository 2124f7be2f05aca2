#!/bin/bash
# vpdftool layout against pdfinfo: on three real documents, the rectangle
# the display model gives every page at 100 % and at fit width, upright and
# turned by 90 degrees, is the page's crop box from pdfinfo -box (with the
# page's own rotation) times the model's zoom, within one pixel. Fit width
# also fills the viewport less margins and the scroll bar; and a facing
# layout puts pages 1-2 in one row.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/render_real_docs.bash"
export VPDF_HEADLESS=1

# "page dx dy" in points, after the page's rotation
boxes_pdfinfo() {
    pdfinfo -box -f 1 -l "$2" "$1" 2>/dev/null | awk '
        /^Page +[0-9]+ CropBox:/ { w[$2] = $6 - $4; h[$2] = $7 - $5 }
        /^Page +[0-9]+ rot:/ { r[$2] = $4 }
        END { for (p = 1; p in w; p++) print p, (r[p] % 180 == 90 ? h[p] " " w[p] : w[p] " " h[p]) }'
}

# compare LAYOUT_OUTPUT BOXES VIEW_ROTATION: prints the pages whose size is
# off by more than a pixel
compare() {
    awk -v rot="$3" '
        FNR == 1 { file++ }
        file == 1 && /^zoomreal:/ { zoom = $2 }
        file == 1 && /^page:/ { p = $2 }
        file == 1 && /^rect:/ { dx[p] = $4; dy[p] = $5; n++ }
        file == 2 && NF == 3 {
            w = $2 * zoom; h = $3 * zoom
            if (rot % 180 == 90) { t = w; w = h; h = t }
            if (!($1 in dx) || dx[$1] - w > 1 || w - dx[$1] > 1 || dy[$1] - h > 1 || h - dy[$1] > 1) {
                printf "page %d: model %sx%s, pdfinfo %.2fx%.2f\n", $1, dx[$1], dy[$1], w, h
                bad++
            }
        }
        END { exit (bad || !n) }' "$1" "$2"
}

mapfile -t docs < <(real_docs "$work")
for f in "${docs[@]}"; do
    n=$(qpdf --show-npages "$f")
    boxes_pdfinfo "$f" "$n" >"$work/boxes"
    for zoom in 100 fit-width; do
        for rot in 0 90; do
            if ! "$tool" layout "$f" --viewport 1200x900 --zoom "$zoom" --rotation "$rot" >"$work/layout"; then
                bad "layout of $(basename "$f") failed"
                continue
            fi
            if ! compare "$work/layout" "$work/boxes" "$rot" >"$work/diff" 2>/dev/null; then
                bad "$(basename "$f") at zoom $zoom, rotation $rot:"
                head -5 "$work/diff"
            fi
        done
    done
    # Fit width: the widest page spans the viewport less the scroll bar (17)
    # and the margins (8 + 8).
    "$tool" layout "$f" --viewport 1200x900 --zoom fit-width >"$work/layout"
    widest=$(awk '/^rect:/ { if ($4 > m) m = $4 } END { print m }' "$work/layout")
    [ $((1200 - 17 - 16 - widest)) -le 1 ] || bad "$(basename "$f"): fit width leaves $((1200 - 17 - 16 - widest)) px"
done

f=${docs[0]}
"$tool" layout "$f" --mode facing --viewport 1600x900 >"$work/facing"
y1=$(awk '/^page: 1$/ { p = 1 } p && /^rect:/ { print $3; exit }' "$work/facing")
y2=$(awk '/^page: 2$/ { p = 1 } p && /^rect:/ { print $3; exit }' "$work/facing")
shown=$(grep -c '^shown: 1' "$work/facing")
[ "$y1" = "$y2" ] && [ "$shown" = 2 ] || bad "facing: pages 1 and 2 not one row (y $y1/$y2, $shown shown)"
"$tool" layout "$f" --zoom 9.98 >/dev/null 2>&1 && bad "a zoom below 10 % was accepted"

exit $fail
