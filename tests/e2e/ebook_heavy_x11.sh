#!/bin/bash
# Heavy books (tests/ebook/gen_heavy_books.py) in the viewer under Xvfb with
# openbox, as a user opens them:
# - a book of 30 SVG pages, each decoding its own 8000 x 8000 picture: the
#   window shows before any page is drawn (the trace has the window's first
#   layout before the first drawing), and closing it while the pages are
#   drawn ends the program before the book is drawn out;
# - the page that draws one such picture 300 times shows its grey squares;
# - the book of 13.5 MB of markup opens and is laid out ("Page: 1 / N").
# Screenshots go to the build folder's artifacts/ebook_heavy_x11_*.png.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import convert openbox python3
program_session
fail=0
check() { # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

app="$VPDF_BIN/velloranpdf"
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0
unset VPDF_HEADLESS
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$VPDF_REGISTRY"

books="$dir/books"
python3 "$VPDF_SRC/tests/ebook/gen_heavy_books.py" "$books" svgpages.epub svguse.epub markup.epub

start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

start() { # start BOOK: the viewer on a book, with a fresh trace; $pid
    : >"$dir/trace.txt"
    VPDF_TRACE="$dir/trace.txt" "$app" "$books/$1" >"$out" 2>"$dir/err.txt" &
    pid=$!
}
# window_of BOOK: the id of the book's window, or a failure.
window_of() {
    local w
    if ! w=$(find_window --pid "$pid" --wait 60 "^$1 - VelloranPDF\$"); then
        echo "FAIL: the window of $1 never showed"
        printed
        fail=1
        kill "$pid" 2>/dev/null || true
        wait_pid "$pid" 10 2>/dev/null || true
        pid=
        return 1
    fi
    echo "$w"
}
quit_viewer() {
    timeout 10 xdotool key --window "$1" ctrl+q 2>/dev/null || true
    timeout 10 xdotool keyup ctrl+q 2>/dev/null || true
    wait_pid "$pid" 20 2>/dev/null || true
    pid=
}
drawings() { grep -ac 'SvgPage: drawn with' "$dir/trace.txt" || true; }

# --- the window first, and closing stops the drawing ---
start svgpages.epub
if w=$(window_of svgpages.epub); then
    # The first page shows once its picture is drawn.
    wait_until 60 grep -aq 'SvgPage: drawn with' "$dir/trace.txt" || echo "note: no page drawn within 60 s"
    capture_window "$w" "$artifacts/ebook_heavy_x11_pages.png" || true
    order=$(grep -aon 'EbookController: layout of\|SvgPage: drawn with' "$dir/trace.txt" | head -n 1 | cut -d: -f2-)
    check "$order" "EbookController: layout of" "what comes first: the window's layout or a drawing"
    # Q closes the window (the last one: the program ends).
    timeout 10 xdotool key --window "$w" q 2>/dev/null || true
    rc=0
    wait_pid "$pid" 30 || rc=$?
    pid=
    # The window goes at the key's press, and xdotool, finding no window to
    # send the release to, may leave Q held down: the server's key repeat
    # would then close the next book's window as soon as it shows.
    timeout 10 xdotool keyup q 2>/dev/null || true
    check "$([ "$rc" -ne 124 ] && echo ended)" ended "the program after closing the window while pages are drawn"
    n=$(drawings)
    check "$([ "$n" -lt 30 ] && echo yes)" yes "closed before the book was drawn out ($n of 30 pages drawn)"
    grep -aq 'SvgPage: drawing stopped' "$dir/trace.txt" || echo "note: the close came between two drawings"
fi

# --- 300 uses of one picture ---
start svguse.epub
if w=$(window_of svguse.epub); then
    # Shots until the squares show, within one deadline for all of them
    # (a shot may itself take long when the server is busy).
    grey=0
    shots_end=$(($(now_ms) + 60000))
    while [ "$(now_ms)" -lt "$shots_end" ]; do
        rm -f "$dir/shot.png"
        X11_TOOL_TIMEOUT=10 capture_window --wait 5 "$w" "$dir/shot.png" 2>"$dir/shot.err" || true
        grey=$(convert "$dir/shot.png" -alpha off -fuzz 6% -fill black +opaque "#808080" -fill white \
            -opaque "#808080" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0)
        [ "${grey:-0}" -ge 20000 ] && break
        sleep 0.5
    done
    cp "$dir/shot.png" "$artifacts/ebook_heavy_x11_uses.png" 2>/dev/null || true
    check "$([ "${grey:-0}" -ge 20000 ] && echo shown)" shown "the grey squares of the page of 300 uses ($grey pixels)"
    if [ "${grey:-0}" -lt 20000 ]; then
        # What the book window did meanwhile, for the failure's reader.
        echo "the window: $(timeout 10 xwininfo -id "$w" 2>&1 | grep -E 'Width|Height|Map State|rror' | tr -s ' \n' ' ')"
        prc=running
        kill -0 "$pid" 2>/dev/null || { prc=0; wait "$pid" 2>/dev/null || prc=$?; prc="gone with status $prc"; }
        echo "the program: $prc;" \
            "the X server: $(timeout 5 xprop -root >/dev/null 2>&1 && echo answers || echo silent);" \
            "windows shown: $(shown_titles)"
        tail -n 5 "$dir/err.txt" "$dir/shot.err" 2>/dev/null || true
        cut -f1,2,4- "$dir/trace.txt" | tail -n 40
    fi
    check "$(grep -ao 'SvgPage: drawn with.*' "$dir/trace.txt" | head -n 1)" \
        "SvgPage: drawn with 1 pictures (1 decoded, 0 left out)" "the drawing of the page of 300 uses"
    order=$(grep -aon 'EbookController: layout of\|SvgPage: drawn with' "$dir/trace.txt" | head -n 1 | cut -d: -f2-)
    check "$order" "EbookController: layout of" "what comes first for the page of 300 uses: the window or the drawing"
    quit_viewer "$w"
fi

# --- 13.5 MB of markup ---
start markup.epub
if w=$(window_of markup.epub); then
    # The deadlines of this script add up to less than the test's own
    # timeout, so that a slow step fails here with what the trace says.
    if ! wait_until 120 grep -aq 'EbookController: status Page: 1 / [1-9]' "$dir/trace.txt"; then
        echo "FAIL: the book of 13.5 MB of markup was not laid out within 120 s"
        grep -a 'EbookController\|DocHandle\|EpubBook' "$dir/trace.txt" | tail -n 5 | sed 's/^/  /'
        fail=1
    fi
    capture_window "$w" "$artifacts/ebook_heavy_x11_markup.png" || true
    quit_viewer "$w"
fi

[ "$fail" = 0 ] || exit 1
echo "ok: heavy books: the window first, closing stops the drawing, 300 uses drawn, 13.5 MB of markup opens"
