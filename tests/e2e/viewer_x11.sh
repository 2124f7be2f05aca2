#!/bin/bash
# The viewer under Xvfb with a real window manager (openbox), used as a
# person would: the decorated window is found by its title; the canvas shows
# the grey background and the page's colour; Next scrolls a screen down;
# Ctrl++ zooms in until the page covers the canvas' sides; a click on the
# link of page 1 goes to page 3; F11 (full screen) and Shift+F11
# (presentation) cover the screen and the same key again gives the old
# rectangle back, cycle after cycle; closing the window through the window
# manager ends the program with 0, and the next start puts the window at the
# same place.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert openbox python3
viewer_session

start_openbox

# Page 1: blue upper half (a link to page 3 over it), yellow lower half;
# page 2 red; page 3 green.
python3 - "$dir/doc.pdf" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Annots [9 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>",
    stream("0.2 0.4 0.8 rg 0 396 612 396 re f 1 0.8 0 rg 0 0 612 396 re f"),
    stream("0.8 0 0 rg 0 0 612 792 re f"),
    stream("0 0.6 0 rg 0 0 612 792 re f"),
    "<< /Type /Annot /Subtype /Link /Rect [0 396 612 792] /Border [0 0 0] /Dest [5 0 R /XYZ 0 792 null] >>",
]
out = "%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "w").write(out)
EOF

# A first start at a known place: 800 x 600 at (100, 100), without the
# toolbar, so that the canvas starts at the top of the client area.
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 100 800 600\nShowToolbar = false\n' >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

title="doc.pdf - VelloranPDF"
start_viewer() {
    "$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "^$title\$")
    activate_window "$wid"
    sleep 1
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

# near COLOR WANT: each channel within 12.
near() {
    python3 -c "
a, b = int('$1', 16), int('$2', 16)
print(all(abs(((a >> s) & 255) - ((b >> s) & 255)) <= 12 for s in (0, 8, 16)))"
}

# pixel_until X Y TEST ARGS...: shots until TEST ARGS... COLOUR holds for the
# colour at X Y (10 s at most: the view is drawn by a thread of its own);
# prints that colour of the last shot.
pixel_until() {
    local x=$1 y=$2 c= end
    shift 2
    end=$(($(now_ms) + 10000))
    while :; do
        c=$(pixel "$x" "$y")
        "$@" "$c" && break
        [ "$(now_ms)" -lt "$end" ] || break
        sleep 0.1
    done
    echo "$c"
}
is_near() { [ "$(near "$2" "$1")" = True ]; }  # is_near WANT COLOUR
not_near() { [ "$(near "$2" "$1")" = False ]; }
is_not() { [ "$2" != "$1" ]; }  # is_not UNWANTED COLOUR

# The canvas point (x, y) on the screen (the canvas has a one-pixel edge).
canvas_x() { echo $((cx + 1 + $1)); }
canvas_y() { echo $((cy + 1 + $1)); }

start_viewer
check "$(xprop -id "$wid" _NET_FRAME_EXTENTS | grep -c '=')" "1" "the window manager decorates the window"
read -r cx cy cw ch <<<"$(geometry "$wid")"

mid_x=$((cw / 2))
top=$(pixel_until "$(canvas_x "$mid_x")" "$(canvas_y 40)" is_near 3366cc)
check "$(near "$top" 3366cc)" "True" "page 1's upper half ($top)"
bg=$(pixel "$(canvas_x 2)" "$(canvas_y $((ch / 2)))")
check "$bg" "a0a0a0" "canvas background"

# Next: one screen down shows no blue at the top any more.
xdotool key Next
after=$(pixel_until "$(canvas_x "$mid_x")" "$(canvas_y 40)" not_near 3366cc)
check "$(near "$after" 3366cc)" "False" "Next scrolled down ($after)"
xdotool key Home
pixel_until "$(canvas_x "$mid_x")" "$(canvas_y 40)" is_near 3366cc >/dev/null

# Ctrl++ a few times (the '=' key; xdotool's "plus" adds Shift on a US
# keyboard, and Ctrl+Shift++ rotates): the page grows over the grey sides.
xdotool key ctrl+equal ctrl+equal ctrl+KP_Add ctrl+equal ctrl+equal
side=$(pixel_until "$(canvas_x 60)" "$(canvas_y 40)" is_not a0a0a0)
check "$([ "$side" != a0a0a0 ] && echo covered)" "covered" "Ctrl++ zoomed in ($side)"

# Back to a whole page, then the link over page 1's upper half.
xdotool key ctrl+0 Home
pixel_until "$(canvas_x 60)" "$(canvas_y 40)" is_near a0a0a0 >/dev/null
xdotool mousemove "$(canvas_x "$mid_x")" "$(canvas_y 100)" click 1
page3=$(pixel_until "$(canvas_x "$mid_x")" "$(canvas_y 40)" is_near 009900)
check "$(near "$page3" 009900)" "True" "the link went to page 3 ($page3)"

# wait_geometry WANT: until the window's client area is there (10 s at most).
wait_geometry() {
    local want=$1
    wait_until 10 eval '[ "$(geometry "$wid")" = "$want" ]' || true
}

# F11 (full screen) and Shift+F11 (presentation) cover the screen; the same
# key again gives the old rectangle back, every time.
before=$(geometry "$wid")
for keys in F11 F11 shift+F11 F11; do
    xdotool key "$keys"
    wait_geometry "0 0 1280 1024"
    check "$(geometry "$wid")" "0 0 1280 1024" "$keys covers the screen"
    xdotool key "$keys"
    wait_geometry "$before"
    check "$(geometry "$wid")" "$before" "$keys again restores the rectangle"
done

# A busy window manager: it is held still while F11 goes in and out of full
# screen, longer than the program waits for the display to be quiet, and
# then takes both requests at once. The window still gets its rectangle back
# rather than keeping the whole screen's.
for hold in 0.05 0.2; do
    xdotool key F11
    sleep "$hold"
    kill -STOP "$wm"
    xdotool key F11
    sleep 0.6
    kill -CONT "$wm"
    wait_geometry "$before"
    check "$(geometry "$wid")" "$before" "F11 in and out with the window manager held still ($hold s in)"
done

# Closing through the window manager ends the program with 0.
xdotool key alt+F4
rc=0
wait_pid "$pid" 20 || rc=$?
pid=
check "$rc" "0" "exit code after closing"

# The next start shows the window where it was (no creep by the frame).
start_viewer
check "$(geometry "$wid")" "$before" "the window comes back at its place"
xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=
exit $fail
