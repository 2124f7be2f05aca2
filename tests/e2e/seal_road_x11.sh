#!/bin/bash
# The seal signing road under Xvfb with openbox, driven only by xdotool as a
# person would: a click on the Sign File toolbar button, the PIN typed into
# the seal dialog (Enter logs in, Enter again confirms), a click on the
# page. After the reload the screen shows the seal where the click was
# (its colours around the pointer), pdfsig says the signature is valid and
# the original bytes are the file's prefix.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert pdfsig softhsm2-util pkcs11-tool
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
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir"
# The clicks below are placed by the page's position in a window without
# the sidebar (a signed document would open it on its Signatures tab).
mkdir -p "$dir/data/VelloranPDF.Zol"
echo "EnableSidebar = 0" >"$dir/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$tool" reg-set HKCU 'Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path' Path sz \
    "$env_dir/token/libsofthsm2.so"
orig="$dir/fx/a4_10.pdf"
cp "$orig" "$dir/doc.pdf"

# Where the Sign File button sits in the frame's client area: a headless
# run of the same viewer reports the toolbar's hot button under the pointer.
frame=class=VELLORAN_PDF_FRAME
toolbar="$frame/id=1012/id=1011"
. "$VPDF_SRC/tests/e2e/toolbar_probe.bash"
probe=$(toolbar_probe "$frame" "$toolbar" "$dir")
printf '%s\nquit\n' "$probe" >"$dir/probe.script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/probe.script" timeout 60 "$app" "$dir/doc.pdf" >/dev/null 2>&1
signx=$(toolbar_button_x 439 "$dir")
rebar=$(grep 'id=1012' "$dir/probe.txt" | head -1 | grep -o 'client=[0-9]*,[0-9]*' | cut -d= -f2)
tbar=$(grep 'ToolbarWindow32.*id=1011' "$dir/probe.txt" | head -1 | grep -o 'rect=[0-9]*,[0-9]*' | cut -d= -f2)
canvas=$(grep 'VELLORAN_PDF_CANVAS' "$dir/probe.txt" | head -1 | grep -o 'client=[0-9]*,[0-9]*' | cut -d= -f2)
signx=$((signx + ${rebar%,*} + ${tbar%,*}))
signy=$((14 + ${rebar#*,} + ${tbar#*,}))

unset VPDF_HEADLESS
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

"$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^doc.pdf - VelloranPDF\$")
sleep 1
geometry() {  # geometry WID: "X Y W H" of the window's content on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}
read -r fx fy fw fh < <(geometry "$wid")

xdotool mousemove $((fx + signx)) $((fy + signy)) click 1
dlg=$(find_window --first '^Sign Document$')
activate_window "$dlg" || true
xdotool type --delay 40 123456
xdotool key Return
sleep 1
xdotool key Return
window_gone '^Sign Document$' || true

# A point well inside page 1: the middle of the canvas, 300 pixels down.
cx=$((fx + ${canvas%,*} + fw / 2))
cy=$((fy + ${canvas#*,} + 300))
xdotool mousemove "$cx" "$cy"
sleep 0.5
xdotool click 1
wait_until 30 grep -aq 'ByteRange' "$dir/doc.pdf" || true
# The reloaded file shows the signature banner below the toolbar, which
# moves the page; its close button (right end, vertically centred in its
# 40 pixels) puts the page back where it was signed.
banner_shown() {
    capture_window "$wid" "$dir/banner.png" || return 1
    [ "$(convert "$dir/banner.png" -fill black +opaque 'rgb(199,227,248)' -fill white -opaque 'rgb(199,227,248)' \
        -format '%[fx:int(mean*w*h+0.5)]' info:)" -gt 1000 ]
}
wait_until 30 banner_shown || echo "note: no signature banner shown after signing"
rebarh=$(grep 'id=1012' "$dir/probe.txt" | head -1 | grep -o 'rect=[0-9]*,[0-9]*,[0-9]*,[0-9]*' | cut -d, -f4)
xdotool mousemove $((fx + fw - 20)) $((fy + rebarh + 20)) click 1
wait_until 10 eval '! banner_shown' || echo "note: the banner stayed after its close button"
xdotool mousemove "$cx" "$cy"
capture_settled "$wid" "$dir/settled.png" || true
capture_screen "$dir/shot.png"
cp "$dir/shot.png" "$artifacts/seal_road_x11.png"

check "$(pdfsig "$dir/doc.pdf" 2>&1 | grep -c 'Signature is Valid.')" 1 "pdfsig"
cmp -s -n "$(stat -c%s "$orig")" "$orig" "$dir/doc.pdf" || check "changed" "prefix" "original bytes"
# The seal is red (#c00000) or blue (#0000c0), whichever the dialog chose
# first; its centre is where the pointer was.
box=$(convert "$dir/shot.png" -crop 80x80+$((cx - 40))+$((cy - 40)) +repage \
    -fx '((r>0.6&&g<0.25&&b<0.25)||(b>0.6&&r<0.25&&g<0.25))?1:0' -format '%@' info:)
bw=${box%%x*}
rest=${box#*x}
bh=${rest%%+*}
rest=${rest#*+}
bx=${rest%%+*}
by=${rest#*+}
if [ "${bw:-0}" -lt 8 ] || [ "${bh:-0}" -lt 8 ]; then
    check "$box" "a seal" "seal pixels around the click"
else
    midx=$((bx + bw / 2 - 40))
    midy=$((by + bh / 2 - 40))
    [ "${midx#-}" -le 3 ] && [ "${midy#-}" -le 3 ] || check "$midx,$midy" "0,0 (within 3 px)" "seal centre"
fi
exit $fail
