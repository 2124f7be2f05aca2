#!/bin/bash
# What a person meets in the document window, under Xvfb with openbox,
# driven by xdotool and xclip; the driver script only waits and dumps.
#   - Text another program copied pastes into the find box (Ctrl+V) and the
#     page box (Shift+Insert) of a freshly started viewer.
#   - A found word near the lower right of a page stays on screen while
#     Ctrl+= zooms in six times.
#   - Hovering a link shows its tooltip without taking the focus from the
#     frame.
#   - Send by E-mail without a working mail program tells the user so.
#   - Two documents open in two windows that do not cover each other.
#   - After -named-dest to a place low on page 4, the page box and the count
#     name the page the window shows as current.
#   - A second document sent to the running viewer (-reuse-instance) gets a
#     frame beside the first; its menu opens without taking the focus from
#     it (the window manager leaves menus alone) and follows its keys, and
#     another program's text pastes into its find box.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop xclip import convert openbox python3
viewer_session

start_openbox

python3 - "$dir" "$(dirname "$0")" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from minipdf import stream, write
font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
# words.pdf: one page, a link in the middle, the word Zebra at the lower right.
write(sys.argv[1] + "/words.pdf", [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents 4 0 R /Annots [5 0 R] >>" % font,
    stream("BT /F1 14 Tf 250 400 Td (Visit the example site) Tj ET BT /F1 14 Tf 520 40 Td (Zebra) Tj ET"),
    "<< /Type /Annot /Subtype /Link /Rect [240 390 420 420] /Border [0 0 0] "
    "/A << /S /URI /URI (https://example.org/page) >> >>",
])
# labels.pdf: five pages labelled i ii 1 2 3, "low" names page 4 at y=500.
n = 5
objs = ["<< /Type /Catalog /Pages 2 0 R /Dests 3 0 R /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >> >>",
        "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + i) for i in range(n)), n),
        "<< /low [%d 0 R /XYZ 0 500 null] >>" % (4 + 3)]
for i in range(n):
    objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %d 0 R >>"
                % (font, 4 + n + i))
for i in range(n):
    objs.append(stream("BT /F1 12 Tf 20 20 Td (Page %d) Tj ET" % (i + 1)))
write(sys.argv[1] + "/labels.pdf", objs)
EOF
cp "$dir/words.pdf" "$dir/second.pdf"

frame="class=VELLORAN_PDF_FRAME"
pagebox="$frame/id=1103"
findbox="$frame/id=1107"

# start NAME ARGS...: fresh settings, then the viewer with the driver script
# $dir/NAME.script (which waits and dumps into $dir/NAME-*.txt), run for
# SCRIPT_SECONDS (120) at most.
start() {
    local name=$1
    shift
    rm -rf "$XDG_DATA_HOME"
    mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
    printf '%b' "${SETTINGS:-WindowState = 1\nWindowPos = 100 60 900 800\n}" >"$settings"
    VPDF_SCRIPT="$dir/$name.script" VPDF_SCRIPT_TIMEOUT=${SCRIPT_SECONDS:-120} "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
}
# dumped FILE: waits until the driver wrote it (20 s); false when it never
# came.
dumped() {
    # A minute: a busy two-core machine can take tens of seconds to start
    # the viewer and reach the script's dump.
    for _ in $(seq 1 600); do
        [ -s "$dir/$1" ] && sleep 0.1 && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL: the driver never wrote $1"
    sed "s/^/  stderr: /" "$dir/err.txt"
    fail=1
    return 1
}
# finish: the viewer is ended (5 s after the polite request, then killed).
finish() {
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}
text_of() { grep " id=$2 " "$dir/$1" | head -1 | sed 's/^ *class="[^"]*" title="\([^"]*\)".*/\1/'; }
# frame_window: the viewer's visible frame, or empty. A minute at most: a
# viewer started on a busy two-core machine can take longer than 20 s to
# show it.
frame_window() { find_window --first --wait 60 --pid "$pid" "VelloranPDF" 2>/dev/null || true; }
focus_frame() {
    wid=$(frame_window)
    if [ -z "$wid" ]; then
        echo "FAIL: $1: no frame window"
        fail=1
        return 1
    fi
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
}
# highlight_pixels WID: pixels of the window in the find highlight's colour
# (the selection's blue over the white page).
highlight_pixels() {
    timeout 20 import -window "$1" "$dir/shot.png" 2>/dev/null || { echo 0; return; }
    convert "$dir/shot.png" -alpha off -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
n = 0
for i in range(0, len(d) - 2, 3):
    r, g, b = d[i], d[i + 1], d[i + 2]
    if abs(r - 160) < 14 and abs(g - 192) < 14 and abs(b - 218) < 14:
        n += 1
print(n)'
}

