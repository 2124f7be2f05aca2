#!/bin/bash
# vpdftool authenticode on a tiny PE DLL signed by osslsigncode: a plain
# signature, a dual signature (SHA-1 with a nested SHA-256 one) and a
# signature timestamped by a local openssl ts responder verify when the test
# root is trusted; a flipped byte in the signed range, a signer under an
# untrusted CA, a forged signature whose last bytes match the digest, and a
# truncated file are refused. A changed CheckSum field changes nothing.
set -eu
tool="$VPDF_BIN/vpdftool"
fixtures="$VPDF_SRC/tests/fixtures/tokens"
dir=$(mktemp -d)
ts_pid=""
trap '[ -n "$ts_pid" ] && kill "$ts_pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail=0
export VPDF_REGISTRY="$dir/registry" VPDF_SYSTEM_ROOTS=0
mkdir -p "$VPDF_REGISTRY"
bash "$fixtures/make_codesign_pki.sh" "$dir/pki" >/dev/null
cd "$dir"
pki="$dir/pki"
python3 "$fixtures/make_pe.py" tiny.dll

sign() {  # sign IN OUT [osslsigncode options...]
    local in=$1 out=$2
    shift 2
    osslsigncode sign -certs "$pki/chain.pem" -key "$pki/signer.key" "$@" -in "$in" -out "$out" >/dev/null
}
verdict() {  # verdict DESCRIPTION EXPECTED(yes|no) FILE
    "$VPDF_BIN/vpdftool" authenticode "$3" >out.txt 2>&1 || true
    if ! grep -qx "trusted: $2" out.txt; then
        echo "FAIL: $1: expected trusted: $2, got: $(tr '\n' ' ' <out.txt)"
        fail=1
    fi
}

sign tiny.dll plain.dll -h sha256
sign tiny.dll sha1.dll -h sha1
sign sha1.dll dual.dll -nest -h sha256
python3 "$fixtures/ts_responder.py" "$pki/tsa.cnf" port &
ts_pid=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
sign tiny.dll stamped.dll -h sha256 -ts "http://127.0.0.1:$(cat port)"
cat "$pki/stranger.pem" "$pki/other.pem" >stranger-chain.pem
osslsigncode sign -certs stranger-chain.pem -key "$pki/stranger.key" -h sha256 -in tiny.dll -out stranger.dll >/dev/null

cat "$pki/byleaf.pem" "$pki/leafca.pem" "$pki/inter.pem" >byleaf-chain.pem
osslsigncode sign -certs byleaf-chain.pem -key "$pki/byleaf.key" -h sha256 -in tiny.dll -out byleaf.dll >/dev/null
osslsigncode sign -certs "$pki/signer.pem" -key "$pki/signer.key" -h sha256 -in tiny.dll -out leafonly.dll >/dev/null

verdict "plain signature before the root is trusted" no plain.dll
"$tool" add-cert ROOT "$pki/root.pem" >/dev/null
verdict "plain signature" yes plain.dll
verdict "dual signature" yes dual.dll
verdict "timestamped signature" yes stamped.dll
osslsigncode verify -in stamped.dll -CAfile "$pki/root.pem" -TSA-CAfile "$pki/root.pem" >ossl.txt 2>&1 ||
    { echo "FAIL: osslsigncode does not accept its own timestamped file"; fail=1; }

cp plain.dll flipped.dll
printf '\001' | dd of=flipped.dll bs=1 seek=$((0x210)) conv=notrunc 2>/dev/null
verdict "flipped byte in a section" no flipped.dll
cp plain.dll checksum.dll
printf '\001\002' | dd of=checksum.dll bs=1 seek=$((0x40 + 24 + 64)) conv=notrunc 2>/dev/null
verdict "changed CheckSum field" yes checksum.dll
verdict "signer under an untrusted CA" no stranger.dll
verdict "signer issued by a certificate that is no CA" no byleaf.dll
verdict "intermediate neither carried nor in the CA store" no leafonly.dll
"$tool" add-cert CA "$pki/inter.pem" >/dev/null
verdict "intermediate found in the CA store" yes leafonly.dll
"$tool" add-cert CA "$pki/leafca.pem" >/dev/null
verdict "non-CA issuer in the CA store" no byleaf.dll
python3 "$fixtures/forge_authenticode.py" plain.dll "$pki/signer.key" forged.dll
verdict "forged signature ending in the digest" no forged.dll
head -c 1100 plain.dll >truncated.dll
verdict "truncated file" no truncated.dll
verdict "unsigned file" no tiny.dll
python3 - plain.dll x509.dll <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
table = struct.unpack_from("<I", data, 0x40 + 24 + 128)[0]
struct.pack_into("<H", data, table + 6, 1)  # WIN_CERT_TYPE_X509
open(sys.argv[2], "wb").write(data)
PY
verdict "certificate table entry of type X509" no x509.dll
head -c 32 /dev/urandom >blob.bin
osslsigncode add -addUnauthenticatedBlob -in plain.dll -out blob.dll >/dev/null 2>&1 && \
    verdict "unknown unauthenticated attribute" no blob.dll

# The module check: a PE file has no signature beside it, so its own
# Authenticode signature decides; unsigned, both stages say "no signature".
"$tool" module-check plain.dll >check.txt 2>&1 || true
grep -qx "trusted: yes" check.txt || { echo "FAIL: module-check of a signed PE: $(tr '\n' ' ' <check.txt)"; fail=1; }
"$tool" module-check tiny.dll >check.txt 2>&1 || true
for line in "platform: 0x800b0100" "authenticode: 0x800b0100" "result: 0x800b0100" "trusted: no"; do
    grep -qx "$line" check.txt || { echo "FAIL: module-check of an unsigned PE lacks '$line'"; fail=1; }
done

# The nested SHA-256 signature is checked too: break it and the file fails.
python3 - dual.dll dual-broken.dll <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
# The nested signature comes last; its signature value ends the table.
i = data.rfind(b"\x04\x82\x01\x00")
assert i > 0
data[i + 4 + 100] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
verdict "dual signature with a broken nested signature" no dual-broken.dll

exit $fail
