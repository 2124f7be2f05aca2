#!/bin/bash
# vpdftool p7 against openssl: the RSA SignedData verifies with openssl cms
# and openssl smime over the detached data (SHA-1 and SHA-256), a timestamp
# token over the signature value rides along as the unsigned attribute and
# still verifies with openssl ts; the SM2 SignedData carries the SM OIDs and
# a signature that openssl pkeyutl verifies with the default SM2 ID, r and s
# being strict DER INTEGERs every time.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
cd "$dir"
printf '%%PDF-1.7 byte ranges\n\000\377' >data.bin
printf '%%PDF-1.7 byte rangeS\n\000\377' >other.bin

check() {  # check DESCRIPTION COMMAND...: the command must succeed
    local what=$1
    shift
    if ! "$@" >out.txt 2>&1; then
        echo "FAIL: $what: $(head -5 out.txt)"
        fail=1
    fi
}
refuse() {  # refuse DESCRIPTION COMMAND...: the command must fail
    local what=$1
    shift
    if "$@" >out.txt 2>&1; then
        echo "FAIL: $what succeeded"
        fail=1
    fi
}
cms_verify() {  # cms_verify P7 DATA
    openssl cms -verify -binary -inform DER -in "$1" -content "$2" -CAfile pki/root.pem -out /dev/null
}
smime_verify() {
    openssl smime -verify -inform DER -binary -in "$1" -content "$2" -CAfile pki/root.pem -out /dev/null
}

# RSA, detached.
for digest in sha1 sha256; do
    check "p7 rsa $digest" "$tool" p7 --key pki/signer.key --cert pki/signer.pem --digest $digest \
        --in data.bin --out rsa-$digest.p7
    check "cms verify rsa $digest" cms_verify rsa-$digest.p7 data.bin
    check "smime verify rsa $digest" smime_verify rsa-$digest.p7 data.bin
    refuse "cms verify rsa $digest over other data" cms_verify rsa-$digest.p7 other.bin
done
openssl asn1parse -inform DER -in rsa-sha1.p7 >rsa.txt
grep -q ':pkcs7-signedData' rsa.txt && grep -q ':pkcs7-data' rsa.txt && grep -q ':rsaEncryption' rsa.txt ||
    { echo "FAIL: rsa-sha1.p7 lacks the PKCS#7 and rsaEncryption OIDs"; fail=1; }
grep -q 'cont \[ 1 \]' rsa.txt && { echo "FAIL: rsa-sha1.p7 has unsigned attributes without --tsr"; fail=1; }

# RSA with a timestamp over the signature value.
"$tool" p7 --key pki/signer.key --cert pki/signer.pem --digest sha1 --in data.bin --out plain.p7 >p7.txt
sed -n 's/^signature: //p' p7.txt | xxd -r -p >sig.bin
openssl ts -query -data sig.bin -sha256 -cert -out sig.tsq 2>/dev/null
openssl ts -reply -config pki/tsa.cnf -queryfile sig.tsq -out sig.tsr 2>/dev/null
openssl ts -reply -in sig.tsr -token_out -out sig.token 2>/dev/null
check "p7 --tsr" "$tool" p7 --key pki/signer.key --cert pki/signer.pem --digest sha1 --in data.bin \
    --tsr sig.tsr --out stamped.p7
check "cms verify of the timestamped SignedData" cms_verify stamped.p7 data.bin
# The attribute's SET holds the reply's token, which openssl ts accepts for
# the signature value.
line=$(openssl asn1parse -inform DER -in stamped.p7 | grep -A1 ':id-smime-aa-timeStampToken' | tail -1)
offset=$(echo "$line" | sed 's/^ *\([0-9]*\):.*/\1/')
header=$(echo "$line" | sed 's/.*hl=\([0-9]*\).*/\1/')
length=$(echo "$line" | sed 's/.* l= *\([0-9]*\).*/\1/')
dd if=stamped.p7 of=embedded.token bs=1 skip=$((offset + header)) count="$length" status=none
check "embedded token is the reply's token" cmp embedded.token sig.token
check "openssl ts verifies the embedded token" openssl ts -verify -in embedded.token -token_in -data sig.bin \
    -CAfile pki/root.pem -untrusted pki/tsa.pem
