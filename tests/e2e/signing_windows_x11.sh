#!/bin/bash
# The signing and signature windows under Xvfb with openbox, driven with
# xdotool as a person would, on the SoftHSM token "vpdf":
#  - Signature Properties, opened from the Signatures tree, is modal: clicks
#    on Zoom In and Sign File behind it do nothing and leave it in front;
#    Esc or Enter closes it once, and no second copy opens;
#  - closing the signature banner leaves none of its pixels behind;
#  - in the seal dialog the certificate window is modal too (the seal
#    dialog's Cancel does nothing while it is open) and Esc and Enter close
#    it; a click on the Reason combo's text puts the caret there (the typed
#    reason is in the signed file);
#  - after the first signature in a window the Signatures panel is drawn as
#    a fresh window draws it.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert compare softhsm2-util pkcs11-tool python3
program_session
fail=0
check() {  # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

app="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
env_dir="$dir/env"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" >/dev/null 2>&1
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" \
    LC_ALL=C.UTF-8
"$tool" reg-set HKCU 'Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path' Path sz \
    "$env_dir/token/libsofthsm2.so"
mkdir -p "$dir/data/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 40 900 900\n' >"$dir/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
cp "$dir/fx/a4_10.pdf" "$dir/doc.pdf"

# Where things are in the frame's client area, from a headless run of the
# same viewer: the toolbar's buttons (its hot button under the pointer)
# and the Signatures tree.
frame=class=VELLORAN_PDF_FRAME
toolbar="$frame/id=1012/id=1011"
probe_layout() {  # probe_layout PDF [buttons]: sets treex, treey when it has a tree; with
    # "buttons" also signx, zoomx, buttony
    local probe="wait-window $frame
wait-idle
dump $dir/probe.txt $frame" x
    for x in $(if [ -n "${2:-}" ]; then seq 330 4 730; fi); do
        probe+="
move $toolbar $x 14
dump $dir/hot$x.txt $toolbar"
    done
    printf '%s\nquit\n' "$probe" >"$dir/probe.script"
    VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/probe.script" timeout 60 "$app" "$1" >/dev/null 2>&1
    local rebar tbar offx tab tree
    rebar=$(rect_of 'id=1012' client)
    tbar=$(rect_of 'ToolbarWindow32.*id=1011' rect)
    offx=$((${rebar%,*} + ${tbar%,*}))
    if [ -n "${2:-}" ]; then
        buttony=$((14 + ${rebar#*,} + ${tbar#*,}))
        signx=$(($(button_x 439) + offx))
        zoomx=$(($(button_x 3012) + offx))
    fi
    tab=$(rect_of 'id=1013' client)
    tree=$(rect_of 'id=1153' client)
    if [ -n "$tab" ] && [ -n "$tree" ]; then
        treex=$((${tab%,*} + ${tree%,*}))
        treey=$((${tab#*,} + ${tree#*,}))
    fi
}
button_x() {  # button_x ID: the client x in the middle of the toolbar button
    local index x first= last=
    index=$(grep -o 'buttons=\[[^]]*\]' "$dir/probe.txt" | head -1 | sed 's/^buttons=\[//; s/\]$//' |
        sed 's/"[^"]*"//g' | tr ',' '\n' | grep -n "^$1" | cut -d: -f1)
    for x in $(seq 330 4 730); do
        if grep -q "hot=$((index - 1)) " "$dir/hot$x.txt"; then
            first=${first:-$x}
            last=$x
        fi
    done
    echo $(((first + last) / 2))
}
rect_of() {  # rect_of PATTERN KEY: the first "x,y" of KEY= on the dump line matching PATTERN
    grep "$1" "$dir/probe.txt" | head -1 | grep -o "$2=[0-9-]*,[0-9-]*" | cut -d= -f2
}
probe_layout "$dir/doc.pdf" buttons

unset VPDF_HEADLESS
start_openbox
fresh=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$fresh" ] && kill "$fresh" 2>/dev/null;
        kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

geometry() {  # geometry WID: "X Y W H" of the window's content on the screen
    [ -n "$1" ] || { echo "0 0 0 0"; return; }
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}
shown() {  # shown TITLE-REGEX: whether such a window is on the screen now
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1
}
wait_gone() {  # wait_gone TITLE-REGEX: until no such window shows (10 s at most)
    window_gone "$1" 2>/dev/null || true
}
# count TITLE-REGEX: the number of such windows shown now.
count() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l
}
active_name() { active_window_name; }
# wait_active TITLE: until the active window has that title (10 s at most).
wait_active() { wait_active_title "$1" 10 || true; }
# settle WID FILE: shots of the window until two in a row agree.
settle() {
    capture_settled "$1" "$2" || true
}
differ() {  # differ A B WxH+X+Y: how many pixels of that region differ clearly
    convert "$1" -crop "$3" +repage "$dir/da.png"
    convert "$2" -crop "$3" +repage "$dir/db.png"
    compare -metric AE -fuzz 12% "$dir/da.png" "$dir/db.png" null: 2>&1 | cut -d' ' -f1
}
props='^Signature Properties$'
# banner_pixels: the pixels of the signature banner's colour in the window.
banner_pixels() {
    capture_window "$wid" "$dir/b.png" || return 1
    convert "$dir/b.png" -fill black +opaque 'rgb(199,227,248)' -fill white -opaque 'rgb(199,227,248)' \
        -format '%[fx:int(mean*w*h+0.5)]' info:
}

# --- The seal dialog and the first signature of a window.
"$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window '^doc.pdf - VelloranPDF$')
activate_window "$wid" || true
settle "$wid" "$dir/d0.png"
read -r fx fy fw fh < <(geometry "$wid")
xdotool mousemove $((fx + signx)) $((fy + buttony)) click 1
dlg=$(find_window '^Sign Document$')
activate_window "$dlg" || true
xdotool type --delay 40 123456
xdotool key Return
sleep 1
read -r dx dy dw dh < <(geometry "$dlg")
# Places in the dialog (its template, at the default font): View Cert,
# Cancel, and the text of the Reason combo.
xdotool mousemove $((dx + 442)) $((dy + 64)) click 1
find_window '^Certificate$' >/dev/null
xdotool mousemove $((dx + 462)) $((dy + 404)) click 1
# Esc after the click closes the certificate window: once it is gone, the
# click was handled. Had the click closed it, Esc would have cancelled the
# seal dialog instead.
xdotool key Escape
if expect_handled "the click on Cancel behind the certificate" window_gone '^Certificate$'; then
    check "$(shown '^Sign Document$' && echo open || echo closed)" "open" "the seal dialog after its Cancel behind the certificate"
else
    fail=1
fi
check "$(shown '^Certificate$' && echo open || echo closed)" "closed" "the certificate window after Esc"
xdotool mousemove $((dx + 442)) $((dy + 64)) click 1
find_window '^Certificate$' >/dev/null
xdotool key Return
wait_gone '^Certificate$'
check "$(shown '^Certificate$' && echo open || echo closed)" "closed" "the certificate window after Enter"
wait_active "Sign Document"
check "$(active_name)" "Sign Document" "the active window after the certificate window"

xdotool mousemove $((dx + 252)) $((dy + 269)) click 1
sleep 0.3
xdotool type --delay 30 'Layer test'
xdotool key Return
wait_gone '^Sign Document$'
# A point inside page 1: the middle of the canvas, 300 pixels down.
xdotool mousemove $((fx + fw / 2)) $((fy + 300 + 100))
sleep 0.5
xdotool click 1
wait_until 30 grep -aq 'ByteRange' "$dir/doc.pdf" || true
reason=$(python3 - "$dir/doc.pdf" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
m = re.search(rb"/Reason\s*(\((?:\\.|[^\\)])*\)|<[0-9A-Fa-f\s]*>)", data)
if not m:
    print("none")
    sys.exit()
s = m.group(1)
raw = bytes.fromhex(s[1:-1].decode()) if s.startswith(b"<") else re.sub(rb"\\(.)", rb"\1", s[1:-1])
print(raw[2:].decode("utf-16-be") if raw.startswith(b"\xfe\xff") else raw.decode("latin-1"))
EOF
)
check "$reason" "Layer test" "the reason typed into the Reason combo"

# Where the tree is in a window showing the signed file.
probe_layout "$dir/doc.pdf"

# The window reloads the signed file and opens the Signatures panel: drawn
# as a fresh window opened on that file draws it.
for _ in $(seq 1 100); do
    xwininfo -id "$wid" >/dev/null 2>&1 && [ "$(banner_pixels 2>/dev/null || echo 0)" -gt 1000 ] && break
    sleep 0.2
done
xdotool mousemove $((fx + fw / 2)) $((fy + fh + 10)) 2>/dev/null || true
settle "$wid" "$dir/signed.png"
cp "$dir/signed.png" "$artifacts/signing_windows_signed.png"
cp "$dir/doc.pdf" "$dir/copy.pdf"
"$app" "$dir/copy.pdf" >>"$out" 2>>"$dir/err.txt" &
fresh=$!
wid2=$(find_window '^copy.pdf - VelloranPDF$')
sleep 0.5
settle "$wid2" "$dir/fresh.png"
cp "$dir/fresh.png" "$artifacts/signing_windows_fresh.png"
n=$(differ "$dir/signed.png" "$dir/fresh.png" "$((treex + 150))x$((fh - treey - 40))+0+$((treey + 20))")
check "$([ "$n" -le 60 ] && echo drawn)" "drawn" "the Signatures panel after the first signature ($n pixels differ)"
kill "$fresh" 2>/dev/null || true
fresh=

# --- Signature Properties and the banner, on the signed document.
activate_window "$wid" || true
# The third row of the tree is the first signature's "Signature Details...".
details() { xdotool mousemove $((fx + treex + 60)) $((fy + treey + 2 * 18 + 9)) click 1; }

details
dlg=$(find_window "$props")
wait_active "Signature Properties"
check "$(active_name)" "Signature Properties" "the active window once the dialog opened"
read -r dx dy dw dh < <(geometry "$dlg")
# certificate_round: Show Certificate... of the dialog (its place in the
# dialog at the default font) opens the certificate window, Esc closes it
# again; status 1 when it never opened. The dialog then has the focus on
# that button, so the shots to compare are taken after a round each.
certificate_round() {
    xdotool mousemove $((dx + 512)) $((dy + 91)) click 1
    wait_until 20 shown '^Certificate$' || return 1
    xdotool key Escape
    wait_gone '^Certificate$'
    wait_active "Signature Properties"
}
certificate_round || true
settle "$wid" "$dir/t1.png"
capture_screen "$dir/root1.png"
xdotool mousemove $((fx + zoomx)) $((fy + buttony)) click 1
xdotool mousemove $((fx + signx)) $((fy + buttony)) click 1
# The round after the clicks is their marker: the program takes its input in
# order, so once the certificate window opened, the clicks were handled.
if expect_handled "the clicks on Zoom In and Sign File" certificate_round; then
    check "$(shown '^Sign Document$' && echo opened || echo none)" "none" "a seal dialog behind Signature Properties"
else
    fail=1
fi
check "$(active_name)" "Signature Properties" "the active window after clicks on Zoom In and Sign File"
capture_screen "$dir/root2.png"
n=$(differ "$dir/root1.png" "$dir/root2.png" "${dw}x${dh}+$dx+$dy")
check "$([ "$n" -le 40 ] && echo front)" "front" "Signature Properties stays in front ($n pixels changed)"
settle "$wid" "$dir/t2.png"
n=$(differ "$dir/t1.png" "$dir/t2.png" "$((fw - treex - 200))x$((fh - treey - 40))+$((treex + 200))+$((treey + 20))")
check "$([ "$n" -le 40 ] && echo same)" "same" "the page behind the dialog ($n pixels changed)"
cp "$dir/root2.png" "$artifacts/signing_windows_modal.png"

# Closed with Esc, then with Enter, each time opened again by a click: once
# that one shows, the key and all it set off were handled, and any window
# the key opened again would be a second one.
xdotool key Escape
wait_gone "$props"
wait_active "doc.pdf - VelloranPDF"
check "$(active_name)" "doc.pdf - VelloranPDF" "the active window after the dialog"
for key in Return Escape; do
    wait_active "doc.pdf - VelloranPDF"
    # Not within the double-click time of the click that opened the last one.
    sleep 0.6
    details
    if expect_handled "the key that closed Signature Properties" wait_until 20 eval '[ "$(count "$props")" -ge 1 ]'; then
        check "$(count "$props")" "1" "Signature Properties windows after the key that closed it and a click"
    else
        fail=1
    fi
    xdotool key "$key"
    wait_gone "$props"
done
check "$(count "$props")" "0" "Signature Properties windows after the last Esc"

# The banner's close button: nothing of the banner stays on the screen.
check "$([ "$(banner_pixels)" -gt 1000 ] && echo shown)" "shown" "the banner before its close button"
xdotool mousemove $((fx + fw - 20)) $((fy + treey - 29 - 20)) click 1
wait_until 10 eval '[ "$(banner_pixels)" = 0 ]' || true
settle "$wid" "$dir/b.png"
check "$(banner_pixels)" "0" "banner pixels after closing it"

kill "$pid" 2>/dev/null || true
wait_pid "$pid" 10 2>/dev/null || true
pid=
exit $fail
