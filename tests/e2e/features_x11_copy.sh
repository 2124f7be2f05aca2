#!/bin/bash
# Selecting text on the canvas and copying it, as a person would under Xvfb:
# a drag over the middle line of a page, Ctrl+C, and the desktop's clipboard
# holds that line's text (and nothing of the lines above and below). Then a
# double click selects one word, and Select All copies every line. Find
# Selection (Ctrl+F3) over "Hello" finds "HELLO" on page 2 (case ignored),
# and F3 wraps round to page 1's "Hello" again.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xclip import convert python3
viewer_session

# A wide page with three lines of large text; the middle one crosses the
# page's vertical middle.
python3 - "$dir/doc.pdf" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
text = ("BT /F1 24 Tf 20 140 Td (Upper line here) Tj ET "
        "BT /F1 24 Tf 20 92 Td (Hello selection world) Tj ET "
        "BT /F1 24 Tf 20 44 Td (Lower line there) Tj ET")
objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 200] /Contents 4 0 R "
    "/Resources << /Font << /F1 5 0 R >> >> >>",
    stream(text),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 200] /Contents 7 0 R "
    "/Resources << /Font << /F1 5 0 R >> >> >>",
    stream("BT /F1 24 Tf 20 92 Td (Page two says HELLO again) Tj ET"),
]
out = "%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "w").write(out)
EOF

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 50 50 800 600\nShowToolbar = false\n' >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

"$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "doc.pdf")
activate_window "$wid" || true

read -r wx wy ww wh <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
# The pages are the white area of the window (inside the canvas' light edge),
# three times as high as wide once both are drawn.
pages_found() {
    capture_screen "$dir/shot.png"
    read -r pw ph px py <<<"$(convert "$dir/shot.png" -crop "$((ww - 8))x$((wh - 8))+$((wx + 4))+$((wy + 4))" +repage \
        -fuzz 2% -fill black +opaque white -format '%@' info: | tr 'x+' '  ')"
    [ "${pw:-0}" -gt 100 ] && [ "${ph:-0}" -ge $((pw / 3)) ]
}
wait_until 20 pages_found || echo "note: the pages did not show as expected (${pw:-?}x${ph:-?})"
sleep 0.5
px=$((wx + 4 + px))
py=$((wy + 4 + py))
# The white area holds both pages (one below the other); page 1 is on top.
ph=$((pw / 3))
cp "$dir/shot.png" "$artifacts/features_x11_copy.png"
echo "page on screen: ${pw}x${ph} at $px,$py" >>"$out"
# Page points to the screen: 600 x 200 points over pw x ph pixels.
sx() { echo $((px + $1 * pw / 600)); }
sy() { echo $((py + (200 - $1) * ph / 200)); }

clip() { xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
# copied WANT: Ctrl+C until the clipboard holds WANT (10 s at most: a
# selection that comes from a search may follow the key by a while); prints
# what it holds then.
copied() {
    local got= end=$(($(now_ms) + 10000))
    while :; do
        xdotool key ctrl+c
        sleep 0.3
        got=$(clip)
        [ "$got" = "$1" ] && break
        [ "$(now_ms)" -lt "$end" ] || break
    done
    printf '%s\n' "$got"
}

# A drag from inside the "H" of the middle line to past its end.
xdotool mousemove "$(sx 26)" "$(sy 100)" mousedown 1
sleep 0.2
xdotool mousemove "$(sx 200)" "$(sy 100)"
sleep 0.2
xdotool mousemove "$(sx 580)" "$(sy 100)"
sleep 0.2
xdotool mouseup 1
check "$(copied "Hello selection world")" "Hello selection world" "the dragged line on the clipboard"

# A double click on "selection" selects that word.
xdotool mousemove "$(sx 110)" "$(sy 100)" click --repeat 2 --delay 80 1
check "$(copied selection)" "selection" "the double-clicked word"

# Select All takes all three lines.
xdotool key ctrl+a
all=
for _ in $(seq 1 30); do
    xdotool key ctrl+c
    sleep 0.3
    all=$(clip | tr '\n' ' ' | tr -s ' ')
    case "$all" in *"Upper line here"*"Lower line there"* | *"Lower line there"*"Upper line here"*) break ;; esac
done
for want in "Upper line here" "Hello selection world" "Lower line there"; do
    case "$all" in
        *"$want"*) ;;
        *) echo "FAIL: Select All misses '$want': got '$all'"; fail=1 ;;
    esac
done

# Find Selection from the word "Hello", then F3 round to the start.
xdotool mousemove "$(sx 40)" "$(sy 100)" click --repeat 2 --delay 80 1
check "$(copied Hello)" "Hello" "the word to find"
xdotool key ctrl+F3
check "$(copied HELLO)" "HELLO" "Find Selection's match on page 2"
xdotool key F3
check "$(copied Hello)" "Hello" "F3 wrapped round to page 1"
xdotool key shift+F3
check "$(copied HELLO)" "HELLO" "Shift+F3 back to page 2"

[ "$fail" -eq 0 ] || { printed; exit 1; }
echo "ok"
