#!/bin/bash
# The document window's view, zoom, toolbar and commands under Xvfb with
# openbox, driven by xdotool as a person would; what the screen shows is read
# from screenshots, and the controls' texts, the zoom menu's marks and the
# canvas state from the automation driver's dumps (the driver script only
# waits and dumps: every input comes from xdotool).
#   - At 400 % the page is drawn and "Please wait - rendering..." goes away.
#   - F8 hides the toolbar only: the menu bar stays, Alt+H opens Help under it.
#   - A click in the page box selects its text (typing 3 goes to page 3);
#     Ctrl+Backspace in the find box deletes the word before the caret.
#   - The page box is empty on the start page and after a failed load, and
#     agrees with the count after a jump to the last page.
#   - Zoom In at 6400 % stays at 6400 %.
#   - The fit buttons toggle back to the zoom and mode before them.
#   - The zoom menu marks 200 % and 400 %.
#   - Command 410 swaps the facing pages' order; under -restrict a right
#     click on a signature opens no empty menu.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert openbox python3
viewer_session
export VPDF_TRACE="$dir/trace.txt"

start_openbox

# Five pages of one colour each with a line of text at the bottom, a named
# destination "last" for page 5; labels.pdf also labels them i, ii, 1, 2, 3.
python3 - "$dir" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
def write(path, labels):
    colours = ["0.8 0 0", "0 0.6 0", "0.2 0.4 0.8", "0.9 0.8 0", "0.6 0 0.6"]
    n = len(colours)
    cat = "<< /Type /Catalog /Pages 2 0 R /Dests 3 0 R"
    if labels:
        cat += " /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >>"
    objs = [cat + " >>",
            "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + i) for i in range(n)), n),
            "<< /last [%d 0 R /XYZ 0 792 null] >>" % (4 + n - 1)]
    font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
    for i in range(n):
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %d 0 R >>"
                    % (font, 4 + n + i))
    for i, c in enumerate(colours):
        objs.append(stream("%s rg 0 0 612 792 re f 0 g BT /F1 12 Tf 20 20 Td (Page %d) Tj ET" % (c, i + 1)))
    out = "%PDF-1.7\n"
    offs = []
    for i, o in enumerate(objs):
        offs.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offs)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "w").write(out)
write(sys.argv[1] + "/plain.pdf", False)
write(sys.argv[1] + "/labels.pdf", True)
open(sys.argv[1] + "/bad.pdf", "w").write("%PDF-1.7\nthis is no PDF at all\n")
EOF

frame="class=VELLORAN_PDF_FRAME"
pagebox="$frame/id=1103"
findbox="$frame/id=1107"
popup="class=#32768"

