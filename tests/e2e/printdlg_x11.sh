#!/bin/bash
# The print dialog shown for real under Xvfb with the test property page:
# xdotool types page ranges (which chooses "Pages"), opens the page's tab,
# checks its box (which enables Apply) and presses Print; the program prints
# what the dialog returned and whether the page applied. Screenshots of both
# tabs are kept under the build folder (artifacts/printdlg_x11*.png).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool

app="$VPDF_BIN/print_app"
program_session

env -u VPDF_HEADLESS "$app" >"$out" 2>"$dir/err.txt" &
pid=$!
wait_printed '^image-at '
wid=$(find_window "^Print$")
activate_window "$wid"
sleep 0.3

click() {  # click NAME: the centre the program printed for the control
    read -r x y < <(sed -n "s/^$1-at //p" "$out")
    xdotool mousemove --window "$wid" --sync "$x" "$y"
    sleep 0.1
    xdotool click 1
    sleep 0.2
}

# The range edit holds "1-12": replace it.
click pages
xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 30 "1-3,5"
sleep 0.2
capture_screen "$artifacts/printdlg_x11.png"
click tab
click image
sleep 0.2
capture_screen "$artifacts/printdlg_x11_page.png"
click print

wait_pid "$pid" 20 || true
pid=

fail=0
for want in "hr=0" "result=1" "ranges=1-3,5-5" "printer=PDF" "applies=1" "image=1"; do
    if ! grep -qxF "$want" "$out"; then
        echo "FAIL: the program did not print '$want'; it printed:"
        printed
        fail=1
    fi
done
# The screenshots show a drawn dialog, not an empty screen.
for shot in printdlg_x11 printdlg_x11_page; do
    colours=$(convert "$artifacts/$shot.png" -format %k info:)
    if [ "$colours" -lt 20 ]; then
        echo "FAIL: $shot.png has only $colours colours"
        fail=1
    fi
done
exit $fail