# A token over something else is refused.
openssl ts -query -data other.bin -sha256 -cert -out other.tsq 2>/dev/null
openssl ts -reply -config pki/tsa.cnf -queryfile other.tsq -out other.tsr 2>/dev/null
refuse "p7 with a token over other data" "$tool" p7 --key pki/signer.key --cert pki/signer.pem --digest sha1 \
    --in data.bin --tsr other.tsr --out bad.p7

# Wrong combinations.
refuse "p7 with another certificate's key" "$tool" p7 --key pki/tsa.key --cert pki/signer.pem --digest sha1 \
    --in data.bin --out bad.p7
refuse "p7 rsa with sm3" "$tool" p7 --key pki/signer.key --cert pki/signer.pem --digest sm3 --in data.bin \
    --out bad.p7
refuse "p7 sm2 with sha1" "$tool" p7 --key pki/sm2signer.key --cert pki/sm2signer.pem --digest sha1 \
    --in data.bin --out bad.p7

# SM2: the last OCTET STRING of the SignedData holds SEQUENCE { r, s }.
sm2_signature() {  # sm2_signature P7 OUT
    local off
    off=$(openssl asn1parse -inform DER -in "$1" | grep 'OCTET STRING' | tail -1 | sed 's/^ *\([0-9]*\):.*/\1/')
    openssl asn1parse -inform DER -in "$1" -strparse "$off" -noout -out "$2"
}
pkeyutl_verify() {  # pkeyutl_verify DATA SIG [distid option]
    openssl pkeyutl -verify -rawin -digest sm3 "${@:3}" -pubin -inkey pki/sm2signer.pub -in "$1" -sigfile "$2"
}
check "p7 sm2" "$tool" p7 --key pki/sm2signer.key --cert pki/sm2signer.pem --digest sm3 --in data.bin --out sm2.p7
openssl asn1parse -inform DER -in sm2.p7 >sm2.txt
for oid in 1.2.156.10197.6.1.4.2.2 1.2.156.10197.6.1.4.2.1 ':sm3' 1.2.156.10197.1.301.1; do
    grep -q -- "$oid" sm2.txt || { echo "FAIL: sm2.p7 lacks $oid"; fail=1; }
done
sm2_signature sm2.p7 sm2sig.der
check "pkeyutl verifies the SM2 signature" pkeyutl_verify data.bin sm2sig.der -pkeyopt distid:1234567812345678
refuse "pkeyutl verifies the SM2 signature over other data" pkeyutl_verify other.bin sm2sig.der \
    -pkeyopt distid:1234567812345678
refuse "pkeyutl verifies the SM2 signature with the empty ID" pkeyutl_verify data.bin sm2sig.der

# Many SM2 signatures (2,000 more run in the unit tests): openssl reads
# every r and s as a valid INTEGER and verifies every signature.
for i in $(seq 1 150); do
    printf 'data %d' "$i" >loop.bin
    "$tool" p7 --key pki/sm2signer.key --cert pki/sm2signer.pem --digest sm3 --in loop.bin --out loop.p7 >/dev/null
    sm2_signature loop.p7 loop.der
    if openssl asn1parse -inform DER -in loop.der | grep -q -v -e 'prim: INTEGER *:[0-9A-F]*$' -e 'cons: SEQUENCE *$'; then
        echo "FAIL: SM2 signature $i has a malformed INTEGER:"
        openssl asn1parse -inform DER -in loop.der
        fail=1
        break
    fi
    if ! pkeyutl_verify loop.bin loop.der -pkeyopt distid:1234567812345678 >/dev/null 2>&1; then
        echo "FAIL: SM2 signature $i does not verify"
        fail=1
        break
    fi
done

exit $fail
