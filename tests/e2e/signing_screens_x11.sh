#!/bin/bash
# The signing screens as a user meets them, on the SoftHSM token "vpdf":
# - the PKCS#11 module is set up with the commands README.md gives (a
#   signed copy of the module, its signer trusted, the module list written
#   into the registry file), and nothing else;
# - the seal dialog of an empty signature field and the Signature
#   Properties of a signer under an untrusted root, in English and in
#   Chinese: no control covers another (rectangles read back from the
#   automation driver's dump of the viewer's and vpdftool's windows);
# - command 802 (no menu sends it) opens the signature appearance dialog,
#   which refuses a module path that does not exist and stores one that
#   does;
# - on the display, with openbox and xdotool only: Settings > Time Stamp
#   opens the timestamp settings, whose OK stores what was typed; a click on
#   the empty field opens the seal dialog (screenshot), the PIN typed and
#   Enter twice sign the field through the module the README named, and
#   pdfsig calls the signature valid.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import pdfsig softhsm2-util pkcs11-tool
program_session
# Only the runs below that read the driver's dumps are headless.
unset VPDF_HEADLESS
fail=0

app="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
export HOME="$dir/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$HOME"
# The test token, its signer and the trust in it; the module is left to the
# README's steps. The registry folder is the one the README writes to.
env_dir="$XDG_CONFIG_HOME/VelloranPDF.Zol"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" >/dev/null 2>&1
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf"

# --- README.md, "Signing with a USB key", run as it stands (from the folder
# the program was built in; SoftHSM's module in place of OpenSC's, as the
# comment there says).
mkdir -p "$dir/src/build"
ln -s "$VPDF_BIN" "$dir/src/build/bin"
(
    cd "$dir/src"
    module=/usr/lib/softhsm/libsofthsm2.so
    dir=~/.local/lib/velloranpdf
    mkdir -p "$dir"
    cp "$module" "$dir/"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=My PKCS#11 modules" \
        -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
        -keyout "$dir/modules.key" -out "$dir/modules.pem"
    copy="$dir/$(basename "$module")"
    openssl cms -sign -binary -md sha256 -outform DER -in "$copy" \
        -signer "$dir/modules.pem" -inkey "$dir/modules.key" -out "$copy.p7s"
    build/bin/vpdftool add-cert ROOT "$dir/modules.pem"

    mkdir -p ~/.config/VelloranPDF.Zol/registry
    cat >>~/.config/VelloranPDF.Zol/registry/HKCU <<EOF
[Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path]
"Path"=multi_sz:"$HOME/.local/lib/velloranpdf/opensc-pkcs11.so","$HOME/.local/lib/velloranpdf/libsofthsm2.so"
EOF
) >"$dir/readme.log" 2>&1 || { echo "FAIL: the README's steps: $(cat "$dir/readme.log")"; exit 1; }

# One page with an empty signature field (middle at page point 175,575),
# and a document signed by a signer under a root nobody trusts.
python3 - "$dir/field.pdf" <<'PY'
import sys
objs = ["<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [100 500 250 650] /P 3 0 R /F 4 >>"]
out = b"%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o.encode())
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Elsewhere Signer" -keyout "$dir/other.key" \
    -out "$dir/other.pem" 2>/dev/null
"$tool" sign "$dir/field.pdf" "$dir/untrusted.pdf" --key "$dir/other.key" --cert "$dir/other.pem" --subfilter 1 \
    --field Signature1 >/dev/null
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
echo "EnableSidebar = 0" >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

# overlaps DUMP: the pairs of shown controls of the dumped dialog whose
# rectangles overlap, other than a group box around what it holds.
overlaps() {
    awk '
    / visible=1 / && /^  class=/ {
        match($0, / id=-?[0-9]+ /); id = substr($0, RSTART + 4, RLENGTH - 5)
        match($0, /rect=-?[0-9]+,-?[0-9]+,-?[0-9]+,-?[0-9]+/); split(substr($0, RSTART + 5, RLENGTH - 5), r, ",")
        n++; ids[n] = id; l[n] = r[1]; t[n] = r[2]; rr[n] = r[3]; b[n] = r[4]
        group[n] = (id == 1300 || id == 1301 || id == 1312)
    }
    END {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) {
            if (!(l[i] < rr[j] && l[j] < rr[i] && t[i] < b[j] && t[j] < b[i])) continue
            if (group[i] && l[i] <= l[j] && t[i] <= t[j] && rr[i] >= rr[j] && b[i] >= b[j]) continue
            if (group[j] && l[j] <= l[i] && t[j] <= t[i] && rr[j] >= rr[i] && b[j] >= b[i]) continue
            printf "%s/%s ", ids[i], ids[j]
        }
    }' "$1"
}

