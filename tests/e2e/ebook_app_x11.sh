#!/bin/bash
# The viewer itself opens a pandoc-made EPUB in its ebook window under Xvfb,
# as a new user would start it (fresh settings): Right shows page 2 (a
# screenshot is kept under the build folder, artifacts/ebook_app_x11.png;
# the page's reparse index, stored in the file history on closing, is the
# one the formatter's layout dump gives page 2 at the window's page size),
# Esc without EscToExit keeps the window, Q ends the program.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool pandoc

program_session
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/registry"
export VPDF_TRACE="$dir/trace.txt"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$VPDF_REGISTRY"

python3 - "$dir/book.md" <<'PY'
import random, sys
random.seed(5)
words = "reading position page book window layout formatter chapter".split()
with open(sys.argv[1], "w") as f:
    f.write("% A Book\n% Some Author\n\n")
    for ch in range(4):
        f.write("# Chapter %d\n\n" % (ch + 1))
        for p in range(12):
            f.write(" ".join(random.choice(words) for _ in range(70)) + "\n\n")
PY
pandoc "$dir/book.md" -o "$dir/book.epub"

env -u VPDF_HEADLESS "$VPDF_BIN/velloranpdf" "$dir/book.epub" >"$out" 2>"$dir/err.txt" &
pid=$!

title="book.epub - VelloranPDF"
if ! w=$(find_window --pid "$pid" "$title"); then
    echo "FAIL: the ebook window never showed"
    printed
    exit 1
fi
# The page-size timer starts the layout of the shown window's size.
if ! wait_until 20 grep -aq 'EbookController: layout of' "$dir/trace.txt"; then
    echo "FAIL: no layout traced within 20 s"
    printed
    exit 1
fi
# The status line reads "Page: 1 / N" once the layout's last page is in.
if ! wait_until 60 grep -aq 'EbookController: status Page: 1 /' "$dir/trace.txt"; then
    echo "FAIL: the layout did not end within 60 s"
    printed
    exit 1
fi
capture_settled --pid "$pid" "$title" "$dir/page1.png" || true
# Right after Esc turns to page 2: once that shows, Esc was handled.
xdotool key --window "$w" Escape Right
expect_handled "Esc" wait_changed --pid "$pid" "$title" "$dir/page1.png" || { printed; exit 1; }
if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: Esc without EscToExit ended the program"
    printed
    exit 1
fi
capture_window --pid "$pid" "$title" "$artifacts/ebook_app_x11.png" || true
xdotool key --window "$w" q 2>/dev/null || true
rc=0
wait_pid "$pid" 20 || rc=$?
pid=
if [ "$rc" -eq 124 ]; then
    echo "FAIL: Q did not end the program"
    exit 1
fi

size=$(grep -a 'EbookController: layout of' "$dir/trace.txt" | tail -1 | sed 's/.*layout of \([0-9]*x[0-9]*\) pages.*/\1/')
settings=$(find "$XDG_DATA_HOME" -name '*_Settings.txt' | head -1)
stored=$(awk -v book="$dir/book.epub" '{ sub(/\r$/, "") } $1 == "FilePath" { inbook = ($3 == book) } inbook && $1 == "ReparseIdx" { print $3; exit }' "$settings")
page2=$(VPDF_HEADLESS=1 "$VPDF_BIN/vpdftool" ebook-layout "$dir/book.epub" --size "$size" --dump | awk '/^page: 2$/ { getline; print $2 }')
if [ -z "$stored" ] || [ "$stored" != "$page2" ]; then
    echo "FAIL: the history holds reparse index '$stored'; page 2 at $size begins at '$page2'"
    printed
    exit 1
fi
echo "ok: the viewer opens the book in its window, Right shows page 2, Esc keeps and Q ends it"