# --- 1. Paste what another program copied, into the find box and the page
# box of a viewer that has copied nothing itself.
printf 'Zebra' | xclip -selection clipboard
cat >"$dir/paste.script" <<EOF
wait-window $frame
wait-idle
wait-text $findbox "Zebra" 30000
dump $dir/paste-0.txt
wait-text $pagebox "ii" 30000
wait-idle
dump $dir/paste-1.txt
wait-gone $frame 100000
EOF
start paste "$dir/labels.pdf"
if focus_frame "paste"; then
    xdotool key --clearmodifiers ctrl+f
    sleep 0.3
    xdotool key --clearmodifiers ctrl+v
    if dumped paste-0.txt; then
        check "$(text_of paste-0.txt 1107)" "Zebra" "the find box after Ctrl+V of another program's text"
    fi
    # Shift+Insert in the page box.
    printf 'ii' | xclip -selection clipboard
    xdotool key --clearmodifiers ctrl+g
    sleep 0.3
    xdotool key --clearmodifiers shift+Insert
    if dumped paste-1.txt; then
        check "$(text_of paste-1.txt 1103)" "ii" "the page box after Shift+Insert"
    fi
fi
finish

# --- 2. A found word near the lower right stays on screen as the zoom grows.
cat >"$dir/zoom.script" <<EOF
wait-window $frame
wait-idle
wait-gone $frame 100000
EOF
start zoom "$dir/words.pdf"
if focus_frame "zoom"; then
    xdotool key --clearmodifiers ctrl+f
    sleep 0.3
    xdotool type --delay 20 Zebra
    xdotool key --clearmodifiers Return
    sleep 1
    before=$(highlight_pixels "$wid")
    for _ in 1 2 3 4 5 6; do
        xdotool key --clearmodifiers ctrl+equal
        sleep 0.4
    done
    sleep 1.5
    after=$(highlight_pixels "$wid")
    [ "$before" -gt 50 ] || { echo "FAIL: the found word is not highlighted before zooming ($before pixels)"; fail=1; }
    [ "$after" -gt 50 ] || { echo "FAIL: the found word left the screen after zooming in ($after pixels, $before before)"; fail=1; }
fi
finish

# --- 3. A link's tooltip never takes the focus.
cat >"$dir/tip.script" <<EOF
wait-window $frame
wait-idle
wait-gone $frame 100000
EOF
start tip "$dir/words.pdf"
if focus_frame "tooltip"; then
    frame_id=$wid
    geo=$(xdotool getwindowgeometry --shell "$wid")
    eval "$geo"
    # The link's middle: the page is centred in the canvas; move over it
    # in steps until the hand cursor's tooltip shows (at most 40 tries).
    shown=
    for dy in $(seq 0 8 320); do
        xdotool mousemove --window "$wid" $((WIDTH / 2 + 20)) $((HEIGHT / 2 - 140 + dy))
        sleep 0.15
        tip=$(xdotool search --onlyvisible --pid "$pid" --class "VelloranPDF" 2>/dev/null | while read -r w; do
            [ "$w" = "$frame_id" ] || echo "$w"
        done | head -1 || true)
        if [ -n "$tip" ]; then
            shown=$tip
            break
        fi
    done
    sleep 2
    if [ -z "$shown" ]; then
        echo "FAIL: no tooltip over the link"
        fail=1
    else
        check "$(xdotool getactivewindow 2>/dev/null || true)" "$frame_id" "the active window while the tooltip shows"
        check "$(xwininfo -id "$shown" | grep -o 'Override Redirect State: [a-zA-Z]*')" \
            "Override Redirect State: yes" "the tooltip window is left alone by the window manager"
    fi
fi
finish

# --- 4. Send by E-mail with a mail hand-over that finds no mail program.
mkdir -p "$dir/fakebin"
cat >"$dir/fakebin/xdg-email" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$dir/mail-args.txt"
echo "xdg-email: no method available for opening '\$*'" >&2
exit 3
EOF
chmod +x "$dir/fakebin/xdg-email"
# The notification comes only once this script has found the window and
# pressed the keys, which on a busy machine takes a minute or more: the
# program's wait is only a backstop, and the deadline that fails the check
# is this script's (dumped).
cat >"$dir/mail.script" <<EOF
wait-window $frame
wait-idle
wait-window $frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW 200000
dump $dir/mail-0.txt
wait-gone $frame 200000
EOF
PATH="$dir/fakebin:$PATH" SCRIPT_SECONDS=240 start mail "$dir/words.pdf"
if focus_frame "mail"; then
    # File, then its "Send by &E-mail..." item.
    xdotool key --clearmodifiers alt+f
    sleep 0.5
    xdotool key --clearmodifiers e
fi
if dumped mail-0.txt; then
    grep -q 'class="VELLORAN_PDF_NOTIFICATION_WINDOW" title="The document could not be handed to a mail program' \
        "$dir/mail-0.txt" || { echo "FAIL: no notification after a failed Send by E-mail"; fail=1; }
fi
# The document reached the mail hand-over as the one file it is.
check "$(cat "$dir/mail-args.txt" 2>/dev/null)" "--attach
$dir/words.pdf" "the arguments xdg-email got"
finish

