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

tool="$VPDF_BIN/vpdftool"
program_session
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"

sentence='この文書は「ライブシステム」の使い方を説明します。（詳しくは下を見てください）、Debianと「自由」について、ライブシステムを作るための道具の使い方を順に述べます。'
{
    printf '%% 日本語\n\n'
    for _ in 1 2 3 4; do printf '%s%s%s\n\n' "$sentence" "$sentence" "$sentence"; done
} > "$dir/ja.md"
(cd "$dir" && pandoc ja.md -o ja.epub)

env -u VPDF_HEADLESS "$tool" ebook-window "$dir/ja.epub" --size 600x800 --run >"$out" 2>"$dir/err.txt" &
pid=$!
wait_printed '^ready'
title="ja.epub - VelloranPDF"
if ! w=$(find_window "$title"); then
    echo "FAIL: xdotool never found the ebook window"
    printed
    exit 1
fi
activate_window "$w" || true
# The title page first; Right shows the text.
xdotool key --window "$w" Right
sleep 0.5
capture_window "$title" "$artifacts/ebook_cjk_x11.png" || { echo "FAIL: no screenshot"; exit 1; }
xdotool key --window "$w" q 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=

python3 - "$VPDF_SRC/tests/e2e" "$artifacts/ebook_cjk_x11.png" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from text_bands import load, bands
w, h, rows = load(sys.argv[2])
lines = [b for b in bands(w, h, rows) if b[3] >= 8]
if len(lines) < 10:
    print("FAIL: %d lines of text on the page" % len(lines))
    sys.exit(1)
right = max(b[0] + b[2] for b in lines)
heights = sorted(b[3] for b in lines)
em = heights[len(heights) // 2]
bad = 0
flush = 0
for x, y, bw, bh in lines:
    cols = [any(rows[yy][xx] for yy in range(y, y + bh)) for xx in range(x, x + bw)]
    gap = longest = 0
    for c in cols:
        gap = 0 if c else gap + 1
        longest = max(longest, gap)
    if longest > 3 * em:
        print("FAIL: a gap of %d px in the line at y=%d (characters are %d px high)" % (longest, y, em))
        bad = 1
    flush += right - (x + bw) <= em // 2
# Every line but the last of each paragraph (4) reaches the right edge.
if flush < len(lines) - 4:
    print("FAIL: %d of %d lines end at the right edge" % (flush, len(lines)))
    bad = 1
print("lines: %d, flush right: %d, character height: %d" % (len(lines), flush, em))
sys.exit(bad)
EOF
echo "ok: Japanese lines break between characters in the ebook window"
