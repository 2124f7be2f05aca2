#!/bin/bash
# The viewer under Xvfb shows a text field of a form that asks for rebuilt
# appearances (NeedAppearances true) with its value, not with the stale
# appearance stream of the file: on the screen (the window read back) and in
# the start page's thumbnail of the document, written once the page shows.
# The frame drawn before the field's /Tx section and a check box's own
# appearance stay.
#
# The fixture (tests/fixtures/annots/make_stale_field.py): value "NEW
# VALUE" in blue, stale appearance "OLD APPEARANCE" in red inside a green
# frame, and a purple check box.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import convert openbox python3 xprop md5sum
viewer_session
data="$XDG_DATA_HOME/VelloranPDF.Zol"
mkdir -p "$data"
printf 'WindowState = 1\nWindowPos = 0 0 900 700\n' >"$data/VelloranPDF_Settings.txt"

start_openbox
python3 "$VPDF_SRC/tests/fixtures/annots/make_stale_field.py" "$dir" >/dev/null
doc="$dir/stale-field.pdf"

counts() { python3 "$VPDF_SRC/tests/e2e/colour_counts.py" "$1"; }

# expect WHAT MIN RED BLUE GREEN PURPLE: no red, at least MIN of the rest.
expect() {
    local what=$1 min=$2
    if [ "$3" -ne 0 ] || [ "$4" -lt "$min" ] || [ "$5" -lt "$min" ] || [ "$6" -lt "$min" ]; then
        echo "FAIL: $what: red $3 (want 0), blue $4, green $5, purple $6 (want $min or more each)"
        fail=1
    fi
}

"$app" "$doc" >"$out" 2>"$dir/err.txt" &
pid=$!
title="^stale-field.pdf - VelloranPDF\$"
wid=$(find_window --first --pid "$pid" "$title")

# The page is drawn once the check box shows. The window is looked up again
# for each shot: a window the display has just replaced must not stop the
# script.
red=0 blue=0 green=0 purple=0
drawn() {
    capture_window --pid "$pid" "$title" "$dir/window.png" || return 1
    read -r red blue green purple < <(counts "$dir/window.png")
    [ "$purple" -ge 100 ]
}
wait_until 30 drawn || true
wid=$(find_window --first --pid "$pid" "$title")
cp "$dir/window.png" "$artifacts/form_fields_window.png"
expect "the window" 100 "$red" "$blue" "$green" "$purple"

# The thumbnail of the start page, rendered in the background.
thumb="$data/VelloranPDF_Cache/$(printf '%s' "$doc" | md5sum | cut -c1-32).png"
wait_until 30 test -f "$thumb" || true
if [ -f "$thumb" ]; then
    read -r red blue green purple < <(counts "$thumb")
    expect "the thumbnail" 10 "$red" "$blue" "$green" "$purple"
else
    echo "FAIL: no thumbnail was written"
    fail=1
fi

activate_window "$wid"
xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=
exit $fail
