#!/bin/bash
# The viewer's window under Xvfb with openbox, counting the desktop's frame:
# the default window and its frame fit the 1280x1024 screen; the place the
# program remembers comes back unchanged run after run, also after the
# window manager maximised and restored the window; and when the display
# goes away, the program ends instead of running on without it.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop openbox python3
viewer_session

start_openbox
xvfb=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null;
        [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

python3 - "$dir/doc.pdf" <<'EOF'
import sys
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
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

title="doc.pdf - VelloranPDF"
start_viewer() {
    "$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "^$title\$")
    settle_place
}
stop_viewer() {
    activate_window "$wid"
    xdotool key alt+F4
    wait_pid "$pid" 20 || true
    pid=
}

# outer WID: "left top right bottom" of the window with the desktop's frame;
# status 1 while the window manager has not framed it yet.
outer() {
    local x y w h l r t b extents
    read -r x y w h <<<"$(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF}
        /Absolute upper-left Y/{y=$NF} /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep ' = ' | sed 's/.*= //') || return 1
    IFS=', ' read -r l r t b <<<"$extents"
    echo $((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))
}
# settle_place: until the window manager framed the window and its place
# stays the same over 0.3 s (10 s at most).
settle_place() {
    local a b
    wait_until 10 eval 'a=$(outer "$wid") && sleep 0.3 && b=$(outer "$wid") && [ "$a" = "$b" ]' || true
}
# maximised: whether the window manager shows the window maximised.
maximised() { xprop -id "$wid" _NET_WM_STATE | grep -q MAXIMIZED_VERT; }
# placed_at OUTER: until the window is there (10 s at most).
placed_at() {
    local want=$1
    wait_until 10 eval '[ "$(outer "$wid" 2>/dev/null)" = "$want" ]' || true
}
saved_pos() { sed -n 's/^WindowPos = //p' "$settings"; }

# The default window (no settings yet) and its frame fit the screen.
start_viewer
read -r left top right bottom <<<"$(outer "$wid")"
check "$([ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le 1280 ] && [ "$bottom" -le 1024 ] && echo fits)" \
    "fits" "the default window on the screen ($left $top $right $bottom)"
first=$(outer "$wid")
stop_viewer
pos=$(saved_pos)

# Three runs in a row: the same place on the screen and in the settings.
for run in 1 2 3; do
    start_viewer
    check "$(outer "$wid")" "$first" "run $run: the window where it was"
    stop_viewer
    check "$(saved_pos)" "$pos" "run $run: the remembered place"
done

# Maximised and restored by the window manager (a double click on the
# title bar): the remembered place stays the normal one, also when the
# program ends while maximised.
start_viewer
read -r left top right bottom <<<"$(outer "$wid")"
xdotool mousemove $((left + 60)) $((top + 8)) click --repeat 2 --delay 80 1
wait_until 10 maximised || true
check "$(xprop -id "$wid" _NET_WM_STATE | grep -c MAXIMIZED_VERT)" "1" "the window manager maximised the window"
settle_place
xdotool mousemove 640 8 click --repeat 2 --delay 80 1
placed_at "$first"
check "$(outer "$wid")" "$first" "restored to its place"
settle_place
xdotool mousemove $((left + 60)) $((top + 8)) click --repeat 2 --delay 80 1
wait_until 10 maximised || true
settle_place
stop_viewer
check "$(saved_pos)" "$pos" "the remembered place after maximising"
start_viewer
xdotool mousemove 640 8 click --repeat 2 --delay 80 1
placed_at "$first"
check "$(outer "$wid")" "$first" "restored after a maximised start"
stop_viewer

# The display goes away: the program ends, with a failure code.
# A second server of its own.
x11_server 640x480x24 "$dir/xvfb2.log"
xvfb=$X11_SERVER_PID
disp=$X11_SERVER_DISPLAY
DISPLAY=$disp "$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
DISPLAY=$disp find_window --pid "$pid" "^$title\$" >/dev/null
kill "$xvfb"
wait_pid "$xvfb" 10 || true
xvfb=
rc=0
wait_until 10 eval '! kill -0 "$pid" 2>/dev/null' || rc=1
check "$rc" "0" "the program ended after the display went away"
rc=0
wait_pid "$pid" 10 || rc=$?
pid=
check "$([ "$rc" -ne 0 ] && echo failed)" "failed" "exit code without a display ($rc)"
exit $fail
