#!/bin/bash
# One verdict per signature, on documents signed outside the program
# (make_verdict_fixtures.sh):
# - a revision that changes page 1 and adds a signature by a self-signed,
#   an expired or a revoked-chain signer excuses nothing: the older,
#   trusted signature reads -90 (document altered), while two trusted
#   signatures with nothing after them both stay 1. openssl verify says
#   why each newer signer is not trusted, pdfsig that the older signature
#   does not cover the whole file;
# - seal signatures whose picture was replaced after the maker signed it, or
#   whose maker certificate is self-signed, read -100 and -20 as a whole (the
#   tree's icon status and heading), as their seal statuses do; a sound seal 1;
# - RSASSA-PSS signatures (default parameters, and a 32-byte salt with MGF1
#   over SHA-512) that openssl cms -verify and pdfsig accept read 1, and the
#   same with a changed byte -100;
# - two trusted signatures whose fields hold their widgets apart (the field
#   lists the widget under /Kids, the widget has no /Parent), which pdfsig
#   finds, both read 1 and verify names each field once;
# - a signature whose widget a later unsigned update took off its page is
#   still listed (the form keeps the field) and reads -90;
# - a timestamp vouches for the time it gives only when that time is not
#   after the clock (five minutes of skew allowed): a certificate valid
#   only from 2030 with a trusted timestamp of 2031 is judged now (-40), and
#   such a timestamp counts as none (timestamp status 0).
# Each document through vpdftool verify (verdict and statuses) and sigtree
# (the tree the panel, banner and tooltips show).
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
bash "$VPDF_SRC/tests/signing/make_verdict_fixtures.sh" "$work/fx" >/dev/null
cd "$work/fx"
trust=(--trust pki/root.pem --trust pki/sm2root.pem --trust ts/root.pem)
# Revocation is checked along every chain, so only where each issuer's CRL
# is at hand.
crls=(--crl crl/root.pem --crl crl/inter.pem --crl crl/inter2.pem)

