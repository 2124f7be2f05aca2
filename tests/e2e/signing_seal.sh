#!/bin/bash
# The signing road through vpdftool, with real peers: the seal loaded from a
# SoftHSM token and signed at a point (pdfsig, qpdf, the original bytes a
# prefix); the verification entry's gap rule; removal of the last revision
# (cmp with the file cut at the first revision's end); and, as an
# unprivileged user, a read-only file that neither signing nor removal
# touches.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
env_dir="$dir/env"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" || exit 1
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf" VPDF_HEADLESS=1
"$tool" reg-set HKCU 'Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path' Path sz "$env_dir/token/libsofthsm2.so"
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null
cd "$dir"

# expect_code WHAT CODE COMMAND...: the command fails printing CODE.
expect_code() {
    local what=$1 code=$2
    shift 2
    if "$@" >out.txt 2>&1; then
        echo "FAIL: $what succeeded"
        fail=1
    elif ! grep -q -- "code: $code" out.txt; then
        echo "FAIL: $what: expected $code, got: $(head -3 out.txt)"
        fail=1
    fi
}

# Seal from the token, signed at a point.
cp fx/a4_10.pdf seal.pdf
if ! VPDF_PIN=123456 "$tool" seal-sign seal.pdf --at 300,400 >out.txt 2>&1; then
    echo "FAIL: seal-sign: $(cat out.txt)"
    fail=1
fi
check "$(grep '^subfilter' out.txt)" "subfilter: 2" "SubFilter of an RSA seal"
pdfsig seal.pdf >sig.txt 2>&1
grep -q 'Signature is Valid.' sig.txt || { echo "FAIL: pdfsig: $(cat sig.txt)"; fail=1; }
qpdf --check seal.pdf >/dev/null 2>&1 || { echo "FAIL: qpdf --check after signing"; fail=1; }
cmp -s -n "$(stat -c%s fx/a4_10.pdf)" fx/a4_10.pdf seal.pdf || { echo "FAIL: the original is no prefix"; fail=1; }
check "$("$tool" wf-verify seal.pdf | grep '^status')" "status: 1" "status of the fresh signature"

# Gap rule: a trailing CR LF is no change, an unsigned update is.
cp seal.pdf crlf.pdf
printf '\r\n' >>crlf.pdf
check "$("$tool" wf-verify crlf.pdf | grep '^status')" "status: 1" "status after a trailing line end"
cp seal.pdf incr.pdf
python3 "$VPDF_SRC/tests/signing/incr_update.py" incr.pdf 200
check "$("$tool" wf-verify incr.pdf | grep '^status')" "status: -90" "status after an unsigned update"

# The tree and the verify record, with the anchors of the ROOT store: an
# unchanged file is valid; any incremental update after the signature makes
# it invalid, never "not modified": new content, a catalog written again,
# a second signature dictionary that anyone could append.
"$tool" sigtree seal.pdf >tree.txt 2>&1
grep -q 'Signature is valid:' tree.txt || { echo "FAIL: sigtree of the signed file: $(cat tree.txt)"; fail=1; }
grep -q "The signer's identity is valid." tree.txt || { echo "FAIL: sigtree trust from ROOT"; fail=1; }
check "$("$tool" verify seal.pdf | grep '^certificate_status')" "certificate_status: 1" "verify trusts the ROOT store"
for change in 200 catalog sigdict; do
    cp seal.pdf changed.pdf
    python3 "$VPDF_SRC/tests/signing/incr_update.py" changed.pdf "$change"
    "$tool" sigtree changed.pdf >tree.txt 2>&1
    grep -q 'Signature is invalid:' tree.txt || { echo "FAIL: sigtree after update '$change': $(cat tree.txt)"; fail=1; }
    grep -q 'has not been modified' tree.txt && { echo "FAIL: sigtree after update '$change' says not modified"; fail=1; }
    # The appended signature dictionary is a broken signature of its own,
    # listed as invalid beside the seal's.
    want="signature_status: -90"
    [ "$change" = sigdict ] && want=$'signature_status: -100\nsignature_status: -90'
    check "$("$tool" verify changed.pdf | grep '^signature_status' | sort)" "$want" "verify after update '$change'"
done

# Twice signed; removal cuts exactly the last revision.
cp seal.pdf twice.pdf
VPDF_PIN=123456 "$tool" wf-sign twice.pdf --subject "CN=Velloran Test Signer," --alg RSA >/dev/null 2>&1 ||
    { echo "FAIL: second signature"; fail=1; }
