#!/bin/bash
# The ebook window's controls shown for real under Xvfb: the window appears
# (xdotool finds it by its title), a click on the next arrow reaches the
# "next" click signal, and a screenshot is kept under the build folder
# (artifacts/mui_window_x11.png) for a person to look at.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool

app="$VPDF_BIN/mui_window_app"
program_session
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"

wait_for() {
    wait_printed "$1"
}

env -u VPDF_HEADLESS "$app" --seconds 30 >"$out" 2>"$dir/err.txt" &
pid=$!
wait_for '^next-screen '

if ! w=$(find_window "mui ebook window"); then
    echo "FAIL: xdotool never found the window"
    printed
    exit 1
fi
read -r _ _ ww wh < <(xdotool getwindowgeometry --shell "$w" | awk -F= '/WIDTH|HEIGHT/ { printf "%s ", $2 } END { print "" }' | awk '{ print "x y", $1, $2 }')
if [ "${ww:-0}" -lt 800 ] || [ "${wh:-0}" -lt 600 ]; then
    echo "FAIL: the window is ${ww}x${wh}, smaller than its 800x600 client area"
    exit 1
fi
sleep 0.3
capture_window "mui ebook window" "$artifacts/mui_window_x11.png" || true

read -r x y < <(sed -n 's/^next-screen //p' "$out" | tail -1)
xdotool mousemove --sync "$x" "$y"
sleep 0.2
xdotool click 1
wait_for '^clicked next'
echo "ok: the ebook window shows under X and its next arrow signals"
