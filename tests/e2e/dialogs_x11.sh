#!/bin/bash
# The dialog with every basic control shown for real under Xvfb: xdotool
# types into its edits (the digits-only one refuses letters), clicks a check
# box and a radio button, and presses OK; the program prints what it read.
# Then the same dialog driven by its mnemonics (Alt+letter), a Yes/No
# message box answered with Tab and Enter, and the open
# dialog given two files. Screenshots are kept under the build folder
# (artifacts/dialogs_x11*.png) for a person to look at.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool

app="$VPDF_BIN/dialog_app"
program_session
fail=0

# shown NAME: the id of the mapped window titled NAME, once it has the
# keyboard focus (asked for again until the server reports it).
shown() {
    local w
    w=$(find_window "$1") || return 1
    activate_window "$w" || return 1
    echo "$w"
}

# finish: wait for the program to end (20 s at most; a stuck one is killed
# so the test fails instead of hanging).
finish() {
    wait_pid "$pid" 20 || true
}

env -u VPDF_HEADLESS "$app" >"$out" 2>"$dir/err.txt" &
pid=$!
wait_printed '^careful-at '
wid=$(shown "Every control")
sleep 0.3

click() {  # click NAME: the centre the program printed for the control
    read -r x y < <(sed -n "s/^$1-at //p" "$out")
    # Move first and let the pointer arrive, so the press lands on the control.
    xdotool mousemove --window "$wid" --sync "$x" "$y"
    sleep 0.1
    xdotool click 1
    sleep 0.2
}

# The name edit has the focus with its text selected: typing replaces it.
xdotool type --delay 30 "Zed"
xdotool key Tab
xdotool type --delay 30 "s3cret"
xdotool key Tab
xdotool type --delay 30 "12ab3"
click remember
click careful
sleep 0.3
capture_screen "$artifacts/dialogs_x11.png"
click ok

wait_printed '^result=' || fail=1
finish
pid=

for want in "name=Zed" "pin-length=6" "pages=123" "remember=1" "careful=1" "kind=Seal" "zoom=100%" "list=1" \
    "result=1"; do
    if ! grep -qxF "$want" "$out"; then
        echo "FAIL: the program did not print '$want'; it printed:"
        printed
        fail=1
    fi
done

# The screenshot shows a drawn dialog: many colours (text is antialiased),
# not an empty screen.
colours=$(convert "$artifacts/dialogs_x11.png" -format %k info:)
if [ "$colours" -lt 20 ]; then
    echo "FAIL: the screenshot has only $colours colours"
    fail=1
fi

# The same dialog from the keyboard alone: Alt+R checks "&Remember me",
# Alt+N goes back to the edit after "&Name:" (its text selected, so typing
# replaces it), Alt+O presses "&OK".
out="$dir/mnemonics.txt"
env -u VPDF_HEADLESS "$app" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(shown "Every control")
sleep 0.3
xdotool key alt+r
xdotool key alt+n
xdotool type --delay 30 "Mo"
xdotool key alt+o
wait_printed '^result=' || fail=1
finish
pid=
for want in "name=Mo" "remember=1" "careful=0" "result=1"; do
    if ! grep -qxF "$want" "$out"; then
        echo "FAIL: with mnemonics the program did not print '$want'; it printed:"
        printed
        fail=1
    fi
done

# A message box: Tab moves from Yes to No, Enter presses it.
out="$dir/box.txt"
env -u VPDF_HEADLESS "$app" message "Printing is still in progress. Abort and quit?" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(shown "Dialog test")
sleep 0.3
capture_screen "$artifacts/dialogs_x11_message.png"
xdotool key Tab Return
finish
pid=
if ! grep -qxF "answer=7" "$out"; then
    echo "FAIL: the message box answered: $(cat "$out")"
    fail=1
fi

# The open dialog: two names typed in quotes come back as
# "folder\0name\0name\0\0" (printed with '|').
files="$dir/files"
mkdir "$files"
touch "$files/a.pdf" "$files/b.pdf" "$files/c.txt"
out="$dir/open.txt"
env -u VPDF_HEADLESS "$app" open "$files" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(shown "^Open$")
sleep 0.3
capture_screen "$artifacts/dialogs_x11_open.png"
xdotool type --delay 20 '"a.pdf" "b.pdf"'
xdotool key Return
finish
pid=
for want in "files=$files|a.pdf|b.pdf" "offset=$((${#files} + 1))"; do
    if ! grep -qxF "$want" "$out"; then
        echo "FAIL: the open dialog did not give '$want'; it gave:"
        printed
        fail=1
    fi
done
exit $fail
