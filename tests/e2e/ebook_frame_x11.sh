#!/bin/bash
# The ebook window of the viewer under Xvfb with openbox, used as a person
# would, on books made by tests/ebook/gen_window_books.py:
# - G, Ctrl+G and Go To > Page... open the "Go to page" dialog and the page
#   typed there is shown (the status line, traced);
# - Ctrl+D opens "Document Properties"; Settings > Options... and Change
#   Language open their dialogs; Ctrl+O opens "Open" and the chosen book
#   replaces the window's book; File lists the recent files (its "2)" entry
#   brings the first book back); there is no Help menu;
# - a new background colour in the settings file repaints the window;
# - an empty book shows "Page: 0 / 0"; bold bars followed by plain bars in a
#   fixed-width font stand at even distances (no gap after the bold run);
# - a truncated book opened from the window, and a truncated, an encrypted
#   and a PalmDoc book given on the command line, and a book that inflates to
#   600 MB, each show "Error loading" in a document window named after the
#   file, and the bomb leaves the viewer below 1 GB;
# - with -restrict the File menu is shorter (no Open, no Close).
# Screenshots go to the build folder's artifacts/ebook_frame_x11*.png.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert openbox python3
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
export VPDF_TRACE="$dir/trace.txt" VPDF_SYSTEM_ROOTS=0
unset VPDF_HEADLESS
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$VPDF_REGISTRY"
settings="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

books="$dir/books"
python3 "$VPDF_SRC/tests/ebook/gen_window_books.py" "$books"
python3 "$VPDF_SRC/tests/fixtures/gen_zips.py" "$dir/zips" >/dev/null
python3 "$VPDF_SRC/tests/fixtures/gen_mobi.py" "$dir/mobi" >/dev/null
cp "$dir/zips/allenc.epub" "$books/encrypted.epub"
cp "$dir/mobi/palmdoc.prc" "$books/palmdoc.prc"

# window_named TITLE: the id of the visible window with exactly that title
# (20 s at most; empty when none: the caller's check says which).
window_named() {
    find_window --first "^$1\$" 2>/dev/null || true
}
# wait_gone WID: until the window is no longer shown (3 s).
wait_gone() {
    for _ in $(seq 1 60); do
        xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
        sleep 0.05
    done
}
# wait_trace TEXT: until the trace holds a line with TEXT (20 s); false else.
wait_trace() {
    wait_until 20 grep -aqF "$1" "$dir/trace.txt" 2>/dev/null
}
# status N: the status line shows page N of the book (traced by the window).
status_is() {
    wait_trace "EbookController: status Page: $1" || {
        echo "FAIL: $2: the status line never showed 'Page: $1'"
        grep -a 'status' "$dir/trace.txt" | tail -3 | sed 's/^/  /'
        fail=1
    }
}
# popup_height [TRIES]: the height of the open pop-up menu of the program
# (none: 0), looked for TRIES times (default 10).
popup_height() {
    local w h=0
    for _ in $(seq 1 "${1:-10}"); do
        for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            if [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ]; then
                h=$(xwininfo -id "$w" | awk '/^  Height/ { print $NF }')
            fi
        done
        [ "$h" != 0 ] && break
        sleep 0.05
    done
    echo "$h"
}
# geometry WID: "x y w h" of the window's client area on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}
# pixel X Y: the screen's colour there as rrggbb.
pixel() {
    capture_screen "$dir/shot.png"
    convert "$dir/shot.png" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1 | tr -d '#' |
        tr 'A-F' 'a-f'
}
# dark_text WID: "yes" when the middle third of the window's client area
# holds dark pixels (a message drawn there).
dark_text() {
    local x y w h
    read -r x y w h <<<"$(geometry "$1")"
    capture_screen "$dir/shot.png"
    convert "$dir/shot.png" -crop "$w"x"$((h / 3))+$x+$((y + h / 3))" -colorspace gray -threshold 40% \
        -negate -format '%[fx:mean>0.0005?1:0]' info: | sed 's/1/yes/; s/0/no/'
}
# start BOOK [ARGS]: starts the viewer on a book; $pid.
start() {
    local book=$1
    shift
    "$app" "$@" "$book" >"$out" 2>"$dir/err.txt" &
    pid=$!
}
quit_viewer() {
    xdotool key --window "$1" ctrl+q 2>/dev/null || true
    # xdotool ends with an error when the window goes between the press and
    # the release: the keys stay down and the display repeats Ctrl+Q into
    # the next viewer's window, which then quits by itself.
    xdotool keyup ctrl+q 2>/dev/null || true
    if ! wait_until 15 eval '! kill -0 "$pid" 2>/dev/null'; then
        # Still running: end the viewer itself first, so that a wrapper
        # around it (time) reports on it before it goes too.
        pkill -P "$pid" 2>/dev/null || true
        for _ in $(seq 1 40); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    wait_pid "$pid" 5 2>/dev/null || true
    pid=
}

