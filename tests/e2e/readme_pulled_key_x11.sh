#!/bin/bash
# A key pulled out after the seal dialog, in the real window under Xvfb with
# openbox, as the README's table of messages tells it: Sign File, the PIN
# typed, Login and OK; then the SoftHSM key goes away and a click on the page
# signs. The warning box shows the README's text and code, and the document
# stays byte-identical:
# - the key's own token folder gone (the module then sees no key):
#   "Token not exist." (0xA00718E0);
# - the module's whole token folder gone (the module cannot start):
#   "Provider DLL failed to initialize correctly." (0x8009001D).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert softhsm2-util pkcs11-tool
program_session
fail=0

app="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
env_dir="$dir/env"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" >/dev/null 2>&1
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" \
    VPDF_TRACE_FLAGS=6
mkdir -p "$dir/data/VelloranPDF.Zol"
echo "EnableSidebar = 0" >"$dir/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$tool" reg-set HKCU 'Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path' Path sz \
    "$env_dir/token/libsofthsm2.so"
orig="$dir/fx/a4_10.pdf"
tokens="$env_dir/token/tokens"
key_folder=$(find "$tokens" -mindepth 1 -maxdepth 1 -type d | head -1)
[ -n "$key_folder" ] || {
    echo "FAIL: no token folder in $tokens"
    exit 1
}

# Where the Sign File button sits in the frame's client area: a headless
# run of the same viewer reports the toolbar's hot button under the pointer.
cp "$orig" "$dir/probe.pdf"
frame=class=VELLORAN_PDF_FRAME
toolbar="$frame/id=1012/id=1011"
. "$VPDF_SRC/tests/e2e/toolbar_probe.bash"
probe=$(toolbar_probe "$frame" "$toolbar" "$dir")
printf '%s\nquit\n' "$probe" >"$dir/probe.script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/probe.script" timeout 60 "$app" "$dir/probe.pdf" >/dev/null 2>&1
signx=$(toolbar_button_x 439 "$dir")
[ -n "$signx" ] || {
    echo "FAIL: the Sign File button was not found"
    exit 1
}
rebar=$(grep 'id=1012' "$dir/probe.txt" | head -1 | grep -o 'client=[0-9]*,[0-9]*' | cut -d= -f2)
tbar=$(grep 'ToolbarWindow32.*id=1011' "$dir/probe.txt" | head -1 | grep -o 'rect=[0-9]*,[0-9]*' | cut -d= -f2)
canvas=$(grep 'VELLORAN_PDF_CANVAS' "$dir/probe.txt" | head -1 | grep -o 'client=[0-9]*,[0-9]*' | cut -d= -f2)
signx=$((signx + ${rebar%,*} + ${tbar%,*}))
signy=$((14 + ${rebar#*,} + ${tbar#*,}))

unset VPDF_HEADLESS
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
geometry() {  # geometry WID: "X Y W H" of the window's content on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}

# pulled NAME GONE TEXT CODE: signs NAME.pdf with GONE (a folder) moved
# away after the seal dialog; the warning says TEXT and CODE and the file
# stays as it was. GONE comes back afterwards.
pulled() {
    local name=$1 gone=$2 text=$3 code=$4 wid dlg box
    cp "$orig" "$dir/$name.pdf"
    VPDF_TRACE="$dir/$name.trace" "$app" "$dir/$name.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" "^$name.pdf - VelloranPDF\$")
    sleep 1
    read -r fx fy fw fh < <(geometry "$wid")
    xdotool mousemove $((fx + signx)) $((fy + signy)) click 1
    dlg=$(find_window --first '^Sign Document$')
    activate_window "$dlg" || true
    xdotool type --delay 40 123456
    xdotool key Return
    sleep 1
    xdotool key Return
    window_gone '^Sign Document$' || true

    mv "$gone" "$dir/pulled"
    xdotool mousemove $((fx + ${canvas%,*} + fw / 2)) $((fy + ${canvas#*,} + 300))
    sleep 0.5
    xdotool click 1
    if box=$(find_window --first --wait 30 '^Warning$'); then
        capture_window "$box" "$artifacts/readme_pulled_key_$name.png" || true
        wait_until 10 grep -aq 'Error description:' "$dir/$name.trace" || true
        # The trace writes the box's line ends as \r\n.
        check "$(grep -a 'Error description:' "$dir/$name.trace" | head -1 | sed 's/.*Error description: //')" \
            "$text\\r\\n\\r\\n($code)" "$name: the warning's text"
        activate_window "$box" || true
        xdotool key Return
        window_gone '^Warning$' || check "shown" "closed" "$name: the warning after Enter"
    else
        check "none" "a warning box" "$name: the message"
    fi
    cmp -s "$orig" "$dir/$name.pdf" || check "changed" "byte-identical" "$name: the document"
    kill "$pid" 2>/dev/null || true
    wait_pid "$pid" 10 >/dev/null 2>&1 || true
    pid=
    mv "$dir/pulled" "$gone"
}

pulled key "$key_folder" "Token not exist." "0xA00718E0"
pulled store "$tokens" "Provider DLL failed to initialize correctly." "0x8009001D"
exit $fail
