#!/bin/bash
# A Japanese book (made by pandoc) in the ebook window under Xvfb, as a user
# reads it: the first page of text shows lines that break between
# characters, so that no line of a paragraph holds a gap much wider than a
# character (justified lines spread their space between the characters) and
# the lines of a paragraph end at the same right edge. The screenshot is
# kept under the build folder, artifacts/ebook_cjk_x11.png.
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
xdotool key --window "$w" Right
sleep 0.5
capture_window "$title" "$artifacts/ebook_cjk_x11.png" || { echo "FAIL: no screenshot"; exit 1; }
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
echo "ok: Japanese lines break between characters in the ebook window"
