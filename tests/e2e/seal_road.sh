#!/bin/bash
# The seal signing road through the viewer, driven headless as a person
# would: the Sign File toolbar button, the seal signing dialog (PIN, Login,
# OK), a click on the page; then the file as the system's tools see it.
# - normal: one valid signature (pdfsig), qpdf --check clean, the original
#   bytes a prefix, the window idle with the button released after the
#   reload; a click beside the pages first says "Invalid Signing area."
#   and keeps the placing mode;
# - serial: two clicks, two signatures, one PIN typed, two more %%EOF;
# - volume over pages 2-4: three widgets on pages 2, 3 and 4 with one /V;
# - cross page over pages 1-5: the pieces vpdftool crosspage computes;
# - failures (wrong PIN then the right one; a second token; an unsigned
#   module copy; the seal dialog cancelled): the message, the file
#   byte-identical, the window idle with the button released;
# - a click on an empty signature field signs that field;
# - removal through the context menu: the file is the original cut at its
#   "%%EOF".
set -u
. "$(dirname "$0")/check_common.bash"
tool="$VPDF_BIN/vpdftool"
viewer="$VPDF_BIN/velloranpdf"
env_dir="$dir/env"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" >/dev/null 2>&1 || {
    echo "FAIL: signing environment"
    exit 1
}
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_TRACE="$dir/trace.txt"
# The clicks below are placed by the page's position in a window without
# the sidebar (a signed document would open it on its Signatures tab).
mkdir -p "$dir/data/VelloranPDF.Zol"
echo "EnableSidebar = 0" >"$dir/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
p11key='Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path'
orig="$dir/fx/a4_10.pdf"
frame=class=VELLORAN_PDF_FRAME
canvas="$frame/class=VELLORAN_PDF_CANVAS"
toolbar="$frame/id=1012/id=1011"

# viewer_run NAME PDF SCRIPT-TEXT [module] [softhsm conf]: the viewer headless
# under the script; its exit code in $code, its stderr in $dir/NAME.err.
viewer_run() {
    local name=$1 pdf=$2 text=$3 module=${4:-$env_dir/token/libsofthsm2.so}
    local conf=${5:-$env_dir/token/softhsm2.conf}
    "$tool" reg-set HKCU "$p11key" Path sz "$module"
    printf '%s\n' "$text" >"$dir/$name.script"
    SOFTHSM2_CONF=$conf VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/$name.script" VPDF_SCRIPT_TIMEOUT=90 \
        timeout 120 "$viewer" "$pdf" >"$dir/$name.out" 2>"$dir/$name.err"
    code=$?
    check "$code" 0 "$name: exit code ($(grep vpdf-driver "$dir/$name.err" | head -3))"
}

# idle DUMP WHAT: the canvas is in no mouse action and Sign File is released.
idle() {
    check "$(grep -o 'mouse=[0-9]*' "$1" | head -1)" "mouse=0" "$2: mouse action"
    check "$(grep -o '439:[a-z:]*"' "$1")" '439:"' "$2: Sign File button"
}

# Where the Sign File button is: the toolbar reports the button under the
# pointer as its hot item.
cp "$orig" "$dir/probe.pdf"
. "$VPDF_SRC/tests/e2e/toolbar_probe.bash"
probe=$(toolbar_probe "$frame" "$toolbar" "$dir")
viewer_run probe "$dir/probe.pdf" "$probe
quit"
signx=$(toolbar_button_x 439 "$dir")
[ -n "$signx" ] || {
    echo "FAIL: the Sign File button was not found"
    exit 1
}
press_sign="click $toolbar $signx 14
wait-idle"
login='text 1313 "123456" press 1314'

# Normal signing, after a click beside the page.
cp "$orig" "$dir/normal.pdf"
viewer_run normal "$dir/normal.pdf" "expect-msgbox ok \"Invalid Signing area.\"
expect-dialog 151 $login press 1
wait-window $frame
wait-idle
$press_sign
dump $dir/loaded.txt $frame
click $canvas 20 300
wait-idle
dump $dir/beside.txt $frame
click $canvas 300 300
wait-idle
dump $dir/normal.txt $frame
quit"
check "$(grep -o 'mouse=[0-9]*' "$dir/loaded.txt" | head -1)" "mouse=7" "placing mode after the seal dialog"
check "$(grep -o 'mouse=[0-9]*' "$dir/beside.txt" | head -1)" "mouse=7" "placing mode after a click beside the page"
idle "$dir/normal.txt" "normal signing"
# The signature banner, in a build that shows it, says so after the reload.
banner=$(grep -o 'title="\(Signed and all[^"]*\|At least one[^"]*\|At lease one[^"]*\)"' "$dir/normal.txt" | head -1)
[ -z "$banner" ] || check "$banner" 'title="Signed and all signature are valid."' "normal: banner"
check "$(pdfsig "$dir/normal.pdf" 2>&1 | grep -c 'Signature is Valid.')" 1 "normal: pdfsig"
qpdf --check "$dir/normal.pdf" >/dev/null 2>&1 || check "unclean" "clean" "normal: qpdf --check"
cmp -s -n "$(stat -c%s "$orig")" "$orig" "$dir/normal.pdf" || check "changed" "prefix" "normal: original bytes"
check "$("$tool" wf-verify "$dir/normal.pdf" | grep '^status')" "status: 1" "normal: the viewer's verification"
check "$(grep -c "LoadDocumentIntoWindow: $dir/normal.pdf" "$dir/trace.txt")" 2 "normal: reloaded after signing"

