#!/bin/bash
# Pages drawn into a device context, as printing draws them (the GDI+
# drawing device), against mutool draw at 150 dpi: two pages of each real
# manual, and a generated page with a page group, constant alpha, blend
# modes, a transparency group, a luminosity soft mask, axial and radial
# shadings, an image with a soft mask, a tiling pattern and dashed strokes.
# The two rasterisers anti-alias edges differently, so pixels are compared
# with a colour fuzz of 35% (20% on the generated page, whose edges are few
# and whose colours matter) and at most 0.75% of them may differ; a blank
# page would differ on more than 1.3% of the manuals' first pages.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"
. "$VPDF_SRC/tests/e2e/render_real_docs.bash"
tool="$VPDF_BIN/vpdftool"

# compare_page PDF PAGE FUZZ: fails when more than 0.75% of the pixels
# differ by more than FUZZ.
compare_page() {
    local pdf=$1 page=$2 fuzz=$3 name
    name=$(basename "$pdf" .pdf)-$page
    if ! "$tool" render-dc "$pdf" "$page" 2.0833333 "$dir/$name-dc.png" >/dev/null; then
        echo "FAIL: render-dc $pdf page $page"
        fail=1
        return
    fi
    mutool draw -q -r 150 -o "$dir/$name-mu.png" "$pdf" "$page" 2>/dev/null
    local size want ae
    size=$(identify -format '%wx%h' "$dir/$name-dc.png")
    want=$(identify -format '%wx%h' "$dir/$name-mu.png")
    check "$size" "$want" "size of $name"
    [ "$size" = "$want" ] || return
    ae=$(compare -metric AE -fuzz "$fuzz" "$dir/$name-dc.png" "$dir/$name-mu.png" null: 2>&1 | grep -o '^[0-9.e+]*' | head -1)
    local pixels=$(identify -format '%[fx:w*h]' "$dir/$name-dc.png")
    if ! awk -v ae="$ae" -v n="$pixels" 'BEGIN { exit !(ae <= n * 0.0075) }'; then
        echo "FAIL: $name: $ae of $pixels pixels differ by more than $fuzz"
        fail=1
    fi
}

while read -r pdf; do
    for page in 1 2; do
        compare_page "$pdf" "$page" 35%
    done
done < <(real_docs "$dir")

python3 "$VPDF_SRC/tests/fixtures/pdf/make_transparency_page.py" "$dir/transparency.pdf"
compare_page "$dir/transparency.pdf" 1 20%

# Text in an embedded TrueType font is drawn with that font (upright and
# slanted), text in a bare CFF substitute as outlines; the temporary font
# files made meanwhile are gone afterwards.
printf '%%%%MediaBox 0 0 300 200\n%%%%Font F1 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\nBT /F1 24 Tf 20 120 Td (Hello Print) Tj ET\nBT /F1 14 Tf 1 0 0.3 1 20 60 Tm (Slanted text here) Tj ET\nBT /Helv 14 Tf 20 30 Td (Outlined text) Tj ET\n' >"$dir/tt.txt"
mutool create -o "$dir/tt.pdf" "$dir/tt.txt"
mkdir -p "$dir/tmp"
TMPDIR="$dir/tmp" compare_page "$dir/tt.pdf" 1 20%
check "$(ls "$dir/tmp" | wc -l)" 0 "temporary font files left behind"
exit $fail
