#!/bin/bash
# The X11 presenter end to end under Xvfb: the test program's window is found
# by its title, pointer and keys from xdotool reach its window procedure as
# the right messages, what it paints is shown (also after an exposure),
# clipboard text and bitmaps go both ways with xclip,
# dropped files arrive, and a window rectangle saved after a move puts the
# window back at the same place when restored (no creep).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}"

app="$VPDF_BIN/x11_app"
dir=$(mktemp -d)
retrying_x_tools "$dir/bin"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
fail=0
title="vpdf x11 presenter test"
log=
# A step that fails ends the run: what the program logged.
logged() {
    [ -z "$log" ] || sed "s/^/  /" "$log" 2>/dev/null || true
}
FAIL_DETAILS=logged

# Lines appear as the program handles the messages: wait for one.
wait_line() {  # wait_line LOG LINE (20 s at most)
    wait_until 20 grep -qxF "$2" "$1" && return 0
    echo "FAIL: '$2' never logged; log was:"
    sed 's/^/  /' "$1"
    fail=1
    return 0
}

start() {  # start LOG [X Y W H]: sets $wid
    env -u VPDF_HEADLESS "$app" "$@" &
    pids+=($!)
    wid=$(find_window "$title")
    wait_line "$1" "connected 1"
    activate_window "$wid"
}

log="$dir/first.log"
start "$log" 100 120 640 480

# Hints for the window manager: the title, and the smallest client size
# from WM_GETMINMAXINFO (480x320 less the frame).
hints=$(xprop -id "$wid" WM_NORMAL_HINTS _NET_WM_NAME)
for want in "program specified minimum size: 464 by 281" "_NET_WM_NAME(UTF8_STRING) = \"$title\""; do
    if ! grep -qF "$want" <<<"$hints"; then
        echo "FAIL: hints lack '$want':"
        echo "$hints"
        fail=1
    fi
done

# What the window painted is what the display shows, also after the
# window was hidden and shown again (exposure, WM_PAINT, presentation).
shown() {  # shown X Y: the colour at a client point of the X window
    import -window "$wid" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -n 2p | grep -o '#[0-9A-F]\{6\}'
}
wait_line "$log" "painted"
# check_colours WHAT: the two colours on the display (looked at until they
# show, 10 s at most).
colours_shown() {
    l=$(shown 10 10)
    r=$(shown 600 400)
    [ "$l" = "#204080" ] && [ "$r" = "#FF8000" ]
}
check_colours() {
    local l= r=
    if ! wait_until 10 colours_shown; then
        echo "FAIL: $1: display shows '$l' and '$r'"
        fail=1
    fi
}
check_colours "first paint"
xdotool windowunmap --sync "$wid" windowmap --sync "$wid"
check_colours "after being shown again"
activate_window "$wid"

# Pointer: client coordinates, double clicks of a CS_DBLCLKS class, wheel.
xdotool mousemove --window "$wid" 50 60
wait_line "$log" "mousemove 50 60"
xdotool click 1
wait_line "$log" "lbuttondown 50 60"
wait_line "$log" "lbuttonup 50 60"
sleep 0.6
xdotool click --repeat 2 --delay 80 1
wait_line "$log" "lbuttondblclk 50 60"
xdotool click 3
wait_line "$log" "rbuttondown 50 60"
wait_line "$log" "rbuttonup 50 60"
xdotool click 4
wait_line "$log" "mousewheel 120"
xdotool click 5
wait_line "$log" "mousewheel -120"

# A colour cursor from its image, with its hot spot.
xdotool key k
wait_line "$log" "cursor set"
got=
wait_until 10 eval 'got=$(timeout 10 "$VPDF_BIN/x11_peer" cursor); [ "$got" = "16 24 3 5 ff00ff00" ]' || true
if [ "$got" != "16 24 3 5 ff00ff00" ]; then
    echo "FAIL: cursor shown: '$got'"
    fail=1
fi

# Keys: virtual-key codes and the characters TranslateMessage makes.
xdotool key a
wait_line "$log" "keydown 65"
wait_line "$log" "char 97"
wait_line "$log" "keyup 65"
xdotool key shift+b F5 ctrl+BackSpace
wait_line "$log" "char 66"
wait_line "$log" "keydown 116"
wait_line "$log" "char 127"
xdotool key alt+f
wait_line "$log" "syskeydown 70"

