#!/bin/bash
# A page set in Type 3 fonts prints with its text (tests/fixtures/pdf/
# make_type3_pdf.py: one font of filled shapes with a /ToUnicode map, one
# of 1-bit image masks named in /Differences only, as TeX's bitmap fonts
# are). The glyphs are drawn as they are, and the text goes with them in a
# font of empty glyphs with the Type 3 font's advances: pdftotext reads the
# printed document as the original, word for word and line for line, with
# the words where the glyphs are drawn; the printed page looks as the
# original (at 100 dpi at most 0.2 % of the pixels differ clearly).
# Then a page in a Type 3 font whose em is a fraction of a point (its size
# lies in its font matrix, as TeX's bitmap fonts are set), in lines at
# whole points and between them, printed at its own size and fitted to the
# paper: every line keeps its text (a line whose text had no ink box was
# dropped with its text, though its glyphs were drawn).
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_type3_pdf.py" "$dir" >/dev/null || exit 1
doc="$dir/type3-text.pdf"
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"
HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1 \
    timeout 120 "$VPDF_BIN/velloranpdf" -print-to PDF -print-settings noscale -silent "$doc"
check "$?" 0 "exit code of printing"
printed="$VPDF_PRINT_DIR/type3-text.pdf"
[ -f "$printed" ] || { echo "FAIL: nothing printed"; exit 1; }

text() { pdftotext "$@" - 2>/dev/null | tr -d '\f' | sed '/^$/d'; }
check "$(text "$printed")" "$(text "$doc")" "the printed text"
check "$(text "$doc")" "Printed Type three text
bitmap glyphs read too" "the original's text as pdftotext reads it"
# Each word where the original has it: its left and right ends and the
# middle of its height within 2 points (the heights differ: pdftotext takes
# a Type 3 font's from its bounding box).
boxes() {
    pdftotext -bbox "$1" - 2>/dev/null |
        sed -n 's/.*xMin="\([0-9.]*\)" yMin="\([0-9.]*\)" xMax="\([0-9.]*\)" yMax="\([0-9.]*\)">\(.*\)<\/word>/\5 \1 \3 \2 \4/p' |
        awk '{ print $1, $2, $3, ($4 + $5) / 2 }'
}
paste -d' ' <(boxes "$doc") <(boxes "$printed") | awk '
    { d = 0; for (i = 2; i <= 4; i++) { e = $i - $(i + 4); if (e < 0) e = -e; if (e > d) d = e } }
    $1 != $5 || d > 2 { print "FAIL: word " $1 " printed as " $5 " " d " points away"; bad = 1 }
    END { exit bad }' || fail=1

mutool draw -q -r 100 -o "$dir/o.png" "$doc" 1 2>/dev/null
mutool draw -q -r 100 -o "$dir/p.png" "$printed" 1 2>/dev/null
ae=$(compare -metric AE -fuzz 35% "$dir/o.png" "$dir/p.png" null: 2>&1 | grep -o '^[0-9.e+]*' | head -1)
read -r w h < <(identify -format '%w %h\n' "$dir/o.png")
awk -v ae="$ae" -v n="$((w * h))" 'BEGIN { exit !(ae != "" && ae / n <= 0.002) }' ||
    { echo "FAIL: the printed page differs from the original in $ae of $((w * h)) pixels"; fail=1; }
small="$dir/type3-small-em.pdf"
for settings in noscale fit; do
    rm -f "$VPDF_PRINT_DIR"/*
    HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1 \
        timeout 120 "$VPDF_BIN/velloranpdf" -print-to PDF -print-settings "$settings" -silent "$small"
    check "$?" 0 "exit code of printing the small em page ($settings)"
    # In reading order: the printed text's font size is the font's em, so
    # pdftotext's layout takes the gaps between words for columns.
    check "$(text -raw "$VPDF_PRINT_DIR/type3-small-em.pdf")" "$(text -raw "$small")" \
        "the small em page's printed text ($settings)"
done
check "$(text -raw "$small" | wc -l)" 40 "lines of the small em page as pdftotext reads it"
exit $fail
