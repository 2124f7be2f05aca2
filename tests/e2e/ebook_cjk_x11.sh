#!/bin/bash
# A Japanese book (made by pandoc) in the ebook window under Xvfb, as a user
# reads it: the first page of text shows lines that break between
# characters, so that no line of a paragraph holds a gap much wider than a
# character (justified lines spread their space between the characters) and
# the lines of a paragraph end at the same right edge. The screenshot is
# kept under the build folder, artifacts/ebook_cjk_x11.png. Then a
# right-to-left book's first line (artifacts/ebook_rtl_x11.png) and a
# Persian FictionBook's lines (artifacts/ebook_fb2_rtl_x11.png).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool pandoc convert

program_session
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"

sentence='この文書は「ライブシステム」の使い方を説明します。（詳しくは下を見てください）、Debianと「自由」について、ライブシステムを作るための道具の使い方を順に述べます。'
{
    printf '%% 日本語\n\n'
    for _ in 1 2 3 4; do printf '%s%s%s\n\n' "$sentence" "$sentence" "$sentence"; done
} > "$dir/ja.md"
(cd "$dir" && pandoc ja.md -o ja.epub)

ebook_window_started "$dir/ja.epub"
# The title page first; Right shows the text.
capture_settled "$title" "$dir/title.png" || true
xdotool key --window "$w" Right
wait_changed "$title" "$dir/title.png" || { echo "FAIL: Right did not turn from the title page"; exit 1; }
capture_settled "$title" "$artifacts/ebook_cjk_x11.png" || { echo "FAIL: no screenshot"; exit 1; }
xdotool key --window "$w" q 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=

python3 - "$artifacts/ebook_cjk_x11.png" <<'EOF'
import subprocess, sys
pgm = subprocess.run(["convert", sys.argv[1], "-colorspace", "Gray", "-depth", "8", "-compress", "none", "pgm:-"],
                     check=True, capture_output=True).stdout.split()
w, h = int(pgm[1]), int(pgm[2])
px = [int(v) for v in pgm[4:4 + w * h]]
# Dark pixels of the page: the turn arrows at the sides and the status line
# at the bottom stay out.
x0, x1, y1 = 30, w - 30, h - 40
rows = [[px[y * w + x] < 128 for x in range(x0, x1)] for y in range(y1)]
bands, start = [], None
for y in range(y1 + 1):
    dark = y < y1 and any(rows[y])
    if dark and start is None:
        start = y
    elif not dark and start is not None:
        cols = [any(rows[yy][x] for yy in range(start, y)) for x in range(x1 - x0)]
        left, right = cols.index(True), len(cols) - 1 - cols[::-1].index(True)
        bands.append((left, right, y - start, cols[left:right + 1]))
        start = None
lines = [b for b in bands if b[2] >= 8]
if len(lines) < 10:
    print("FAIL: %d lines of text on the page" % len(lines))
    sys.exit(1)
