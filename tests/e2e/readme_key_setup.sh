#!/bin/bash
# The README's "Setting up a key", followed as written by a new user whose
# home is empty: the section's shell blocks run in order in one shell, from a
# folder laid out as the one the user built in. Then, with the environment
# a new login gets from the ~/.profile the section wrote, the viewer signs
# the document as a person would (Sign File, the PIN, Login, the seal chosen
# by its description, OK, a click on the page; headless under the script
# driver), first with the RSA seal and then with the SM2 seal; the section's
# last block (its checks) runs as written: pdfsig finds the RSA signature
# valid, the viewer's own verification both signatures valid and trusted.
set -u
. "$(dirname "$0")/check_common.bash"
viewer="$VPDF_BIN/velloranpdf"
home="$dir/home"
work="$dir/work"
mkdir -p "$home" "$work/build"
ln -s "$VPDF_BIN" "$work/build/bin"
ln -s "$VPDF_SRC/tests" "$work/tests"
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null
cp "$dir/fx/a4_10.pdf" "$work/doc.pdf"

# The section's blocks: all but the last set the key up, the last checks.
python3 - "$VPDF_SRC/README.md" "$dir/setup.sh" "$dir/checks.sh" <<'PY' || exit 1
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
if "\n## Setting up a key\n" not in text:
    sys.exit("FAIL: the README has no section \"Setting up a key\"")
section = text.split("\n## Setting up a key\n", 1)[1].split("\n## ", 1)[0]
blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
if len(blocks) < 2:
    sys.exit("FAIL: the section has fewer than two shell blocks")
open(sys.argv[2], "w", encoding="utf-8").write("".join(blocks[:-1]))
open(sys.argv[3], "w", encoding="utf-8").write(blocks[-1])
PY

# A new user: nothing but a home, a PATH and a locale (the tests' rule for
# the system's certificate bundle too).
user=(env -i PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 HOME="$home" VPDF_SYSTEM_ROOTS=0)
if ! (cd "$work" && timeout 300 "${user[@]}" bash -e "$dir/setup.sh") >"$dir/setup.out" 2>&1; then
    echo "FAIL: the section's set-up blocks as written: $(tail -5 "$dir/setup.out")"
    exit 1
fi
# as_login COMMAND...: runs the command as the user's next login would, with
# what ~/.profile sets, bounded in time.
as_login() {
    (cd "$work" && timeout 150 "${user[@]}" bash -c '. ~/.profile && exec "$@"' as_login "$@")
}

# The clicks below are placed by the page's position in a window without
# the sidebar (a signed document would open it on its Signatures tab).
mkdir -p "$home/.local/share/VelloranPDF.Zol"
echo "EnableSidebar = 0" >"$home/.local/share/VelloranPDF.Zol/VelloranPDF_Settings.txt"
frame=class=VELLORAN_PDF_FRAME
canvas="$frame/class=VELLORAN_PDF_CANVAS"
toolbar="$frame/id=1012/id=1011"
# run NAME SCRIPT-TEXT: the viewer on doc.pdf under the script, headless.
run() {
    printf '%s\n' "$2" >"$dir/$1.script"
    as_login env VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/$1.script" VPDF_SCRIPT_TIMEOUT=90 "$viewer" doc.pdf \
        >"$dir/$1.out" 2>"$dir/$1.err"
    check "$?" 0 "$1: exit code of the viewer ($(grep vpdf-driver "$dir/$1.err" | head -3))"
}

# Where the Sign File button is: the toolbar reports the button under the
# pointer as its hot item.
. "$VPDF_SRC/tests/e2e/toolbar_probe.bash"
probe=$(toolbar_probe "$frame" "$toolbar" "$dir")
run probe "$probe
quit"
signx=$(toolbar_button_x 439 "$dir")
[ -n "$signx" ] || {
    echo "FAIL: the Sign File button was not found"
    exit 1
}

# One signature per seal, chosen by the description the README gave it.
eofs=$(grep -ac '%%EOF' "$work/doc.pdf")
for seal in "RSA seal" "SM2 seal"; do
    run "${seal% *}" "expect-dialog 151 text 1313 \"123456\" press 1314 select 1309 \"$seal\" press 1
wait-window $frame
wait-idle
click $toolbar $signx 14
wait-idle
click $canvas 300 300
wait-idle
quit"
    eofs=$((eofs + 1))
    check "$(grep -ac '%%EOF' "$work/doc.pdf")" "$eofs" "signed with the $seal: revisions"
done
grep -aq '/GM.sm2cms.detached' "$work/doc.pdf" || check "none" "GM.sm2cms.detached" "SubFilter of the SM2 seal"

# The section's checks, as written.
as_login bash -e "$dir/checks.sh" >"$dir/checks.out" 2>&1 || {
    echo "FAIL: the section's checks as written: $(tail -5 "$dir/checks.out")"
    fail=1
}
check "$(grep -c 'Signature is Valid.' "$dir/checks.out")" 1 "pdfsig: the RSA signature valid"
check "$(grep -E '^(signer|signature_status|certificate_status):' "$dir/checks.out" | tr '\n' ';')" \
    "signature_status: 1;certificate_status: 1;signer: My RSA Signer;\
signature_status: 1;certificate_status: 1;signer: My SM2 Signer;" "the viewer's verification of both seals"
exit $fail
