#!/bin/bash
# The certificate and timestamp checks under signature verification, against
# openssl as the oracle: chain statuses from vpdftool certcheck agree with
# "openssl verify -attime" (valid 1, expired -40, before the root's own
# validity -40, unknown issuer -20, key usage without digitalSignature and
# nonRepudiation -30, SM2 chains with the default ID); timestamp tokens from
# "openssl ts -reply" are 1, over other data -100, and with a corrupted
# signature but a matching imprint -100, over SM3 of R||S of an SM2
# value 1 after the retry; a revoked signer is -50; PKCS#7 made by "openssl cms" verify
# detached and attached and refuse the wrong data form.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
cd "$work"

# A signer whose key usage is key encipherment only.
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,keyEncipherment" >ku.ext
openssl req -new -newkey rsa:2048 -nodes -keyout ku.key -out ku.csr -subj "/CN=Key Usage Test" 2>/dev/null
openssl x509 -req -in ku.csr -CA pki/root.pem -CAkey pki/root.key -CAcreateserial -days 5 -extfile ku.ext \
    -out ku.pem 2>/dev/null
# A signer without a key usage extension.
openssl req -new -newkey rsa:2048 -nodes -keyout noku.key -out noku.csr -subj "/CN=No Key Usage" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" >noku.ext
openssl x509 -req -in noku.csr -CA pki/root.pem -CAkey pki/root.key -CAcreateserial -days 5 -extfile noku.ext \
    -out noku.pem 2>/dev/null

now=$(date +%s)
jan2020=1578000000
sm2id=(-vfyopt distid:1234567812345678)
# cert trust untrusted at expected-status oracle-error ("" = OK)
while read -r cert trust untrusted at want oracle; do
    args=(--trust "pki/$trust")
    oargs=(-CAfile "pki/$trust")
    [ "$untrusted" = - ] || {
        args+=(--untrusted "pki/$untrusted")
        oargs+=(-untrusted "pki/$untrusted")
    }
    [ "$at" = now ] && at=$now
    case $cert in sm2*) oargs+=("${sm2id[@]}") ;; esac
    c="pki/$cert"
    "$tool" certcheck "$c" "${args[@]}" --at "$at" >out.txt 2>/dev/null || bad "certcheck $cert failed"
    got=$(field out.txt certificate_status)
    [ "$got" = "$want" ] || bad "$cert at $at: status $got, want $want"
    if openssl verify -attime "$at" "${oargs[@]}" "$c" >oracle.txt 2>&1; then
        [ "$oracle" = ok ] || bad "$cert: openssl says OK, table says $oracle"
    else
        grep -q "error $oracle " oracle.txt || bad "$cert: openssl says $(grep error oracle.txt | head -1)"
    fi
done <<'TABLE'
signer.pem root.pem - now 1 ok
expired.pem root.pem - now -40 10
expired.pem root.pem - 1578000000 -40 9
signer.pem sm2root.pem - now -20 20
server.pem root.pem inter.pem now 1 ok
server.pem root.pem - now -20 20
sm2signer.pem sm2root.pem - now 1 ok
TABLE
for c in ku noku; do
    "$tool" certcheck $c.pem --trust pki/root.pem >out.txt 2>/dev/null
    want=1
    [ $c = ku ] && want=-30
    [ "$(field out.txt certificate_status)" = $want ] || bad "$c: $(cat out.txt)"
done
# Revocation, where the store carries the issuer's CRL.
mkdir ca
: >ca/index.txt
echo 1000 >ca/crlnumber
printf '%s\n' "[ ca ]" "default_ca = c" "[ c ]" "database = ca/index.txt" "crlnumber = ca/crlnumber" \
    "default_md = sha256" "default_crl_days = 5" >ca/ca.cnf
openssl ca -config ca/ca.cnf -cert pki/root.pem -keyfile pki/root.key -revoke pki/signer.pem 2>/dev/null
openssl ca -config ca/ca.cnf -cert pki/root.pem -keyfile pki/root.key -gencrl -out crl.pem 2>/dev/null
for c in signer noku; do
    f=$c.pem
    [ $c = signer ] && f=pki/signer.pem
    "$tool" certcheck $f --trust pki/root.pem --crl crl.pem >out.txt 2>/dev/null
    want=1 oracle=OK
    [ $c = signer ] && want=-50 oracle="error 23 "
    [ "$(field out.txt certificate_status)" = $want ] || bad "crl $c: $(cat out.txt)"
    openssl verify -crl_check -CRLfile crl.pem -CAfile pki/root.pem $f 2>&1 | grep -q "$oracle" ||
        bad "crl $c: openssl disagrees"
done

# No trust anchors at all.
"$tool" certcheck pki/signer.pem >out.txt 2>/dev/null
[ "$(field out.txt certificate_status)" = -20 ] || bad "no store: $(cat out.txt)"

