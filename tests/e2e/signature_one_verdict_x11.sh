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
viewer_session
export LC_ALL=C.UTF-8 TZ=UTC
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

# What the command line says, which the window must say too.
"$tool" verify fx/lying.pdf >verify.txt 2>/dev/null
check "$(awk -F': ' '/^verdict: /{v=$2} /^signer: /{print $2 "=" v}' verify.txt | sort | tr '\n' ' ')" \
    "Velloran Lying Bob=1 Velloran Test Signer=-90 " "vpdftool verify"

. "$VPDF_SRC/tests/e2e/signature_screen.bash"

# The dialogs come only once this script has taken its shot, read its
# pixels and pressed the keys, which on a busy machine takes minutes: the
# program's own waits are only a backstop (the run's bound,
# VPDF_SCRIPT_TIMEOUT, below the test's), and the deadlines that fail a
# check are this script's.
cat >view.script <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
expect-dialog 143
wait-window "title=Signature Properties" 500000
wait-idle
dump $dir/props1.dump .
wait-gone "title=Signature Properties" 500000
expect-dialog 143
wait-window "title=Signature Properties" 500000
wait-idle
dump $dir/props2.dump .
wait-gone "title=Signature Properties" 500000
wait-gone class=VELLORAN_PDF_FRAME 500000
EOF
VPDF_SCRIPT_TIMEOUT=520 viewer_with_dump 60 "$dir/fx/lying.pdf" '^lying.pdf - VelloranPDF$'
# The screen once the window is drawn out (two shots in a row agree), and
# where the window manager placed it then.
capture_settled --wait 30 root "$dir/shot.png" || true
read -r ox oy < <(origin "$wid")
cp "$dir/shot.png" "$artifacts/one_verdict_lying.png" 2>/dev/null || true
repaired=
wait_until 60 grep -q repairing "$dir/err.txt" && repaired=repaired
check "$repaired" "repaired" "the viewer repaired the file while drawing page 1 (within 60 s)"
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
# Down walks the rows, and the details row opens the dialog. One Down per
# look, at most one per row the tree may hold, and each dialog waited for
# until its deadline, however slowly the program answers them.
xdotool mousemove $((left + 80)) $((top + 8)) click 1
for n in 1 2; do
    dlg= downs=0 end=$(($(now_ms) + 120000))
    while :; do
        dlg=$(xdotool search --onlyvisible --name '^Signature Properties$' 2>/dev/null | head -1 || true)
        [ -n "$dlg" ] || [ "$(now_ms)" -ge "$end" ] && break
        if [ "$downs" -lt 16 ]; then
            xdotool key Down
            downs=$((downs + 1))
        fi
        sleep 0.5
    done
    if [ -z "$dlg" ]; then
        echo "FAIL: no properties dialog $n within 120 s ($downs times Down)"
        printed
        fail=1
        break
    fi
    if ! wait_file "$dir/props$n.dump"; then
        echo "FAIL: the program wrote no dump of properties dialog $n within 60 s"
        printed
        fail=1
        break
    fi
    xdotool key Escape
    window_gone --pid "$pid" --wait 30 '^Signature Properties$' || { fail=1; break; }
    # The tree has the keyboard again (a click below its rows keeps the
    # selection).
    xdotool mousemove $((left + 80)) $((top + 500)) click 1
done
check "$(title "$dir/props1.dump" 1210)" "Signature is INVALID." "Alice's properties headline"
check "$(title "$dir/props2.dump" 1210)" "Signature is VALID, signed by Velloran Lying Bob." "Bob's properties headline"
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 20 || true
pid=
exit $fail
