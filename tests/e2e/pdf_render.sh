#!/bin/bash
# vpdftool render against mutool draw: pixel-identical pages (ImageMagick's
# absolute-error count is 0) for generated pages at four rotations and two
# resolutions and for three real documents (also turned); with a side file, the pixels
# that differ lie inside the marked rectangles only.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/render_real_docs.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work/fx" >/dev/null || exit 1

same() {  # file page dpi rotation
    local f=$1 p=$2 dpi=$3 rot=$4 ae
    # The zoom as the nearest double (17 digits), without starting an
    # interpreter for each page.
    zoom=$(awk -v d="$dpi" 'BEGIN { printf "%.17g", d / 72 }')
    if ! "$tool" render "$f" "$p" "$zoom" "$rot" "$work/ours.png" >/dev/null; then
        echo "FAIL: render $f $p"
        fail=1
        return
    fi
    mutool draw -q -r "$dpi" -R "$rot" -o "$work/ref.png" "$f" "$p" 2>/dev/null
    ae=$(compare -metric AE "$work/ours.png" "$work/ref.png" null: 2>&1)
    if [ "$ae" != 0 ]; then
        echo "FAIL: $(basename "$f") page $p at $dpi dpi turned $rot: $ae pixels differ"
        fail=1
    fi
}

# Letter-size pages: every rotation lands on whole pixels.
for p in 1 2; do
    for rot in 0 90 180 270; do
        for dpi in 72 150; do
            same "$work/fx/drawing.pdf" $p $dpi $rot
        done
    done
done

mapfile -t docs < <(real_docs "$work")
for f in "${docs[@]}"; do
    n=$(qpdf --show-npages "$f")
    for p in 1 2 3; do
        [ "$p" -le "$n" ] && same "$f" $p 150 0
    done
    [ "$n" -ge 2 ] && same "$f" 2 150 90
    [ "$n" -ge 3 ] && same "$f" 3 96 270
done

# Marks from a side file: only their rectangles change (a highlight and an
# underline on page 1, at 2x zoom).
cat >"$work/fx/drawing.pdf.kdm" <<'KDM'
# marks

[@meta]
version = 3.2.3.6

[highlight]
page = 1
rect = 300 40 100 30
color = #ffff00
opacity = 0.5

[underline]
page = 1
rect = 60 400 200 12
color = #ff0000
opacity = 1
KDM
"$tool" render "$work/fx/drawing.pdf" 1 2 0 "$work/plain.png" >/dev/null
"$tool" render "$work/fx/drawing.pdf" 1 2 0 "$work/marked.png" --side "$work/fx/drawing.pdf.kdm" >/dev/null
# Differing pixels as white on black, then the bounding box of each half
# of the page (the two marks lie in different halves).
compare -metric AE "$work/plain.png" "$work/marked.png" -compose src -highlight-color white \
    -lowlight-color black "$work/diff.png" 2>/dev/null
top=$(convert "$work/diff.png" -crop 1224x400+0+0 +repage -format '%@' info:)
bottom=$(convert "$work/diff.png" -crop 1224x1184+0+400 +repage -format '%@' info:)
# Highlight: 600x60 at 600,80 (zoom 2); underline stroke near y 2*(412-0.25).
if [ "$top" != "200x60+600+80" ]; then
    echo "FAIL: highlight changed $top, not 200x60+600+80"
    fail=1
fi
case $bottom in
400x*+120+42[0-9]) ;;
*)
    echo "FAIL: underline changed $bottom"
    fail=1
    ;;
esac
exit $fail
