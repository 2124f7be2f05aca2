#!/bin/bash
# EPUB 3 books whose spines hold more than XHTML chapters, made by
# tests/ebook/gen_spine_books.py in the manner of the conformance tests:
# - laid out (vpdftool ebook-layout): an SVG content document and a PNG in
#   the spine are pages of their picture, a foreign item shows the chapter
#   at the end of its fallbacks, bad fallbacks (to no item, in a circle)
#   leave only their item out, and a book with no item to show is refused;
# - in the viewer under Xvfb with openbox: the SVG page shows its blue box,
#   the PNG page its green, and the refused book, kept in a folder with a
#   long path, shows "Error loading" with the path shortened to fit the
#   window (the message's ends stay inside the canvas).
# Screenshots go to the build folder's artifacts/ebook_spine_x11_*.png.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert openbox python3
program_session
fail=0
check() { # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

tool="$VPDF_BIN/vpdftool"
app="$VPDF_BIN/velloranpdf"
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0
unset VPDF_HEADLESS
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$VPDF_REGISTRY"

books="$dir/books"
python3 "$VPDF_SRC/tests/ebook/gen_spine_books.py" "$books"

# --- the layout: what each page holds ---
layout() { # layout BOOK: the dump's lines without fonts and reparse indexes
    VPDF_HEADLESS=1 "$tool" ebook-layout "$books/$1" --size 600x800 --dump 2>&1 | grep -v '^font:\|^reparse:' || true
}
pages_of() { # pages_of BOOK: one line per page, its anchor, kinds and words
    layout "$1" | awk '/^page:/ { if (p) print p; p = "" } /^anchor:/ { p = p $3 } /^image:/ { p = p " image" }
        /^string:/ { p = p " " $6 } END { if (p) print p }' | tr '\n' '|'
}
check "$(pages_of svg.epub)" "EPUB/page.svg image|" "the pages of svg.epub"
check "$(pages_of image.epub)" "EPUB/images/green.png image|EPUB/ch.xhtml Afterwards the chapter|" \
    "the pages of image.epub"
check "$(pages_of foreign.epub)" "EPUB/ch.xhtml Fallback chapter text|" "the pages of foreign.epub"
check "$(pages_of badfallback.epub)" "EPUB/ch.xhtml Readable chapter|" "the pages of badfallback.epub"
check "$(VPDF_HEADLESS=1 "$tool" ebook --html "$books/unreadable.epub" >/dev/null 2>&1 && echo opened || echo refused)" \
    refused "unreadable.epub, which has no item to show"

# --- the viewer ---
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

start() { # start BOOK: the viewer on a book; $pid
    "$app" "$1" >"$out" 2>"$dir/err.txt" &
    pid=$!
}
quit_viewer() {
    xdotool key --window "$1" ctrl+q 2>/dev/null || true
    xdotool keyup ctrl+q 2>/dev/null || true
    wait_pid "$pid" 15 2>/dev/null || true
    pid=
}
# colour_in WID COLOUR: the count of the window's pixels of about that
# colour (#rrggbb), once at least 20000 show up (20 s), or the last count.
colour_in() {
    local n=0
    for _ in $(seq 1 40); do
        capture_window "$1" "$dir/shot.png" 2>/dev/null || true
        n=$(convert "$dir/shot.png" -alpha off -fuzz 10% -fill black +opaque "$2" -fill white -opaque "$2" \
            -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0)
        [ "${n:-0}" -ge 20000 ] && break
        sleep 0.5
    done
    echo "${n:-0}"
}

for pair in "svg.epub:#0000e0" "image.epub:#00b000"; do
    book=${pair%%:*}
    kind=${pair#*:}
    start "$books/$book"
    w=$(find_window --first "^$book - VelloranPDF\$") || w=
    if [ -z "$w" ]; then
        echo "FAIL: the window of $book never showed"
        printed
        fail=1
        kill "$pid" 2>/dev/null || true
        wait_pid "$pid" 5 2>/dev/null || true
        pid=
        continue
    fi
    n=$(colour_in "$w" "$kind")
    check "$([ "$n" -ge 20000 ] && echo shown)" shown "the $kind picture on $book's first page ($n pixels)"
    cp "$dir/shot.png" "$artifacts/ebook_spine_x11_${book%.epub}.png" 2>/dev/null || true
    quit_viewer "$w"
done

# The refused book in a folder whose path is wider than the window.
deep="$dir/a-folder-with-a-rather-long-name-for-books/conformance-tests-zipped-as-books/another-level"
mkdir -p "$deep"
name=pub-foreign-spine-item-without-any-readable-fallback.epub
cp "$books/unreadable.epub" "$deep/$name"
start "$deep/$name"
w=$(find_window --first "^$name - VelloranPDF\$") || w=
if [ -z "$w" ]; then
    echo "FAIL: no window tells that $name could not be loaded"
    printed
    fail=1
else
    sleep 1
    capture_window "$w" "$artifacts/ebook_spine_x11_refused.png" || true
    # The dark text in a band around the window's middle: its bounding box
    # (width x height + left + top) within the band.
    read -r ww wh <<<"$(xwininfo -id "$w" | awk '/^  Width/{w=$NF} /^  Height/{h=$NF} END{print w, h}')"
    box=$(convert "$artifacts/ebook_spine_x11_refused.png" -crop "${ww}x80+0+$((wh / 2 - 40))" +repage \
        -colorspace gray -threshold 40% -negate -format '%@' info: 2>/dev/null || true)
    if [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
        bw=${BASH_REMATCH[1]} bx=${BASH_REMATCH[3]}
        check "$([ "$bw" -gt 200 ] && echo yes)" yes "a message in the window of the refused book (${bw} px wide)"
        check "$([ "$bx" -ge 4 ] && [ $((bx + bw)) -le $((ww - 4)) ] && echo inside)" inside \
            "the message's ends inside the window ($bx to $((bx + bw)) of $ww px)"
    else
        echo "FAIL: no message in the window of the refused book ($box)"
        fail=1
    fi
    quit_viewer "$w"
fi

[ "$fail" = 0 ] || exit 1
echo "ok: pictures and fallbacks in EPUB spines, and the refused book's message"
