#!/bin/bash
# The sidebar under Xvfb with a window manager, used as a person would: a
# document with bookmarks opens with the dark sidebar beside the canvas (its
# colours probed on the screen); a click on a bookmark and the End key in
# the tree jump to their pages; dragging the splitter widens the sidebar,
# dragging it below 200 pixels does nothing; F12 hides and shows it.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert openbox python3
viewer_session

start_openbox

# Three pages, red, green and blue, with a bookmark for each.
python3 - "$dir/colours.pdf" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
objs = [
    "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>",
    stream("0.8 0 0 rg 0 0 612 792 re f"),
    stream("0 0.6 0 rg 0 0 612 792 re f"),
    stream("0.2 0.4 0.8 rg 0 0 612 792 re f"),
    "<< /Type /Outlines /First 10 0 R /Last 12 0 R /Count 3 >>",
    "<< /Title (Red) /Parent 9 0 R /Next 11 0 R /Dest [3 0 R /XYZ 0 792 null] >>",
    "<< /Title (Green) /Parent 9 0 R /Prev 10 0 R /Next 12 0 R /Dest [4 0 R /XYZ 0 792 null] >>",
    "<< /Title (Blue) /Parent 9 0 R /Prev 11 0 R /Dest [5 0 R /XYZ 0 792 null] >>",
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
printf 'WindowState = 1\nWindowPos = 100 100 1000 700\n' >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

"$app" "$dir/colours.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^colours.pdf - VelloranPDF\$")
activate_window "$wid"
sleep 1
read -r cx cy cw ch <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"

shot() { capture_screen "$dir/shot.png"; }
# pixel X Y (in the window): the colour there as rrggbb, from the last shot.
pixel() {
    convert "$dir/shot.png" -crop "1x1+$((cx + $1))+$((cy + $2))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' |
        head -1 | tr -d '#' | tr 'A-F' 'a-f'
}
# count RRGGBB X W: pixels of that colour in the columns X..X+W-1.
count() {
    convert "$dir/shot.png" -crop "${3}x${ch}+$((cx + $2))+$cy" -format %c histogram:info:- |
        awk -v want="#$1" 'toupper($3) == toupper(want) {sub(":", "", $1); n += $1} END {print n + 0}'
}
# The page colour in the middle of the canvas, right of the sidebar.
page_colour() { pixel $((cw * 3 / 4)) $((ch / 2)); }
# until_shown COMMAND...: new shots until the command succeeds (20 s at most).
until_shown() {
    for _ in $(seq 1 80); do
        shot
        if "$@"; then
            return 0
        fi
        sleep 0.25
    done
    return 0
}
page_is() { [ "$(page_colour)" = "$1" ]; }
dark_left_above() { [ "$(count 333333 5 35)" -gt "$1" ]; }
dark_left_below() { [ "$(count 333333 5 35)" -lt "$1" ]; }

until_shown page_is cc0000
cp "$dir/shot.png" "$artifacts/sidebar_x11.png" 2>/dev/null || true
# The sidebar takes a quarter of the client area.
check "$([ "$(count 333333 0 40)" -gt 2000 ] && echo dark)" "dark" "the outer background (51, 51, 51)"
check "$([ "$(count 262626 40 200)" -gt 1000 ] && echo dark)" "dark" "the frame colour (38, 38, 38)"
check "$([ "$(count 666666 40 200)" -gt 200 ] && echo lines)" "lines" "the border lines (102, 102, 102)"
check "$([ "$(count 333333 260 40)" -lt 100 ] && echo canvas)" "canvas" "the canvas right of the splitter"
check "$(page_colour)" "cc0000" "page 1 shown"

# The tree: the first white row inside the sidebar, below the heading.
tree_top=$(python3 - "$dir/shot.png" "$cx" "$cy" "$ch" <<'EOF'
import subprocess, sys
png, cx, cy, ch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
col = subprocess.run(["convert", png, "-crop", "1x%d+%d+%d" % (ch, cx + 150, cy), "+repage", "-depth", "8", "txt:-"],
                     capture_output=True, text=True).stdout.splitlines()[1:]
# Below the heading band (frame colour) comes the white tree.
heading = False
for line in col:
    y = int(line.split(",")[1].split(":")[0])
    if "#262626" in line:
        heading = True
    elif heading and "#FFFFFF" in line:
        print(y)
        break
EOF
)
check "$([ -n "$tree_top" ] && [ "$tree_top" -gt 0 ] && echo found)" "found" "the bookmarks tree"
tree_top=${tree_top:-0}

# A click on the second bookmark (rows are at least 16 pixels high).
xdotool mousemove $((cx + 80)) $((cy + tree_top + 2 + 16 + 8)) click 1
until_shown page_is 009900
check "$(page_colour)" "009900" "the Green bookmark jumps to page 2"
# The keyboard in the tree: End selects the last bookmark and jumps.
xdotool key End
until_shown page_is 3366cc
check "$(page_colour)" "3366cc" "End in the tree jumps to page 3"

# The splitter right of the sidebar (a quarter of the client width):
# dragged to 400 the sidebar follows, over the canvas' grey.
sb=$((cw / 4))
grey_left() { count a0a0a0 300 70; }
check "$([ "$(grey_left)" -gt 1000 ] && echo canvas)" "canvas" "the canvas at 300..370 before the drag"
xdotool mousemove $((cx + sb + 2)) $((cy + ch / 2)) mousedown 1
sleep 0.2
xdotool mousemove $((cx + 320)) $((cy + ch / 2))
sleep 0.2
xdotool mousemove $((cx + 400)) $((cy + ch / 2)) mouseup 1
grey_gone() { [ "$(grey_left)" -lt 1000 ]; }
until_shown grey_gone
check "$([ "$(grey_left)" -lt 1000 ] && echo moved)" "moved" "the splitter dragged to 400"
check "$(pixel 402 $((ch / 2)))" "333333" "the splitter at 400"
# Below 200 nothing moves. The drag from 400 to 350 after it is the marker:
# it takes the splitter along only from where the refused drag left it, so
# once the splitter shows at 350 the refused drag was handled and moved
# nothing.
xdotool mousemove $((cx + 402)) $((cy + ch / 2)) mousedown 1
sleep 0.2
xdotool mousemove $((cx + 150)) $((cy + ch / 2))
sleep 0.2
xdotool mouseup 1
xdotool mousemove $((cx + 402)) $((cy + ch / 2)) mousedown 1
sleep 0.2
xdotool mousemove $((cx + 380)) $((cy + ch / 2))
sleep 0.2
xdotool mousemove $((cx + 350)) $((cy + ch / 2)) mouseup 1
wait_until 20 eval 'shot && [ "$(pixel 352 $((ch / 2)))" = 333333 ]' || true
check "$(pixel 352 $((ch / 2)))" "333333" "a drag below 200 pixels is refused (a drag from 400 then takes the splitter to 350)"

# F12 hides the sidebar and shows it again.
xdotool key F12
until_shown dark_left_below 100
check "$([ "$(count 333333 5 35)" -lt 100 ] && echo hidden)" "hidden" "F12 hides the sidebar"
xdotool key F12
until_shown dark_left_above 2000
check "$([ "$(count 333333 0 40)" -gt 2000 ] && echo shown)" "shown" "F12 shows it again"

xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=
exit $fail