# start NAME ARGS...: a fresh settings file, then the viewer with the driver
# script $dir/NAME.script (which waits and dumps into $dir/NAME-*.txt).
start() {
    local name=$1
    shift
    rm -rf "$XDG_DATA_HOME"
    mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
    printf 'WindowState = 1\nWindowPos = 100 100 1000 800\n' >"$settings"
    VPDF_SCRIPT="$dir/$name.script" VPDF_SCRIPT_TIMEOUT=300 "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
}
# dumped FILE: waits until the driver wrote it (30 s); false when it never
# came (the driver's wait before it failed, or the program ended).
dumped() {
    local f="$dir/$1"
    if wait_until 30 eval '[ -s "$f" ] || ! kill -0 "$pid" 2>/dev/null' && [ -s "$f" ]; then
        sleep 0.1
        return 0
    fi
    echo "FAIL: the driver never wrote $1"
    sed "s/^/  stderr: /" "$dir/err.txt"
    fail=1
    return 1
}
# finish: the program ends (its script ends or quits) with 0.
finish() {
    local code=0
    wait_pid "$pid" 20 || code=$?
    pid=
    check "$code" 0 "the viewer's exit code"
}
# text_of FILE ID: the window text of the control with that id in a dump.
text_of() { grep " id=$2 " "$dir/$1" | head -1 | sed 's/^ *class="[^"]*" title="\([^"]*\)".*/\1/'; }
canvas() { grep 'VELLORAN_PDF_CANVAS' "$dir/$1" | head -1; }
zoom_items() { grep 'class="#32768"' "$dir/$1" | head -1 | sed 's/.*items=//'; }
# rect_of FILE ID: "x y dx dy" of the control on the screen (adding the
# parents' client origins: rebar, toolbar, and the frame's client origin on
# the screen, $fl $ft).
rect_of() {
    python3 - "$dir/$1" "$2" "$fl" "$ft" <<'EOF'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
stack = []
for line in lines:
    depth = (len(line) - len(line.lstrip(" "))) // 2
    m = re.search(r' id=(-?\d+) .* rect=(-?\d+),(-?\d+),(-?\d+),(-?\d+) client=(-?\d+),(-?\d+),', line)
    if not m:
        continue
    vals = [int(v) for v in m.groups()]
    del stack[depth:]
    stack.append((line, vals))
    if vals[0] == int(sys.argv[2]) and depth > 0:
        # Offsets inside the frame's client area; the window manager's
        # frame decides where that lies on the screen.
        x, y = vals[1] + int(sys.argv[3]), vals[2] + int(sys.argv[4])
        for _, p in stack[1:-1]:
            x += p[5]
            y += p[6]
        print(x, y, vals[3] - vals[1], vals[4] - vals[2])
        break
EOF
}
# area_shot X Y W H: only that part of the screen (faster), as shot.png at 0,0.
area_shot() { capture_screen -crop "${3}x${4}+$1+$2" +repage "$dir/area.png"; }
# not_page_pixels X Y W H RRGGBB: pixels of that screen area that are not
# the page colour.
focus_viewer() {
    wid=$(find_window --first --pid "$pid" "$1")
    activate_window "$wid"
}

# --- 1. The page box without a document: empty on a failed load and on the
# start page.
cat >"$dir/bad.script" <<EOF
wait-window $frame
wait-idle
dump $dir/bad-0.txt
EOF
start bad "$dir/bad.pdf"
if dumped bad-0.txt; then
    check "$(text_of bad-0.txt 1103)" "" "the page box after a failed load"
fi
finish
cat >"$dir/none.script" <<EOF
wait-window $frame
wait-idle
dump $dir/none-0.txt
EOF
start none
if dumped none-0.txt; then
    check "$(text_of none-0.txt 1103)" "" "the page box on the start page"
fi
finish

# --- 2. A jump to the last page of a labelled document: box and count agree.
cat >"$dir/dest.script" <<EOF
wait-window $frame
wait-text $frame/id=1104 " (5 / 5)"
wait-idle
dump $dir/dest-0.txt
EOF
start dest -named-dest last "$dir/labels.pdf"
if dumped dest-0.txt; then
    check "$(text_of dest-0.txt 1103)" "3" "the page box beside ' (5 / 5)' (the label of page 5)"
    check "$(canvas dest-0.txt | grep -o ' page=[0-9]*')" " page=5" "the page after -named-dest last"
fi
finish