# --- one session in the book's window ---
start "$books/book.epub"
wid=$(window_named "book.epub - VelloranPDF")
if [ -z "$wid" ]; then
    echo "FAIL: the ebook window never showed"
    printed
    exit 1
fi
activate_window "$wid"
wait_trace "EbookController: layout of" || { echo "FAIL: no layout"; exit 1; }
wait_trace "EbookController: status Page: 1 /" || sleep 1

# refocus: gives the book's window the keyboard again (a click on its page
# area, where a click does nothing) after a dialog closed.
refocus() {
    local x y w h
    read -r x y w h <<<"$(geometry "$wid")"
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1 2>/dev/null || true
    sleep 0.2
}

# keys KEY...: the keys to the book's window, which gets the keyboard
# first.
keys() {
    refocus
    xdotool key "$@"
}

# go_to HOW PAGE: opens the dialog by HOW (keys), types the page, Enter.
go_to() {
    keys $1
    local d
    d=$(window_named "Go to page")
    if [ -z "$d" ]; then
        echo "FAIL: $1 opened no 'Go to page' dialog"
        fail=1
        return
    fi
    activate_window "$d" || true
    xdotool key ctrl+a BackSpace
    xdotool type "$2"
    xdotool key Return
    wait_gone "$d"
    status_is "$2 /" "page $2 through $1"
    refocus
}
go_to g 5
go_to ctrl+g 3
go_to "alt+g g" 7
capture_window "$wid" "$artifacts/ebook_frame_x11.png" || true

