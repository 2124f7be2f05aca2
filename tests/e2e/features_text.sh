#!/bin/bash
# Text selection and search on the LaTeX sample (tests/fixtures/tex): the
# text of a selection of the whole document has the words pdftotext finds
# (page-number footers aside); "office" is found as often as pdftotext's
# text holds it, forward, backward and with the cache filled by several
# threads; typographic quotes, dashes and "e.g." spacing are matched; a click
# on the right half of a ligature lands after all of its letters; a double
# click selects the word.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
pdf="$VPDF_SRC/tests/fixtures/tex/sample.pdf"

# Words, one a line, without the lines that are only a number (footers and
# section numbers, which the two tools may place differently).
words() { grep -v -E '^[[:space:]]*[0-9]+[[:space:]]*$' | tr -s '[:space:]' '\n' | sed '/^$/d'; }

"$tool" seltext "$pdf" 2>/dev/null | words >"$dir/ours"
pdftotext "$pdf" - | words >"$dir/theirs"
if ! diff -u "$dir/theirs" "$dir/ours" >"$dir/diff"; then
    echo "FAIL: select-all text differs from pdftotext:"
    cat "$dir/diff"
    fail=1
fi
check "$(wc -l <"$dir/ours")" "$(wc -l <"$dir/theirs")" "word count"

want=$(pdftotext "$pdf" - | grep -o office | wc -l)
check "$("$tool" find "$pdf" office --all | grep -c '^page:')" "$want" "matches of office"
check "$("$tool" find "$pdf" office --all --back | grep -c '^page:')" "$want" "matches of office backward"
check "$("$tool" find "$pdf" office --all --threads 3 | grep -c '^page:')" "$want" "matches with a prefilled cache"
check "$("$tool" find "$pdf" Office --all --case | grep -c '^page:')" 0 "case-sensitive Office"
# Backward search meets the matches in the reverse order.
"$tool" find "$pdf" office --all | grep -E '^(page|glyph):' | paste - - >"$dir/fwd"
"$tool" find "$pdf" office --all --back | grep -E '^(page|glyph):' | paste - - | tac >"$dir/back"
check "$(cat "$dir/back")" "$(cat "$dir/fwd")" "backward order"

for pattern in '"quoted"' 'e.g. this' 'pages 10-20' 'a break - like' 'next line of the page, and selections'; do
    if ! "$tool" find "$pdf" "$pattern" >"$dir/found"; then
        echo "FAIL: '$pattern' not found"
        fail=1
    fi
done
check "$("$tool" find "$pdf" '"quoted"' | sed -n 's/^text: //p')" "“quoted”" "text of the quoted match"
check "$("$tool" find "$pdf" 'e.g. this' | sed -n 's/^page: //p')" 1 "page of e.g. this"

# The "ffi" of the first "office": a click on the right half of its box
# gives the position after the whole ligature.
"$tool" text "$pdf" 1 --boxes >"$dir/boxes"
read -r idx x y dx dy < <(awk '/^box:/ { c[n] = $6; b[n] = $2 " " $3 " " $4 " " $5; n++ }
    END { for (i = 0; i + 5 < n; i++) if (c[i] "" c[i+1] c[i+2] c[i+3] c[i+4] c[i+5] == "office") { print i + 1, b[i + 1]; exit } }' "$dir/boxes")
if [ -z "${idx:-}" ]; then
    echo "FAIL: no office in the page text"
    fail=1
else
    px=$(awk "BEGIN { print $x + $dx * 0.8 }")
    py=$(awk "BEGIN { print $y + $dy / 2 }")
    check "$("$tool" closest "$pdf" 1 "$px" "$py" | sed -n 's/^glyph: //p')" "$((idx + 3))" "caret after the ligature"
    check "$("$tool" closest "$pdf" 1 "$px" "$py" | sed -n 's/^hits: //p')" 1 "the click is on a glyph"
    check "$("$tool" word "$pdf" 1 "$px" "$py" | sed -n 's/^word: //p')" office "double-click word"
fi
exit $fail
