#!/bin/bash
# Finding right-to-left words in the window, under Xvfb with openbox and
# xdotool (screenshots in artifacts/): the Arabic and Hebrew page of
# tests/fixtures/pdf/make_rtl_text.py, Ctrl+F, a word pasted into the find
# box as it is typed (reading order), Enter. The match is highlighted where
# the word is drawn: the highlight (what changed on the screen) covers ink
# of the page, and on its line the ink of the line's other word lies on the
# side where the page draws it (for الرباط, the second word of "مدينة
# الرباط", its right: right-to-left text starts at the right). Then a drag
# from the right end of the Hebrew word to its middle and Ctrl+C: the
# clipboard holds the word's first letters as typed, the ones swept.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip python3 convert
viewer_session
start_openbox
fail=0
python3 "$VPDF_SRC/tests/fixtures/pdf/make_rtl_text.py" "$dir" >/dev/null
doc="$dir/rtl-text.pdf"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<EOS
WindowState = 1
WindowPos = 40 40 900 760
ShowToolbar = true
EOS

# highlight BEFORE AFTER: "x0 y0 x1 y1 inside left right": the box of the
# pixels that turned bluish (the selection's colour; the find notice that
# shows as well is grey), the ink pixels (of BEFORE) in it, and those on its
# rows left and right of it within 200 pixels.
highlight() {
    python3 - "$1" "$2" <<'PY'
import subprocess, sys
def load(p):
    d = subprocess.run(["convert", p, "-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True).stdout
    parts = d.split(maxsplit=4)
    return int(parts[1]), int(parts[2]), parts[4]
w, h, a = load(sys.argv[1])
_, _, b = load(sys.argv[2])
xs, ys = [], []
# The canvas only: below the toolbar and the find box.
for y in range(90, h):
    row = 3 * y * w
    for x in range(w):
        i = row + 3 * x
        changed = abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 40
        if changed and b[i + 2] - b[i] > 30:
            xs.append(x); ys.append(y)
if not xs:
    sys.exit(print("none"))
x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
ink = lambda x, y: max(a[3 * (y * w + x):3 * (y * w + x) + 3]) < 100
inside = sum(ink(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1))
left = sum(ink(x, y) for y in range(y0, y1 + 1) for x in range(max(0, x0 - 200), x0))
right = sum(ink(x, y) for y in range(y0, y1 + 1) for x in range(x1 + 1, min(w, x1 + 201)))
print(x0, y0, x1, y1, inside, left, right)
PY
}

# inked FILE: whether the canvas in FILE (below the toolbar) holds the
# page's text, some hundred dark pixels.
inked() {
    python3 - "$1" <<'PY'
import subprocess, sys
d = subprocess.run(["convert", sys.argv[1], "-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True).stdout
parts = d.split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
dark = sum(1 for i in range(3 * 90 * w, min(len(px), 3 * w * h) - 2, 3) if max(px[i:i + 3]) < 100)
sys.exit(0 if dark > 200 else 1)
PY
}

# page_shown WINDOW FILE: a shot of WINDOW into FILE that shows the page's
# text drawn out (two shots in a row agree).
page_shown() {
    capture_settled --wait 5 "$1" "$2" && inked "$2"
}

# clipboard_owned: whether some client owns the clipboard selection now.
clipboard_owned() {
    python3 - <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"CLIPBOARD", 0)) else 1)
PY
}

# highlighted: the highlight between before.png and a fresh shot into
# after.png into $box; whether there is one.
highlighted() {
    capture_window "$wid" "$dir/after.png" 2>/dev/null || return 1
    box=$(highlight "$dir/before.png" "$dir/after.png")
    [ "$box" != none ]
}

# copied_text: the clipboard's text into $copied; whether there is any.
copied_text() {
    copied=$(timeout 10 xclip -o -selection clipboard 2>/dev/null || true)
    [ -n "$copied" ]
}

# search WORD NAME: the viewer on the page (a shot of it), Ctrl+F, WORD
# pasted, Enter; $box is the highlight (see highlight).
search() {
    "$app" "$doc" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "rtl-text.pdf")
    activate_window "$wid" || true
    wait_until 20 page_shown "$wid" "$dir/before.png" ||
        echo "FAIL: the page's text never showed in the window ($2)" >&2
    xdotool key ctrl+f
    # xclip serves one request and ends: once it owns the clipboard the
    # paste can be sent, and once it has ended the viewer has the word,
    # ahead of the Enter that follows.
    printf '%s' "$1" | timeout 20 xclip -selection clipboard -loops 1 &
    local clip=$!
    wait_until 10 clipboard_owned || echo "FAIL: xclip never owned the clipboard ($2)" >&2
    xdotool key ctrl+v
    wait_pid "$clip" 10 || echo "FAIL: the viewer never took the pasted word ($2)" >&2
    xdotool key Return
    box=none
    wait_until 15 highlighted || true
    cp "$dir/after.png" "$artifacts/viewer_rtl_find_x11_$2.png" 2>/dev/null || true
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
}

# Arabic: the second word of its line, drawn on the line's left.
search "الرباط" arabic
read -r x0 y0 x1 y1 inside left right <<<"$box"
check "$([ "$box" != none ] && echo yes)" yes "a highlight after finding الرباط"
if [ "$box" != none ]; then
    check "$([ "$inside" -gt 20 ] && echo yes)" yes "the highlight of الرباط covers the word's ink ($box)"
    check "$([ "$right" -gt 20 ] && [ "$left" -lt 5 ] && echo yes)" yes \
        "the line's first word right of the highlight of الرباط, nothing left of it ($box)"
fi
# Hebrew: the first word of its line, drawn on the line's right.
search "בירושלים" hebrew
read -r x0 y0 x1 y1 inside left right <<<"$box"
check "$([ "$box" != none ] && echo yes)" yes "a highlight after finding בירושלים"
if [ "$box" != none ]; then
    check "$([ "$inside" -gt 20 ] && echo yes)" yes "the highlight of בירושלים covers the word's ink ($box)"
    check "$([ "$left" -gt 20 ] && [ "$right" -lt 5 ] && echo yes)" yes \
        "the line's second word left of the highlight of בירושלים, nothing right of it ($box)"
fi

# A drag over the right half of בירושלים (its start) and Ctrl+C.
if [ "$box" != none ]; then
    "$app" "$doc" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "rtl-text.pdf")
    activate_window "$wid" || true
    wait_until 20 page_shown "$wid" "$dir/before.png" ||
        echo "FAIL: the page's text never showed in the window (drag)" >&2
    ymid=$(((y0 + y1) / 2))
    xmid=$(((x0 + x1) / 2))
    xdotool mousemove --window "$wid" $((x1 - 1)) "$ymid" mousedown 1
    for x in $(seq $((x1 - 5)) -5 "$xmid"); do
        xdotool mousemove --window "$wid" "$x" "$ymid"
    done
    xdotool mouseup 1
    capture_settled "$wid" "$artifacts/viewer_rtl_find_x11_drag.png" || true
    xdotool key ctrl+c
    copied=
    wait_until 10 copied_text || true
    word="בירושלים"
    check "$([ -n "$copied" ] && [ "${word#"$copied"}" != "$word" ] && [ "$copied" != "$word" ] && echo yes)" yes \
        "the drag over the start of $word copies its first letters (copied '$copied')"
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
fi
exit $fail
