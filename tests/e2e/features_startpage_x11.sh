#!/bin/bash
# The start page's thumbnails on disk, with the viewer under Xvfb and a
# temporary data folder: opening and closing a document leaves a 212 x 150
# PNG named by the MD5 of its path in VelloranPDF_Cache; junk named like a
# thumbnail is pruned at the next start, other files and folders stay; with
# three documents in the history the start page shows three thumbnails, and
# a thumbnail's context menu removes, pins and opens its document.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import convert file md5sum python3 openbox xprop
viewer_session
data="$XDG_DATA_HOME/VelloranPDF.Zol"
cache="$data/VelloranPDF_Cache"
mkdir -p "$data"

# Windows are closed through the window manager, as a person would.
start_openbox
printf 'WindowState = 1\nWindowPos = 0 0 1000 800\n' >"$data/VelloranPDF_Settings.txt"

# make_pdf FILE R G B: one Letter page filled with a colour.
make_pdf() {
    python3 - "$@" <<'PY'
import sys
f, r, g, b = sys.argv[1:]
content = "%s %s %s rg 0 0 612 792 re f 0 0 0 rg 100 500 400 200 re f" % (r, g, b)
objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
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
open(f, "w").write(out)
PY
}

# open_and_close FILE: the viewer shows FILE, then its window is closed.
open_and_close() {
    local title
    title="$(basename "$1") - VelloranPDF"
    "$app" "$1" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "^$title\$")
    # The thumbnail is rendered in the background once the page shows.
    wait_until 30 test -f "$cache/$(printf '%s' "$1" | md5sum | cut -c1-32).png" || true
    activate_window "$wid"
    xdotool key alt+F4
    wait_pid "$pid" 20 || true
    pid=
}

make_pdf "$dir/red.pdf" 0.8 0 0
open_and_close "$dir/red.pdf"
png="$cache/$(printf '%s' "$dir/red.pdf" | md5sum | cut -c1-32).png"
check "$(file -b "$png" | cut -d, -f1-2)" "PNG image data, 212 x 150" "the thumbnail of red.pdf"

# Junk named like a thumbnail goes at the next start; the rest stays.
junk="$cache/0123456789abcdef0123456789abcdef.png"
cp "$png" "$junk"
echo mine >"$cache/keep.txt"
mkdir "$cache/sub"
make_pdf "$dir/green.pdf" 0 0.6 0
open_and_close "$dir/green.pdf"
check "$([ -e "$junk" ] && echo present || echo gone)" "gone" "junk thumbnail pruned"
check "$(cat "$cache/keep.txt")" "mine" "keep.txt stays"
check "$([ -d "$cache/sub" ] && echo present)" "present" "the subfolder stays"
check "$([ -f "$png" ] && echo present)" "present" "red.pdf's thumbnail stays"

# A third document, then a start without one: the start page.
make_pdf "$dir/blue.pdf" 0.2 0.4 0.8
open_and_close "$dir/blue.pdf"
"$app" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^VelloranPDF\$")
# Each thumbnail shows its page's colour over most of its 212 x 150 box.
count() {  # count RRGGBB: pixels of that colour on the screenshot
    convert "$artifacts/features_startpage.png" -format %c histogram:info:- |
        awk -v want="#$1" 'toupper($3) ~ toupper(want) {sub(":", "", $1); n += $1} END {print n + 0}'
}
shown=0
for _ in $(seq 1 20); do
    sleep 0.5
    capture_screen "$artifacts/features_startpage.png"
    shown=0
    for colour in CC0000 009900 3366CC; do
        [ "$(count "$colour")" -gt 15000 ] && shown=$((shown + 1))
    done
    [ "$shown" = 3 ] && break
done
check "$shown" "3" "thumbnails on the start page"
activate_window "$wid"

# centre RRGGBB: the screen point in the middle of that colour's pixels (the
# middle of the box they fill; "0 0" for none).
centre() {
    local box w h x y
    box=$(convert "$artifacts/features_startpage.png" -fill black +opaque "#$1" -format '%@' info: 2>/dev/null)
    IFS='x+' read -r w h x y <<<"$box"
    if [ "${w:-0}" -gt 1 ] && [ "${h:-0}" -gt 1 ]; then
        echo $((x + w / 2)) $((y + h / 2))
    else
        echo 0 0
    fi
}

# menu_at X Y RRGGBB: right-clicks there and waits (5 s at most) until the
# popup menu covers the thumbnail's colour beside the point.
menu_at() {
    xdotool mousemove "$1" "$2" click 3
    for _ in $(seq 1 25); do
        sleep 0.2
        capture_screen "$dir/menu.png"
        convert "$dir/menu.png" -crop "1x1+$(($1 + 20))+$(($2 + 8))" -depth 8 txt:- | grep -qi "#$3" || break
    done
}

# The context menu of a thumbnail: Remove Document forgets the red file
# and its thumbnail; the two others stay.
read -r rx ry <<<"$(centre CC0000)"
menu_at "$rx" "$ry" CC0000
cp "$dir/menu.png" "$artifacts/features_startpage_menu.png"
xdotool key r
left=0
for _ in $(seq 1 20); do
    sleep 0.3
    capture_screen "$artifacts/features_startpage.png"
    left=0
    for colour in CC0000 009900 3366CC; do
        [ "$(count "$colour")" -gt 15000 ] && left=$((left + 1))
    done
    [ "$left" = 2 ] && break
done
check "$left" "2" "thumbnails after Remove Document"
check "$([ "$(count CC0000)" -lt 15000 ] && echo gone)" "gone" "the red thumbnail is no longer shown"
check "$([ -e "$png" ] && echo present || echo gone)" "gone" "red.pdf's thumbnail file pruned"

# Pin Document on the green one: the settings file keeps the pin.
read -r gx gy <<<"$(centre 009900)"
menu_at "$gx" "$gy" 009900
xdotool key p
# Pinned documents come first: the thumbnails may have moved.
sleep 1
capture_screen "$artifacts/features_startpage.png"
# Open Document on the blue one opens it in this window.
read -r bx by <<<"$(centre 3366CC)"
menu_at "$bx" "$by" 3366CC
xdotool key o
check "$(find_window --pid "$pid" "^blue.pdf - VelloranPDF\$" >/dev/null && echo shown)" "shown" \
    "Open Document shows blue.pdf"
xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=
settings="$data/VelloranPDF_Settings.txt"
check "$(grep -c 'IsPinned = true' "$settings")" "1" "one pinned document in the settings"
check "$(grep -c 'red.pdf' "$settings")" "0" "red.pdf forgotten in the settings"
exit $fail