# Serial: two clicks, the PIN typed once.
cp "$orig" "$dir/serial.pdf"
viewer_run serial "$dir/serial.pdf" "expect-dialog 151 $login press 1081 press 1
wait-window $frame
wait-idle
$press_sign
click $canvas 300 300
wait-idle
click $canvas 400 500
wait-idle
dump $dir/serial1.txt $frame
$press_sign
dump $dir/serial2.txt $frame
quit"
check "$(grep -o 'mouse=[0-9]*' "$dir/serial1.txt" | head -1)" "mouse=7" "serial: still placing"
idle "$dir/serial2.txt" "serial: released"
check "$(pdfsig "$dir/serial.pdf" 2>&1 | grep -c 'Signature is Valid.')" 2 "serial: pdfsig"
check "$(grep -ac '%%EOF' "$dir/serial.pdf")" "$(($(grep -ac '%%EOF' "$orig") + 2))" "serial: two more %%EOF"

# Signature widgets as "page /V" lines.
widgets() {
    qpdf --json "$1" | python3 -c '
import json, sys
j = json.load(sys.stdin)
objs = j["qpdf"][1]
for n, page in enumerate(j["pages"], 1):
    for ref in objs["obj:" + page["object"]]["value"].get("/Annots", []):
        a = objs["obj:" + ref]["value"] if isinstance(ref, str) else ref
        if a.get("/FT") == "/Sig" and "/V" in a:
            print(n, a["/V"], " ".join("%.2f" % v for v in a["/Rect"]))
'
}

# Volume over pages 2-4.
cp "$orig" "$dir/volume.pdf"
viewer_run volume "$dir/volume.pdf" "expect-dialog 151 $login press 1082 text 1085 \"2\" text 1086 \"4\" press 1
wait-window $frame
wait-idle
$press_sign
click $canvas 300 300
wait-idle
dump $dir/volume.txt $frame
quit"
idle "$dir/volume.txt" "volume"
w=$(widgets "$dir/volume.pdf")
check "$(cut -d' ' -f1 <<<"$w" | tr '\n' ' ')" "2 3 4 " "volume: widget pages"
check "$(cut -d' ' -f2-4 <<<"$w" | sort -u | wc -l)" 1 "volume: one /V for all widgets"
check "$(pdfsig "$dir/volume.pdf" 2>&1 | grep -c 'Signature is Valid.')" 3 "volume: pdfsig"

# Cross page over pages 1-5, right edge, 20 % end pieces.
cp "$orig" "$dir/cross.pdf"
viewer_run cross "$dir/cross.pdf" "expect-dialog 151 $login select 1309 \"Contract seal\" press 1083 press 1
expect-dialog 157 text 1085 \"1\" text 1086 \"5\" press 1
wait-window $frame
wait-idle
$press_sign
dump $dir/cross.txt $frame
quit"
idle "$dir/cross.txt" "cross page"
w=$(widgets "$dir/cross.pdf")
check "$(cut -d' ' -f2-4 <<<"$w" | sort -u | wc -l)" 1 "cross page: one /V"
want=$("$tool" crosspage "$orig" --layout right --pages 1-5 --first 0.2 --last 0.2 \
    --image "$env_dir/token/seal1.png" | awk '/^page: /{p=$2} /^pdfrect: /{print p, $2, $3, $4, $5}')
check "$(cut -d' ' -f1,5- <<<"$w")" "$want" "cross page: pieces"

