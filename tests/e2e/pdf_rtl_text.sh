#!/bin/bash
# Right-to-left text in PDFs is read in reading order. The document
# (tests/fixtures/pdf/make_rtl_text.py) sets Hebrew and Arabic lines glyph
# by glyph from left to right, as office suites and XeTeX write them, with
# a Latin word, digits and a lam-alef ligature inside, a plain
# left-to-right line as its twin, and a Hebrew line shown the other way
# (in reading order, each glyph left of the one before). Checked:
# - vpdftool text and seltext (what Copy gives) hold each line as it is
#   typed; the left-to-right line is unchanged;
# - every word pdftotext reads the same way (its reading order, bidi marks
#   left out) is in our text, in the same order;
# - find finds the words as typed, and the match's rectangle is where
#   pdftotext places the word on the page; the word spelt backwards is not
#   found;
# - a double click inside an Arabic word selects that word; a click on the
#   right half of the first Hebrew letter (its rightmost glyph) is before it;
# - where texlive-lang-arabic's documentation is installed, real XeTeX
#   documents: the Quran package's guide reads the basmala with each vowel
#   mark on its letter, and a Persian word of the Persian LaTeX guide (as
#   pdftotext gives it) is found on its page.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_rtl_text.py" "$work" >/dev/null || exit 1
doc="$work/rtl-text.pdf"

want='בירושלים עיר
مدينة الرباط
استخدم apt-get الآن
السلام 2026
Plain left to right
ירושלים הבירה'
got=$("$tool" text "$doc" 1)
check "vpdftool text in reading order: got '$got'" test "$got" = "$want"
got=$("$tool" seltext "$doc" 2>/dev/null)
check "vpdftool seltext in reading order: got '$got'" test "$got" = "$want"

# pdftotext's words (it puts lam-alef's two letters the other way round, so
# words holding the ligature are left out) appear in ours in its order.
words() { perl -CSD -pe 's/[\x{200E}\x{200F}\x{202A}-\x{202E}]//g' | tr -s ' \n\f' '\n\n\n' | sed '/^$/d'; }
pdftotext -q "$doc" - | words |
    grep -v -e 'اآل' -e 'الم' >"$work/theirs"
"$tool" text "$doc" 1 | words >"$work/ours"
check "pdftotext read words (got $(wc -l <"$work/theirs"))" test "$(wc -l <"$work/theirs")" -ge 10
missing=$(diff "$work/ours" "$work/theirs" | grep '^>')
check "every word of pdftotext's in ours, in order; missing: $missing" test -z "$missing"

# find: the match's rectangle against pdftotext's box of the word (points
# from the top-left corner, within 2 points).
box() {
    pdftotext -q -bbox "$doc" - | grep -F ">$1<" | head -1 |
        sed -E 's/.*xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)".*/\1 \2 \3 \4/'
}
for row in "الرباط|طابرلا" "בירושלים|םילשוריב" "apt-get|apt-get" "السلام|" "الآن|" "הבירה|"; do
    word=${row%|*}
    shown=${row#*|}
    if ! "$tool" find "$doc" "$word" >"$work/find.txt" 2>&1; then
        bad "find '$word' found nothing"
        continue
    fi
    check "find '$word' matches the word: $(grep '^text:' "$work/find.txt")" grep -qxF "text: $word" "$work/find.txt"
    [ -n "$shown" ] || continue
    read -r x y dx dy < <(sed -n 's/^rect: //p' "$work/find.txt")
    read -r x0 y0 x1 y1 < <(box "$shown")
    check "find '$word' at ($x $y $dx $dy), pdftotext's box ($x0 $y0 $x1 $y1)" awk -v x="$x" -v dx="$dx" \
        -v x0="$x0" -v x1="$x1" -v y="$y" -v y0="$y0" \
        'BEGIN { exit !((x - x0)^2 <= 4 && (x + dx - x1)^2 <= 4 && (y - y0)^2 <= 4) }'
done
for backwards in "طابرلا" "םילשוריב"; do
    if "$tool" find "$doc" "$backwards" >/dev/null 2>&1; then
        bad "find '$backwards' (a word spelt backwards) found something"
    fi
done

got=$("$tool" word "$doc" 1 480 95)
check "double click inside الرباط: $got" test "$got" = "word: الرباط"
read -r x0 y0 x1 y1 < <(box "םילשוריב")
right=$(awk -v x="$x1" 'BEGIN { print x - 1 }')
left=$(awk -v x="$x1" 'BEGIN { print x - 7 }')
check "a click on the right half of ב is before it" test \
    "$("$tool" closest "$doc" 1 "$right" 55 | sed -n 's/^glyph: //p')" = 0
check "a click on the left half of ב is after it" test \
    "$("$tool" closest "$doc" 1 "$left" 55 | sed -n 's/^glyph: //p')" = 1

quran=/usr/share/doc/texlive-doc/latex/quran/quran-doc.pdf
lshort=/usr/share/doc/texlive-doc/latex/lshort-persian/lshort.pdf
if [ -f "$quran" ] && [ -f "$lshort" ]; then
    got=$("$tool" text "$quran" 4 2>/dev/null | tr -d ' ' | grep -c 'بِسمِاللَّهِالرَّحمٰنِالرَّحيمِ')
    check "the basmala read in order with its marks on page 4 of the Quran package's guide" test "$got" -ge 1
    # pdftotext gives the letters' joined shapes (presentation forms) where
    # the font maps its glyphs so; the page text holds the letters.
    word=$(pdftotext -q -f 10 -l 10 "$lshort" - | perl -CSD -pe 's/[\x{200E}\x{200F}\x{202A}-\x{202E}]//g' |
        awk 'NF { print $1; exit }' | python3 -c 'import sys, unicodedata; print(unicodedata.normalize("NFKC", sys.stdin.read().strip()))')
    got=$("$tool" find "$lshort" "$word" --from 10 2>/dev/null | sed -n 's/^page: //p' | head -1)
    check "'$word' (pdftotext's first word of page 10 of the Persian guide) found on page 10: '$got'" test "$got" = 10
else
    skip_case "texlive-lang-arabic is not installed: the real right-to-left documents are not read"
fi
end_checks