# Timestamps from the local authority.
head -c 256 /dev/urandom >sigvalue.bin
openssl ts -query -data sigvalue.bin -sha256 -cert -out q.tsq 2>/dev/null
openssl ts -reply -queryfile q.tsq -config pki/tsa.cnf -token_out -out tok.der 2>/dev/null
openssl ts -reply -queryfile q.tsq -config pki/tsa.cnf -out reply.der 2>/dev/null
openssl ts -verify -data sigvalue.bin -in tok.der -token_in -CAfile pki/root.pem -untrusted pki/tsa.pem \
    >/dev/null 2>&1 || bad "openssl does not accept its own token"
for t in tok.der reply.der; do
    "$tool" tscheck $t sigvalue.bin --trust pki/root.pem >out.txt 2>/dev/null
    [ "$(field out.txt timestamp_status)" = 1 ] || bad "$t: $(cat out.txt)"
    [ "$(field out.txt tsa)" = "Velloran Test TSA" ] || bad "$t: tsa $(field out.txt tsa)"
done
head -c 256 /dev/urandom >other.bin
"$tool" tscheck tok.der other.bin --trust pki/root.pem >out.txt 2>/dev/null
[ "$(field out.txt timestamp_status)" = -100 ] || bad "other data: $(cat out.txt)"
# The authority's signature value ends the token: change its last byte.
python3 -c "
import sys
d = bytearray(open('tok.der', 'rb').read()); d[-1] ^= 1
open('badtok.der', 'wb').write(d)"
"$tool" tscheck badtok.der sigvalue.bin --trust pki/root.pem >out.txt 2>/dev/null
[ "$(field out.txt timestamp_status)" = -100 ] || bad "corrupted token: $(cat out.txt)"
# A token over SM3 of R||S of a DER SM2 signature value passes after the
# retry; over a 256-byte value it fails at once.
sed 's/^digests = .*/digests = sha256, sm3/' pki/tsa.cnf >tsa-sm3.cnf
openssl pkeyutl -sign -rawin -digest sm3 -pkeyopt distid:1234567812345678 -inkey pki/sm2signer.key \
    -in sigvalue.bin -out sm2sig.der
python3 - <<'PY'
d = open("sm2sig.der", "rb").read()
def integer(p):
    n = d[p + 1]
    return d[p + 2:p + 2 + n].lstrip(b"\0").rjust(32, b"\0"), p + 2 + n
r, p = integer(2)
s, _ = integer(p)
open("rs.bin", "wb").write(r + s)
PY
openssl ts -query -data rs.bin -sm3 -cert -out qs.tsq 2>/dev/null
openssl ts -reply -queryfile qs.tsq -config tsa-sm3.cnf -token_out -out toks.der 2>/dev/null
"$tool" tscheck toks.der sm2sig.der --trust pki/root.pem >out.txt 2>err.txt
[ "$(field out.txt timestamp_status)" = 1 ] || bad "R||S retry: $(cat out.txt)"
grep -q "Convert the SM2 signature to raw RS and try again!" err.txt || bad "no retry warning"
"$tool" tscheck toks.der sigvalue.bin --trust pki/root.pem >out.txt 2>err.txt
[ "$(field out.txt timestamp_status)" = -100 ] || bad "256-byte value: $(cat out.txt)"
grep -q "try again" err.txt && bad "retried a 256-byte value"
head -c 100 /dev/urandom >junk.der
"$tool" tscheck junk.der sigvalue.bin --trust pki/root.pem >out.txt 2>/dev/null
[ "$(field out.txt timestamp_status)" = -100 ] || bad "undecodable token: $(cat out.txt)"

# PKCS#7 from openssl cms.
head -c 5000 /dev/urandom >data.bin
openssl cms -sign -binary -in data.bin -signer pki/signer.pem -inkey pki/signer.key -md sha256 -outform DER \
    -out d.p7
openssl cms -sign -binary -nodetach -in data.bin -signer pki/signer.pem -inkey pki/signer.key -outform DER \
    -out a.p7
openssl cms -sign -binary -noattr -in data.bin -signer pki/signer.pem -inkey pki/signer.key -outform DER \
    -out n.p7
cp data.bin flipped.bin
printf '\x00' | dd of=flipped.bin bs=1 seek=100 conv=notrunc 2>/dev/null
cmp -s data.bin flipped.bin && printf '\x01' | dd of=flipped.bin bs=1 seek=100 conv=notrunc 2>/dev/null
while read -r p7 data want; do
    [ "$data" = - ] && data=
    "$tool" p7check $p7 $data >out.txt 2>/dev/null
    [ "$(field out.txt result)" = "$want" ] || bad "p7check $p7 $data: $(cat out.txt)"
done <<'TABLE'
d.p7 data.bin 1
d.p7 flipped.bin 0
d.p7 - -1
n.p7 data.bin 1
n.p7 flipped.bin 0
a.p7 - 1
a.p7 data.bin -1
TABLE
exit $fail
