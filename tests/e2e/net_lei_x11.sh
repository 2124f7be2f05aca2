#!/bin/bash
# The LEI lookup waits without holding the window, under Xvfb with openbox,
# driven with xdotool: Signature Properties of a signature whose signer
# names an LEI, "Show LEI..." against a local LEI service that answers the
# first request after 25 s and the next after 3 s
# (tests/fixtures/http/hostile_server.py late):
#  - while the lookup waits, the dialog still repaints: the button is drawn
#    greyed (its darkest pixel no longer near black) at once;
#  - Esc stops the wait: the trace says so, the service sees the connection
#    dropped, no warning and no LEI dialog come, the dialog stays open with
#    its button back;
#  - asked again and left alone, the lookup ends in the "Global Legal Entity
#    Identifier" dialog, and Esc then closes Signature Properties as usual.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert compare python3
viewer_session
export LC_ALL=C.UTF-8
fail=0
bash "$VPDF_SRC/tests/signing/make_signature_ui_fixtures.sh" "$dir/fx" "$tool" >/dev/null
"$tool" http-store-add ROOT "$dir/fx/pki/root.pem" >/dev/null
lei=5493001KJTIIGC8Y1R12
cat >"$dir/record.json" <<JSON
{"data":{"type":"lei-records","id":"$lei","attributes":{"lei":"$lei",
"entity":{"legalName":{"name":"Slow Answer Ltd","language":"en"},"registeredAs":"42"}}}}
JSON
cat "$dir/fx/pki/server.pem" "$dir/fx/pki/inter.pem" >"$dir/chain.pem"
python3 "$VPDF_SRC/tests/fixtures/http/hostile_server.py" late --delay 25,3 --body "$dir/record.json" \
    --tls "$dir/chain.pem" "$dir/fx/pki/server.key" --lifetime 150 >"$dir/server.log" 2>&1 &
server=$!
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" "$server" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/^port: //p' "$dir/server.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the LEI service did not start"; exit 1; }
"$tool" reg-set HKCU 'Software\VelloranPDF.Zol' LEIServiceURL sz "https://localhost:$port" >/dev/null

# Where things are, from headless runs of the same windows: the Signatures
# tree in the frame, and the Show LEI button in Signature Properties.
printf '%s\n' "wait-window class=VELLORAN_PDF_FRAME" "wait-idle" "dump $dir/frame.txt class=VELLORAN_PDF_FRAME" \
    quit >"$dir/frame.script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/frame.script" timeout 60 "$app" "$dir/fx/lei.pdf" >/dev/null 2>&1
printf '%s\n' "expect-dialog 143" "wait-window \"title=Signature Properties\"" "dump $dir/props.txt ." \
    "click ./id=2 5 5" >"$dir/props.script"
VPDF_HEADLESS=1 timeout 60 "$tool" sig-dialog "$dir/fx/lei.pdf" 1 --script "$dir/props.script" >/dev/null 2>&1
xy() {  # xy FILE PATTERN KEY: the "x y" of KEY= on the first line matching PATTERN
    grep "$2" "$1" | head -1 | grep -o "$3=[0-9-]*,[0-9-]*" | cut -d= -f2 | tr , ' '
}
read -r tabx taby < <(xy "$dir/frame.txt" 'id=1013' client)
read -r treex treey < <(xy "$dir/frame.txt" 'id=1153' client)
read -r bl bt < <(xy "$dir/props.txt" 'id=1220' rect)
bx=$((bl + 20)) by=$((bt + 8))

