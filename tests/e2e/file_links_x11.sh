#!/bin/bash
# Links whose URI is a file: URI, clicked in the viewer's window under Xvfb
# with openbox, with a recording xdg-open first on the PATH. Each link is a
# coloured band of the page:
# - red: file:///…/payload.sh, a script by its absolute path: nothing is
#   started (xdg-open never sees a file: URL) and the script does not run;
# - dark: file:payload.sh, the script beside the document: not a type links
#   may launch, nothing is started;
# - blue: file:sub/my%20song.mp3: xdg-open gets the file's path;
# - green: file:other%20doc.pdf: the document opens in a window of its own.
# Screenshots: artifacts/file_links_x11-*.png.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert openbox python3
viewer_session
check() { # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

start_openbox

mkdir -p "$dir/fakebin" "$dir/docs/sub"
record="$dir/record"
cat >"$dir/fakebin/xdg-open" <<EOS
#!/bin/sh
for a in "\$@"; do echo "arg=\$a"; done >>"$record"
EOS
chmod 755 "$dir/fakebin/xdg-open"
export PATH="$dir/fakebin:$PATH"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$dir" >"$dir/docs/payload.sh"
chmod 755 "$dir/docs/payload.sh"
touch "$dir/docs/sub/my song.mp3"

python3 - "$dir/docs" <<'PY'
import os
import sys
sys.path.insert(0, os.environ["VPDF_SRC"] + "/tests/e2e")
from minipdf import stream, write
docs = sys.argv[1]
# Bands from the top: red, dark, blue, green, each a link.
bands = [("1 0 0", "file://%s/payload.sh" % docs), ("0.1 0.1 0.1", "file:payload.sh"),
         ("0 0 1", "file:sub/my%20song.mp3"), ("0 0.7 0", "file:other%20doc.pdf")]
content, annots = "", []
for i, (colour, uri) in enumerate(bands):
    y = 792 - 198 * (i + 1)
    content += "%s rg 0 %d 612 190 re f\n" % (colour, y)
    annots.append("<< /Type /Annot /Subtype /Link /Rect [0 %d 612 %d] /Border [0 0 0] /A << /S /URI /URI (%s) >> >>"
                  % (y, y + 190, uri))
n = len(annots)
write(docs + "/links.pdf", ["<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [%s] >>"
                            % " ".join("%d 0 R" % (5 + i) for i in range(n)),
                            stream(content)] + annots)
write(docs + "/other doc.pdf", ["<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                stream("1 0.8 0 rg 0 0 612 792 re f")])
PY

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 100 800 700\nShowToolbar = false\n' \
    >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$app" "$dir/docs/links.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
title="^links.pdf - VelloranPDF\$"
wid=$(find_window --first --pid "$pid" "$title")
activate_window "$wid"

# The bands as drawn: "NAME COUNT X0 Y0 X1 Y1" in the window (the pointer
# out of the way: a link's tooltip covers part of the page).
xdotool mousemove 0 0
shot="$artifacts/file_links_x11-window.png"
drawn() {
    capture_window "$wid" "$shot" || return 1
    python3 "$VPDF_SRC/tests/e2e/pixel_boxes.py" "$shot" >"$dir/boxes"
    ! grep -q ' 0 - - - -$' "$dir/boxes"
}
wait_until 30 drawn || { echo "FAIL: the page's four bands were not drawn within 30 s: $(tr '\n' ';' <"$dir/boxes")"; fail=1; }
read -r wx wy < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')

# click BAND: a click in the middle of the band of that colour.
click() {
    local n x0 y0 x1 y1
    read -r n x0 y0 x1 y1 <<<"$(grep "^$1 " "$dir/boxes" | cut -d' ' -f2-)"
    [ "$n" != 0 ] || return 1
    xdotool mousemove $((wx + (x0 + x1) / 2)) $((wy + (y0 + y1) / 2)) click 1
}

# Links that must start nothing, then the blue one, which starts xdg-open.
# The viewer takes the clicks in order, so what the red and dark ones
# started came before the blue one's xdg-open: once its record is there and
# neither the fake xdg-open nor the script still runs, all they would have
# written is written.
rm -f "$record"
for band in red dark; do
    click "$band" || { echo "FAIL: no $band band to click"; fail=1; }
done
starters() { pgrep -f "$dir/(fakebin/xdg-open|docs/payload\.sh)" >/dev/null; }
if click blue; then
    if expect_handled "the clicks on the red and dark links" \
        wait_until 10 eval '[ -s "$record" ] && ! starters'; then
        grep -vxF "arg=$dir/docs/sub/my song.mp3" "$record" >"$dir/others" || true
        [ ! -s "$dir/others" ] || { echo "FAIL: the red or dark link started xdg-open: $(cat "$dir/others")"; fail=1; }
        [ ! -e "$dir/ran" ] || { echo "FAIL: the script ran"; fail=1; }
    else
        fail=1
    fi
    check "$(grep -xF "arg=$dir/docs/sub/my song.mp3" "$record" 2>/dev/null)" "arg=$dir/docs/sub/my song.mp3" \
        "what the blue link handed to xdg-open"
else
    echo "FAIL: no blue band to click"
    fail=1
fi
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the viewer ended"; fail=1; }

if click green; then
    other=$(find_window --pid "$pid" --wait 20 "^other doc.pdf - VelloranPDF\$") || other=
    if [ -z "$other" ]; then
        echo "FAIL: the green link did not open other doc.pdf"
        fail=1
    else
        # Its page (yellow) is drawn in its own window.
        yellow() {
            capture_window "$other" "$artifacts/file_links_x11-other.png" || return 1
            [ "$(convert "$artifacts/file_links_x11-other.png" -alpha off -fx '(r>0.9 && g>0.7 && g<0.9 && b<0.1) ? 1 : 0' \
                -format '%[fx:round(mean*w*h)]' info:)" -ge 10000 ]
        }
        wait_until 30 yellow || { echo "FAIL: other doc.pdf's page is not shown"; fail=1; }
        check "$(xdotool search --onlyvisible --pid "$pid" --name ' - VelloranPDF$' 2>/dev/null | wc -l)" 2 \
            "windows of the viewer after the green link"
    fi
else
    echo "FAIL: no green band to click"
    fail=1
fi
[ ! -e "$record" ] || [ "$(wc -l <"$record")" = 1 ] || { echo "FAIL: xdg-open started again: $(cat "$record")"; fail=1; }

kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
[ "$fail" = 0 ] && echo "file_links_x11: ok"
exit $fail
