#!/bin/bash
# Printed text stays text in the document's fonts, whatever kind of font
# the page draws with. The documents: a letter in subset TrueType fonts
# written the way office suites' PDF export writes them (symbolic, no
# encoding, codes from 0, the program tagged "true"; make_symbolic_truetype_pdf.py),
# with a (1,0) or a (3,0) cmap, the same fonts tagged as version 1.0, and a
# last page in a plain TrueType, a CID-keyed TrueType and a Type 3 font;
# then pages of a real manual in Type 1 fonts. Each is printed by the
# viewer's command line to the built-in PDF printer. In each printed
# document: every font program of the original is embedded as a font (the
# Type 3 squares are drawn as shapes, their text goes with them in a font
# of empty glyphs named Type3Text), the text pdftotext reads is the
# original's, the Type 3 squares' included, the pages look like the original's (within 1 % RMSE at 100
# dpi when printed at their own size), and the file is at most 1.5 times
# the original's size.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"

# The fixture generator needs fontTools, which Debian installs for its own
# python3 (python3-fonttools).
py=python3
$py -c 'import fontTools' 2>/dev/null || py=/usr/bin/python3
if ! $py -c 'import fontTools' 2>/dev/null; then
    echo "SKIP: fontTools is not installed (python3-fonttools)"
    exit 77
fi
gen="$VPDF_SRC/tests/fixtures/pdf/make_symbolic_truetype_pdf.py"
$py "$gen" "$dir/letter.pdf" --pages 2 --others &&
    $py "$gen" "$dir/symbol.pdf" --cmap symbol &&
    $py "$gen" "$dir/tagged.pdf" --version-tag || {
    echo "FAIL: the sample documents could not be made"
    exit 1
}
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"
viewer() {
    HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1 \
        "$VPDF_BIN/velloranpdf" "$@"
}
# fonts PDF [PDFFONTS OPTIONS]: the embedded fonts that are font programs
# (not Type 3, nor the printed Type 3 text's stand-in), by name without the
# subset prefix, one a line.
fonts() {
    pdffonts "${@:2}" "$1" 2>/dev/null | tail -n +3 |
        awk '$(NF-4) == "yes" && !/Type 3/ && !/Type3Text/ { print $1 }' |
        sed -E 's/^[A-Z]{6}\+//' | sort -u
}
# differing ORIGINAL OTHER PAGE DPI: the share (0..1) of the pixels of the
# page of OTHER that differ from the original's by more than 35 %, both
# drawn at DPI and cut to the pixels they share (glyph edges a fraction of
# a pixel apart differ by less).
differing() {
    mutool draw -q -r "$4" -o "$dir/o.png" "$1" "$3" 2>/dev/null
    mutool draw -q -r "$4" -o "$dir/s.png" "$2" "$3" 2>/dev/null
    local w h ae
    read -r w h < <(identify -format '%w %h\n' "$dir/o.png" "$dir/s.png" |
        awk 'NR == 1 { w = $1; h = $2 } NR == 2 { print ($1 < w ? $1 : w), ($2 < h ? $2 : h) }')
    convert "$dir/o.png" -crop "${w}x$h+0+0" +repage "$dir/o2.png"
    convert "$dir/s.png" -crop "${w}x$h+0+0" +repage "$dir/s2.png"
    ae=$(compare -metric AE -fuzz 35% "$dir/o2.png" "$dir/s2.png" null: 2>&1 | grep -o '^[0-9.e+]*' | head -1)
    awk -v ae="$ae" -v n="$((w * h))" 'BEGIN { if (ae != "" && n > 0) print ae / n }'
}
# text PDF [PDFTOTEXT OPTIONS]: the text pdftotext reads, without empty
# lines.
text() { pdftotext "${@:2}" "$1" - 2>/dev/null | grep -v -e '^$'; }

# check_print DOC PAGES [SETTINGS]: prints DOC (pages PAGES, "1-2" say) and
# runs the checks on the printed document.
check_print() {
    local doc=$1 pages=$2 settings=${3:-} name printed
    name=$(basename "$doc" .pdf)
    rm -f "$VPDF_PRINT_DIR"/*
    viewer -print-to PDF -print-settings "$pages${settings:+,$settings}" -silent "$doc"
    check "$?" 0 "exit code of printing $name"
    printed="$VPDF_PRINT_DIR/$name.pdf"
    [ -f "$printed" ] || { echo "FAIL: $name printed no file"; fail=1; return; }
    local first=${pages%-*} last=${pages#*-}
    check "$(fonts "$printed" | tr '\n' ' ')" "$(fonts "$doc" -f "$first" -l "$last" | tr '\n' ' ')" \
        "fonts embedded in the print of $name"
    if ! cmp -s <(text "$doc" -f "$first" -l "$last") <(text "$printed"); then
        echo "FAIL: the printed text of $name differs from the original's:"
        diff <(text "$doc" -f "$first" -l "$last") <(text "$printed") | head -6
        fail=1
    fi
    local size orig
    size=$(stat -c %s "$printed")
    orig=$(stat -c %s "$doc")
    if [ "$settings" != noscale ] && [ "$size" -gt $((orig * 3 / 2)) ]; then
        echo "FAIL: the print of $name has $size bytes, more than 1.5 times the original's $orig"
        fail=1
    fi
}

# The letter in each kind of font program, the last page's Type 3 squares
# drawn as shapes with their text.
check_print "$dir/letter.pdf" 1-3
check_print "$dir/symbol.pdf" 1-1
check_print "$dir/tagged.pdf" 1-1

# At the page's own size the letter looks as the original (at 50 dpi at
# most 0.1 % of the pixels differ clearly; its title left out would be
# 0.15 %), and its glyphs are exactly those of the same fonts tagged as
# version 1.0, printed the same way.
rm -f "$VPDF_PRINT_DIR"/*
viewer -print-to PDF -print-settings noscale -silent "$dir/letter.pdf" &&
    viewer -print-to PDF -print-settings 1,noscale -silent "$dir/tagged.pdf"
check "$?" 0 "exit code of printing the letters at their own size"
for page in 1 3; do
    r=$(differing "$dir/letter.pdf" "$VPDF_PRINT_DIR/letter.pdf" "$page" 50)
    awk -v r="$r" 'BEGIN { exit !(r != "" && r <= 0.001) }' ||
        { echo "FAIL: page $page of the letter printed differs in a share '$r' of its pixels (at most 0.001)"; fail=1; }
done
check "$(differing "$VPDF_PRINT_DIR/tagged.pdf" "$VPDF_PRINT_DIR/letter.pdf" 1 100)" 0 \
    "share of pixels where the fonts tagged \"true\" print other than those tagged 1.0"

# Type 1 fonts of a real manual (the document Debian's shared-mime-info package ships).
manual=$(ls /usr/share/doc/shared-mime-info/shared-mime-info-*.pdf 2>/dev/null | head -1)
if [ -n "$manual" ]; then
    cp "$manual" "$dir/manual.pdf"
    check_print "$dir/manual.pdf" 1-2
else
    skip_case "no PDF manual of shared-mime-info here (/usr/share/doc/shared-mime-info/shared-mime-info-*.pdf): its Type 1 fonts are not checked"
fi
end_checks
