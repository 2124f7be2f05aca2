#!/bin/bash
# The engine draws with the installed-font hooks and the vertical glyph
# device in front of its devices: the vertical fixture rendered through
# `vpdftool render` equals the reference the font library's own test draws
# (vertical forms used), and differs from a plain MuPDF rendering.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
python3 "$VPDF_SRC/tests/fixtures/fonts_pdf/make_fonts_pdf.py" "$dir" >/dev/null
"$VPDF_BIN/vpdftool" render "$dir/vertical.pdf" 1 2 0 "$dir/out.png" >/dev/null 2>&1
convert "$dir/out.png" -colorspace Gray "$dir/gray.png"
diff=$(compare -metric AE -fuzz 10% "$dir/gray.png" "$VPDF_SRC/tests/fixtures/fonts_pdf/vertical.png" null: 2>&1 || true)
if [ "$diff" != "0" ]; then
    echo "FAIL: the engine's vertical rendering differs from the reference in $diff pixels"
    exit 1
fi
echo "ok: vertical forms through the engine"
