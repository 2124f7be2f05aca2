#!/bin/bash
# Right-to-left page text from each producer, as rows beside pdftotext's and
# mutool's reading of the same file. Files made by the producer itself where
# it installs from Debian (pango-view on cairo, and the same rewritten by
# Ghostscript's pdfwrite), else with the PDF objects the producer writes
# (tests/fixtures/pdf/make_rtl_producers.py: Chromium's Skia, wkhtmltopdf,
# XeTeX/LuaTeX), and the visual-order document of make_rtl_text.py. Per row:
# - every paragraph is read in reading order (a line of `vpdftool text`),
#   and never fewer paragraphs in order than `mutool draw -F txt` or
#   pdftotext read;
# - the selection of the page (what Copy gives) holds the same text;
# - a phrase across a direction change (or across a gap drawn with no
#   space glyph) is found.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export LC_ALL=C.UTF-8
python3 "$VPDF_SRC/tests/fixtures/pdf/make_rtl_producers.py" "$work" || exit 1
python3 "$VPDF_SRC/tests/fixtures/pdf/make_rtl_text.py" "$work" || exit 1
printf '%s\n' 'בירושלים עיר' 'مدينة الرباط' 'استخدم apt-get الآن' 'السلام 2026' 'Plain left to right' \
    'ירושלים הבירה' >"$work/rtl-text.want"

cat >"$work/pv-he.want" <<'EOF'
המוצר נקרא Windows Server 2022 וגרסתו 21H2.
הדוח לשנת 2024 פורסם היום.
1. התקנת Python 3.11 על שרת Ubuntu.
ההכנסות עלו ב-17% ל-3.2 מיליון שקל (לעומת 2.7 מיליון בשנה שעברה).
3. ראו סעיף (ג) בתקנון.
EOF
cat >"$work/pv-ar.want" <<'EOF'
مطبعة بولاق في القاهرة عام 1820.
استخدم الأمر apt-get install لتثبيت الحزمة.
الفصل (ب) من الكتاب 12 صفحة.
EOF
rows=(
    "cr-he|התקנת Python"
    "wk-he|רבעוני"
    "xt-ar|مطبعة بولاق"
    "rtl-text|استخدم apt-get"
)
if command -v pango-view >/dev/null; then
    for l in he ar; do
        pango-view --no-display --font="DejaVu Sans 12" --output="$work/pv-$l.pdf" "$work/pv-$l.want" ||
            bad "pango-view could not write pv-$l.pdf"
    done
    rows+=("pv-he|לשנת 2024" "pv-ar|مطبعة بولاق")
    if command -v gs >/dev/null; then
        gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/gs-he.pdf" "$work/pv-he.pdf" ||
            bad "Ghostscript could not rewrite pv-he.pdf"
        cp "$work/pv-he.want" "$work/gs-he.want"
        rows+=("gs-he|התקנת Python")
    else
        skip_case "Ghostscript is not installed: no pdfwrite row"
    fi
else
    skip_case "pango-view is not installed (pango1.0-tools): no pango/cairo or Ghostscript rows"
fi

# in_order WANT GOT: how many of WANT's lines are lines of GOT, in WANT's
# order (white space runs as one space, bidi marks left out).
in_order() {
    python3 - "$1" "$2" <<'EOF'
import difflib, re, sys
def lines(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub("[\u200e\u200f\u202a-\u202e]", "", text)
    return [" ".join(l.split()) for l in text.splitlines() if l.strip()]
want, got = lines(sys.argv[1]), lines(sys.argv[2])
m = difflib.SequenceMatcher(None, want, got, autojunk=False)
print(sum(b.size for b in m.get_matching_blocks()))
EOF
}

for row in "${rows[@]}"; do
    name=${row%%|*}
    phrase=${row#*|}
    doc="$work/$name.pdf"
    want="$work/$name.want"
    n=$(grep -c . "$want")
    "$tool" text "$doc" 1 >"$work/ours" 2>/dev/null || bad "$name: vpdftool text failed"
    mutool draw -q -F txt -o "$work/mutool" "$doc" 1 2>/dev/null || bad "$name: mutool failed"
    pdftotext -q "$doc" "$work/pdftotext" || bad "$name: pdftotext failed"
    ours=$(in_order "$want" "$work/ours")
    theirs=$(in_order "$want" "$work/mutool")
    poppler=$(in_order "$want" "$work/pdftotext")
    echo "$name: paragraphs in order: ours $ours, mutool $theirs, pdftotext $poppler, of $n"
    check "$name: $ours of $n paragraphs in reading order:
$(diff "$want" "$work/ours")" test "$ours" = "$n"
    check "$name: fewer paragraphs in order than mutool ($ours < $theirs)" test "$ours" -ge "$theirs"
    check "$name: fewer paragraphs in order than pdftotext ($ours < $poppler)" test "$ours" -ge "$poppler"
    "$tool" seltext "$doc" 1 >"$work/sel" 2>/dev/null
    check "$name: the selection's text (Copy) is the page text" cmp -s "$work/ours" "$work/sel"
    if "$tool" find "$doc" "$phrase" >"$work/find" 2>&1; then
        check "$name: find '$phrase' matches it: $(grep '^text:' "$work/find")" grep -qxF "text: $phrase" "$work/find"
    else
        bad "$name: find '$phrase' found nothing"
    fi
done
end_checks