geometry() {  # geometry WID: "X Y W H" of the window's content on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}
find_window() { _x11_find_window --first --wait 20 "$1"; }
shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# button_shot FILE: the Show LEI button as it is on the screen.
button_shot() {
    import -window root "$dir/root.png"
    convert "$dir/root.png" -crop "90x22+$((dx + bl - 2))+$((dy + bt - 2))" +repage "$1"
}
# ink FILE: "dark" when the darkest pixel is near black (the button's text
# as an enabled button draws it), else "grey".
ink() { [ "$(convert "$1" -colorspace gray -format '%[fx:int(255*minima)]' info:)" -lt 80 ] && echo dark || echo grey; }
lines() { grep -c "$1" "$2" 2>/dev/null || true; }

VPDF_TRACE="$dir/trace.log" VPDF_TRACE_FLAGS=4 "$app" "$dir/fx/lei.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window '^lei.pdf - VelloranPDF$')
xdotool windowactivate --sync "$wid" 2>/dev/null || true
sleep 1
read -r fx fy _ _ < <(geometry "$wid")
# The tree's third row opens the signature's details.
xdotool mousemove $((fx + tabx + treex + 60)) $((fy + taby + treey + 2 * 18 + 9)) click 1
dlg=$(find_window '^Signature Properties$')
[ -n "$dlg" ] || { echo "FAIL: no Signature Properties"; exit 1; }
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
sleep 0.5
read -r dx dy _ _ < <(geometry "$dlg")
button_shot "$dir/idle.png"

# Asked, then stopped with Esc while the service takes its time.
xdotool mousemove $((dx + bx)) $((dy + by)) click 1
for _ in $(seq 1 16); do
    sleep 0.5
    button_shot "$dir/waiting.png"
    [ "$(ink "$dir/waiting.png")" = grey ] && break
done
cp "$dir/root.png" "$artifacts/net_lei_waiting.png"
check "$(ink "$dir/idle.png") $(ink "$dir/waiting.png")" "dark grey" "the Show LEI button before and while the lookup waits"
check "$(lines '^request$' "$dir/server.log")" "1" "requests the service saw"
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 1 150); do
    [ "$(lines 'LEI lookup cancelled' "$dir/trace.log")" = 1 ] && [ "$(lines '^closed$' "$dir/server.log")" = 1 ] && break
    sleep 0.1
done
check "$(lines 'LEI lookup cancelled' "$dir/trace.log")" "1" "the lookup stopped by Esc (trace)"
check "$(lines '^closed$' "$dir/server.log")" "1" "the connection dropped after Esc"
# The window's own end of the lookup is the Show LEI button drawn dark again:
# once it shows, whatever the stopped lookup brings up is up.
if expect_handled "Esc during the lookup" \
    wait_until 10 eval 'button_shot "$dir/after.png" && [ "$(ink "$dir/after.png")" = dark ]'; then
    check "$(shown '^Global Legal Entity Identifier$' && echo shown || echo none)" "none" "LEI dialog after Esc"
    check "$(shown '^Warning$' && echo shown || echo none)" "none" "warning after Esc"
else
    fail=1
fi
check "$(shown '^Signature Properties$' && echo open || echo closed)" "open" "Signature Properties after Esc"
check "$(ink "$dir/after.png")" "dark" "the Show LEI button after the stopped lookup"

# Asked again and left to finish: the record in its dialog.
xdotool mousemove $((dx + bx)) $((dy + by)) click 1
lei_dlg=$(find_window '^Global Legal Entity Identifier$')
check "$([ -n "$lei_dlg" ] && echo shown || echo none)" "shown" "LEI dialog after the service answered"
if [ -n "$lei_dlg" ]; then
    import -window "$lei_dlg" "$artifacts/net_lei_record.png"
    xdotool windowactivate --sync "$lei_dlg" 2>/dev/null || true
    xdotool key Return
    for _ in $(seq 1 50); do
        shown '^Global Legal Entity Identifier$' || break
        sleep 0.1
    done
fi
check "$(lines '^request$' "$dir/server.log")" "2" "requests the service saw in all"
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 1 50); do
    shown '^Signature Properties$' || break
    sleep 0.1
done
check "$(shown '^Signature Properties$' && echo open || echo closed)" "closed" "Signature Properties after Esc"
[ $fail = 0 ] || cp "$dir/trace.log" "$dir/server.log" "$artifacts/" 2>/dev/null || true
exit $fail
