#!/bin/bash
# The viewer's settings, links and launching under Xvfb with openbox, used
# with the mouse and keyboard (xdotool) and read back from the screen and the
# files written:
# - a link to a document already open in another window brings that window
#   to the front;
# - a link to a video beside the document starts the desktop's program for
#   it (the type comes from the system's MIME database), one to a text file
#   does not (not a type the default policy allows);
# - the Open and Save As dialogs start in the document's folder, not in the
#   folder the program was started from;
# - the settings file changed by another program while the viewer runs:
#   the toolbar goes and comes back, the menus take another language and
#   return to English;
# - in plugin mode a link to a web address goes to the host window, not to
#   a browser of the viewer's own.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert openbox python3
viewer_session --run-dir

# The desktop's opener, as the viewer finds it first in PATH: it notes what
# it was asked to open.
mkdir -p "$dir/opener"
cat >"$dir/opener/xdg-open" <<EOS
#!/bin/sh
printf '%s\n' "\$*" >>"$dir/opened.txt"
EOS
chmod +x "$dir/opener/xdg-open"
export PATH="$dir/opener:$PATH"

start_openbox
host=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$host" ] && kill "$host" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

# a.pdf: page 1 in four coloured bands, each a link: blue to b.pdf, orange to
# clip.mp4, purple to notes.txt, teal to a web address; page 2 red, page 3
# green. b.pdf and c.pdf: one dark page each.
mkdir -p "$dir/docs"
python3 - "$dir/docs" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
def write(path, objs):
    out = "%PDF-1.7\n"
    offs = []
    for i, o in enumerate(objs):
        offs.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offs)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "w").write(out)
d = sys.argv[1]
link = "<< /Type /Annot /Subtype /Link /Rect [0 %d 612 %d] /Border [0 0 0] /A %s >>"
write(d + "/a.pdf", [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Annots [9 0 R 10 0 R 11 0 R 12 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>",
    stream("0.2 0.4 0.8 rg 0 660 612 132 re f 0.9 0.6 0.1 rg 0 528 612 132 re f "
           "0.5 0.2 0.6 rg 0 396 612 132 re f 0.1 0.7 0.7 rg 0 264 612 132 re f"),
    stream("0.8 0 0 rg 0 0 612 792 re f"),
    stream("0 0.6 0 rg 0 0 612 792 re f"),
    link % (660, 792, "<< /S /Launch /F (b.pdf) >>"),
    link % (528, 660, "<< /S /Launch /F (clip.mp4) >>"),
    link % (396, 528, "<< /S /Launch /F (notes.txt) >>"),
    link % (264, 396, "<< /S /URI /URI (https://example.org/velloran) >>"),
])
for name, rgb in (("b", "0.1 0.1 0.5"), ("c", "0.4 0.2 0.1")):
    write("%s/%s.pdf" % (d, name), [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        stream("%s rg 0 0 612 792 re f" % rgb),
    ])
EOF
printf 'not a real video\n' >"$dir/docs/clip.mp4"
printf 'notes\n' >"$dir/docs/notes.txt"

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 100 800 700\nShowToolbar = true\nUiLanguage = en\n' >"$settings"

# shot: the screen into $dir/shot.png (VPDF_KEEP_SHOTS=1 keeps each one in
# the artifacts folder, numbered).
nshot=0
shot() {
    capture_screen "$dir/shot.png"
    if [ -n "${VPDF_KEEP_SHOTS:-}" ]; then
        nshot=$((nshot + 1))
        cp "$dir/shot.png" "$artifacts/shell_prefs_x11.$nshot.png"
    fi
}

# band_y COLOR [X]: the middle row of the first run of that colour (each
# channel within 12) in the screen's column X (600) of the last shot, -1 for
# none.
band_y() {
    convert "$dir/shot.png" -crop "1x1024+${2:-600}+0" -depth 8 txt:- | awk -v want="$1" '
        function hex(h,    i, v) {
            v = 0
            for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(h, i, 1))) - 1
            return v
        }
        function near(a, b) { return (a > b ? a - b : b - a) <= 12 }
        NR > 1 {
            split($1, pos, /[,:]/)
            c = substr($0, index($0, "#") + 1, 6)
            hit = 1
            for (i = 0; i < 3; i++) {
                if (!near(hex(substr(c, 2 * i + 1, 2)), hex(substr(want, 2 * i + 1, 2)))) hit = 0
            }
            if (hit && start == "") { start = pos[2]; end = pos[2] }
            else if (hit && pos[2] == end + 1) { end = pos[2] }
            else if (start != "" && !hit) { exit }
        }
        END { print start == "" ? -1 : int((start + end) / 2) }'
}

# window_of NAME: the viewer's visible window of that document (20 s at
# most; a message and status 1 when it never showed).
window_of() {
    find_window --first --pid "$pid" "^$1 - VelloranPDF\$"
}

active_name() {
    active_window_name
}

# wait_active NAME: until the active window is that one (10 s at most); the
# check after it tells when it never was.
wait_active() {
    wait_active_title "$1" 10 || true
}

