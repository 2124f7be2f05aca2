#!/bin/bash
# The viewer under Xvfb draws, on a page turned by /Rotate 90
# (viewer-page.pdf of tests/fixtures/annots/make_drawing_cases.py):
# - an annotation appearance that names its colour space through its own
#   resources (a red box),
# - a checked check box without an appearance (a purple check),
# - a NoRotate push button upright: its blue half left of its green half on
#   the same row (turned with the page they would stand one above the other).
# The window is read back. A page whose shading's function nests 200,000
# levels deep (which overflows the stack of MuPDF's parser on the render
# thread) is drawn without that shading: the viewer lives on and shows the
# squares before and after it.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import convert openbox python3 xprop
viewer_session

# holds WHAT COMMAND...: a failing command is reported under WHAT.
holds() {
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what"
        fail=1
        failure_shot
    fi
}

data="$XDG_DATA_HOME/VelloranPDF.Zol"
mkdir -p "$data"
printf 'WindowState = 1\nWindowPos = 0 0 900 700\n' >"$data/VelloranPDF_Settings.txt"

start_openbox
python3 "$VPDF_SRC/tests/fixtures/annots/make_drawing_cases.py" "$dir" >/dev/null
doc="$dir/viewer-page.pdf"

"$app" "$doc" >"$out" 2>"$dir/err.txt" &
pid=$!
title="^viewer-page.pdf - VelloranPDF\$"
wid=$(find_window --first --pid "$pid" "$title")

# The page is drawn once the red box shows. The window is looked up again
# for each shot.
red=0 purple=0
drawn() {
    capture_window --pid "$pid" "$title" "$dir/window.png" || return 1
    read -r red _ _ purple < <(python3 "$VPDF_SRC/tests/e2e/colour_counts.py" "$dir/window.png")
    [ "$red" -ge 500 ]
}
wait_until 30 drawn || true
wid=$(find_window --first --pid "$pid" "$title")
cp "$dir/window.png" "$artifacts/page_drawing_window.png"
holds "the appearance with a named colour space shows ($red red pixels)" [ "$red" -ge 500 ]
holds "the check box without an appearance shows its check ($purple purple pixels)" [ "$purple" -ge 50 ]

python3 "$VPDF_SRC/tests/e2e/pixel_boxes.py" "$dir/window.png" >"$dir/boxes"
read -r bn bx0 by0 bx1 by1 <<<"$(grep '^blue ' "$dir/boxes" | cut -d' ' -f2-)"
read -r gn gx0 gy0 gx1 gy1 <<<"$(grep '^green ' "$dir/boxes" | cut -d' ' -f2-)"
if [ "$bn" = 0 ] || [ "$gn" = 0 ]; then
    echo "FAIL: the NoRotate button is not shown (blue $bn, green $gn pixels)"
    fail=1
else
    holds "the NoRotate button stands upright: blue $bx0,$by0-$bx1,$by1 left of green $gx0,$gy0-$gx1,$gy1" \
        test "$bx1" -lt "$gx0" -a "$by0" -lt "$gy1" -a "$gy0" -lt "$by1"
fi

activate_window "$wid"
xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=

"$app" "$dir/function-calc-deep.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
title="^function-calc-deep.pdf - VelloranPDF\$"
wid=$(find_window --first --pid "$pid" "$title") || wid=
blue=0 green=0
squares() {
    kill -0 "$pid" 2>/dev/null || return 0
    capture_window --pid "$pid" "$title" "$dir/deep.png" || return 1
    python3 "$VPDF_SRC/tests/e2e/pixel_boxes.py" "$dir/deep.png" >"$dir/boxes"
    read -r blue _ <<<"$(grep '^blue ' "$dir/boxes" | cut -d' ' -f2-)"
    read -r green _ <<<"$(grep '^green ' "$dir/boxes" | cut -d' ' -f2-)"
    [ "$blue" -ge 500 ] && [ "$green" -ge 500 ]
}
wait_until 30 squares || true
[ -s "$dir/deep.png" ] && cp "$dir/deep.png" "$artifacts/page_drawing_deep_function.png"
holds "the viewer lives on after drawing the deep function's page" kill -0 "$pid"
holds "the squares around the deep function's shading are drawn (blue $blue, green $green pixels)" \
    test "$blue" -ge 500 -a "$green" -ge 500
if kill -0 "$pid" 2>/dev/null; then
    activate_window "$wid" || true
    xdotool key alt+F4
    wait_pid "$pid" 20 || true
fi
pid=
exit $fail