# --- the dialogs' layouts, read back headless in both languages
frame=class=VELLORAN_PDF_FRAME
canvas="$frame/class=VELLORAN_PDF_CANVAS"
for lang in en cn; do
    cp "$dir/field.pdf" "$dir/layout.pdf"
    printf '%s\n' "expect-dialog 150" "wait-window $frame" "wait-idle" "dump $dir/frame.txt $frame" \
        "click $canvas 258 300" \
        "wait-window class=#32770" "dump $dir/seal_$lang.txt class=#32770" \
        "capture class=#32770 $artifacts/seal_dialog_$lang.png window" \
        "click class=#32770/id=2 5 5" "wait-gone class=#32770" "quit" >"$dir/layout.script"
    VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/layout.script" timeout 120 "$app" -lang "$lang" "$dir/layout.pdf" \
        >"$out" 2>"$dir/err.txt" || echo "FAIL: seal dialog ($lang): $(tail -3 "$dir/err.txt")"
    check "$(grep -c 'template=150' "$dir/seal_$lang.txt" 2>/dev/null || true)" 1 "seal dialog of the empty field ($lang)"
    check "$(overlaps "$dir/seal_$lang.txt")" "" "controls covering others in the seal dialog ($lang)"
    printf '%s\n' "expect-dialog 143" "wait-window class=#32770" "dump $dir/props_$lang.txt class=#32770" \
        "capture class=#32770 $artifacts/signature_properties_$lang.png window" "click class=#32770/id=2 5 5" \
        >"$dir/props.script"
    VPDF_HEADLESS=1 "$tool" sig-dialog "$dir/untrusted.pdf" 1 --lang "$lang" --script "$dir/props.script" \
        >"$out" 2>"$dir/err.txt" || echo "FAIL: properties ($lang): $(tail -3 "$dir/err.txt")"
    check "$(grep -c 'id=1214 ' "$dir/props_$lang.txt" 2>/dev/null || true)" 1 "identity line ($lang)"
    check "$(overlaps "$dir/props_$lang.txt")" "" "controls covering others in Signature Properties ($lang)"
done
grep -q "identity is unknown" "$dir/props_en.txt" || check "other" "the unknown-identity text" "signer line"

# --- command 802: the signature appearance settings
cat >"$dir/ap.script" <<EOS
expect-dialog 145 press 1326 text 1328 "$dir/none.so" press 1 text 1328 "$HOME/.local/lib/velloranpdf/libsofthsm2.so" press 1
expect-msgbox ok "P11 module path is not exist"
wait-window $frame
wait-idle
command $frame 802
wait-idle
quit
EOS
cp "$dir/field.pdf" "$dir/ap.pdf"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/ap.script" timeout 120 "$app" -lang en "$dir/ap.pdf" >"$out" 2>"$dir/err.txt" ||
    echo "FAIL: appearance dialog: $(tail -3 "$dir/err.txt")"
# regval KEY NAME: the value's text.
regval() { "$tool" reg-get HKCU "$1" "$2" 2>/dev/null | sed -n 's/^value: //p'; }
check "$(regval 'Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path' Path)" \
    "$HOME/.local/lib/velloranpdf/libsofthsm2.so" "module path stored by the appearance dialog"
# Back to the README's list for the road below.
cat >>"$VPDF_REGISTRY/HKCU" <<EOF
[Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path]
"Path"=multi_sz:"$HOME/.local/lib/velloranpdf/opensc-pkcs11.so","$HOME/.local/lib/velloranpdf/libsofthsm2.so"
EOF

# --- on the display
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
cp "$dir/field.pdf" "$dir/doc.pdf"
"$app" -lang en "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --wait 60 --pid "$pid" "^doc.pdf - VelloranPDF\$") || true
if [ -z "$wid" ]; then
    echo "FAIL: the viewer's window did not show: $(tail -3 "$dir/err.txt")"
    exit 1
fi
# wait_title TITLE: the id of the shown window with that title (empty after
# 20 s: the caller's check says so).
wait_title() {
    find_window --first "^$1\$" 2>/dev/null || true
}
gone() {
    window_gone "^$1\$" 2>/dev/null
}

# Settings > Time Stamp: the box checked, a URL typed, OK.
activate_window "$wid" || true
# Alt+S opens the Settings menu; "Time Stamp" is the item above the last.
xdotool key alt+s
wait_popup "$pid" || true
xdotool key Up Up Return
ts=$(wait_title "Timestamp settings")
if [ -z "$ts" ]; then
    check "none" "a dialog" "Settings > Time Stamp"
else
    activate_window "$ts" || true
    xdotool key space Tab
    xdotool type --delay 20 "http://127.0.0.1:9/tsa"
    xdotool key Return
    gone "Timestamp settings" || check "open" "closed" "timestamp dialog after OK"
fi
key='Software\AppDataLow\Software\VelloranPDF.Zol\TimeStamp'
check "$(regval "$key" Enable)|$(regval "$key" URL)" \
    "true|http://127.0.0.1:9/tsa" "timestamp settings stored"
