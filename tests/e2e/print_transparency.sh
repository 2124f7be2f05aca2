#!/bin/bash
# Transparency reaches a printer as vectors: a group painted at half
# opacity whose content overlaps (two squares and text), an image with a
# soft mask, and text in an embedded bare CFF font whose Private DICT holds
# entries without operands (make_print_groups.py), printed by the viewer's
# command line to the built-in PDF printer at the page's own size. The
# printed document is sound (qpdf finds nothing to repair), its text is the
# original's (the group's text is text, the CFF font's text has its
# widths), it holds no image larger than the original's (no picture of a
# group) and the image both pages show once, and each page is within 1 % RMSE of mutool draw of the original
# at 150 dpi; where the squares overlap the group shows blue at half
# opacity over the yellow backdrop, not blue over red.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"

python3 "$VPDF_SRC/tests/fixtures/pdf/make_print_groups.py" "$dir/doc.pdf" || {
    echo "FAIL: the sample document could not be made"
    exit 1
}
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"
XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1 \
    CUPS_SERVER="$dir/no-cups.sock" "$VPDF_BIN/velloranpdf" -print-to PDF -print-settings noscale -silent "$dir/doc.pdf"
check "$?" 0 "exit code of printing"
printed="$VPDF_PRINT_DIR/doc.pdf"

qpdf --check "$printed" >"$dir/qpdf.txt" 2>&1
check "$?" 0 "qpdf's verdict on the printed document (3: warnings, 2: errors)"
cmp -s <(pdftotext "$dir/doc.pdf" - 2>/dev/null) <(pdftotext "$printed" - 2>/dev/null) || {
    echo "FAIL: the printed text differs from the original's:"
    diff <(pdftotext "$dir/doc.pdf" - 2>/dev/null) <(pdftotext "$printed" - 2>/dev/null) | head -5
    fail=1
}
# The largest image (width x height) of a document.
largest() { pdfimages -list "$1" 2>/dev/null | awk 'NR > 2 && $4 * $5 > m { m = $4 * $5 } END { print m + 0 }'; }
check "$(largest "$printed")" "$(largest "$dir/doc.pdf")" "pixels of the largest printed image"
# The masked image shows on both pages: the printed document holds it (and
# its mask) once.
objects() { pdfimages -list "$1" 2>/dev/null | awk 'NR > 2 { print $11 }' | sort -u | wc -l; }
check "$(objects "$printed")" 2 "image objects of the printed document"

for page in 1 2; do
    mutool draw -q -r 150 -o "$dir/orig-$page.png" "$dir/doc.pdf" "$page" 2>/dev/null
    mutool draw -q -r 150 -o "$dir/sheet-$page.png" "$printed" "$page" 2>/dev/null
    size=$(identify -format '%wx%h' "$dir/orig-$page.png")
    convert "$dir/sheet-$page.png" -crop "$size+0+0" +repage "$dir/printed-$page.png"
    rmse=$(compare -metric RMSE "$dir/orig-$page.png" "$dir/printed-$page.png" null: 2>&1 |
        sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
    if ! awk -v r="$rmse" 'BEGIN { exit !(r != "" && r <= 0.01) }'; then
        echo "FAIL: page $page printed differs from the original by RMSE '$rmse' (at most 0.01)"
        fail=1
    fi
done
# The squares overlap from (90, 160) to (140, 230) points; their middle
# (115, 195) is pixel (240, 219) at 150 dpi. Blue at half opacity over
# yellow (1, 1, 0.6) is (0.5, 0.5, 0.8); each square at half opacity on its
# own would give blue over red there, (0.5, 0.25, 0.65).
check "$(convert "$dir/printed-1.png" -format '%[fx:round(p{240,219}.r*10)],%[fx:round(p{240,219}.g*10)],%[fx:round(p{240,219}.b*10)]' info: 2>/dev/null)" \
    "5,5,8" "colour tenths where the group's squares overlap"
exit $fail
