#!/bin/bash
# velloranpdf -importcert on a throwaway registry, without a display: the
# retired CAs planted beforehand (the committed certificates the program's
# lists name) disappear from the machine's and the user's "CA" stores and
# from the machine's root key, a certificate with their names but another
# serial number stays, the project's roots and intermediates arrive, and the
# trace holds the four result lines in order. Only an argument that begins
# with "-importcert" (case-sensitive) selects the mode. A process that may
# not write the machine hive (as "nobody" when run as root, else with the
# folder read-only) gets "access denied" from the imports, exits 0 and
# changes nothing.
set -eu
bin="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
certs="$VPDF_SRC/resources/certificates"
. "$(dirname "$0")/check_common.bash"
export VPDF_REGISTRY="$dir/reg" VPDF_SYSTEM_ROOTS=0
unset DISPLAY WAYLAND_DISPLAY VPDF_HEADLESS

le32() {
    printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}
# The registry value "Blob" of a DER certificate: its SHA-1 (3), then itself (32).
blob_hex() {
    local sha body
    sha=$(openssl dgst -sha1 -binary "$1" | od -An -v -tx1 | tr -d ' \n')
    body=$(od -An -v -tx1 "$1" | tr -d ' \n')
    echo "$(le32 3)$(le32 1)$(le32 20)$sha$(le32 32)$(le32 1)$(le32 "$(stat -c %s "$1")")$body"
}
thumb() {
    openssl x509 -inform DER -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'
}
plant() {  # HIVE STORE DER
    "$tool" reg-set "$1" "SOFTWARE\\Microsoft\\SystemCertificates\\$2\\Certificates\\$(thumb "$3")" Blob binary \
        "$(blob_hex "$3")"
}
# Whether the hive file has the store's key for the certificate.
has_key() {  # HIVE STORE DER
    grep -qix "\[SOFTWARE\\\\Microsoft\\\\SystemCertificates\\\\$2\\\\Certificates\\\\$(thumb "$3")\]" "$dir/reg/$1"
}
lines() {
    cut -f4- "$1" | grep -a '^debug-log' | cut -f3
}

