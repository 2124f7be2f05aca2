#!/bin/bash
# Plugin mode under Xvfb: a small Xlib program (tests/shell/plugin_host)
# makes a window and hands its id to `velloranpdf -plugin "FILE#page=3" ID`.
# The viewer's frame shows inside that window at page 3,
# follows the window's size and ends when the window goes away.
set -eu
if [ "${1:-}" != "--inside" ]; then
    command -v xvfb-run >/dev/null || { echo "skip: xvfb-run is not installed"; exit 0; }
    for tool in xwininfo xdotool; do
        command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 0; }
    done
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside
fi
. "$(dirname "$0")/viewer_open_common.bash"
unset VPDF_HEADLESS
make_pdf "$dir/doc.pdf" "Doc" 300x300 300x300 300x300 300x300 300x300

"$VPDF_BIN/plugin_host" >"$dir/host.out" 2>&1 &
host=$!
pids="$host"
trap 'kill $pids 2>/dev/null || true; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
for _ in $(seq 1 100); do
    [ -s "$dir/host.out" ] && break
    sleep 0.1
done
xid=$(head -1 "$dir/host.out")

printf '%s\n' "wait-window LayerNativeHost/VELLORAN_PDF_FRAME,title~doc.pdf 30000" "wait-idle" "dump $dir/dump1" "wait-gone LayerNativeHost/VELLORAN_PDF_FRAME 100000" >"$dir/script"
VPDF_SCRIPT="$dir/script" timeout 120 "$viewer" -plugin "$dir/doc.pdf#page=3" "$xid" >"$dir/out" 2>"$dir/err" &
viewer_pid=$!
pids="$host $viewer_pid"
for _ in $(seq 1 200); do
    [ -s "$dir/dump1" ] && break
    sleep 0.1
done
[ -s "$dir/dump1" ] || { echo "no dump; the viewer printed:"; cat "$dir/err"; }
# The frame is the child of the window standing for the host, fills it
# (640x480) and shows page 3 of 5.
check "$(grep -c '^  class="VELLORAN_PDF_FRAME" .* rect=0,0,640,480 ' "$dir/dump1")" "1" "frame inside the host window"
check "$(grep -B1 '^  class="VELLORAN_PDF_FRAME"' "$dir/dump1" | head -1 | grep -c 'rect=40,40,680,520')" "1" \
    "the host's place on the screen"
check "$(grep -c 'VELLORAN_PDF_CANVAS.* page=3 pages=5' "$dir/dump1")" "1" "page 3"
# On the display: the host window has one child window, as large as itself.
check "$(xwininfo -tree -id "$xid" | grep -c '640x480+0+0')" "1" "a display window inside the host"

# The host's size is followed.
xdotool windowsize "$xid" 500 400
for _ in $(seq 1 100); do
    xwininfo -tree -id "$xid" | grep -q '500x400+0+0' && break
    sleep 0.1
done
check "$(xwininfo -tree -id "$xid" | grep -c '500x400+0+0')" "1" "resized with the host"

# Closing the host ends the viewer.
kill "$host"
set +e
wait "$viewer_pid"
code=$?
set -e
check "$code" "0" "viewer ends with its host (err: $(tail -3 "$dir/err"))"
exit $fail
