#!/bin/bash
# vpdftool tsq and tsr against openssl ts: requests equal "openssl ts -query
# -cert -no_nonce" byte for byte for every digest; replies of the test TSA
# are decoded and their imprint, time and authority match what "openssl ts
# -reply -text" shows; a reply is checked against its query (imprint and
# nonce); rejections and malformed replies are refused.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
cd "$dir"
: >empty.bin
printf 'signature value \000\001\377' >small.bin
head -c 300000 /dev/urandom >large.bin

refuse() {  # refuse DESCRIPTION COMMAND...: exit status 1 and a message
    local what=$1
    shift
    set +e
    "$@" >out.txt 2>err.txt
    local status=$?
    set -e
    if [ "$status" != 1 ] || [ ! -s err.txt ]; then
        echo "FAIL: $what: exit $status, stderr '$(cat err.txt)' (want 1 and a message)"
        fail=1
    fi
}

for f in empty.bin small.bin large.bin; do
    for digest in sha1 sha256 sha384 sha512 md5; do
        openssl ts -query -data $f -$digest -cert -no_nonce -out theirs.tsq 2>/dev/null
        "$tool" tsq --digest $digest --in $f --out ours.tsq >/dev/null
        cmp -s ours.tsq theirs.tsq || { echo "FAIL: tsq $digest $f differs from openssl ts -query"; fail=1; }
        hex=$(openssl dgst -$digest -r $f | cut -d' ' -f1)
        "$tool" tsq --digest $digest --imprint "$hex" --out imprint.tsq >/dev/null
        cmp -s imprint.tsq theirs.tsq || { echo "FAIL: tsq --imprint $digest $f differs"; fail=1; }
    done
done
"$tool" tsq --digest sha1 --in small.bin --out sha1.tsq >/dev/null
[ "$(stat -c %s sha1.tsq)" = 43 ] || { echo "FAIL: a SHA-1 request is not 43 octets"; fail=1; }
refuse "tsq with a short imprint" "$tool" tsq --digest sha1 --imprint 0011 --out x.tsq
refuse "tsq with a non-hex imprint" "$tool" tsq --digest sha1 --imprint "$(printf 'zz%.0s' $(seq 20))" --out x.tsq
refuse "tsq with an unknown digest" "$tool" tsq --digest sha3 --in small.bin --out x.tsq

# Replies of the test TSA to our own requests, and to openssl's with a nonce.
"$tool" tsq --digest sha1 --in small.bin --out ours.tsq >/dev/null
openssl ts -query -data small.bin -sha256 -cert -out nonce.tsq 2>/dev/null
for q in ours nonce; do
    openssl ts -reply -config pki/tsa.cnf -queryfile $q.tsq -out $q.tsr 2>/dev/null
    if ! "$tool" tsr --in $q.tsr --query $q.tsq >tsr.txt 2>err.txt; then
        echo "FAIL: tsr $q: $(cat err.txt)"
        fail=1
        continue
    fi
    openssl ts -reply -in $q.tsr -text >text.txt 2>/dev/null
    value() { sed -n "s/^$1: //p" tsr.txt; }
    [ "$(value status)" = granted ] || { echo "FAIL: tsr $q status '$(value status)'"; fail=1; }
    alg=$(sed -n 's/^Hash Algorithm: //p' text.txt)
    [ "$(value imprint-algorithm)" = "$alg" ] || { echo "FAIL: tsr $q algorithm '$(value imprint-algorithm)' vs '$alg'"; fail=1; }
    [ "$(value imprint)" = "$(openssl dgst -"$alg" -r small.bin | cut -d' ' -f1)" ] ||
        { echo "FAIL: tsr $q imprint '$(value imprint)'"; fail=1; }
    [ "$(value time)" = "$(sed -n 's/^Time stamp: //p' text.txt)" ] ||
        { echo "FAIL: tsr $q time '$(value time)' vs '$(grep '^Time stamp' text.txt)'"; fail=1; }
    [ "$(value tsa)" = "$(sed -n 's/^TSA: DirName://p' text.txt)" ] ||
        { echo "FAIL: tsr $q tsa '$(value tsa)' vs '$(grep '^TSA' text.txt)'"; fail=1; }
done

# A reply does not answer another query: other data, or another nonce for
# the same data.
"$tool" tsq --digest sha1 --in large.bin --out large.tsq >/dev/null
refuse "tsr against the query of other data" "$tool" tsr --in ours.tsr --query large.tsq
openssl ts -query -data small.bin -sha256 -cert -out nonce2.tsq 2>/dev/null
refuse "tsr against a query with another nonce" "$tool" tsr --in nonce.tsr --query nonce2.tsq
"$tool" tsq --digest sha256 --in small.bin --out sha256.tsq >/dev/null
refuse "tsr against a query with another digest" "$tool" tsr --in ours.tsr --query sha256.tsq

# A rejection (SHA-224 is not among the TSA's digests) fails on its status.
openssl ts -query -data small.bin -sha224 -cert -out reject.tsq 2>/dev/null
openssl ts -reply -config pki/tsa.cnf -queryfile reject.tsq -out reject.tsr 2>/dev/null
refuse "tsr of a rejection" "$tool" tsr --in reject.tsr
grep -q 0xa0071112 err.txt || { echo "FAIL: a rejection is not reported as 0xa0071112: $(cat err.txt)"; fail=1; }

# Malformed replies.
head -c -1 ours.tsr >truncated.tsr
openssl ts -reply -in ours.tsr -token_out -out token.der 2>/dev/null
refuse "tsr of a truncated reply" "$tool" tsr --in truncated.tsr
refuse "tsr of a bare token" "$tool" tsr --in token.der
refuse "tsr of a query" "$tool" tsr --in ours.tsq
refuse "tsr of a missing file" "$tool" tsr --in missing.tsr

exit $fail