# The retired CAs: intermediates in both "CA" stores, roots in the machine's
# "CA" store and root key; one root also in the user's root store, which the
# run leaves alone.
mkdir "$dir/der"
retired_roots=()
retired_cas=()
for pem in "$certs"/retired/*.pem; do
    der="$dir/der/$(basename "$pem" .pem).der"
    openssl x509 -in "$pem" -outform DER -out "$der"
    if [ "$(openssl x509 -in "$pem" -noout -subject | sed 's/^subject=//')" = \
        "$(openssl x509 -in "$pem" -noout -issuer | sed 's/^issuer=//')" ]; then
        retired_roots+=("$der")
        plant HKLM CA "$der"
        plant HKLM ROOT "$der"
    else
        retired_cas+=("$der")
        plant HKLM CA "$der"
        plant HKCU CA "$der"
    fi
done
check "${#retired_roots[@]} ${#retired_cas[@]}" "7 10" "retired roots and CAs"
plant HKCU ROOT "${retired_roots[0]}"

# The first RSA entry's names with another serial number.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/fake.key" -out "$dir/fake.pem" -days 30 \
    -subj "/C=CN/O=VelloranPDF Project/CN=VelloranPDF Legacy RSA Root CA 2016" 2>/dev/null
openssl req -new -key "$dir/fake.key" -subj "/C=CN/O=VelloranPDF Project/CN=VelloranPDF Legacy RSA Signing CA" \
    -out "$dir/decoy.csr" 2>/dev/null
openssl x509 -req -in "$dir/decoy.csr" -CA "$dir/fake.pem" -CAkey "$dir/fake.key" -set_serial 0x1A2B3C4E -days 30 \
    -outform DER -out "$dir/decoy.der" 2>/dev/null
plant HKLM CA "$dir/decoy.der"
for der in "${retired_cas[@]}" "${retired_roots[@]}"; do
    has_key HKLM CA "$der" || { echo "FAIL: $(basename "$der") was not planted"; fail=1; }
done

# Other spellings of the argument do not select the mode.
before=$(sha256sum <"$dir/reg/HKLM")
set +e
err=$(VPDF_TRACE="$dir/upper.log" "$bin" -IMPORTCERT 2>&1)
code=$?
set -e
# It is a file name like any other: a missing file, exit status 1 + 1.
check "$code" 2 "exit status of -IMPORTCERT"
case "$(lines "$dir/upper.log")" in
    *DiscardCert* | *ImportCertificateChain*) echo "FAIL: -IMPORTCERT ran the maintenance: $err"; fail=1 ;;
esac
check "$(sha256sum <"$dir/reg/HKLM")" "$before" "HKLM after -IMPORTCERT"

# The run.
VPDF_TRACE="$dir/t.log" "$bin" -importcert
check "$(lines "$dir/t.log")" "DeleteRSADiscardCert: 0x00000000
DeleteSM2DiscardCert: 0x00000000
ImportCertificateChainfromResoure(RSA_Operation): 0x00000000
ImportCertificateChainfromResoure(SM2_Operation): 0x00000000" "result lines"

for der in "${retired_cas[@]}"; do
    if has_key HKLM CA "$der" || has_key HKCU CA "$der"; then
        echo "FAIL: retired CA $(basename "$der") still present"
        fail=1
    fi
done
for der in "${retired_roots[@]}"; do
    if has_key HKLM CA "$der" || has_key HKLM ROOT "$der"; then
        echo "FAIL: retired root $(basename "$der") still present"
        fail=1
    fi
done
has_key HKCU ROOT "${retired_roots[0]}" || { echo "FAIL: the user's root store was touched"; fail=1; }
has_key HKLM CA "$dir/decoy.der" || { echo "FAIL: the certificate with another serial number was removed"; fail=1; }

# The project's roots: each EntryPoint holds its Content, the root it names.
n=0
for xml in "$certs/rsa_ca_chains.xml" "$certs/sm2_ca_chains.xml"; do
    while read -r entry content; do
        want=$(printf '%s' "$content" | base64 -d | od -An -v -tx1 | tr -d ' \n')
        got=$("$tool" reg-get HKLM "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\$entry" Blob)
        check "$got" "type: binary
value: $want" "root $entry"
        n=$((n + 1))
    done < <(tr -d '\n' <"$xml" | grep -o '<EntryPoint>[^<]*</EntryPoint> *<Content>[^<]*</Content>' |
        sed 's#<EntryPoint>\([^<]*\)</EntryPoint> *<Content>\([^<]*\)</Content>#\1 \2#')
done
check "$n" 7 "roots in the resources"
# The store API sees the same roots (the machine's ROOT store).
check "$("$tool" certs list --store ROOT --machine | grep -c '^subject: CN=VelloranPDF .* Root CA')" 7 \
    "roots listed by the machine's ROOT store"
check "$(grep -ci '^\[SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\' "$dir/reg/HKLM")" 7 \
    "keys of the machine's root store"
# The bundles' six intermediates each, and the decoy.
check "$(grep -ci '^\[SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\' "$dir/reg/HKLM")" 13 \
    "keys of the machine's CA store"

# The resources' chains hold for OpenSSL too: every bundle certificate that
# is not a root verifies against the roots written (SM2 with the ID SM2 CAs
# sign with).
verified=0
for alg in rsa sm2; do
    python3 - "$certs/${alg}_ca_chains.xml" "$dir/$alg" <<'EOF'
import base64, re, struct, sys
text = open(sys.argv[1]).read()
out = sys.argv[2]
with open(out + "-roots.der.list", "w") as names:
    for i, content in enumerate(re.findall(r"<Content>([^<]*)</Content>", text)):
        blob, pos = base64.b64decode(content), 0
        while True:
            pid, _, n = struct.unpack_from("<III", blob, pos)
            pos += 12
            if pid & 0xFFFFFF == 32:
                open("%s-root%d.der" % (out, i), "wb").write(blob[pos:pos + (n & 0xFFFFFF)])
                names.write("%s-root%d.der\n" % (out, i))
                break
            pos += n & 0xFFFFFF
p7b = re.search(r"<P7bContent>([^<]*)</P7bContent>", text).group(1)
open(out + "-bundle.p7b", "wb").write(base64.b64decode(p7b))
EOF
    : >"$dir/$alg-roots.pem"
    while read -r der; do
        openssl x509 -inform DER -in "$der" >>"$dir/$alg-roots.pem"
    done <"$dir/$alg-roots.der.list"
    opts=()
    [ "$alg" = sm2 ] && opts=(-vfyopt distid:1234567812345678)
    openssl pkcs7 -inform DER -in "$dir/$alg-bundle.p7b" -print_certs |
        sed -n '/-----BEGIN/,/-----END/p' >"$dir/$alg-bundle.pem"
    csplit -s -z -f "$dir/$alg-ca-" "$dir/$alg-bundle.pem" '/-----BEGIN CERTIFICATE-----/' '{*}'
    for ca in "$dir/$alg-ca-"*; do
        if openssl verify "${opts[@]}" -CAfile "$dir/$alg-roots.pem" "$ca" >/dev/null; then
            verified=$((verified + 1))
        else
            echo "FAIL: $alg bundle certificate $(openssl x509 -in "$ca" -noout -subject) does not verify"
            fail=1
        fi
    done
done
check "$verified" 14 "bundle certificates verified by openssl"

# A second run changes nothing; a longer argument selects the mode as well.
before=$(sha256sum <"$dir/reg/HKLM")
VPDF_TRACE="$dir/again.log" "$bin" -importcertXYZ more arguments
check "$(lines "$dir/again.log" | wc -l)" 4 "result lines of -importcertXYZ"
check "$(sha256sum <"$dir/reg/HKLM")" "$before" "HKLM after a second run"

# A process that may not write the machine hive.
plant HKLM CA "${retired_cas[0]}"
before=$(sha256sum <"$dir/reg/HKLM")
chmod 755 "$dir" "$dir/reg"
: >"$dir/denied.log"
chmod 666 "$dir/denied.log"
if [ "$(id -u)" -eq 0 ]; then
    cp "$bin" "$dir/velloranpdf"
    chmod 755 "$dir/velloranpdf"
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$dir" "$dir/velloranpdf")
else
    chmod 555 "$dir/reg"
    runner=("$bin")
fi
VPDF_TRACE="$dir/denied.log" "${runner[@]}" -importcert
check "$(lines "$dir/denied.log")" "DeleteRSADiscardCert: 0x00000000
DeleteSM2DiscardCert: 0x00000000
ImportCertificateChainfromResoure(RSA_Operation): 0x80070005
ImportCertificateChainfromResoure(SM2_Operation): 0x80070005" "result lines without write access"
check "$(sha256sum <"$dir/reg/HKLM")" "$before" "HKLM after the run without write access"
chmod 700 "$dir/reg"

exit $fail
