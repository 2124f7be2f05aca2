#!/bin/bash
# SM2 on a token through a vendor mechanism: vpdftool registers the token
# provider with a token label and the mechanism, signs e = SM3(Z || data)
# on the stand-in module's second token, and openssl pkeyutl verifies the
# signature over the data with the default SM2 ID. Without the mechanism the
# provider refuses SM2 (0x80090008); an unknown label is an absent token
# (0x8010000c); a wrong PIN gives 0x8010006b.
set -eu
tool="$VPDF_BIN/vpdftool"
fixtures="$VPDF_SRC/tests/fixtures/tokens"
. "$(dirname "$0")/check_common.bash"
export VPDF_REGISTRY="$dir/registry" VPDF_SYSTEM_ROOTS=0
mkdir -p "$VPDF_REGISTRY"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
bash "$fixtures/make_codesign_pki.sh" "$dir/codepki" >/dev/null
module="$dir/libsm2token.so"
cp "$VPDF_BIN/../lib/libvpdf_fake_p11.so" "$module"
bash "$fixtures/sign_p7s.sh" "$module" "$dir/codepki/signer.pem" "$dir/codepki/signer.key" "$dir/codepki/inter.pem"
"$tool" add-cert ROOT "$dir/codepki/root.pem" >/dev/null
export VPDF_FAKE_P11_CERT="$dir/pki/sm2signer.pem" VPDF_FAKE_P11_KEY="$dir/pki/sm2signer.key"
cd "$dir"
printf '%%PDF-1.7 byte ranges\n\000\377' >data.bin
printf '%%PDF-1.7 byte rangeS\n\000\377' >other.bin
provider="SM2 Token"

sign() {  # sign OUT: the provider's signature over data.bin, DER
    VPDF_PIN=${PIN:-123456} "$tool" certs sign-hash --container b2 --provider "$provider" --alg 0x800f \
        --sm2-data-file data.bin --as-der --out "$1"
}
verify() {  # verify DATA SIG
    openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin \
        -inkey pki/sm2signer.pub -in "$1" -sigfile "$2"
}
expect_code() {  # expect_code DESCRIPTION CODE COMMAND...: fails printing CODE
    local what=$1 code=$2
    shift 2
    if "$@" >out.txt 2>&1; then
        echo "FAIL: $what succeeded"
        fail=1
    elif ! grep -q -- "$code" out.txt; then
        echo "FAIL: $what: expected $code, got: $(head -3 out.txt)"
        fail=1
    fi
}

"$tool" certs provider-add "$provider" pkcs11 "$module" --token-label "Second Key" --sm2-mechanism 0x800005a2
if ! sign sig.der >out.txt 2>&1; then
    echo "FAIL: SM2 signing on the token: $(cat out.txt)"
    fail=1
elif ! verify data.bin sig.der >/dev/null 2>&1; then
    echo "FAIL: pkeyutl does not verify the token's SM2 signature"
    fail=1
elif verify other.bin sig.der >/dev/null 2>&1; then
    echo "FAIL: pkeyutl verifies the token's SM2 signature over other data"
    fail=1
fi
PIN=000000 expect_code "wrong PIN" 0x8010006b sign bad.der

# Registered again without the mechanism: the old value does not linger.
"$tool" certs provider-add "$provider" pkcs11 "$module" --token-label "Second Key"
expect_code "SM2 without a mechanism" 0x80090008 sign bad.der
"$tool" certs provider-add "$provider" pkcs11 "$module" --token-label "No Such Key" --sm2-mechanism 0x800005a2
expect_code "unknown token label" 0x8010000c sign bad.der
# Without a label the first token is used, which holds a1, not b2.
"$tool" certs provider-add "$provider" pkcs11 "$module" --sm2-mechanism 0x800005a2
expect_code "container of the second token on the first" 0x80090016 sign bad.der

# Values the option refuses.
expect_code "standard mechanism number" "vendor mechanism" \
    "$tool" certs provider-add "$provider" pkcs11 "$module" --sm2-mechanism 0x1041
expect_code "mechanism out of range" "vendor mechanism" \
    "$tool" certs provider-add "$provider" pkcs11 "$module" --sm2-mechanism 0x1800005a2
expect_code "label for a software provider" "for pkcs11 providers" \
    "$tool" certs provider-add "Soft" soft --token-label "Second Key"
expect_code "label longer than the field" "1 to 32 bytes" \
    "$tool" certs provider-add "$provider" pkcs11 "$module" --token-label "$(printf 'x%.0s' $(seq 33))"

exit $fail
