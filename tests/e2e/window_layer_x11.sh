#!/bin/bash
# The window layer under Xvfb with openbox, read back from the screen: what
# a window shows after it appears, moves or comes back must be what a
# fresh window shows in the same state.
#  - a second window, opened through -reuse-instance, draws its menu bar;
#  - the bookmarks tree is drawn after F12 hides and shows the sidebar;
#  - F8 (toolbar and menu bar off, then on) with the sidebar shown leaves no
#    old pixels: the sidebar looks as in a window started in that state.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xprop import convert compare openbox python3
viewer_session
export LC_ALL=C.UTF-8

start_openbox
others=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; for p in $others; do kill "$p" 2>/dev/null; done;
        kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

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
cp "$dir/colours.pdf" "$dir/second.pdf"
settings='WindowState = 1\nWindowPos = 100 100 1000 700\n'
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf "$settings" >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

doc_window() {  # doc_window NAME: the window of that document
    find_window --first "^$1 - VelloranPDF\$"
}
shot() {  # shot WID FILE: the window's content
    capture_window "$1" "$2"
}
# differ A B WxH+X+Y: how many pixels of that region differ clearly.
differ() {
    convert "$1" -crop "$3" +repage "$dir/da.png"
    convert "$2" -crop "$3" +repage "$dir/db.png"
    compare -metric AE -fuzz 12% "$dir/da.png" "$dir/db.png" null: 2>&1 | cut -d' ' -f1
}
# settle WID FILE: shots until two in a row agree (the window stopped
# changing), 10 s at most; the last one is in FILE.
settle() {
    capture_settled "$1" "$2" || true
}
# The page shown is red (the first page is drawn): the pixel in the middle
# right of the sidebar.
red_page() {
    shot "$1" "$dir/probe.png"
    [ "$(convert "$dir/probe.png" -crop 1x1+600+400 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)" = "#CC0000" ]
}
wait_red() {  # 20 s at most
    wait_until 20 red_page "$1" || true
}
tolerance=40

"$app" "$dir/colours.pdf" >>"$out" 2>>"$dir/err.txt" &
pid=$!
wid=$(doc_window colours.pdf)
activate_window "$wid"
wait_red "$wid"
settle "$wid" "$dir/s0.png"
cp "$dir/s0.png" "$artifacts/window_layer_first.png"
read -r w h <<<"$(identify -format '%w %h' "$dir/s0.png")"
sidebar="250x$((h - 20))+0+0"

# F12 twice: the sidebar comes back with its tree drawn.
activate_window "$wid" || true
xdotool key F12
sleep 0.5
xdotool key F12
settle "$wid" "$dir/s1.png"
n=$(differ "$dir/s0.png" "$dir/s1.png" "$sidebar")
check "$([ "$n" -le "$tolerance" ] && echo drawn)" "drawn" "the sidebar after F12 twice ($n pixels differ)"

# F8 hides the toolbar and the menu bar: the sidebar looks as in a window
# that starts without them.
xdotool key F8
settle "$wid" "$dir/s2.png"
cp "$dir/s2.png" "$artifacts/window_layer_f8.png"
mkdir -p "$dir/fresh/data/VelloranPDF.Zol"
printf "${settings}ShowToolbar = false\n" >"$dir/fresh/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
XDG_DATA_HOME="$dir/fresh/data" XDG_CONFIG_HOME="$dir/fresh/config" "$app" "$dir/second.pdf" >>"$out" 2>>"$dir/err.txt" &
fresh=$!
others="$fresh"
wid3=$(doc_window second.pdf)
wait_red "$wid3"
settle "$wid3" "$dir/fresh.png"
cp "$dir/fresh.png" "$artifacts/window_layer_fresh.png"
n=$(differ "$dir/fresh.png" "$dir/s2.png" "$sidebar")
check "$([ "$n" -le "$tolerance" ] && echo clean)" "clean" "the sidebar after F8 ($n pixels differ from a fresh window)"
kill "$fresh" 2>/dev/null || true
# Its window must be gone before the next one of that name is looked for.
wait_pid "$fresh" 10 || true
others=

# F8 again brings both back: as the window first was.
activate_window "$wid" || true
xdotool key F8
settle "$wid" "$dir/s3.png"
n=$(differ "$dir/s0.png" "$dir/s3.png" "$sidebar")
check "$([ "$n" -le "$tolerance" ] && echo clean)" "clean" "the sidebar after F8 twice ($n pixels differ)"
n=$(differ "$dir/s0.png" "$dir/s3.png" 360x22+0+0)
check "$([ "$n" -le "$tolerance" ] && echo clean)" "clean" "the menu bar after F8 twice ($n pixels differ)"

# A second window of the same instance shows its menu bar at once, as the
# first does (the pointer stays away from it).
xdotool mousemove 5 $((h + 150))
timeout 30 "$app" -reuse-instance "$dir/second.pdf" >>"$out" 2>>"$dir/err.txt" || true
wid2=$(doc_window second.pdf)
wait_red "$wid2"
settle "$wid2" "$dir/second.png"
cp "$dir/second.png" "$artifacts/window_layer_second.png"
check "$([ "$(differ "$dir/s0.png" "$dir/second.png" 360x22+0+0)" -le "$tolerance" ] && echo drawn)" "drawn" \
    "the second window's menu bar (differing pixels from the first's)"
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 10 2>/dev/null || true
pid=
exit $fail
