#!/bin/bash
# Fonts that are not embedded and that no installed font matches, through
# `vpdftool render` (the engine's page run): a symbolic font without an
# Encoding draws bullets, as the built-in Symbol bullet beside it does, after
# the error and the warning that say so; with an Encoding the same font draws
# letters; a font with the FixedPitch flag draws with the monospaced
# substitute (the same face embedded beside it draws the same); a horizontal
# Japanese font draws with Droid Sans Fallback, the CJK fallback's
# horizontal face.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
# Installed: Liberation, and Droid Sans Fallback for the reference of the CJK line.
export VPDF_FONT_DIRS=/usr/share/fonts/truetype/liberation2:/usr/share/fonts/truetype/droid
python3 "$VPDF_SRC/tests/fixtures/fonts_pdf/make_substitute_pdf.py" "$work"
"$tool" render "$work/substitute.pdf" 1 2 0 "$work/out.png" >/dev/null 2>"$work/err.txt"
python3 "$VPDF_SRC/tests/e2e/text_bands.py" "$work/out.png" 0:1 1:2 3:4 5:6 >"$work/bands.txt"
got() { sed -n "s/^$1: //p" "$work/bands.txt"; }

check "seven lines drawn ($(head -1 "$work/bands.txt"))" grep -qx 'bands: 7' "$work/bands.txt"
check "the broken symbolic font draws bullets ($(got 0:1))" [ "$(got 0:1)" = same ]
check "the symbolic font with an Encoding draws letters ($(got 1:2))" [ "$(got 1:2)" != same ]
check "FixedPitch gets the monospaced substitute ($(got 3:4))" [ "$(got 3:4)" = same ]
check "a horizontal Japanese font gets the horizontal CJK fallback face ($(got 5:6))" [ "$(got 5:6)" = same ]
for line in "error: encoding-less symbolic font 'BrokenSymbol' is missing" \
    "warning: using bullet-substitute font for 'BrokenSymbol' (5 0 R)"; do
    check "printed: $line" grep -qxF "$line" "$work/err.txt"
done
check "no bullets for the font with an Encoding" \
    bash -c "! grep -q \"bullet-substitute font for 'SymbolWithEncoding'\" '$work/err.txt'"
[ "$fail" = 0 ] || { cat "$work/err.txt"; exit 1; }
echo "ok: font substitution through the engine"