# Signing needs no timestamp server here.
"$tool" reg-set HKCU "$key" Enable sz false >/dev/null

# A click on the empty field: the seal dialog, the PIN, Enter twice.
geometry() {  # geometry WID: "X Y W H" of the window's content on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}'
}
read -r fx fy _ _ < <(geometry "$wid")
# The field's middle is 258,300 in the canvas (as in the headless run,
# whose window has the same size).
read -r cx cy < <(grep -o 'VELLORAN_PDF_CANVAS.*client=[0-9]*,[0-9]*' "$dir/frame.txt" 2>/dev/null |
    sed 's/.*client=//; s/,/ /' || echo "0 0")
activate_window "$wid" || true
xdotool mousemove $((fx + 258 + ${cx:-0})) $((fy + 300 + ${cy:-0})) click 1
dlg=$(wait_title "Sign Document")
if [ -z "$dlg" ]; then
    check "none: $(tail -3 "$dir/err.txt")" "the seal dialog" "click on the empty field"
else
    capture_window "$dlg" "$artifacts/seal_dialog_x11.png" || true
    activate_window "$dlg" || true
    xdotool type --delay 40 123456
    capture_settled "$dlg" "$dir/pin.png" || true
    # Enter presses Login; once the token took the PIN the dialog shows the
    # signer (and OK takes Enter), and the second Enter signs.
    xdotool key Return
    wait_changed "$dlg" "$dir/pin.png" || check "unchanged" "the signer shown" "the seal dialog after Login"
    capture_settled "$dlg" "$dir/login.png" || true
    xdotool key Return
    # The signed file is put in place whole.
    wait_until 60 eval 'pdfsig "$dir/doc.pdf" 2>/dev/null | grep -q "Signature is Valid"' || true
fi
check "$(pdfsig "$dir/doc.pdf" 2>&1 | grep -E 'Field Name|Signature is Valid' | tr -d '\n')" \
    "  - Signature Field Name: Signature1  - Signature Validation: Signature is Valid." \
    "the empty field signed through the README's module"

# --- plugin mode: the timestamp settings belong to the viewer's own windows.
# With timestamping on and a server that does not answer, signing in the
# viewer's window fails with "Request timestamp failed." and leaves the file
# alone; the same field signed with the viewer inside a host window gets a
# valid signature without a timestamp.
"$tool" reg-set HKCU "$key" Enable sz true >/dev/null
# The field covers the whole page, wherever the page lies in either window.
sed 's|/Rect \[100 500 250 650\]|/Rect [0 0 595 842]    |' "$dir/field.pdf" >"$dir/page.pdf"
login='text 1313 "123456" press 1314 press 1'
cp "$dir/page.pdf" "$dir/own.pdf"
printf '%s\n' 'expect-msgbox ok "Request timestamp failed."' "expect-dialog 150 $login" "wait-window $frame" \
    "wait-idle" "click $canvas 150 150" "wait-idle" "quit" >"$dir/own.script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/own.script" timeout 120 "$app" -lang en "$dir/own.pdf" >"$out" 2>"$dir/err.txt" ||
    { echo "FAIL: signing with a dead timestamp server: $(tail -3 "$dir/err.txt")"; fail=1; }
cmp -s "$dir/page.pdf" "$dir/own.pdf" || check "changed" "as it was" "file after the failed timestamp"

"$VPDF_BIN/plugin_host" >"$dir/host.out" 2>&1 &
host=$!
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" "$host" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
wait_printed . 20 "$dir/host.out"
cp "$dir/page.pdf" "$dir/plugged.pdf"
hosted=LayerNativeHost/VELLORAN_PDF_FRAME
printf '%s\n' "expect-dialog 150 $login" "wait-window $hosted 30000" "wait-idle" \
    "click $hosted/class=VELLORAN_PDF_CANVAS 150 150" "wait-idle" "quit" >"$dir/plugged.script"
VPDF_SCRIPT="$dir/plugged.script" timeout 120 "$app" -lang en -plugin "$dir/plugged.pdf" "$(head -1 "$dir/host.out")" \
    >"$out" 2>"$dir/err.txt" || { echo "FAIL: signing in plugin mode: $(tail -3 "$dir/err.txt")"; fail=1; }
kill "$host" 2>/dev/null || true
check "$(pdfsig "$dir/plugged.pdf" 2>&1 | grep -c 'Signature is Valid.')" 1 "the field signed in plugin mode"
(cd "$dir" && pdfsig -dump plugged.pdf >/dev/null 2>&1) || true
check "$(openssl asn1parse -inform DER -in "$dir/plugged.pdf.sig0" 2>/dev/null | grep -c timeStampToken)" 0 \
    "timestamp in the signature made in plugin mode"
exit $fail