edge = max(b[1] for b in lines)
em = sorted(b[2] for b in lines)[len(lines) // 2]
bad = flush = 0
for left, right, bh, cols in lines:
    gap = longest = 0
    for c in cols:
        gap = 0 if c else gap + 1
        longest = max(longest, gap)
    if longest > 3 * em:
        print("FAIL: a gap of %d px in a line (characters are %d px high)" % (longest, em))
        bad = 1
    # (a stop or comma inks only the left of its cell)
    flush += edge - right <= em * 3 // 2
# Every line but the title and the last of each paragraph reaches the edge.
if flush < len(lines) - 5:
    print("FAIL: %d of %d lines end at the right edge" % (flush, len(lines)))
    bad = 1
print("lines: %d, flush right: %d, character height: %d" % (len(lines), flush, em))
sys.exit(bad)
EOF

# A right-to-left book (body dir="rtl") whose first line is a short and a
# long Latin word: on the screen the line ends on the right and the words
# keep their order, the short one on the left (mirroring every item of the
# line would put the long word first).
python3 "$VPDF_SRC/tests/ebook/gen_rtl_book.py" "$dir" >/dev/null
# The Q that closed the last window went at its press: its release never
# reached the server, whose key repeat would close the next window.
xdotool keyup q 2>/dev/null || true
ebook_window_started "$dir/rtl.epub"
capture_settled "$title" "$artifacts/ebook_rtl_x11.png" || { echo "FAIL: no screenshot of rtl.epub"; exit 1; }
xdotool key --window "$w" q 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=
python3 - "$artifacts/ebook_rtl_x11.png" <<'EOF'
import subprocess, sys
pgm = subprocess.run(["convert", sys.argv[1], "-colorspace", "Gray", "-depth", "8", "-compress", "none", "pgm:-"],
                     check=True, capture_output=True).stdout.split()
w, h = int(pgm[1]), int(pgm[2])
px = [int(v) for v in pgm[4:4 + w * h]]
x0, x1 = 30, w - 30
dark = lambda y: [px[y * w + x] < 180 for x in range(x0, x1)]
# The first line: dark rows from the first one on, up to 4 blank rows (the
# dot of an i stands apart from its stem).
y = 0
while y < h - 40 and not any(dark(y)):
    y += 1
top, blank = y, 0
while y < h - 40 and blank < 4:
    blank = 0 if any(dark(y)) else blank + 1
    y += 1
cols = [any(c) for c in zip(*[dark(yy) for yy in range(top, y)])] if y > top else []
# Words: runs of inked columns with fewer than 3 blank columns inside.
words, start, blank = [], None, 0
for x, c in enumerate(cols + [False] * 3):
    if c:
        if start is None:
            start = x
        blank = 0
    elif start is not None:
        blank += 1
        if blank == 3:
            words.append((start, x - 3))
            start = None
if len(words) < 2:
    print("FAIL: rtl.epub: the first line shows %d words" % len(words))
    sys.exit(1)
first, last = words[0][1] - words[0][0] + 1, words[-1][1] - words[-1][0] + 1
print("rtl.epub: first line from x=%d to x=%d, first word %d px wide, last %d px"
      % (words[0][0] + x0, words[-1][1] + x0, first, last))
if not first < last:
    print("FAIL: rtl.epub: the long word comes first: the Latin words are reversed")
    sys.exit(1)
if words[-1][1] + x0 < w / 2:
    print("FAIL: rtl.epub: the right-to-left line does not end on the right")
    sys.exit(1)
EOF
# A Persian FictionBook, which has no way to mark direction: its Persian
# lines stand on the right, the English line among them on the left
# (artifacts/ebook_fb2_rtl_x11.png). The window is made wider first, as a
# user would: under the window manager the page at first keeps the layout
# of the window's size before it was given its own (wider than the window,
# its right side cut off); the new layout follows the page-size timer.
cat > "$dir/fa_check.py" <<'EOF'
import subprocess, sys
pgm = subprocess.run(["convert", sys.argv[1], "-colorspace", "Gray", "-depth", "8", "-compress", "none", "pgm:-"],
                     check=True, capture_output=True).stdout.split()
w, h = int(pgm[1]), int(pgm[2])
px = [int(v) for v in pgm[4:4 + w * h]]
x0, x1, y1 = 30, w - 30, h - 40
rows = [[px[y * w + x] < 160 for x in range(x0, x1)] for y in range(y1)]
# Lines: bands of dark rows (Persian dots stand a row or two apart).
bands, start, blank = [], None, 0
for y in range(y1 + 1):
    dark = y < y1 and any(rows[y])
    if dark:
        if start is None:
            start = y
        blank = 0
    elif start is not None:
        blank += 1
        if blank == 3 or y == y1:
            end = y - blank + 1
            cols = [any(rows[yy][x] for yy in range(start, end)) for x in range(x1 - x0)]
            bands.append((cols.index(True) + x0, len(cols) - cols[::-1].index(True) + x0, end - start))
            start = None
lines = [b for b in bands if b[2] >= 6]
print("fa.fb2: lines (left, right, height): %s" % lines[:5])
if len(lines) < 4:
    print("FAIL: fa.fb2: %d lines on the page" % len(lines))
    sys.exit(1)
# The title, the Persian sentence with an English clause, the English line,
# a Persian line.
bad = 0
for i in (0, 1, 3):
    if lines[i][0] < w / 3:
        print("FAIL: fa.fb2: Persian line %d starts at x=%d, on the left" % (i + 1, lines[i][0]))
        bad = 1
if lines[2][0] > lines[1][0] or lines[2][1] > w * 2 / 3:
    print("FAIL: fa.fb2: the English line (%d to %d) is not on the left" % lines[2][:2])
    bad = 1
sys.exit(bad)
EOF
xdotool keyup q 2>/dev/null || true
ebook_window_started "$dir/fa.fb2"
capture_settled "$title" "$dir/fa-first.png" || true
xdotool windowsize "$w" 640 820
wait_changed "$title" "$dir/fa-first.png" || { echo "FAIL: fa.fb2: the window did not change when widened"; exit 1; }
ok=
for _ in 1 2 3 4 5 6 7 8 9 10; do
    capture_settled "$title" "$artifacts/ebook_fb2_rtl_x11.png" || { echo "FAIL: no screenshot of fa.fb2"; exit 1; }
    if python3 "$dir/fa_check.py" "$artifacts/ebook_fb2_rtl_x11.png" > "$dir/fa_check.txt"; then
        ok=1
        break
    fi
    sleep 0.5
done
cat "$dir/fa_check.txt"
xdotool key --window "$w" q 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=
[ -n "$ok" ] || exit 1
echo "ok: Japanese lines break between characters, and right-to-left books keep their Latin words in order and their side, in the ebook window"