# --- 3. Under -restrict a signature offers nothing its menu may show: a
# right click on it opens no (empty) menu. Alt+H afterwards opens Help, and
# the driver's dump then shows that popup alone.
bash "$VPDF_SRC/tests/signing/make_signature_ui_fixtures.sh" "$dir/fx" "$VPDF_BIN/vpdftool" >/dev/null 2>&1
cat >"$dir/sig.script" <<EOF
wait-window $frame
wait-idle
dump $dir/sig-0.txt
wait-window $popup 120000
wait-idle
dump $dir/sig-1.txt
wait-gone $popup 120000
wait-gone $frame 60000
EOF
start sig -restrict "$dir/fx/three.pdf"
focus_viewer "^three.pdf - VelloranPDF\$"
if dumped sig-0.txt; then
    # The first signature's field, [60 132 180 192] on the 612 x 792 page 1.
    read -r ox oy < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
    read -r sx sy < <(python3 - "$dir/sig-0.txt" "$ox" "$oy" <<'EOS'
import re, sys
text = open(sys.argv[1]).read()
canvas = re.search(r'class="VELLORAN_PDF_CANVAS".* client=(-?\d+),(-?\d+),.* visible=\[1:(-?\d+),(-?\d+),(\d+),(\d+)', text)
fx, fy = int(sys.argv[2]), int(sys.argv[3])
cx, cy, px, py, pw, ph = (int(v) for v in canvas.groups())
print(fx + cx + px + pw * 120 // 612, fy + cy + py + ph * (792 - 162) // 792)
EOS
)
    xdotool mousemove "$sx" "$sy" sleep 0.2 click 3
    sleep 0.5
    xdotool key alt+h
    if dumped sig-1.txt; then
        check "$(grep -c 'class="#32768"' "$dir/sig-1.txt")" "1" "popups open after the right click on a signature and Alt+H"
        check "$(grep 'class="#32768"' "$dir/sig-1.txt" | sed 's/.*items=//')" '"About"' "the one popup open"
    fi
    xdotool key Escape Escape
    sleep 0.3
fi
xdotool key ctrl+q
finish

# --- 4. The view session: one viewer, many steps.
cat >"$dir/view.script" <<EOF
wait-window $frame
wait-idle
dump $dir/view-0.txt
# Ctrl+Backspace in the find box (once all is typed).
wait-text $findbox "abc def" 120000
dump $dir/view-1a.txt
wait-text $findbox "abc " 120000
dump $dir/view-1.txt
# A click selects the find box's text: "x" replaces it.
wait-text $findbox "x" 120000
dump $dir/view-2.txt
# Each time the zoom menu opens (z1 .. z9), then the View menu (z10).
wait-window $popup 120000
wait-idle
dump $dir/z1.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z2.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z3.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z4.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z5.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z6.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z7.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z8.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z9.txt
wait-gone $popup 120000
wait-window $popup 120000
wait-idle
dump $dir/z10.txt
wait-gone $popup 120000
command $frame 410
wait-idle
dump $dir/view-8.txt
# Help opened by Alt+H with the toolbar hidden.
wait-window $popup 120000
wait-idle
dump $dir/z11.txt
wait-gone $popup 120000
wait-gone $frame 60000
EOF
start view "$dir/plain.pdf"
focus_viewer "^plain.pdf - VelloranPDF\$"
dumped view-0.txt
# The frame's client area on the screen.
read -r fl ft fw0 fh0 <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
fr=$((fl + fw0))
fb=$((ft + fh0))
read -r px py pw ph <<<"$(rect_of view-0.txt 1103)"
read -r fx fy fw fh <<<"$(rect_of view-0.txt 1107)"
read -r lx ly lw lh <<<"$(rect_of view-0.txt 1105)"
# The canvas' middle on the screen.
mx=$(((fl + fr) / 2))
my=$(((ft + fb) / 2 + 30))

# A click in the page box selects "1": typing 3 and Enter goes to page 3
# (blue); without the selection the box reads 13 and nothing happens.
xdotool mousemove $((px + pw / 2)) $((py + ph / 2)) sleep 0.1 click 1
sleep 0.3
xdotool type 3
xdotool key Return

# Ctrl+Backspace deletes "def" (no DEL character left in the box).
xdotool mousemove $((fx + fw / 2)) $((fy + fh / 2)) sleep 0.1 click 1
sleep 0.3
xdotool type "abc def"
dumped view-1a.txt || true
xdotool key ctrl+BackSpace
if dumped view-1.txt; then
    check "$(canvas view-1.txt | grep -o ' page=[0-9]*')" " page=3" "the page after clicking the page box and typing 3"
    check "$(text_of view-1.txt 1107)" "abc " "the find box after 'abc def' and Ctrl+Backspace"
fi
# The focus leaves the box (Esc), and a click gives it back with the text
# selected.
xdotool key Escape
sleep 0.3
xdotool key Escape
sleep 0.3
xdotool mousemove $((fx + fw / 4)) $((fy + fh / 2)) sleep 0.1 click 1
sleep 0.3
xdotool type x
dumped view-2.txt || true
[ -n "${DEBUG_STOP:-}" ] && exit $fail
xdotool key Escape Escape
sleep 0.3
xdotool key Escape
xdotool mousemove "$mx" "$my"

# down N: moves to the Nth item of a menu just opened from the keyboard,
# which opens with its first item highlighted (N - 1 presses of Down; the
# separator is skipped).
down() {
    [ "$1" -gt 1 ] && xdotool key $(printf "Down %.0s" $(seq 2 "$1"))
    return 0
}

# zoom_menu N: opens the zoom menu and waits for the driver's dump zN.txt
# of it.
zoom_menu() {
    xdotool key alt+z
    dumped "z$1.txt"
}

# 400 % from the zoom menu: the page is drawn and no text stays on its
# middle.
zoom_menu 1 || true
down 10
xdotool key Return
left=
for _ in $(seq 1 20); do
    area_shot $((mx - 200)) $((my - 40)) 400 80
    left=$(convert "$dir/area.png" -format %c histogram:info:- |
        awk 'toupper($3) != "#3366CC" {sub(":", "", $1); n += $1} END {print n + 0}')
    [ "$left" -lt 20 ] && break
    sleep 0.5
done
cp "$dir/area.png" "$artifacts/shell_view_400.png" 2>/dev/null || true
check "$([ "$left" -lt 20 ] && echo clean || echo "$left other pixels")" "clean" \
    "the middle of page 3 at 400 % (no 'Please wait - rendering...' left)"

# The zoom menu marks 400 %; from it 200 %, which it marks too.
if zoom_menu 2; then
    check "$(zoom_items z2.txt | grep -o '[0-9.]*%(o)' || true)" "400%(o)" "the zoom menu's mark at 400 %"
    check "$(canvas z2.txt | grep -o ' zoom=[0-9.-]*')" " zoom=400" "the zoom chosen from the menu"
fi
down 11
xdotool key Return
if zoom_menu 3; then
    check "$(zoom_items z3.txt | grep -o '[0-9.]*%(o)' || true)" "200%(o)" "the zoom menu's mark at 200 %"
fi
# 6400 % from the menu, then Zoom In: still 6400 %.
down 6
xdotool key Return
xdotool key ctrl+equal
if zoom_menu 4; then
    check "$(canvas z4.txt | grep -o ' zoom=[0-9.-]*')" " zoom=6400" "Zoom In at 6400 %"
fi
# Facing (continuous, as the document started) at 125 %, then each fit
# button twice: back to 125 % continuous facing.
down 13
xdotool key Return
xdotool key ctrl+7
sleep 0.5
ty=$((ly + lh / 2))
# fit_button DX N WANT WHAT: a click on the button DX pixels left of the
# "Find:" label, then the zoom menu (dump zN) and the canvas' mode and zoom.
fit_button() {
    xdotool mousemove $((lx - $1)) "$ty" sleep 0.1 click 1 sleep 0.3 mousemove "$mx" "$my"
    if zoom_menu "$2"; then
        check "$(canvas "z$2.txt" | grep -o ' mode=[0-9]* zoom=[0-9.-]*')" "$3" "$4"
    fi
    xdotool key Escape
    sleep 0.3
}
fit_button 98 5 " mode=4 zoom=-2" "Fit Width and Show Pages Continuously pressed from 125 % facing"
fit_button 98 6 " mode=5 zoom=125" "Fit Width and Show Pages Continuously pressed again"
fit_button 75 7 " mode=1 zoom=-1" "Fit a Single Page pressed from 125 % facing"
fit_button 75 8 " mode=5 zoom=125" "Fit a Single Page pressed again"
# Fit page, so that both pages of a row show, before command 410.
zoom_menu 9 || true
down 1
xdotool key Return
sleep 0.3
# The View menu: the driver then sends command 410.
xdotool key alt+v
dumped z10.txt || true
xdotool key Escape

# Command 410 in facing mode: page 1 goes right of page 2.
if dumped view-8.txt; then
    before=$(canvas z10.txt | python3 -c '
import re, sys
v = dict((int(p), int(x)) for p, x in re.findall(r"(\d+):(-?\d+),", sys.stdin.read().split("visible=[")[1]))
rows = [p for p in sorted(v) if p % 2 == 1 and p + 1 in v]
print("right-to-left" if rows and v[rows[0]] > v[rows[0] + 1] else "left-to-right" if rows else "no row %s" % v)')
    check "$before" "left-to-right" "the facing pages before command 410"
    order=$(canvas view-8.txt | python3 -c '
import re, sys
v = dict((int(p), int(x)) for p, x in re.findall(r"(\d+):(-?\d+),", sys.stdin.read().split("visible=[")[1]))
rows = [p for p in sorted(v) if p % 2 == 1 and p + 1 in v]
print("right-to-left" if rows and v[rows[0]] > v[rows[0] + 1] else "left-to-right %s" % v)')
    check "$order" "right-to-left" "the facing pages after command 410"
fi
if grep -q 'command 410: not available' "$dir/trace.txt" 2>/dev/null; then
    echo "FAIL: command 410 logged as not available"
    fail=1
fi

# F8: the toolbar goes, the menu bar stays; Alt+H opens Help right under it.
xdotool key F8
sleep 0.8
area_shot "$fl" $((ft + 2)) 300 20
cp "$dir/area.png" "$artifacts/shell_view_no_toolbar.png" 2>/dev/null || true
xdotool key alt+h
if dumped z11.txt; then
    # The rebar stays with the menu bar in it; the toolbar is gone and the
    # canvas starts below the bar.
    check "$(grep 'class="ReBarWindow32"' "$dir/z11.txt" | grep -o ' visible=[01]')" " visible=1" \
        "the rebar (menu bar) after hiding the toolbar"
    check "$(grep 'class="ToolbarWindow32" title="" id=1011 ' "$dir/z11.txt" | grep -o ' visible=[01]')" " visible=0" \
        "the toolbar after F8"
    check "$(grep 'class="ToolbarWindow32" title="" id=1010 ' "$dir/z11.txt" | grep -o ' visible=[01]')" " visible=1" \
        "the menu bar after F8"
    canvas_y=$(grep 'class="VELLORAN_PDF_CANVAS"' "$dir/z11.txt" | head -1 | sed 's/.* rect=[0-9-]*,\([0-9-]*\),.*/\1/')
    check "$([ "$canvas_y" -ge 20 ] && [ "$canvas_y" -le 40 ] && echo below-bar)" "below-bar" \
        "the canvas' top ($canvas_y) below the menu bar only"
    # The popup and the frame's client area in the program's own screen
    # coordinates.
    popup_y=$(grep 'class="#32768"' "$dir/z11.txt" | head -1 | sed 's/.* rect=[0-9-]*,\([0-9-]*\),.*/\1/')
    client_y=$(grep 'class="VELLORAN_PDF_FRAME"' "$dir/z11.txt" | head -1 | sed 's/.* client=[0-9-]*,\([0-9-]*\),.*/\1/')
    check "$([ "$popup_y" -ge "$client_y" ] && [ "$popup_y" -le $((client_y + canvas_y + 2)) ] && echo under-bar)" \
        "under-bar" "the Help menu's top ($popup_y) right under the menu bar (client top $client_y)"
fi
xdotool key Escape
sleep 0.3
xdotool key F8
sleep 0.3
xdotool key ctrl+q
finish
exit $fail # END