# The clipboard, from the program to another one and back.
xdotool key ctrl+c
wait_line "$log" "copied 1"
got=$(timeout 5 xclip -o -selection clipboard || true)
if [ "$got" != "x11 clipboard ✓ text" ]; then
    echo "FAIL: xclip read '$got'"
    fail=1
fi
printf 'from xclip ☃' | xclip -i -selection clipboard
xdotool key ctrl+v
wait_line "$log" "paste 1 from xclip ☃"

# Bitmaps go out as PNG and come in from PNG.
xdotool key ctrl+b
wait_line "$log" "copied bitmap 1"
timeout 5 xclip -o -selection clipboard -t image/png >"$dir/out.png" || true
got=$(convert "$dir/out.png" -format '%w %h %[pixel:p{0,0}]' info: 2>/dev/null || true)
case "$got" in
    "32 16 srgb(255,0,0)" | "32 16 red") ;;
    *) echo "FAIL: bitmap read by xclip: '$got'"; fail=1 ;;
esac
convert -size 7x5 xc:'#0000ff' png:"$dir/in.png"
xclip -i -selection clipboard -t image/png "$dir/in.png"
xdotool key ctrl+g
wait_line "$log" "image 1 7 5 ff0000"

# Files dropped from another program arrive as WM_DROPFILES, with local
# paths decoded and other hosts' files left out.
pos=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
read -r wx wy <<<"$pos"
if ! timeout 20 "$VPDF_BIN/x11_peer" drop "$wid" $((wx + 20)) $((wy + 20)) \
        "file:///tmp/My%20Doc.pdf" "file://elsewhere/etc/x.pdf" "file:///tmp/%C3%BCber.epub" >/dev/null; then
    echo "FAIL: the drop was not accepted"
    fail=1
fi
wait_line "$log" "dropfile /tmp/My Doc.pdf"
wait_line "$log" "dropfile /tmp/über.epub"
if grep -q "dropfile /etc/x.pdf" "$log"; then
    echo "FAIL: a file of another host was dropped"
    fail=1
fi

# Geometry: a move on the display is the window's new rectangle, and that
# rectangle restored puts the client area back where it was.
xdotool windowmove "$wid" 300 200
xdotool key r
wait_until 20 grep -q '^rect ' "$log" || true
rect=$(grep '^rect ' "$log" | tail -1)
xdotool key q
wait_line "$log" "exit"
closed=$(grep '^closed ' "$log" | tail -1 | cut -d' ' -f2-)
if [ "${rect#rect }" != "$closed" ]; then
    echo "FAIL: rectangle changed on close: '$rect' then '$closed'"
    fail=1
fi
read -r x y w h <<<"$closed"

log2="$dir/second.log"
start "$log2" "$x" "$y" "$w" "$h"
wait_line "$log2" "ready $x $y $w $h"
pos=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
if [ "$pos" != "300 200" ]; then
    echo "FAIL: restored window at '$pos', want '300 200'"
    fail=1
fi
# Mouse tracking: the pointer moving to another window of the program, back,
# and out to the bare screen gives each window it leaves one WM_MOUSELEAVE.
xdotool key w
wait_line "$log2" "second shown"
wid2=$(find_window "vpdf x11 second")
xdotool mousemove --window "$wid" 50 60
wait_line "$log2" "mousemove 50 60"
xdotool mousemove --window "$wid2" 20 30
wait_line "$log2" "mouseleave main 1"
wait_line "$log2" "mousemove 20 30"
xdotool mousemove --window "$wid" 70 80
wait_line "$log2" "mouseleave second 1"
wait_line "$log2" "mousemove 70 80"
xdotool mousemove 1270 1010
wait_line "$log2" "mouseleave main 2"

# The window manager's close button: SC_CLOSE, then WM_CLOSE.
timeout 20 "$VPDF_BIN/x11_peer" close "$wid"
wait_line "$log2" "syscommand f060"
wait_line "$log2" "closed $x $y $w $h"

exit $fail
