#!/bin/bash
# The ebook window under Xvfb, tried as a user would: a pandoc-made book
# opens in its window, Right shows page 2 (a screenshot is kept under the
# build folder, artifacts/ebook_window_x11.png, and the page is found in the
# formatter's layout dump by its reparse index), Esc without EscToExit keeps
# the window, Q closes it and the reading position goes to the history.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool pandoc

tool="$VPDF_BIN/vpdftool"
program_session
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"

python3 - "$dir/book.md" <<'PY'
import random, sys
random.seed(3)
words = "reading position page book window layout formatter chapter".split()
with open(sys.argv[1], "w") as f:
    f.write("% A Book\n% Some Author\n\n")
    for ch in range(4):
        f.write("# Chapter %d\n\n" % (ch + 1))
        for p in range(12):
            f.write(" ".join(random.choice(words) for _ in range(70)) + "\n\n")
PY
pandoc "$dir/book.md" -o "$dir/book.epub"

ebook_window_started "$dir/book.epub"
capture_settled "$title" "$dir/page1.png" || true
# Right after Esc turns to page 2: once that shows, Esc was handled.
xdotool key --window "$w" Escape Right
expect_handled "Esc" wait_changed "$title" "$dir/page1.png" || { printed; exit 1; }
if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: Esc without EscToExit closed the window"
    printed
    exit 1
fi
capture_window "$title" "$artifacts/ebook_window_x11.png" || true
# The window goes at the key press, so the release finds no window.
xdotool key --window "$w" q 2>/dev/null || true
rc=0
wait_pid "$pid" 20 || rc=$?
pid=
if [ "$rc" -eq 124 ]; then
    echo "FAIL: Q did not close the window"
    exit 1
fi

size=$(sed -n 's/^closed-page-size: //p' "$out")
pos=$(sed -n 's/^closed-position: //p' "$out")
page2=$(VPDF_HEADLESS=1 "$tool" ebook-layout "$dir/book.epub" --size "$size" --dump | awk '/^page: 2$/ { getline; print $2 }')
if [ -z "$pos" ] || [ "$pos" != "$page2" ]; then
    echo "FAIL: the position stored on closing is '$pos', page 2 of the layout begins at '$page2'"
    printed
    exit 1
fi
echo "ok: the book opens under X, Right turns to page 2, Esc keeps and Q closes the window"
