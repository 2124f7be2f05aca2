#!/bin/bash
# Books that are small archives but heavy to show, made by
# tests/ebook/gen_heavy_books.py, through vpdftool:
# - an SVG page that draws one 8000 x 8000 picture 300 times through <use>
#   decodes it once, and the book lays out into its one page;
# - an SVG page of 40 different such pictures decodes the few that fit the
#   drawing's decoded-pixel bound and leaves the rest out;
# - a book of 13.5 MB of MathML-like markup around some 460,000 characters
#   of text opens and is laid out to its last word, while a book of more
#   than 12 MB of text is refused for its text, as is one whose <pre> holds
#   13 MB of line breaks and blanks (each laid out).
# Every run has a deadline of its own (none is timed).
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
export VPDF_HEADLESS=1 FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
books="$dir/books"
python3 "$VPDF_SRC/tests/ebook/gen_heavy_books.py" "$books" || { echo "FAIL: the books were not made"; exit 1; }

# svg_stats BOOK: the drawing's lines of vpdftool ebook --svg, joined by ' '.
svg_stats() {
    timeout 120 "$tool" ebook --svg page.svg "$books/$1" 2>/dev/null | grep -v '^svg:' | tr '\n' ' '
}
check "$(svg_stats svguse.epub)" "drawn: yes visits: 904 pictures: 1 decoded: 1 leftout: 0 " \
    "one picture used 300 times"
check "$(svg_stats svgmany.epub)" "drawn: yes visits: 562 pictures: 40 decoded: 4 leftout: 36 " \
    "40 pictures of 64 MB each, 4 uses each"
check "$(timeout 120 "$tool" ebook-layout "$books/svguse.epub" --count 2>&1)" "pages: 1" \
    "the layout of the book with 300 uses"

# The same page with a small picture looks like the big one: grey squares
# on the page (a sample of the grid, in the middle of the cells).
timeout 120 "$tool" ebook-layout "$books/svguse.epub" --size 600x800 --png 1 "$dir/big.png" >/dev/null 2>&1
timeout 120 "$tool" ebook-layout "$books/svgsmall.epub" --size 600x800 --png 1 "$dir/small.png" >/dev/null 2>&1
same=$(python3 - "$dir/big.png" "$dir/small.png" <<'EOF' 2>&1
import subprocess, sys
def pixels(path):
    out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    w, h = (int(v) for v in subprocess.run(["identify", "-format", "%w %h", path],
                                            capture_output=True, check=True, text=True).stdout.split())
    return w, h, out
a, b = pixels(sys.argv[1]), pixels(sys.argv[2])
if a[:2] != b[:2]:
    print("sizes %s and %s" % (a[:2], b[:2])); sys.exit()
w, h, pa = a
grey = differ = 0
for y in range(0, h, 7):
    for x in range(0, w, 7):
        i = 3 * (y * w + x)
        if abs(pa[i] - 0x80) < 12 and abs(pa[i + 2] - 0x80) < 12:
            grey += 1
        if max(abs(pa[i + k] - b[2][i + k]) for k in range(3)) > 24:
            differ += 1
# The pictures' edges are smoothed from different sizes: a few samples
# there may differ.
print("same" if grey > 2000 and differ * 100 < grey else "grey %d, differing %d" % (grey, differ))
EOF
)
check "$same" "same" "the page of 300 big pictures against the page of 300 small ones"

# Markup is not text: the big-markup book opens and lays out to its end;
# more text than a book may have is refused, and said so.
check "$(timeout 120 "$tool" ebook --props "$books/markup.epub" 2>&1 | grep '^type:')" "type: epub" \
    "the book of 13.5 MB of markup opens"
check "$(timeout 300 "$tool" ebook-layout "$books/markup.epub" --words 2>&1 | tail -n 1)" "Finis" \
    "the last word of the book of 13.5 MB of markup"
export VPDF_TRACE="$dir/trace.txt"
check "$(timeout 120 "$tool" ebook --props "$books/text.epub" >/dev/null 2>&1 && echo opened || echo refused)" \
    refused "the book of 12.5 MB of text"
check "$(grep -ac 'the text of the book passes' "$dir/trace.txt" 2>/dev/null)" 1 \
    "the reason the book of 12.5 MB of text is refused"
# Inside <pre> every line break is a line: 13 MB of them count as text.
check "$(timeout 120 "$tool" ebook --props "$books/prews.epub" >/dev/null 2>&1 && echo opened || echo refused)" \
    refused "the book of a <pre> of 13 MB of line breaks and blanks"
check "$(grep -ac 'the text of the book passes' "$dir/trace.txt" 2>/dev/null)" 2 \
    "the reason the book of 13 MB of line breaks is refused"
unset VPDF_TRACE

[ "$fail" = 0 ] && echo "ok: heavy books: pictures decoded once and bounded, text counted without its markup"
exit $fail