# The peers' account first, so that the table below rests on it.
for s in "self.pem|self-signed" "pki/expired.pem|has expired" "revoked.pem|certificate revoked"; do
    cert=${s%%|*} why=${s#*|}
    openssl verify -crl_check_all -CRLfile crl/root.pem -CRLfile crl/inter.pem -CRLfile crl/inter2.pem \
        -CAfile pki/root.pem -untrusted pki/inter.pem -untrusted inter2.pem "$cert" >peer.txt 2>&1 || true
    grep -q "$why" peer.txt || bad "openssl verify on $cert: $(tr '\n' ' ' <peer.txt)"
done
openssl verify -crl_check_all -CRLfile crl/root.pem -CRLfile crl/inter.pem -CAfile pki/root.pem \
    -untrusted pki/inter.pem chain.pem >peer.txt 2>&1 || bad "openssl verify on chain.pem: $(cat peer.txt)"
for f in forged forged-expired forged-revoked control pss pss-params pss-altered apart; do
    pdfsig -nocert "$f.pdf" >"$f.pdfsig" 2>&1 || true
done
for f in forged forged-expired forged-revoked; do
    [ "$(grep -c 'Signature is Valid.' "$f.pdfsig")" = 2 ] || bad "$f: pdfsig: $(cat "$f.pdfsig")"
    grep -q 'Not total document signed' "$f.pdfsig" || bad "$f: pdfsig sees the whole file signed twice"
    pdftotext -f 1 -l 1 "$f.pdf" - | grep -q "Pay 900 EUR to Mallory" || bad "$f: page 1 is not Mallory's"
done
[ "$(grep -c 'Signature is Valid.' apart.pdfsig)" = 2 ] || bad "apart: pdfsig: $(cat apart.pdfsig)"
[ "$(grep -c 'Signature is Valid.' pss.pdfsig pss-params.pdfsig | grep -c ':1$')" = 2 ] ||
    bad "pdfsig on PSS: $(cat pss.pdfsig pss-params.pdfsig)"
grep -q 'Digest Mismatch' pss-altered.pdfsig || bad "pdfsig on the altered PSS file: $(cat pss-altered.pdfsig)"
# openssl cms over each PSS signature's own byte ranges.
for f in pss pss-params; do
    python3 - "$f.pdf" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
b = [int(x) for x in re.findall(rb"/ByteRange\s*\[\s*(\d+) (\d+) (\d+) (\d+)", data)[-1]]
open("ranges.bin", "wb").write(data[b[0]:b[0] + b[1]] + data[b[2]:b[2] + b[3]])
open("sig.der", "wb").write(bytes.fromhex(data[b[1] + 1:b[2] - 1].decode()).rstrip(b"\0"))
EOF
    openssl asn1parse -inform DER -in sig.der | grep -q rsassaPss || bad "$f: the SignedData is not PSS"
    openssl cms -verify -binary -inform DER -in sig.der -content ranges.bin -CAfile pki/root.pem \
        -certfile pki/inter.pem -purpose any -out /dev/null >peer.txt 2>&1 || bad "$f: openssl cms: $(cat peer.txt)"
done

# FILE|VERDICTS|SIGNATURE STATUSES|CERTIFICATE STATUSES (oldest first)
while IFS='|' read -r f verdicts sigs certs extra; do
    opts=("${trust[@]}")
    [ "$f" = forged-revoked ] && opts+=("${crls[@]}")
    "$tool" verify "$f.pdf" "${opts[@]}" >v.txt 2>err.txt || bad "$f: verify: $(cat err.txt)"
    # Records in field order, sorted by revision size (oldest first).
    cols() { awk -v k="$1" '$1 == k":" {s = $2} /^revision_size:/ {print $2, s}' v.txt | sort -n -s -k1,1 |
        awk '{print $2}' | tr '\n' ' ' | sed 's/ $//'; }
    [ "$(cols verdict)" = "$verdicts" ] || bad "$f: verdicts '$(cols verdict)', want '$verdicts'"
    [ "$(cols signature_status)" = "$sigs" ] || bad "$f: signature statuses '$(cols signature_status)', want '$sigs'"
    [ "$(cols certificate_status)" = "$certs" ] || bad "$f: certificate statuses '$(cols certificate_status)', want '$certs'"
    if [ -n "$extra" ]; then
        got="$(field v.txt seal_status) $(field v.txt maker_certificate_status)"
        [ "$got" = "$extra" ] || bad "$f: seal and maker statuses '$got', want '$extra'"
    fi
    # The tree: each signature's node carries the verdict, its heading and
    # document line follow it.
    "$tool" sigtree "$f.pdf" "${opts[@]}" >t.txt 2>err.txt || bad "$f: sigtree: $(cat err.txt)"
    got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' t.txt | sed 's/.*status //' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$verdicts" ] || bad "$f: tree statuses '$got', want '$verdicts'"
    want_valid=$(tr ' ' '\n' <<<"$verdicts" | grep -cx 1 || true)
    [ "$(grep -c '^  Signature is valid:' t.txt || true)" = "$want_valid" ] || bad "$f: valid headings differ from $want_valid"
    intact=$(tr ' ' '\n' <<<"$sigs" | grep -cx 1 || true)
    [ "$(grep -c 'has not been modified' t.txt || true)" = "$intact" ] || bad "$f: 'not modified' lines differ from $intact"
done <<'TABLE'
control|1 1|1 1|1 1|
forged|-90 -20|-90 1|1 -20|
forged-expired|-90 -40|-90 1|1 -40|
forged-revoked|-90 -50|-90 1|1 -50|
pss|1|1|1|
pss-params|1|1|1|
pss-altered|-100|-100|1|
seal|1|1|1|1 1
seal-picture|-100|1|1|-100 1
seal-maker|-20|1|1|1 -20
apart|1 1|1 1|1 1|
unannot|-90|-90|1|
TABLE

# Each field once, by its name, however its widget is held.
"$tool" verify apart.pdf "${trust[@]}" >v.txt 2>&1 || bad "apart: verify: $(cat v.txt)"
[ "$(grep '^field: ' v.txt | sort | tr '\n' ' ')" = "field: Approval field: Second " ] ||
    bad "apart: fields $(grep '^field: ' v.txt | tr '\n' ' ')"
[ "$(field v.txt signatures)" = 2 ] || bad "apart: $(field v.txt signatures) signatures"
"$tool" verify unannot.pdf "${trust[@]}" >v.txt 2>&1 || bad "unannot: verify: $(cat v.txt)"
[ "$(field v.txt signatures) $(field v.txt field)" = "1 Approval" ] || bad "unannot: $(cat v.txt)"

# FILE|VERDICT|CERTIFICATE STATUS|TIMESTAMP STATUS
while IFS='|' read -r f verdict cert ts; do
    "$tool" verify "$f.pdf" "${trust[@]}" >v.txt 2>err.txt || bad "$f: verify: $(cat err.txt)"
    got="$(field v.txt verdict)|$(field v.txt certificate_status)|$(field v.txt timestamp_status)"
    [ "$got" = "$verdict|$cert|$ts" ] || bad "$f: verdict|certificate|timestamp '$got', want '$verdict|$cert|$ts'"
    "$tool" sigtree "$f.pdf" "${trust[@]}" >t.txt 2>err.txt || bad "$f: sigtree: $(cat err.txt)"
    got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' t.txt | sed 's/.*status //')
    [ "$got" = "$verdict" ] || bad "$f: tree status '$got', want '$verdict'"
done <<'TABLE'
ts-past|1|1|1
ts-skew|1|1|1
ts-late|1|1|0
ts-future|-40|-40|0
TABLE
grep -q '^timestamp_time:' v.txt && bad "ts-future: a timestamp time that vouches for nothing is shown"
exit $fail