# --- 5. Two documents, two windows, not one exactly over the other.
cat >"$dir/two.script" <<EOF
wait-window $frame
wait-idle
wait-gone $frame 100000
EOF
# The default place (no window position remembered) is where the first
# window goes; the second must not cover it.
SETTINGS='WindowState = 1\n' start two "$dir/words.pdf" "$dir/second.pdf"
wins=
for _ in $(seq 1 100); do
    wins=$(xdotool search --onlyvisible --pid "$pid" --name "VelloranPDF" 2>/dev/null | sort -u || true)
    [ "$(echo "$wins" | grep -c .)" -ge 2 ] && break
    sleep 0.2
done
if [ "$(echo "$wins" | grep -c .)" -lt 2 ]; then
    echo "FAIL: two documents did not open two windows"
    fail=1
else
    sleep 1
    pos=$(for w in $wins; do xdotool getwindowgeometry "$w" | grep Position | awk '{print $2}'; done | sort -u | wc -l)
    check "$pos" "2" "distinct positions of the two windows"
fi
finish

# --- 6. The page box after -named-dest names the window's current page.
cat >"$dir/dest.script" <<EOF
wait-window $frame
wait-idle
dump $dir/dest-0.txt
wait-gone $frame 100000
EOF
# At 25 % every page fits at once: the window cannot scroll page 4 to its
# top, and it still names one page in the box, the count and the view.
SETTINGS='WindowState = 1\nDefaultZoom = 25\nDefaultDisplayMode = continuous\n' \
    start dest -named-dest low "$dir/labels.pdf"
if dumped dest-0.txt; then
    page=$(grep 'VELLORAN_PDF_CANVAS' "$dir/dest-0.txt" | head -1 | grep -o ' page=[0-9]*' | cut -d= -f2)
    labels=(x i ii 1 2 3)
    check "$(text_of dest-0.txt 1103)" "${labels[${page:-0}]}" "the page box beside the current page $page"
    check "$(text_of dest-0.txt 1104)" " ($page / 5)" "the count beside the current page $page"
fi
finish

# --- 7. The second frame: -reuse-instance hands second.pdf to the viewer
# that shows words.pdf. The paste comes after the menu's steps, each a few
# X tools' runs: on a busy two-core machine that takes minutes.
second_frame="class=VELLORAN_PDF_FRAME,title~second.pdf"
cat >"$dir/reuse.script" <<EOF
wait-window $frame
wait-idle
wait-window $second_frame 120000
wait-text $second_frame/id=1107 "Zebra" 300000
wait-idle
dump $dir/reuse-0.txt $second_frame
wait-gone $frame 100000
EOF
# menu_popups: the viewer's shown pop-up menus (visible windows without a
# title).
menu_popups() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        [ -n "$(xdotool getwindowname "$w" 2>/dev/null)" ] || echo "$w"
    done
}
# popup_x: the left edge of the shown pop-up menu, or empty.
popup_x() {
    local w
    w=$(menu_popups | head -1)
    [ -z "$w" ] || xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/^ *Position: \([0-9]*\),.*/\1/p'
}
SCRIPT_SECONDS=500 start reuse "$dir/words.pdf"
if focus_frame "reuse-instance"; then
    first=$wid
    code=0
    timeout 60 "$app" -reuse-instance "$dir/second.pdf" >/dev/null 2>&1 || code=$?
    check "$code" 1 "the exit code of the instance that handed its file on"
    if second=$(find_window --pid "$pid" "^second.pdf - VelloranPDF\$"); then
        check "$([ "$(xdotool getwindowgeometry "$first" | grep Position)" != \
            "$(xdotool getwindowgeometry "$second" | grep Position)" ] && echo apart)" apart \
            "the second frame's place beside the first"
        activate_window "$second"
        # File by its mnemonic; Right moves to the next menu of the bar.
        xdotool key --clearmodifiers alt+f
        if wait_popup "$pid"; then
            popup=$(menu_popups | head -1)
            check "$(xwininfo -id "$popup" | grep -o 'Override Redirect State: [a-zA-Z]*')" \
                "Override Redirect State: yes" "the menu window is left alone by the window manager"
            check "$(xdotool getactivewindow 2>/dev/null || true)" "$second" "the active window while the menu shows"
            x0=$(popup_x)
            xdotool key Right
            wait_until 10 eval '[ -n "$(popup_x)" ] && [ "$(popup_x)" != "$x0" ]' ||
                { echo "FAIL: Right did not move from File's menu to the next one (at x $x0)"; fail=1; }
            xdotool key Escape Escape
            wait_until 10 eval '[ -z "$(menu_popups)" ]' || { echo "FAIL: Escape left the menu shown"; fail=1; }
        else
            echo "FAIL: Alt+F showed no menu in the second frame"
            fail=1
        fi
        activate_window "$second"
        printf 'Zebra' | xclip -selection clipboard
        xdotool key --clearmodifiers ctrl+f
        sleep 0.3
        xdotool key --clearmodifiers ctrl+v
        if dumped reuse-0.txt; then
            check "$(text_of reuse-0.txt 1107)" "Zebra" "the second frame's find box after Ctrl+V"
        fi
    else
        fail=1
    fi
fi
finish

exit $fail
