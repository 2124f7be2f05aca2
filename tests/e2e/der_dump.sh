#!/bin/bash
# vpdftool der-dump against openssl asn1parse: a certificate, CMS SignedData
# in DER and in streamed BER (indefinite lengths), a timestamp query and a
# timestamp reply from a throwaway TSA must give the same tree, line for
# line (trailing blanks aside); malformed inputs must be refused with exit
# status 1 and a message on stderr.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
cd "$dir"
printf 'digest over the byte ranges' >data.txt
openssl x509 -in pki/signer.pem -outform DER -out cert.der
openssl cms -sign -in data.txt -signer pki/signer.pem -inkey pki/signer.key -binary -nodetach \
    -outform DER -out signed.p7
openssl cms -sign -in data.txt -signer pki/signer.pem -inkey pki/signer.key -binary -stream \
    -outform DER -out streamed.p7
openssl ts -query -data data.txt -sha256 -cert -out query.tsq 2>/dev/null
openssl ts -reply -config pki/tsa.cnf -queryfile query.tsq -out reply.tsr 2>/dev/null
openssl ts -reply -config pki/tsa.cnf -queryfile query.tsq -token_out -out token.der 2>/dev/null

# 127 nested SEQUENCEs are the deepest tree the engine reads; 128 are one
# too many.
nested() {
    local n=$1 i
    for ((i = 0; i < n; i++)); do printf '\x30\x80'; done
    for ((i = 0; i < n; i++)); do printf '\x00\x00'; done
}
nested 127 >deep127.der
nested 128 >deep128.der

strip() { sed 's/[[:space:]]*$//'; }

for f in cert.der signed.p7 streamed.p7 query.tsq reply.tsr token.der deep127.der; do
    if ! "$tool" der-dump "$f" >ours.txt 2>err.txt; then
        echo "FAIL: der-dump $f failed: $(cat err.txt)"
        fail=1
        continue
    fi
    openssl asn1parse -i -inform DER -in "$f" >theirs.txt
    if ! diff <(strip <ours.txt) <(strip <theirs.txt) >diff.txt; then
        echo "FAIL: der-dump $f differs from openssl asn1parse:"
        head -20 diff.txt
        fail=1
    fi
done
grep -q 'l=inf' <("$tool" der-dump streamed.p7) || {
    echo "FAIL: streamed.p7 has no indefinite length"
    fail=1
}

# Malformed inputs.
head -c -1 cert.der >truncated.der
cp deep128.der too-deep.der
printf '\x30\x05\x02\x01\x01' >past-end.der
printf '\x30\x84\x7f\xff\xff\xff\x05\x00' >long-past-end.der
printf '\x30\x85\x00\x00\x00\x00\x02\x05\x00' >five-length-octets.der
printf '\x30\x81\x03\x02\x01\x01' >long-form-short-length.der
printf '\x30\x82\x00\x03\x02\x01\x01' >leading-zero-length.der
printf '\x04\x80\x61\x00\x00' >indefinite-primitive.der
printf '\x30\x80\x02\x01\x05' >no-end-of-contents.der
printf '\x30\x04\x30\x80\x05\x00\x00\x00' >indefinite-past-parent.der
printf '\x30\x05\x30\x05\x05\x00\x05\x00' >child-past-parent.der
printf '\x02\x02\x00\x01' >padded-integer.der
printf '\x02\x00' >empty-integer.der
printf '\x1f\x81\x01\x00' >high-tag.der
printf '\x30\x02\x00\x00' >eoc-in-definite.der
: >empty.der
# A value that ends past the part of an input the engine reads (50 MiB).
limit=$((0x3200000))
{ printf '\x03\x84\x03\x20\x00\x00'; head -c $limit /dev/zero; } >over-limit.der

for f in truncated.der too-deep.der past-end.der long-past-end.der five-length-octets.der \
    long-form-short-length.der leading-zero-length.der indefinite-primitive.der no-end-of-contents.der \
    indefinite-past-parent.der child-past-parent.der padded-integer.der empty-integer.der high-tag.der \
    eoc-in-definite.der empty.der over-limit.der missing.der; do
    set +e
    "$tool" der-dump "$f" >/dev/null 2>err.txt
    status=$?
    set -e
    if [ "$status" != 1 ] || [ ! -s err.txt ]; then
        echo "FAIL: der-dump $f: exit $status, stderr '$(cat err.txt)' (want 1 and a message)"
        fail=1
    fi
done

# The largest value that still ends inside the limit is read.
{ printf '\x03\x84\x03\x1f\xff\xfa'; head -c $((limit - 6)) /dev/zero; } >at-limit.der
if ! "$tool" der-dump at-limit.der >ours.txt 2>err.txt; then
    echo "FAIL: der-dump at-limit.der: $(cat err.txt)"
    fail=1
fi
rm -f over-limit.der at-limit.der

exit $fail
