#!/bin/bash
# One verdict per file in the viewer's real window, under Xvfb with
# openbox. lying.pdf (lying_xref.py) makes MuPDF repair the file while the
# viewer draws page 1, after which it shows "PAY 1,000,000 EUR to
# Mallory"; the signatures are verified on the file as it reads all the
# same, so the window says what vpdftool verify says: the banner (its text
# from the window's dump, its icon from the screen) reads "At least one
# signature is invalid."; the panel's entries (headings from the dump,
# icons from the screen) read Alice's signature invalid and Bob's valid;
# and the Signature Properties dialog of each, opened from the panel with
# the keyboard, has the same headline.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3 mutool
program_session
fail=0

app="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8 TZ=UTC
unset VPDF_HEADLESS
cd "$dir"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout bob.key -out bob.csr \
    -subj "/C=CN/O=Velloran Test/CN=Velloran Lying Bob" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' >bob.ext
openssl x509 -req -in bob.csr -CA pki/root.pem -CAkey pki/root.key -CAcreateserial -days 30 -extfile bob.ext \
    -out bob.pem 2>/dev/null
python3 "$VPDF_SRC/tests/e2e/lying_xref.py" fx pki/signer.key pki/signer.pem bob.key bob.pem
"$tool" add-cert ROOT pki/root.pem >/dev/null
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

# What the command line says, which the window must say too.
"$tool" verify fx/lying.pdf >verify.txt 2>/dev/null
check "$(awk -F': ' '/^verdict: /{v=$2} /^signer: /{print $2 "=" v}' verify.txt | sort | tr '\n' ' ')" \
    "Velloran Lying Bob=1 Velloran Test Signer=-90 " "vpdftool verify"

. "$VPDF_SRC/tests/e2e/signature_screen.bash"

cat >view.script <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
expect-dialog 143
wait-window "title=Signature Properties" 60000
wait-idle
dump $dir/props1.dump .
wait-gone "title=Signature Properties" 60000
expect-dialog 143
wait-window "title=Signature Properties" 60000
wait-idle
dump $dir/props2.dump .
wait-gone "title=Signature Properties" 60000
wait-gone class=VELLORAN_PDF_FRAME 60000
EOF
VPDF_SCRIPT="$dir/view.script" "$app" "$dir/fx/lying.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --wait 30 --pid "$pid" '^lying.pdf - VelloranPDF$' 2>/dev/null) || wid=
if [ -z "$wid" ] || ! wait_file "$dir/frame.dump"; then
    echo "FAIL: no window"
    exit 1
fi
sleep 1
read -r ox oy < <(origin "$wid")
timeout 20 import -window root "$dir/shot.png"
cp "$dir/shot.png" "$artifacts/one_verdict_lying.png" 2>/dev/null || true
check "$(grep -q repairing "$dir/err.txt" && echo repaired)" "repaired" "the viewer repaired the file while drawing page 1"
check "$(title "$dir/frame.dump" 1158)" "At least one signature is invalid." "banner text"
read -r bx by < <(rect "$dir/frame.dump" ' id=1158 ')
check "$(icons "$dir/shot.png" $((ox + bx + 4)) $((oy + by + 2)) 36 36)" "red" "banner icon"
check "$(grep -m1 ' id=1153 ' "$dir/frame.dump" | grep -o '"Signed by: [^"]*"\["[^"]*"' | tr '\n' '|')" \
    '"Signed by: Velloran Test Signer"["Signature is invalid:"|"Signed by: Velloran Lying Bob"["Signature is valid:"|' \
    "panel headings"
read -r tx ty < <(rect "$dir/frame.dump" ' id=1013 ')
read -r rx ry < <(rect "$dir/frame.dump" ' id=1153 ')
left=$((ox + tx + rx)) top=$((oy + ty + ry))
check "$(icons "$dir/shot.png" "$left" "$top" 24 600)" "red green" "panel icons"

# Each signature's details, reached with the keyboard from the first row:
# Down walks the rows, and the details row opens the dialog.
xdotool mousemove $((left + 80)) $((top + 8)) click 1
for n in 1 2; do
    dlg=
    for _ in $(seq 1 16); do
        dlg=$(xdotool search --onlyvisible --name '^Signature Properties$' 2>/dev/null | head -1 || true)
        [ -n "$dlg" ] && break
        xdotool key Down
        sleep 0.5
    done
    if [ -z "$dlg" ] || ! wait_file "$dir/props$n.dump"; then
        echo "FAIL: no properties dialog $n"
        fail=1
        break
    fi
    sleep 0.5
    xdotool key Escape
    sleep 0.5
    # The tree has the keyboard again (a click below its rows keeps the
    # selection).
    xdotool mousemove $((left + 80)) $((top + 500)) click 1
    sleep 0.3
done
check "$(title "$dir/props1.dump" 1210)" "Signature is INVALID." "Alice's properties headline"
check "$(title "$dir/props2.dump" 1210)" "Signature is VALID, signed by Velloran Lying Bob." "Bob's properties headline"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
exit $fail
