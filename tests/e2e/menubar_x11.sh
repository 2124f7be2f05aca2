#!/bin/bash
# A frame's menu bar shown for real under Xvfb: xdotool clicks "File",
# presses Down and Return, and the program prints the command it got. The
# program then takes its bar away (the client area grows by the bar) and
# gives it back; a click on "Edit", Right to "View" and Return choose from
# the next pop-up. Screenshots are kept under the build folder
# (artifacts/menubar_x11*.png) for a person to look at.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool

app="$VPDF_BIN/menubar_app"
program_session
fail=0

# wait_for PATTERN: until the program printed a line matching it.
wait_for() {
    wait_printed "$1"
}

env -u VPDF_HEADLESS "$app" >"$out" 2>"$dir/err.txt" &
pid=$!
wait_for '^item-3 '

w=$(find_window "Menu bar test")
activate_window "$w"
sleep 0.3

# click_item N: a click on bar item N where the program says it is (the
# last place printed: the bar may have been laid out again).
click_item() {
    read -r x y < <(sed -n "s/^item-$1 //p" "$out" | tail -1)
    xdotool mousemove --sync "$x" "$y"
    sleep 0.1
    xdotool click 1
    sleep 0.3
}

# The bar is drawn: its strip on screen has text in it (many colours from
# antialiasing), not one flat colour.
read -r l t r b < <(sed -n 's/^bar //p' "$out" | head -1)
capture_screen "$artifacts/menubar_x11.png"
colours=$(convert "$artifacts/menubar_x11.png" -crop "$((r - l))x$((b - t))+$l+$t" +repage -format %k info:)
if [ "$colours" -lt 8 ]; then
    echo "FAIL: the menu bar's strip on screen has only $colours colours"
    fail=1
fi

# File, Down to Open, Return.
click_item 0
wait_for '^popup=0$' || fail=1
capture_screen "$artifacts/menubar_x11_file.png"
xdotool key Down Return
wait_for '^command=100$' || fail=1
wait_for '^shown client=' || fail=1
with=$(sed -n 's/^shown client=//p' "$out")
without=$(sed -n 's/^hidden client=//p' "$out")
if [ -z "$with" ] || [ -z "$without" ] || [ "$((without - with))" -le 0 ]; then
    echo "FAIL: taking the bar away did not give the client area its height (with $with, without $without)"
    fail=1
fi
sleep 0.3

# Edit (its greyed Undo and submenu shown), Right to View, Return.
click_item 1
wait_for '^popup=1$' || fail=1
capture_screen "$artifacts/menubar_x11_edit.png"
xdotool key Right
wait_for '^popup=2$' || fail=1
xdotool key Return
wait_for '^command=120$' || fail=1

code=0
wait_pid "$pid" 20 || code=$?
pid=
if [ "$code" -ne 0 ]; then
    echo "FAIL: the program ended with $code"
    printed
    fail=1
fi
exit $fail
