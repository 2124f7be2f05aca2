#!/bin/bash
# Paths of the viewer's shell that go through one shared routine, used as a
# person would: the benchmark's page argument on the command line (empty
# items skipped, as the benchmark reads it); a user-annotation side file
# opened from the command line opens its document; a search in the find box
# highlights the match and a search that finds nothing takes the highlight
# away again; a selection dragged to the canvas' lower edge and held there
# scrolls the document; the custom zoom dialog (Ctrl+Y) sets the zoom.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert compare openbox python3
viewer_session
start_openbox

# Three pages, red, green and blue; page 1 says "Hello" in its middle.
python3 - "$dir/three.pdf" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
res = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R %s >>" % res,
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>",
    stream("0.8 0 0 rg 0 0 612 792 re f 0 g BT /F1 60 Tf 200 380 Td (Hello) Tj ET"),
    stream("0 0.6 0 rg 0 0 612 792 re f"),
    stream("0.2 0.4 0.8 rg 0 0 612 792 re f"),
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

# 1. The benchmark's page argument "1,,3": pages 1 and 3, nothing else.
timeout 60 "$app" -bench "$dir/three.pdf" "1,,3" >"$out" 2>&1 || true
check "$(grep -o 'pagerender *[0-9]*' "$out" | awk '{print $2}' | tr '\n' ' ')" "1 3 " "-bench with the pages 1,,3"

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 100 1000 700\n' >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

# 2. The side file three.pdf.kdm opens three.pdf.
printf '[@meta]\r\nversion = 3.2.3.6\r\n' >"$dir/three.pdf.kdm"
"$app" "$dir/three.pdf.kdm" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^three.pdf - VelloranPDF\$") || true
check "$([ -n "$wid" ] && echo opened)" "opened" "three.pdf.kdm opens three.pdf"
if [ -z "$wid" ]; then
    exit 1
fi
activate_window "$wid"
read -r cx cy cw ch <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"

# shot FILE: the window's area of the screen (PPM: quick to write).
shot() { capture_screen -crop "${cw}x${ch}+${cx}+${cy}" +repage "$1"; }
# pixel FILE X Y: the colour there as rrggbb.
pixel() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1 | tr -d '#' | tr 'A-F' 'a-f'
}
# changed A B: the number of pixels that differ between two shots.
changed() { compare -metric AE "$1" "$2" null: 2>&1 | awk '{print int($1)}' || true; }
# until_true COMMAND...: polls (20 s at most).
until_true() {
    for _ in $(seq 1 80); do
        if "$@"; then
            return 0
        fi
        sleep 0.25
    done
    return 1
}
page_at_middle() { shot "$dir/now.ppm"; [ "$(pixel "$dir/now.ppm" $((cw / 2)) $((ch / 2)))" = "$1" ]; }
until_true page_at_middle cc0000 || true
sleep 0.5

# 3. Find "Hello": the match is highlighted; then a search for a text that
# is not there removes the highlight. Compared: the middle of the page, away
# from the notifications and the toolbar.
mid="$((cw / 2))x$((ch / 3))+$((cw / 4))+$((ch / 3))"
middle() { shot "$dir/now.ppm"; convert "$dir/now.ppm" -crop "$mid" +repage "$1"; }
middle "$dir/plain-mid.ppm"
xdotool key ctrl+f
sleep 0.2
xdotool type --delay 20 "Hello"
xdotool key Return
highlighted() { middle "$dir/found.ppm"; [ "$(changed "$dir/plain-mid.ppm" "$dir/found.ppm")" -gt 200 ]; }
state=plain
until_true highlighted && state=highlighted
check "$state" "highlighted" "a found text is highlighted"
xdotool key ctrl+f
sleep 0.2
xdotool type --delay 20 "zzzq"
xdotool key Return
cleared() { middle "$dir/gone.ppm"; [ "$(changed "$dir/plain-mid.ppm" "$dir/gone.ppm")" -lt 20 ]; }
state=highlighted
until_true cleared && state=cleared
check "$state" "cleared" "a search that finds nothing removes the highlight"

# 4. A rectangle selection (Ctrl and drag) held at the canvas' lower edge
# scrolls the document: page 2 (green) comes into the upper half.
xdotool key Escape
sleep 0.2
xdotool mousemove $((cx + cw / 2)) $((cy + ch / 2))
xdotool keydown ctrl mousedown 1
sleep 0.1
xdotool mousemove $((cx + cw / 2)) $((cy + ch * 3 / 4))
sleep 0.1
xdotool mousemove $((cx + cw / 2)) $((cy + ch - 12))
green_above() { shot "$dir/now.ppm"; [ "$(pixel "$dir/now.ppm" $((cw / 2)) $((ch / 3)))" = "009900" ]; }
until_true green_above || true
xdotool mouseup 1 keyup ctrl
check "$(pixel "$dir/now.ppm" $((cw / 2)) $((ch / 3)))" "009900" "a selection held at the lower edge scrolls"

# 5. Ctrl+Y opens the custom zoom dialog; 200 and Enter zoom in: the page
# then reaches past the canvas' left edge, where the grey background was.
left_colour() { shot "$dir/now.ppm"; pixel "$dir/now.ppm" 30 $((ch / 2)); }
check "$(left_colour)" "a0a0a0" "the canvas' left edge before zooming in"
xdotool key ctrl+y
zoom=$(find_window --first --pid "$pid" "^Zoom factor\$") || true
check "$([ -n "$zoom" ] && echo shown)" "shown" "Ctrl+Y opens the custom zoom dialog"
sleep 0.3
xdotool type --delay 20 "200"
xdotool key Return
zoomed() { [ "$(left_colour)" != "a0a0a0" ]; }
state=same
until_true zoomed && state=zoomed
check "$state" "zoomed" "the custom zoom 200 is applied"
convert "$dir/now.ppm" "$artifacts/shell_wiring_x11.png" 2>/dev/null || true

xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=
exit $fail
