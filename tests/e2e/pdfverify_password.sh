#!/bin/bash
# Signed revisions of a document that needs an open (user) password are
# judged like those of any other document: each revision is decrypted with
# the document's own key. A document encrypted with a user password
# (AES-256 and RC4 128-bit, qpdf) and signed twice (vpdftool sign, then
# again in a further revision, or by mutool together with an edit of its
# own) reads 1 for both signatures with the password; when the second
# signed revision also rotates page 1, the first signature reads -90 and
# the second stays 1. Without the password (or with a wrong one) verify,
# sigtree and wf-verify fail with an error that names the password.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
cd "$work"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
export VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg"
trust=(--trust pki/root.pem)
rsa=(--key pki/signer.key --cert pki/signer.pem --subfilter 1)
openssl pkcs12 -export -inkey pki/signer.key -in pki/signer.pem -out signer.pfx -passout pass:pfx

# A two-page document with an empty signature field "Later" on page 2.
python3 "$VPDF_SRC/tests/signing/revision_sign.py" plain plain.pdf --pages 2
python3 "$VPDF_SRC/tests/signing/revision_sign.py" later-field plain.pdf field.pdf

# mutool-sign.js IN OUT ROTATE: signs the field "Later" with signer.pfx in
# one incremental update, which with ROTATE=1 also rotates page 1.
cat >mutool-sign.js <<'EOF'
var doc = new PDFDocument(scriptArgs[0]);
if (!doc.authenticatePassword("user")) throw "the password does not open " + scriptArgs[0];
if (scriptArgs[2] == "1") doc.findPage(0).put("Rotate", 90);
var widgets = doc.loadPage(1).getWidgets();
for (var i = 0; i < widgets.length; i++)
    if (widgets[i].getFieldType() == "signature") widgets[i].sign(new PDFPKCS7Signer("signer.pfx", "pfx"));
doc.save(scriptArgs[1], "incremental");
EOF

# statuses FILE [ARGS...]: the signatures' statuses, oldest first.
statuses() {
    "$tool" verify "$@" "${trust[@]}" >v.txt 2>&1 || { echo "verify failed: $(head -3 v.txt)"; return; }
    awk '/^signature_status:/{s=$2} /^revision_size:/{print $2, s}' v.txt | sort -n -s -k1,1 |
        awk '{print $2}' | tr '\n' ' ' | sed 's/ $//'
}

for enc in "256" "128 --use-aes=n"; do
    name=${enc%% *}
    # shellcheck disable=SC2086
    qpdf --allow-weak-crypto --encrypt user owner $enc -- field.pdf "enc$name.pdf"
    one=one$name.pdf
    if ! "$tool" sign "enc$name.pdf" "$one" "${rsa[@]}" --page 1 --rect 100,100,80,80 --password user >log.txt 2>&1; then
        bad "$name: sign with the password: $(cat log.txt)"
        continue
    fi
    "$tool" sign "enc$name.pdf" nopw.pdf "${rsa[@]}" --page 1 --rect 100,100,80,80 >log.txt 2>&1 &&
        bad "$name: signed without the password"
    grep -q "a password is needed" log.txt || bad "$name: signing without the password: $(cat log.txt)"

    "$tool" sign "$one" "own$name.pdf" "${rsa[@]}" --field Later --password user >log.txt 2>&1 ||
        bad "$name: second signing: $(cat log.txt)"
    mutool run mutool-sign.js "$one" "peer$name.pdf" 0 2>log.txt || bad "$name: mutool signing: $(cat log.txt)"
    mutool run mutool-sign.js "$one" "rotated$name.pdf" 1 2>log.txt || bad "$name: mutool signing: $(cat log.txt)"
    for f in own$name peer$name rotated$name; do
        n=$(pdfsig -upw user -nocert "$f.pdf" 2>/dev/null | grep -c "Signature is Valid." || true)
        [ "$n" = 2 ] || bad "$f: pdfsig finds $n intact signatures, want 2"
    done
    got=$(statuses "own$name.pdf" --password user)
    [ "$got" = "1 1" ] || bad "own$name: statuses '$got', want '1 1'"
    got=$(statuses "peer$name.pdf" --password user)
    [ "$got" = "1 1" ] || bad "peer$name: statuses '$got', want '1 1'"
    got=$(statuses "rotated$name.pdf" --password user)
    [ "$got" = "-90 1" ] || bad "rotated$name: statuses '$got', want '-90 1'"
    # Without the password, or with a wrong one, every surface fails with an
    # error that names the password: no verdict is read from ciphertext.
    for pw in "" "--password wrong"; do
        for cmd in verify sigtree wf-verify; do
            # shellcheck disable=SC2086
            "$tool" $cmd "rotated$name.pdf" $pw >out.txt 2>err.txt && bad "$name: $cmd ${pw:-without a password} succeeded"
            grep -q "password" err.txt || bad "$name: $cmd ${pw:-without a password}: '$(head -2 err.txt)'"
            grep -q "^verdict:" out.txt && bad "$name: $cmd ${pw:-without a password} printed a verdict"
        done
    done
done
exit $fail
