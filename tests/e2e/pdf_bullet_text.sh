#!/bin/bash
# A symbolic TrueType font without an Encoding whose program is missing is
# drawn with bullets, but its text is what the codes say under the standard
# encoding: `vpdftool text` reads "ABCDE", as pdftotext does.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 - "$work/broken.pdf" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.environ["VPDF_SRC"], "tests/fixtures/pdf"))
from make_fixtures import pdf
with open(sys.argv[1], "wb") as f:
    f.write(pdf({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >>",
        4: ("<< >>", b"BT /F1 24 Tf 72 700 Td (ABCDE) Tj ET"),
        5: "<< /Type /Font /Subtype /TrueType /BaseFont /BrokenSymbol /FirstChar 65 /LastChar 69 "
           "/Widths [600 600 600 600 600] /FontDescriptor 6 0 R >>",
        6: "<< /Type /FontDescriptor /FontName /BrokenSymbol /Flags 4 /FontBBox [0 0 1000 1000] "
           "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
    }))
PY
export VPDF_FONT_DIRS=/usr/share/fonts/truetype/liberation2
"$tool" text "$work/broken.pdf" 1 >"$work/ours.txt" 2>"$work/err.txt"
ours=$(tr -d ' \n' <"$work/ours.txt")
peer=$(pdftotext -q "$work/broken.pdf" - | tr -d ' \n\f')
check "pdftotext reads ABCDE (got '$peer')" [ "$peer" = ABCDE ]
check "vpdftool text reads what pdftotext reads (got '$ours')" [ "$ours" = "$peer" ]
check "drawn with bullets" grep -q "using bullet-substitute font for 'BrokenSymbol'" "$work/err.txt"
[ "$fail" = 0 ] || { cat "$work/err.txt"; exit 1; }
echo "ok: the text of a font drawn as bullets"
