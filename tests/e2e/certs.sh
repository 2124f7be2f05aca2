#!/bin/bash
# Key providers and the certificate search through vpdftool certs, checked
# with openssl: signatures from the software provider (RSA and SM2) and from
# a SoftHSM token verify once turned back to big-endian; PIN errors give the
# smart-card codes and no PIN reaches the trace; names print as CryptoAPI
# writes them; the search finds store and container certificates.
set -eu
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"

bash "$VPDF_SRC/tests/fixtures/certs/make_cert_fixtures.sh" "$dir/w"
. "$dir/w/env.sh"
pki="$dir/w/pki"
token="VelloranPDF PKCS#11 Key Provider"
printf 'the byte ranges of a document' >"$dir/msg"
openssl x509 -in "$pki/signer.pem" -pubkey -noout >"$dir/signer.pub"

# RSA through the certificate in MY (software container), SHA-256 and SHA-1.
thumb=$(openssl x509 -in "$pki/signer.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d : | tr A-F a-f)
for md in sha256:0x800c sha1:0x8004; do
    openssl dgst -"${md%%:*}" -binary "$dir/msg" >"$dir/h.bin"
    VPDF_PIN=123456 "$tool" certs sign-hash --thumb "$thumb" --alg "${md#*:}" --hash-file "$dir/h.bin" \
        --big-endian --out "$dir/sig.be" >/dev/null
    openssl pkeyutl -verify -pubin -inkey "$dir/signer.pub" -pkeyopt digest:"${md%%:*}" -in "$dir/h.bin" \
        -sigfile "$dir/sig.be" >/dev/null || { echo "FAIL: software RSA ${md%%:*} signature"; fail=1; }
done

# The raw output is little-endian: reversed, it is what openssl signs.
openssl dgst -sha256 -binary "$dir/msg" >"$dir/h.bin"
VPDF_PIN=123456 "$tool" certs sign-hash --container rsa --alg 0x800c --hash-file "$dir/h.bin" --out "$dir/sig.le" >/dev/null
openssl pkeyutl -sign -inkey "$pki/signer.key" -pkeyopt digest:sha256 -in "$dir/h.bin" -out "$dir/ref.be" 2>/dev/null || true
hex() { od -An -tx1 -v "$1" | tr -s ' \n' '\n\n' | grep .; }
check "$(hex "$dir/sig.le" | tac | tr -d '\n')" "$(hex "$dir/ref.be" | tr -d '\n')" \
    "little-endian RSA signature"

# SM2 in a container of no store: e over the default ID, r and s reversed.
VPDF_PIN=123456 "$tool" certs sign-hash --container sm2 --alg 0x800f --sm2-data-file "$dir/msg" --as-der \
    --out "$dir/rs.der" >/dev/null
openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey "$pki/sm2signer.pub" \
    -in "$dir/msg" -sigfile "$dir/rs.der" >/dev/null || { echo "FAIL: software SM2 signature"; fail=1; }

# The token: C_Sign with the PIN, reversed back.
VPDF_PIN=123456 "$tool" certs sign-hash --container 5a01 --provider "$token" --alg 0x800c --hash-file "$dir/h.bin" \
    --big-endian --out "$dir/tok.be" >/dev/null
openssl pkeyutl -verify -pubin -inkey "$dir/signer.pub" -pkeyopt digest:sha256 -in "$dir/h.bin" \
    -sigfile "$dir/tok.be" >/dev/null || { echo "FAIL: token RSA signature"; fail=1; }

# PIN errors: wrong PIN, and no PIN with nobody to ask.
code() { "$@" 2>&1 >/dev/null | grep -o '0x[0-9a-f]*$' || true; }
check "$(VPDF_PIN=000000 code "$tool" certs sign-hash --container rsa --alg 0x800c --hash-file "$dir/h.bin")" \
    0x8010006b "software provider, wrong PIN"
check "$(VPDF_PIN=000000 code "$tool" certs sign-hash --container 5a01 --provider "$token" --alg 0x800c \
    --hash-file "$dir/h.bin")" 0x8010006b "token, wrong PIN"
check "$(code "$tool" certs sign-hash --container rsa --alg 0x800c --hash-file "$dir/h.bin")" 0x8010006e \
    "software provider, no PIN"
check "$(VPDF_PIN=123456 "$tool" certs sign-hash --container rsa --alg 0x800c --hash 0102 2>&1 >/dev/null)" \
    "vpdftool: certs sign-hash: the hash value must have 32 bytes" "a hash value of the wrong size"

# With every trace flag on, neither the right nor a wrong PIN reaches the trace.
secret='Qz7-unusual-pin-4711'
VPDF_PIN=$secret "$tool" certs import "$pki/signer.pem" --key "$pki/signer.key" --container traced >/dev/null
for p in "$secret" "${secret}x"; do
    VPDF_TRACE="$dir/trace.log" VPDF_TRACE_FLAGS=0xF VPDF_PIN=$p "$tool" certs sign-hash --container traced \
        --alg 0x800c --hash-file "$dir/h.bin" >/dev/null 2>&1 || true
done
VPDF_TRACE="$dir/trace.log" VPDF_TRACE_FLAGS=0xF "$tool" certs find "Velloran Test Signer" >/dev/null
test -s "$dir/trace.log" || { echo "FAIL: nothing traced"; fail=1; }
if grep -aqF "Qz7-unusual" "$dir/trace.log"; then
    echo "FAIL: the PIN is in the trace"
    fail=1
fi

# Names as CryptoAPI writes them: reversed, ", " between RDNs, " + " inside a
# multi-valued one, S= and E=, BMPString and UTF8String values decoded.
"$tool" certs import "$pki/names.pem" --store CA
"$tool" certs import "$dir/w/names/bmp.pem" --store CA
list=$("$tool" certs list --store CA)
while IFS='|' read -r field index want; do
    got=$(printf '%s\n' "$list" | grep "^$field: " | sed -n "${index}p" | cut -d' ' -f2-)
    check "$got" "$want" "$field of certificate $index"
done <<'EOF'
subject|1|E=names@example.com, OU=Unit A + CN=Names Test, O=Velloran 测试, S=Zhejiang, C=CN
issuer|1|E=names@example.com, OU=Unit A + CN=Names Test, O=Velloran 测试, S=Zhejiang, C=CN
common_name|1|Names Test
subject|2|E=zhang@example.com, CN=张三, OU=Unit B, OU=签章部, O=测试机构, C=CN
common_name|2|张三
EOF

# The search: the MY certificate with a key, the container-only SM2 one, the
# TSA certificate without a key, several candidates for the chooser.
find_field() { "$tool" certs find "$@" 2>/dev/null | grep "^${FIELD}: " | head -1 | cut -d' ' -f2-; }
check "$(FIELD=type find_field "velloran test signer")" 1 "store certificate found"
check "$(FIELD=container find_field "SM2 Signer")" sm2 "container certificate found"
check "$(FIELD=type find_field "SM2 Signer")" 2 "container certificate handle"
check "$(code "$tool" certs find "Velloran Test TSA")" 0xa0071001 "certificate without a key"
check "$("$tool" certs find "Velloran Test" --pick 1 | grep -c '^candidate: ')" 2 "chooser rows"
check "$(FIELD=common_name find_field "Velloran Test" --pick 1)" "Velloran Test SM2 Signer" "chooser pick"
check "$(code "$tool" certs find "Velloran Test" --cancel)" 0xa0071002 "chooser cancelled"

# The SM2 certificate in MY as well: listed twice, and whichever row is
# chosen the key is reached through the container.
"$tool" certs import "$pki/sm2signer.pem" --store MY --link sm2
for row in 0 1; do
    out=$("$tool" certs find "SM2 Signer" --pick $row)
    check "$(printf '%s\n' "$out" | grep -c '^candidate: .*SM2 Signer')" 2 "same certificate listed twice"
    check "$(printf '%s\n' "$out" | grep '^type: ')" "type: 2" "row $row reaches the container"
done

exit $fail
