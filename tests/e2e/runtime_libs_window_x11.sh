#!/bin/bash
# The window names a library loaded by name when what the user asked for
# needs it and it is missing (a private mount namespace binds an empty file
# over the library, as in runtime_libs.sh), under Xvfb with openbox:
# - a book that cannot be opened without libminizip: the canvas shows the
#   program's "Error loading <path>" and, on a line under it, the library
#   and its package; a book that is merely broken, with the library there,
#   shows the first line alone;
# - a double click on a page whose SyncTeX file cannot be read without
#   libsynctex: the notification says the file cannot be opened, then names
#   the library and its package.
# Exit 77 (skipped) where no private mount namespace can be made.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert python3 unshare
viewer_session
fail=0

hide_cmd libminizip.so.1
skip_without_mount_namespace
start_openbox

# start SETTINGS-LINES PREFIX-COMMAND... -- ARGS: fresh settings, then the
# viewer (after the prefix: the hiding command, or nothing).
start() {
    rm -rf "$XDG_DATA_HOME"
    mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
    printf '%b' "$1" >"$settings"
    shift
    local prefix=()
    while [ "$1" != "--" ]; do
        prefix+=("$1")
        shift
    done
    shift
    "${prefix[@]}" "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
}
finish() {
    kill "$pid" 2>/dev/null || true
    wait_pid "$pid" 10 >/dev/null 2>&1 || true
    pid=
}

# text_rows PNG: the height of the dark text in the middle of the canvas
# (below the menu and the toolbar): the rows from the first to the last
# that hold a pixel darker than a quarter grey.
text_rows() {
    convert "$1" -colorspace Gray -depth 8 pgm:- | python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
import netpbm
w, h, px = netpbm.parse(sys.stdin.buffer.read())
rows = [y for y in range(h // 4, h * 19 // 20)
        if min(px[y * w + w // 50: y * w + w * 49 // 50]) < 64]
print(rows[-1] - rows[0] + 1 if rows else 0)' "$VPDF_SRC/tests/e2e"
}

# Books: the one of the ZIP fixtures, and one that only looks like a ZIP.
python3 "$VPDF_SRC/tests/fixtures/gen_zips.py" "$dir/z" >/dev/null
printf 'PK\003\004this is no book at all, only its first four bytes' >"$dir/broken.epub"
book_settings='WindowState = 1\nWindowPos = 60 40 900 700\n'

# name | file | hidden soname (or -) | what the canvas shows
while IFS='|' read -r name file soname want; do
    [ -n "$name" ] || continue
    prefix=()
    if [ "$soname" != - ]; then
        hide_cmd "$soname"
        prefix=("${hide[@]}")
    fi
    start "$book_settings" "${prefix[@]}" -- "$file"
    title=$(basename "$file")
    if wid=$(find_window --first --wait 60 --pid "$pid" "$title"); then
        capture_settled --pid "$pid" "$wid" "$artifacts/runtime_libs_window_$name.png" || true
        rows=$(text_rows "$artifacts/runtime_libs_window_$name.png")
        eval "rows_$name=$rows"
        [ "$rows" -gt 0 ] || { echo "FAIL: $name: no text on the canvas"; fail=1; }
    else
        echo "FAIL: $name: no window for $title"
        printed
        fail=1
    fi
    if [ "$want" = named ]; then
        grep -qF "this needs libminizip (package libminizip1), which is not installed" "$dir/err.txt" ||
            { echo "FAIL: $name: stderr does not name libminizip"; printed; fail=1; }
    else
        grep -q 'this needs' "$dir/err.txt" && { echo "FAIL: $name names a library"; printed; fail=1; }
    fi
    finish
done <<EOF
missing|$dir/z/book.epub|libminizip.so.1|named
broken|$dir/broken.epub|-|alone
EOF
# One line of text for the broken book; two (the library's under the
# message) for the book whose library is missing.
if [ -n "${rows_missing:-}" ] && [ -n "${rows_broken:-}" ]; then
    [ "$rows_broken" -le 24 ] || { echo "FAIL: the broken book's error screen is $rows_broken rows high, not one line"; fail=1; }
    [ "$rows_missing" -ge $((rows_broken * 16 / 10)) ] ||
        { echo "FAIL: the error screen without libminizip is $rows_missing rows high against $rows_broken for one line: no library line"; fail=1; }
fi

# SyncTeX: a double click on the page with libsynctex hidden.
cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" "$VPDF_SRC/tests/fixtures/tex/sample.synctex.gz" \
    "$VPDF_SRC/tests/fixtures/tex/sample.tex" "$dir/"
frame="class=VELLORAN_PDF_FRAME"
cat >"$dir/sync.script" <<EOF
wait-window $frame
wait-idle
wait-window $frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW 60000
dump $dir/sync.txt
wait-gone $frame 100000
EOF
hide_cmd libsynctex.so.2
export VPDF_SCRIPT="$dir/sync.script" VPDF_SCRIPT_TIMEOUT=120
start 'WindowState = 1\nWindowPos = 50 50 800 600\nShowToolbar = false\nEnableSidebar = 0\nEnableTeXEnhancements = true\nInverseSearchCmdLine = "/bin/true" "%%f" %%l\n' \
    "${hide[@]}" -- "$dir/sample.pdf"
unset VPDF_SCRIPT VPDF_SCRIPT_TIMEOUT
if wid=$(find_window --first --wait 60 --pid "$pid" "sample.pdf"); then
    activate_window "$wid" || true
    read -r wx wy ww wh <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
    # The page fills the middle of the canvas.
    for _ in 1 2 3; do
        [ -s "$dir/sync.txt" ] && break
        xdotool mousemove "$((wx + ww / 2))" "$((wy + wh / 3))" click --repeat 2 --delay 80 1
        wait_until 10 test -s "$dir/sync.txt" || true
    done
    capture_window --pid "$pid" "$wid" "$artifacts/runtime_libs_window_synctex.png" || true
    want='title="Synchronization file cannot be opened: this needs libsynctex (package libsynctex2), which is not installed"'
    grep -q 'class="VELLORAN_PDF_NOTIFICATION_WINDOW"' "$dir/sync.txt" 2>/dev/null && grep -qF "$want" "$dir/sync.txt" ||
        { echo "FAIL: no notification naming libsynctex: $(grep NOTIFICATION "$dir/sync.txt" 2>/dev/null)"; printed; fail=1; }
else
    echo "FAIL: no window for sample.pdf"
    printed
    fail=1
fi
finish

[ "$fail" -eq 0 ] && echo "ok"
exit "$fail"