# opener_done: until no opener runs (10 s at most). A program the viewer
# starts runs by the time the start returns, so once the viewer handled a
# click, an opener it started either wrote its line or still runs.
opener_done() {
    wait_until 10 eval '! pgrep -f "$dir/opener/xdg-open" >/dev/null' ||
        { echo "FAIL: an opener still ran after 10 s"; fail=1; }
}

# wait_file FILE: until it exists (10 s at most).
wait_file() {
    wait_until 10 test -e "$1" || true
}

# activate NAME: that window to the front.
activate() {
    local w
    w=$(window_of "$1")
    activate_window "$w"
    wait_active "$1 - VelloranPDF"
    sleep 0.3
}

# shot_band COLOR [X]: shots of the screen until the band of that colour
# shows (10 s at most); its middle row, -1 for none.
shot_band() {
    local y=-1 colour=$1 column=${2:-600}
    wait_until 10 eval 'shot; y=$(band_y "$colour" "$column"); [ "$y" -gt 0 ]' || true
    echo "$y"
}

# Started from a folder of its own: the dialogs must not start there.
mkdir -p "$dir/elsewhere"
(cd "$dir/elsewhere" && exec "$app" "$dir/docs/a.pdf" "$dir/docs/b.pdf" >"$out" 2>"$dir/err.txt") &
pid=$!
window_of a.pdf >/dev/null
window_of b.pdf >/dev/null

# 1. Both windows lie at the same place; a in front, its blue link to b.pdf
# brings b's window to the front.
activate a.pdf
blue=$(shot_band 3366cc)
if [ "$blue" -le 0 ]; then
    echo "FAIL: a.pdf's page 1 never showed on the screen"
    exit 1
fi
xdotool mousemove 600 "$blue" click 1
wait_active "b.pdf - VelloranPDF"
check "$(active_name)" "b.pdf - VelloranPDF" "the link to the open b.pdf brings its window to the front"
shot_band 1a1a80 >/dev/null
check "$([ "$(band_y 1a1a80)" -gt 0 ] && [ "$(band_y 3366cc)" = -1 ] && echo b)" "b" "b.pdf's page covers a.pdf's"

# 2. The video beside the document goes to the desktop's opener; the text
# file does not (the default policy launches audio and video only).
activate a.pdf
shot_band 3366cc >/dev/null
orange=$(band_y e69919)
purple=$(band_y 80339a)
xdotool mousemove 600 "$purple" click 1
sleep 0.5
activate a.pdf
xdotool mousemove 600 "$orange" click 1
# The video's line proves the click on the text file before it was handled.
wait_file "$dir/opened.txt"
opener_done
check "$(cat "$dir/opened.txt" 2>/dev/null)" "$dir/docs/clip.mp4" "only the video was launched"

# 3. Open (Ctrl+O) starts in a.pdf's folder: the bare name c.pdf opens the
# c.pdf beside it. Save As (Ctrl+S) likewise: copy.pdf lands beside it.
activate a.pdf
xdotool key ctrl+o
dlg=$(find_window --first --pid "$pid" "^Open\$")
activate_window "$dlg" || true
sleep 0.3
xdotool type --delay 20 "c.pdf"
xdotool key Return
find_window --pid "$pid" "^c.pdf - VelloranPDF\$" >/dev/null || true
check "$(xdotool search --all --onlyvisible --pid "$pid" --name '^c.pdf - VelloranPDF$' | wc -l)" "1" \
    "Open started in the document's folder"
activate a.pdf
xdotool key ctrl+s
dlg=$(find_window --first --pid "$pid" "^Save As\$")
activate_window "$dlg" || true
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 "copy.pdf"
xdotool key Return
wait_file "$dir/docs/copy.pdf"
check "$(ls "$dir/docs/copy.pdf" "$dir/elsewhere" 2>&1)" "$dir/docs/copy.pdf

$dir/elsewhere:" "Save As started in the document's folder"

# 4. The settings file changed by another program. Reference: where the
# canvas starts (the first grey row beside the page) and the menu bar's
# pixels in English, the page's white.
activate a.pdf
read -r ax ay aw ah <<<"$(xwininfo -id "$(window_of a.pdf)" | awk '/Absolute upper-left X/{x=$NF}
    /Absolute upper-left Y/{y=$NF} /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"
xdotool mousemove $((ax + aw / 2)) $((ay + ah - 40))
sleep 0.3
# first_row COLOR: the first row of that colour in the screen column just
# inside a.pdf's canvas, beside the page, that the next row has too (a
# child's one-pixel border of the same grey is not the canvas).
first_row() {
    convert "$dir/shot.png" -crop "1x$ah+$((ax + 20))+$ay" -depth 8 txt:- |
        awk -v want="$1" -F'[,: #]+' 'NR > 1 { hit = tolower($0) ~ want; if (hit && prev != "") {print prev; exit}
            prev = hit ? $2 : "" }'
}
menu_strip() {
    convert "$dir/shot.png" -crop "400x18+$ax+$((ay + 2))" -depth 8 rgb:- | md5sum | cut -c1-32
}
edit_setting() {  # edit_setting OLD|NEW: the file rewritten in place, as an editor saves it
    sed "s/${1%%|*}/${1#*|}/" "$settings" >"$dir/edited"
    cat "$dir/edited" >"$settings"
}
# wait_changed FUNCTION ARG VALUE: until FUNCTION ARG gives something else
# than VALUE (15 s at most).
wait_changed() {
    for _ in $(seq 1 150); do
        shot
        [ "$("$1" "$2")" != "$3" ] && return 0
        sleep 0.1
    done
}
shot
canvas_top=$(first_row a0a0a0)
menu_en=$(menu_strip)
check "$([ -n "$canvas_top" ] && [ "$canvas_top" -gt 40 ] && echo found)" "found" "the canvas below menu and toolbar"

