#!/bin/bash
# The viewer's window under Xvfb with openbox, counting the desktop's frame:
# the default window and its frame fit the 1280x1024 screen; the place the
# program remembers comes back unchanged run after run, also after the
# window manager maximised and restored the window; and when the display
# goes away, the program ends instead of running on without it.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop openbox python3
program_session
fail=0
check() {  # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

app="$VPDF_BIN/velloranpdf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0
unset VPDF_HEADLESS
settings="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
xvfb=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null;
        [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
done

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
    wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name "^$title\$" | head -1)
    sleep 1
}
stop_viewer() {
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    xdotool key alt+F4
    timeout 20 tail --pid="$pid" -f /dev/null
    wait "$pid" || true
    pid=
}

# outer WID: "left top right bottom" of the window with the desktop's frame.
outer() {
    local x y w h l r t b
    read -r x y w h <<<"$(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF}
        /Absolute upper-left Y/{y=$NF} /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
    IFS=', ' read -r l r t b <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //')"
    echo $((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))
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
sleep 1
check "$(xprop -id "$wid" _NET_WM_STATE | grep -c MAXIMIZED_VERT)" "1" "the window manager maximised the window"
xdotool mousemove 640 8 click --repeat 2 --delay 80 1
sleep 1
check "$(outer "$wid")" "$first" "restored to its place"
xdotool mousemove $((left + 60)) $((top + 8)) click --repeat 2 --delay 80 1
sleep 1
stop_viewer
check "$(saved_pos)" "$pos" "the remembered place after maximising"
start_viewer
xdotool mousemove 640 8 click --repeat 2 --delay 80 1
sleep 1
check "$(outer "$wid")" "$first" "restored after a maximised start"
stop_viewer

# The display goes away: the program ends, with a failure code.
disp=":$((90 + $$ % 500))"
Xvfb "$disp" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
    DISPLAY=$disp xprop -root >/dev/null 2>&1 && break
    sleep 0.05
done
DISPLAY=$disp "$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
DISPLAY=$disp timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name "^$title\$" >/dev/null
kill "$xvfb"
wait "$xvfb" || true
xvfb=
rc=0
timeout 5 tail --pid="$pid" -f /dev/null || rc=$?
check "$rc" "0" "the program ended after the display went away"
rc=0
wait "$pid" || rc=$?
pid=
check "$([ "$rc" -ne 0 ] && echo failed)" "failed" "exit code without a display ($rc)"
exit $fail