if ! "$tool" wf-remove twice.pdf >out.txt 2>&1; then
    echo "FAIL: wf-remove: $(cat out.txt)"
    fail=1
fi
cmp -s twice.pdf seal.pdf || { echo "FAIL: removal did not cut back to the first revision"; fail=1; }
qpdf --check twice.pdf >/dev/null 2>&1 || { echo "FAIL: qpdf --check after removal"; fail=1; }

# Proof of possession with a wrong PIN: refused, nothing cut.
cp seal.pdf prove.pdf
VPDF_PIN=000000 expect_code "removal with a wrong PIN" 0x800704dc "$tool" wf-remove prove.pdf --prove
cmp -s prove.pdf seal.pdf || { echo "FAIL: a refused removal changed the file"; fail=1; }

# SM2 through a token provider's vendor mechanism (the stand-in module) and
# through the software provider: GM.sm2cms.detached, r and s verified by
# openssl over the signed ranges with the default SM2 ID.
sm2_verify() {  # sm2_verify PDF WHAT
    python3 "$VPDF_SRC/tests/signing/sm2_sig_from_pdf.py" "$1" ranges.bin rs.der &&
        openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin \
            -inkey "$env_dir/pki/sm2signer.pub" -in ranges.bin -sigfile rs.der >/dev/null 2>&1 ||
        { echo "FAIL: $2: openssl does not verify the SM2 signature"; fail=1; }
    grep -aq '/GM.sm2cms.detached' "$1" || { echo "FAIL: $2: SubFilter"; fail=1; }
}
cp fx/a4_10.pdf sm2soft.pdf
VPDF_PIN=1234 "$tool" wf-sign sm2soft.pdf --subject "CN=Velloran Test SM2 Signer" --alg SM2 \
    --image fx/seal472.png --at 300,400 >/dev/null 2>&1 || { echo "FAIL: SM2 software signing"; fail=1; }
sm2_verify sm2soft.pdf "software SM2 key"

mkdir sm2tok && cp -r "$env_dir/registry" sm2tok/registry
fake="$dir/sm2tok/libsm2token.so"
cp "$VPDF_BIN/../lib/libvpdf_fake_p11.so" "$fake"
bash "$VPDF_SRC/tests/fixtures/tokens/sign_p7s.sh" "$fake" "$env_dir/codepki/signer.pem" \
    "$env_dir/codepki/signer.key" "$env_dir/codepki/inter.pem"
(
    export VPDF_REGISTRY="$dir/sm2tok/registry" VPDF_KEYSTORE="$dir/sm2tok/nokeys" \
        VPDF_FAKE_P11_CERT="$env_dir/pki/sm2signer.pem" VPDF_FAKE_P11_KEY="$env_dir/pki/sm2signer.key"
    "$tool" certs provider-add "SM2 Token" pkcs11 "$fake" --token-label "Second Key" --sm2-mechanism 0x800005a2
    "$tool" certs import "$env_dir/pki/sm2signer.pem" --store MY --provider "SM2 Token" --link b2
    cp fx/a4_10.pdf sm2tok.pdf
    VPDF_PIN=123456 "$tool" wf-sign sm2tok.pdf --subject "CN=Velloran Test SM2 Signer" --alg SM2 \
        --image fx/seal472.png --at 300,400 >out.txt 2>&1 || { echo "FAIL: SM2 token signing: $(cat out.txt)"; exit 1; }
) || fail=1
sm2_verify sm2tok.pdf "SM2 token"

# As an unprivileged user, a read-only file: signing is denied access, the
# cut cannot open it; the file stays as it was.
if command -v setpriv >/dev/null && [ "$(id -u)" = 0 ]; then
    mkdir ro && cp -r "$env_dir/registry" ro/registry && cp -r "$env_dir/keys" ro/keys
    cp seal.pdf ro/doc.pdf
    chown -R 65534:65534 ro
    chmod 0444 ro/doc.pdf
    chmod 0755 "$dir"
    as_nobody() {
        VPDF_REGISTRY="$dir/ro/registry" VPDF_KEYSTORE="$dir/ro/keys" XDG_CONFIG_HOME="$dir/ro" \
            setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    }
    VPDF_PIN=1234 expect_code "signing a read-only file" 0x80070005 \
        as_nobody "$tool" wf-sign ro/doc.pdf --subject "CN=Velloran Test SM2 Signer" --alg SM2
    expect_code "removing from a read-only file" 0x8007006e as_nobody "$tool" wf-remove ro/doc.pdf
    cmp -s ro/doc.pdf seal.pdf || { echo "FAIL: the read-only file changed"; fail=1; }
fi

exit $fail