edit_setting "ShowToolbar = true|ShowToolbar = false"
wait_changed first_row a0a0a0 "$canvas_top"
hidden_top=$(first_row a0a0a0)
check "$([ -n "$hidden_top" ] && [ "$hidden_top" -lt "$canvas_top" ] && echo up)" "up" \
    "ShowToolbar = false hides the toolbar: the canvas moves up ($canvas_top -> $hidden_top)"

edit_setting "UiLanguage = en|UiLanguage = cn"
wait_changed menu_strip "" "$menu_en"
check "$([ "$(menu_strip)" != "$menu_en" ] && echo changed)" "changed" "UiLanguage = cn retranslates the menu bar"

edit_setting "UiLanguage = cn|UiLanguage = en"
edit_setting "ShowToolbar = false|ShowToolbar = true"
# near_top: the canvas starts where it did (give or take the edge's rows).
near_top() {
    local top
    top=$(first_row a0a0a0)
    [ -n "$top" ] && [ $((top - canvas_top)) -le 3 ] && [ $((canvas_top - top)) -le 3 ] && echo yes
}
for _ in $(seq 1 150); do
    shot
    [ "$(near_top)" = yes ] && [ "$(menu_strip)" = "$menu_en" ] && break
    sleep 0.1
done
check "$(near_top)" "yes" "ShowToolbar = true shows the toolbar again ($canvas_top -> $(first_row a0a0a0))"
check "$(menu_strip)" "$menu_en" "UiLanguage = en gives the English menu bar back"

# The page colours: the white of a.pdf becomes the background colour set.
python3 - "$settings" <<'EOF2'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8-sig").read()
block = re.search(r"FixedPageUI \[[^\]]*\]", text)
if block and "BackgroundColor" in block.group(0):
    new = re.sub(r"BackgroundColor = #[0-9a-fA-F]+", "BackgroundColor = #ffe0c0", block.group(0), count=1)
    text = text[:block.start()] + new + text[block.end():]
elif block:
    text = text[:block.end() - 1] + "\tBackgroundColor = #ffe0c0\n" + text[block.end() - 1:]
else:
    text += "FixedPageUI [\n\tBackgroundColor = #ffe0c0\n]\n"
open(path, "w", encoding="utf-8").write("\ufeff" + text)
EOF2
for _ in $(seq 1 150); do
    shot
    [ "$(band_y ffe0c0)" -gt 0 ] && break
    sleep 0.1
done
check "$([ "$(band_y ffe0c0)" -gt 0 ] && echo recoloured)" "recoloured" "FixedPageUI BackgroundColor recolours the page"

kill "$pid" 2>/dev/null || true
wait_pid "$pid" 10 2>/dev/null || true
pid=

# 5. Plugin mode: the viewer inside a host program's window (a small Xlib
# program that prints what it receives). The teal link's web address goes
# to the host as data tagged "URL" (0x004C5255), with its terminating zero;
# nothing is opened by the viewer itself.
rm -f "$dir/opened.txt"
printf 'WindowState = 1\nWindowPos = 100 100 800 700\n' >"$settings"
"$VPDF_BIN/plugin_host" >"$dir/host.out" 2>&1 &
host=$!
wait_printed . 20 "$dir/host.out"
xid=$(head -1 "$dir/host.out")
"$app" -plugin "$dir/docs/a.pdf" "$xid" >"$out" 2>"$dir/err.txt" &
pid=$!
wait_printed "child mapped" 20 "$dir/host.out" || true
hx=$(xwininfo -id "$xid" | awk '/Absolute upper-left X/{x=$NF} /^  Width/{w=$NF} END{print x + int(w / 2)}')
teal=$(shot_band 1ab3b3 "$hx")
check "$([ "$teal" -gt 0 ] && echo shown)" "shown" "the page inside the host window"
[ "$teal" -gt 0 ] || exit 1
xdotool mousemove "$hx" "$teal" click 1
wait_until 10 grep -q "^copydata" "$dir/host.out" || true
check "$(grep '^copydata' "$dir/host.out")" "copydata 004c5255 29 https://example.org/velloran" \
    "the web address went to the host"
# The host's line proves the click was handled.
opener_done
check "$(cat "$dir/opened.txt" 2>/dev/null)" "" "nothing opened by the viewer itself"

exit $fail
