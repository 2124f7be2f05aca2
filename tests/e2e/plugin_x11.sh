#!/bin/bash
# Plugin mode under Xvfb: a small Xlib program (tests/shell/plugin_host)
# makes a window and hands its id to `velloranpdf -plugin "FILE#page=3" ID`.
# The viewer's frame shows inside that window at page 3,
# follows the window's size and ends when the window goes away.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xwininfo xdotool
. "$(dirname "$0")/viewer_open_common.bash"
retrying_x_tools "$dir/bin"
unset VPDF_HEADLESS
make_pdf "$dir/doc.pdf" "Doc" 300x300 300x300 300x300 300x300 300x300

"$VPDF_BIN/plugin_host" >"$dir/host.out" 2>&1 &
host=$!
pids="$host"
trap 'kill $pids 2>/dev/null || true; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
wait_until 20 test -s "$dir/host.out" || { echo "FAIL: the host window never started"; exit 1; }
xid=$(head -1 "$dir/host.out")

printf '%s\n' "wait-window LayerNativeHost/VELLORAN_PDF_FRAME,title~doc.pdf 30000" "wait-idle" "dump $dir/dump1" "wait-gone LayerNativeHost/VELLORAN_PDF_FRAME 100000" >"$dir/script"
VPDF_SCRIPT="$dir/script" timeout 120 "$viewer" -plugin "$dir/doc.pdf#page=3" "$xid" >"$dir/out" 2>"$dir/err" &
viewer_pid=$!
pids="$host $viewer_pid"
wait_until 40 test -s "$dir/dump1" || true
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
wait_until 20 eval "xwininfo -tree -id '$xid' | grep -q '500x400+0+0'" || true
check "$(xwininfo -tree -id "$xid" | grep -c '500x400+0+0')" "1" "resized with the host"

# Closing the host ends the viewer.
kill "$host"
code=0
wait_pid "$viewer_pid" 30 || code=$?
check "$code" "0" "viewer ends with its host (err: $(tail -3 "$dir/err"))"
exit $fail