# Properties, Options, Change Language: their windows by title.
for step in "ctrl+d:Document Properties" "alt+s Return:Change Language" "alt+s o:VelloranPDF Options"; do
    keys=${step%%:*}
    title=${step#*:}
    keys $keys
    d=$(window_named "$title")
    check "$([ -n "$d" ] && echo shown)" shown "'$keys' shows '$title'"
    if [ -n "$d" ]; then
        activate_window "$d" || true
        xdotool key Escape
        wait_gone "$d"
    fi
    refocus
done

# No Help menu: Alt+H opens nothing; Alt+F opens the File menu. Left after
# Alt+H turns to page 6 (an open menu would take it instead): once the status
# line says so, Alt+H was handled.
keys alt+h
xdotool key Left
if expect_handled "Alt+H" wait_trace "EbookController: status Page: 6 /"; then
    check "$(popup_height 2)" 0 "Alt+H opens no menu (no Help menu)"
else
    fail=1
fi
xdotool key Escape Right
keys alt+f
file_menu=$(popup_height)
xdotool key Escape Escape
check "$([ "$file_menu" -gt 0 ] && echo opened)" opened "Alt+F opens the File menu"

# open BOOK: Ctrl+O, the book's path typed into the "Open" dialog.
open_book() {
    keys ctrl+o
    local d
    d=$(window_named "Open")
    if [ -z "$d" ]; then
        echo "FAIL: Ctrl+O opened no 'Open' dialog"
        fail=1
        return 1
    fi
    sleep 0.3
    xdotool type "$1"
    xdotool key Return
    wait_gone "$d"
    refocus
}
if open_book "$books/other.epub"; then
    check "$(window_named "other.epub - VelloranPDF")" "$wid" "the book chosen in 'Open' replaces the window's book"
fi
# File > 2) is the first book again (the history holds both).
keys alt+f
sleep 0.3
xdotool key 2
check "$(window_named "book.epub - VelloranPDF")" "$wid" "File > 2) opens the first book again"

# An empty book: no page is the current one.
if open_book "$books/empty.epub"; then
    status_is "0 / 0" "the empty book"
fi

# Bars in a fixed-width font: four bold, then four plain with no blank in
# between. Every bar is a cell further on; the bold run's measuring margin
# must not push the plain ones away.
if open_book "$books/mono.epub"; then
    wait_trace "EbookController: status Page: 1 / 1" || true
    sleep 0.5
    read -r x y w h <<<"$(geometry "$wid")"
    capture_screen "$dir/shot.png"
    cp "$dir/shot.png" "$artifacts/ebook_frame_x11_bars.png"
    # Below the menu bar, the first lines of the page.
    convert "$dir/shot.png" -crop "$w"x"$((h / 5))+$x+$((y + 30))" -colorspace gray -depth 8 "$dir/bars.pgm"
    spread=$(python3 - "$dir/bars.pgm" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
# The darkest rows hold the bars; per column, the ink of those rows.
rows = sorted(range(h), key=lambda r: sum(255 - px[r * w + c] for c in range(w)), reverse=True)[:6]
ink = [sum(255 - px[r * w + c] for r in rows) for c in range(w)]
top = max(ink)
centres, run = [], []
for c, v in enumerate(ink + [0]):
    if v > top * 0.3:
        run.append(c)
    elif run:
        centres.append(sum(ink[i] * i for i in run) / sum(ink[i] for i in run))
        run = []
steps = [b - a for a, b in zip(centres, centres[1:])]
print("%d %.2f" % (len(centres), (max(steps) - min(steps)) if steps else -1))
EOF
)
    check "${spread%% *}" 8 "bars found in the window"
    check "$(awk -v s="${spread#* }" 'BEGIN { print (s >= 0 && s < 0.5) ? "even" : "uneven " s }')" even \
        "distances between the bars"
fi

# A new background colour in the settings file repaints the window.
read -r x y w h <<<"$(geometry "$wid")"
sed -i '/^EbookUI \[/,/^\]/ s/BackgroundColor = .*/BackgroundColor = #3050d0/' "$settings"
bg=
for _ in $(seq 1 60); do
    bg=$(pixel $((x + w / 2)) $((y + h - 30)))
    [ "$bg" = 3050d0 ] && break
    sleep 0.1
done
check "$bg" 3050d0 "the window's background after the settings changed"

# A truncated book opened from the window: a document window tells.
if open_book "$books/truncated.epub"; then
    e=$(window_named "truncated.epub - VelloranPDF")
    check "$([ -n "$e" ] && echo shown)" shown "a window tells that truncated.epub could not be loaded"
    [ -n "$e" ] && check "$(dark_text "$e")" yes "the message in that window"
fi
quit_viewer "$wid"

# --- books that cannot be loaded, given on the command line ---
for book in truncated.epub encrypted.epub palmdoc.prc; do
    start "$books/$book"
    e=$(window_named "$book - VelloranPDF")
    check "$([ -n "$e" ] && echo shown)" shown "a window tells that $book could not be loaded"
    if [ -n "$e" ]; then
        check "$(dark_text "$e")" yes "the message for $book"
        capture_window "$e" "$artifacts/ebook_frame_x11_${book%.*}.png" || true
    fi
    quit_viewer "${e:-0}"
done

# --- a book that inflates to 600 MB: refused (never laid out), below 1 GB ---
: >"$dir/trace.txt"
/usr/bin/time -f '%M' -o "$dir/rss" "$app" "$books/bomb.epub" >"$out" 2>"$dir/err.txt" &
pid=$!
e=$(find_window --first "^bomb.epub - VelloranPDF\$") || true
check "$([ -n "$e" ] && echo shown)" shown "a window tells that bomb.epub could not be loaded"
quit_viewer "${e:-0}"
rss=$(cat "$dir/rss" 2>/dev/null | tail -1)
check "$([ -n "$rss" ] && [ "$rss" -lt 1048576 ] && echo below)" below "the viewer's peak memory on the bomb ($rss KB)"
check "$(grep -ac 'EbookController: layout of' "$dir/trace.txt" || true)" 0 "layouts of the bomb"

# --- restricted: no Open and no Close in the File menu ---
start "$books/book.epub" -restrict
wid=$(window_named "book.epub - VelloranPDF")
if [ -n "$wid" ]; then
    activate_window "$wid" || true
    sleep 0.5
    keys alt+f
    restricted=$(popup_height)
    xdotool key Escape Escape
    check "$([ "$restricted" -gt 0 ] && [ "$restricted" -lt "$file_menu" ] && echo shorter)" shorter \
        "the File menu under -restrict ($restricted px, else $file_menu px)"
    quit_viewer "$wid"
else
    echo "FAIL: the ebook window under -restrict never showed"
    fail=1
fi

[ "$fail" = 0 ] || exit 1
echo "ok: the ebook window's commands, menus, settings, errors and bounds"
