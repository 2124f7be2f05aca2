#!/bin/bash
# Printed pages are the page's vectors, text and images, not pictures of the
# page: a generated three-page document of text in three fonts, paths and a
# JPEG photograph on each page, printed by the viewer's command line to the
# built-in PDF printer and to a private CUPS scheduler (print_common.bash).
# In each printed document: the text pdftotext reads is the original's, the
# images are the original's JPEG files at their own size (no page-sized
# image), the file is at most 1.5 times what pdftocairo writes for the same
# pages, and, printed at the page's own size, every page is within 1 % RMSE
# of mutool draw of the original at 150 dpi. Pages that are transparency
# groups print the same way. "compat" still prints each page as one image.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"
. "$VPDF_SRC/tests/e2e/print_common.bash"

python3 "$VPDF_SRC/tests/fixtures/pdf/make_print_doc.py" "$dir/doc.pdf" 3 1 400 || {
    echo "FAIL: the sample document could not be made"
    exit 1
}
pdftocairo -pdf "$dir/doc.pdf" "$dir/peer.pdf" 2>/dev/null
pdftotext "$dir/doc.pdf" "$dir/doc.txt"
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"

viewer() {
    XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1 \
        "$VPDF_BIN/velloranpdf" "$@"
}
# images PDF: the images as "count page size colour encoding;" lines.
images() { pdfimages -list "$1" | awk 'NR > 2 { print $1, $4 "x" $5, $6, $9 }' | uniq -c | tr -s ' ' | tr '\n' ';'; }

# check_printed PDF WHAT: the checks every printed document passes.
check_printed() {
    local pdf=$1 what=$2
    check "$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')" 3 "pages of $what"
    pdftotext "$pdf" "$dir/printed.txt"
    if ! cmp -s "$dir/doc.txt" "$dir/printed.txt"; then
        echo "FAIL: the text of $what differs from the original's:"
        diff "$dir/doc.txt" "$dir/printed.txt" | head -5
        fail=1
    fi
    check "$(images "$pdf")" "$(images "$dir/doc.pdf")" "images of $what"
    local size peer
    size=$(stat -c %s "$pdf")
    peer=$(stat -c %s "$dir/peer.pdf")
    if [ "$size" -gt $((peer * 3 / 2)) ]; then
        echo "FAIL: $what has $size bytes, more than 1.5 times pdftocairo's $peer"
        fail=1
    fi
}

# 1: the built-in PDF printer.
viewer -print-to PDF -silent "$dir/doc.pdf"
check "$?" 0 "exit code of printing to the PDF printer"
check_printed "$VPDF_PRINT_DIR/doc.pdf" "the PDF printer's document"

# 2: a CUPS queue: the scheduler receives the same document.
viewer -print-to TestQueue -silent "$dir/doc.pdf"
check "$?" 0 "exit code of printing to TestQueue"
wait_job 1
check_printed "$out/job-1.pdf" "the job CUPS received"

# 3: at the page's own size ("noscale": the page's corner at the paper's,
# as pdftocairo keeps it) each page looks as mutool draws the original.
# The A4 sheet is a fraction of a point larger than the page: the render of
# the sheet is cut to the page's pixels.
viewer -print-to PDF -print-settings noscale -silent "$dir/doc.pdf"
check "$?" 0 "exit code of printing at the page's own size"
for page in 1 2 3; do
    mutool draw -q -r 150 -o "$dir/orig-$page.png" "$dir/doc.pdf" "$page" 2>/dev/null
    mutool draw -q -r 150 -o "$dir/sheet-$page.png" "$VPDF_PRINT_DIR/doc (2).pdf" "$page" 2>/dev/null
    size=$(identify -format '%wx%h' "$dir/orig-$page.png")
    convert "$dir/sheet-$page.png" -crop "$size+0+0" +repage "$dir/printed-$page.png"
    rmse=$(compare -metric RMSE "$dir/orig-$page.png" "$dir/printed-$page.png" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
    if ! awk -v r="$rmse" 'BEGIN { exit !(r != "" && r <= 0.01) }'; then
        echo "FAIL: page $page printed differs from the original by RMSE '$rmse' (at most 0.01)"
        fail=1
    fi
done

# 4: pages that are transparency groups (as design programs write them)
# print as their content too, not as pictures of the pages.
python3 - "$dir/doc.pdf" "$dir/grouped-raw.pdf" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data.replace(b"/Type/Page/", b"/Type/Page/Group<</S/Transparency/CS/DeviceRGB>>/"))
PY
qpdf "$dir/grouped-raw.pdf" "$dir/grouped.pdf" 2>/dev/null
check "$(grep -c -a 'Group<</S/Transparency' "$dir/grouped-raw.pdf")" 3 "pages made transparency groups"
viewer -print-to PDF -print-settings noscale -silent "$dir/grouped.pdf"
check "$?" 0 "exit code of printing pages that are groups"
check "$(images "$VPDF_PRINT_DIR/grouped.pdf")" "$(images "$dir/doc.pdf")" "images of pages that are groups"
cmp -s "$dir/doc.txt" <(pdftotext "$VPDF_PRINT_DIR/grouped.pdf" - 2>/dev/null) ||
    { echo "FAIL: the text of pages that are groups differs from the original's"; fail=1; }

# A page group whose content blends (Multiply: cyan over yellow is green)
# still has its backdrop.
python3 - "$dir/blend.pdf" <<'PY'
import sys
content = b"1 1 0 rg 0 0 200 200 re f /Mul gs 0 1 1 rg 50 50 100 100 re f"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        b" /Group << /S /Transparency /CS /DeviceRGB >> /Resources << /ExtGState << /Mul 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /ExtGState /BM /Multiply >>"]
out = b"%PDF-1.7\n"
offsets = []
for i, o in enumerate(objs):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
viewer -print-to PDF -silent "$dir/blend.pdf"
check "$?" 0 "exit code of printing a blending page"
pdftoppm -r 20 -png "$VPDF_PRINT_DIR/blend.pdf" "$dir/blend" >/dev/null 2>&1
check "$(convert "$dir"/blend*.png -format '%[fx:round(p{w/2,h/2}.r)],%[fx:round(p{w/2,h/2}.g)],%[fx:round(p{w/2,h/2}.b)]' info: 2>/dev/null)" \
    "0,1,0" "colour where cyan multiplies yellow"

# 5: printed as image ("compat"), each page is one image of the sheet.
viewer -print-to PDF -print-settings 2,compat -silent "$dir/doc.pdf"
check "$?" 0 "exit code of printing as image"
check "$(pdfimages -list "$VPDF_PRINT_DIR/doc (3).pdf" | awk 'NR > 2' | wc -l)" 1 "images of a page printed as image"
exit $fail
