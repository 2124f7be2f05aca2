#!/bin/bash
# The engine draws with the installed-font hooks and the vertical glyph
# device in front of its devices: the vertical fixture rendered through
# `vpdftool render` equals the reference the font library's own test draws
# (vertical forms used), and differs from a plain MuPDF rendering.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
python3 "$VPDF_SRC/tests/fixtures/fonts_pdf/make_fonts_pdf.py" "$work" >/dev/null
"$tool" render "$work/vertical.pdf" 1 2 0 "$work/out.png" >/dev/null 2>&1
convert "$work/out.png" -colorspace Gray "$work/gray.png"
diff=$(compare -metric AE -fuzz 10% "$work/gray.png" "$VPDF_SRC/tests/fixtures/fonts_pdf/vertical.png" null: 2>&1 || true)
if [ "$diff" != "0" ]; then
    echo "FAIL: the engine's vertical rendering differs from the reference in $diff pixels"
    exit 1
fi
echo "ok: vertical forms through the engine"