# The dialogs refuse values out of range and keep open: a volume range of 0
# or beyond the 10 pages, then 5 to 2 signs pages 2 to 5; a cross-page
# offset of 0, then a last page beyond the document is lowered to page 10.
cp "$orig" "$dir/range.pdf"
viewer_run range "$dir/range.pdf" "expect-msgbox ok 0x80070057
expect-msgbox ok 0x80070057
expect-dialog 151 $login press 1082 text 1085 \"0\" press 1 text 1085 \"11\" press 1 text 1085 \"5\" text 1086 \"2\" press 1
wait-window $frame
wait-idle
$press_sign
click $canvas 300 300
wait-idle
quit"
check "$(widgets "$dir/range.pdf" | cut -d' ' -f1 | tr '\n' ' ')" "2 3 4 5 " "volume 5 to 2: widget pages"
cp "$orig" "$dir/crossall.pdf"
viewer_run crossall "$dir/crossall.pdf" "expect-msgbox ok 0x80070057
expect-dialog 151 $login press 1083 press 1
expect-dialog 157 text 1094 \"0\" press 1 text 1094 \"50\" text 1086 \"99\" press 1
wait-window $frame
wait-idle
$press_sign
quit"
check "$(widgets "$dir/crossall.pdf" | cut -d' ' -f1 | tr '\n' ' ')" "1 2 3 4 5 6 7 8 9 10 " \
    "cross page to page 99: pieces on every page"

# A click on an empty signature field signs that field (the seal dialog
# without the modes).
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
cp "$dir/field.pdf" "$dir/fieldsig.pdf"
# The page is 652 pixels wide from x 66 (zoom 652/595): the field's middle.
viewer_run field "$dir/fieldsig.pdf" "expect-dialog 150 $login press 1
wait-window $frame
wait-idle
click $canvas 258 300
wait-idle
dump $dir/field.txt $frame
quit"
idle "$dir/field.txt" "empty field"
check "$(pdfsig "$dir/fieldsig.pdf" 2>&1 | grep -E 'Field Name|Signature is Valid' | tr -d '\n')" \
    "  - Signature Field Name: Signature1  - Signature Validation: Signature is Valid." "empty field: signed"
cmp -s -n "$(stat -c%s "$dir/field.pdf")" "$dir/field.pdf" "$dir/fieldsig.pdf" ||
    check "changed" "prefix" "empty field: original bytes"

# Failures leave the file as it was and the window idle.
fail_run() {  # fail_run NAME SCRIPT-LINES [module] [conf]
    cp "$orig" "$dir/$1.pdf"
    viewer_run "$1" "$dir/$1.pdf" "$2
wait-window $frame
wait-idle
$press_sign
dump $dir/$1.txt $frame
quit" "${3:-}" "${4:-}"
    cmp -s "$orig" "$dir/$1.pdf" || check "changed" "unchanged" "$1: file"
    idle "$dir/$1.txt" "$1"
}
fail_run cancel "expect-dialog 151 press 2"
mkdir -p "$dir/two"
cp -r "$env_dir/token/tokens" "$dir/two/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir/two/tokens" \
    >"$dir/two/softhsm2.conf"
SOFTHSM2_CONF="$dir/two/softhsm2.conf" softhsm2-util --init-token --free --label second --so-pin 1111 \
    --pin 2222 >/dev/null
fail_run twokeys 'expect-msgbox ok "More than one USBKey."' "$env_dir/token/libsofthsm2.so" \
    "$dir/two/softhsm2.conf"
mkdir -p "$dir/unsigned"
cp /usr/lib/softhsm/libsofthsm2.so "$dir/unsigned/"
fail_run unsigned 'expect-msgbox ok "The specified PKCS11 library do not exist."' \
    "$dir/unsigned/libsofthsm2.so"

# A wrong PIN, then the right one: signed once.
cp "$orig" "$dir/pin.pdf"
viewer_run pin "$dir/pin.pdf" "expect-msgbox ok \"The supplied PIN is incorrect.\"
expect-dialog 151 text 1313 \"0000\" press 1314 $login press 1
wait-window $frame
wait-idle
$press_sign
click $canvas 300 300
wait-idle
dump $dir/pin.txt $frame
quit"
idle "$dir/pin.txt" "wrong PIN first"
check "$(pdfsig "$dir/pin.pdf" 2>&1 | grep -c 'Signature is Valid.')" 1 "wrong PIN first: pdfsig"

# Removal through the context menu of the signature: the certificate is
# found, the key's PIN asked; the file ends at the original's "%%EOF".
cp "$dir/normal.pdf" "$dir/remove.pdf"
# The signed file opens with the signature banner; closed, the page sits
# where it was signed.
viewer_run remove "$dir/remove.pdf" "expect-pin 123456
wait-window $frame
wait-idle
click $frame/id=1158/id=1159 8 8
wait-idle
click $canvas 300 300 right
wait-window class=#32768
key down
key right
wait-idle
key return
wait-idle
dump $dir/remove.txt $frame
quit"
eof=$(grep -abo '%%EOF' "$orig" | tail -1 | cut -d: -f1)
head -c $((eof + 5)) "$orig" >"$dir/cut.pdf"
cmp -s "$dir/cut.pdf" "$dir/remove.pdf" || check "$(stat -c%s "$dir/remove.pdf") bytes" \
    "$(stat -c%s "$dir/cut.pdf") bytes" "removal: the original cut at its %%EOF"
exit $fail
