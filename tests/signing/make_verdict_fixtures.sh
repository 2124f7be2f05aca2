#!/bin/bash
# Writes documents signed outside the program (openssl cms, revision by
# revision) into OUT, over a throwaway PKI in OUT/pki (make_test_pki.sh):
#   control.pdf         three pages signed twice by a signer under
#                       root -> intermediate (chain.pem); nothing after
#   forged.pdf          signed once by chain.pem, then one update that
#                       replaces page 1's text ("Pay 900 EUR to Mallory")
#                       and adds a second signature by a self-signed
#                       certificate (self.pem)
#   forged-expired.pdf  the same, the second signer's certificate expired
#                       (pki/expired.pem)
#   forged-revoked.pdf  the same, the second signer under an intermediate
#                       that the root revoked (crl/*.pem hold the CRLs)
#   pss.pdf             signed once by chain.pem with RSASSA-PSS
#   pss-params.pdf      the same with a 32-byte salt and MGF1 over SHA-512
#   pss-altered.pdf     pss.pdf with one signed byte changed
#   seal.pdf            a GB seal signature (make_ses.py) that is sound
#   seal-picture.pdf    its seal picture replaced after the maker signed it
#   seal-maker.pdf      its seal maker's certificate self-signed
#   apart.pdf           control.pdf's two signatures with each field
#                       holding its widget apart: the field lists it under
#                       /Kids, the widget has no /Parent
#   unannot.pdf         signed once, then an unsigned update that takes the
#                       signature's widget off page 1 (the form keeps the
#                       field)
#   ts-past.pdf, ts-skew.pdf, ts-late.pdf
#                       signed by ts/now.pem with a timestamp by ts/tsa.pem
#                       dated an hour ago, two minutes ahead and an hour
#                       ahead of the clock
#   ts-future.pdf       signed by ts/2030.pem, valid only from 2030 on, with
#                       a timestamp by ts/tsa.pem dated June 2031
#   bare-sig.pdf        signed once, then an unsigned update that adds a
#                       field whose /V is a bare << /Type /Sig >> and whose
#                       widget paints over line 1 (broken_sigs.py bare.pdf)
# Trust pki/root.pem, pki/sm2root.pem and ts/root.pem (valid until 2040).
# The timestamps need $VPDF_BIN/vpdftool.
#   usage: make_verdict_fixtures.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=$1
mkdir -p "$out"
cd "$out"
"$src/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
rs() { python3 "$here/revision_sign.py" "$@"; }

# ca NAME CERT KEY: an "openssl ca" folder for NAME (its CRLs).
ca() {
    mkdir -p "ca/$1"
    : >"ca/$1/index.txt"
    echo 1000 >"ca/$1/crlnumber"
    printf '%s\n' "[ ca ]" "default_ca = c" "[ c ]" "database = ca/$1/index.txt" "crlnumber = ca/$1/crlnumber" \
        "certificate = $2" "private_key = $3" "default_md = sha256" "default_crl_days = 30" >"ca/$1/ca.cnf"
}
# issue NAME CA-CERT CA-KEY CA|LEAF: an RSA key and certificate from that CA.
issue() {
    local ext="basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation"
    [ "$4" = CA ] && ext="basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign"
    printf '%s\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' "$ext" >"$1.ext"
    openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" \
        -subj "/C=CN/O=Velloran Test/CN=Velloran Verdict $1" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$2" -CAkey "$3" -CAcreateserial -days 30 -extfile "$1.ext" \
        -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
issue chain pki/inter.pem pki/inter.key LEAF
issue inter2 pki/root.pem pki/root.key CA
issue revoked inter2.pem inter2.key LEAF
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 \
    -subj "/C=CN/O=Mallory/CN=Mallory Self Signed" \
    -addext "keyUsage=critical,digitalSignature,nonRepudiation" 2>/dev/null

# The CRLs of every CA on the chains: the root's revokes inter2.
mkdir -p crl
ca root pki/root.pem pki/root.key
ca inter pki/inter.pem pki/inter.key
ca inter2 inter2.pem inter2.key
openssl ca -config ca/root/ca.cnf -revoke inter2.pem 2>/dev/null
for c in root inter inter2; do
    openssl ca -config "ca/$c/ca.cnf" -gencrl -out "crl/$c.pem" 2>/dev/null
done
rm -rf ca

rs plain plain.pdf --pages 3
rs sign plain.pdf once.pdf --key chain.key --cert chain.pem --certfile pki/inter.pem --name Approval
rs sign once.pdf control.pdf --key chain.key --cert chain.pem --certfile pki/inter.pem --name Second
mallory=(--replace-page 1 "Pay 900 EUR to Mallory" --name Mallory)
rs sign once.pdf forged.pdf --key self.key --cert self.pem "${mallory[@]}"
rs sign once.pdf forged-expired.pdf --key pki/expired.key --cert pki/expired.pem "${mallory[@]}"
rs sign once.pdf forged-revoked.pdf --key revoked.key --cert revoked.pem --certfile inter2.pem "${mallory[@]}"
rs sign plain.pdf pss.pdf --key chain.key --cert chain.pem --certfile pki/inter.pem --pss --name PSS
rs sign plain.pdf pss-params.pdf --key chain.key --cert chain.pem --certfile pki/inter.pem --pss \
    --pss-opt rsa_pss_saltlen:32 --pss-opt rsa_mgf1_md:sha512 --name PSS
python3 "$src/tests/fixtures/sigcorpus/tamper.py" flip pss.pdf pss-altered.pdf 0
rs sign plain.pdf apart1.pdf --key chain.key --cert chain.pem --certfile pki/inter.pem --name Approval \
    --separate-widget
rs sign apart1.pdf apart.pdf --key chain.key --cert chain.pem --certfile pki/inter.pem --name Second \
    --separate-widget
rs unannot once.pdf unannot.pdf
rm -f once.pdf apart1.pdf

# A PKI that lasts past 2031: its root, a timestamp authority, a signer
# valid now and one valid only from 2030 to 2035 (dates need "openssl ca").
mkdir -p ts/ca
: >ts/ca/index.txt
echo 1000 >ts/ca/serial
cat >ts/ca/ca.cnf <<CNF
[ ca ]
default_ca = c
[ c ]
database = $PWD/ts/ca/index.txt
new_certs_dir = $PWD/ts/ca
serial = $PWD/ts/ca/serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = supplied
countryName = optional
organizationName = optional
[ root ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ tsa ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[ leaf ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
CNF
# tsissue NAME CN EXTENSIONS START END (the root signs itself)
tsissue() {
    openssl req -new -newkey rsa:2048 -nodes -keyout "ts/$1.key" -out "ts/$1.csr" \
        -subj "/C=CN/O=Velloran Test/CN=$2" 2>/dev/null
    local by=(-cert ts/root.pem)
    [ "$1" = root ] && by=(-selfsign)
    openssl ca -batch -config ts/ca/ca.cnf "${by[@]}" -keyfile ts/root.key -in "ts/$1.csr" \
        -out "ts/$1.pem" -extensions "$3" -startdate "$4" -enddate "$5" -notext 2>/dev/null
    rm -f "ts/$1.csr"
}
now=$(date -u +%s)
yesterday=$(date -u -d @$((now - 86400)) +%Y%m%d%H%M%SZ)
tsissue root "Velloran Verdict Long Root" root "$yesterday" 20400101000000Z
tsissue tsa "Velloran Verdict TSA" tsa "$yesterday" 20400101000000Z
tsissue now "Velloran Verdict Now" leaf "$yesterday" 20400101000000Z
tsissue 2030 "Velloran Verdict 2030" leaf 20300101000000Z 20350101000000Z
rm -rf ts/ca
stamp() { echo "${VPDF_BIN:?}/vpdftool" ts/tsa.pem ts/tsa.key "$1"; }
for t in "past $((now - 3600))" "skew $((now + 120))" "late $((now + 3600))"; do
    # shellcheck disable=SC2046
    rs sign plain.pdf "ts-${t% *}.pdf" --key ts/now.key --cert ts/now.pem --name Stamped --stamp $(stamp "${t#* }")
done
# shellcheck disable=SC2046
rs sign plain.pdf ts-future.pdf --key ts/2030.key --cert ts/2030.pem --name Stamped \
    --stamp $(stamp "$(date -u -d 2031-06-01 +%s)")

ses() { python3 "$src/tests/fixtures/sigcorpus/make_ses.py" "$1" --pki pki --form gb "${@:2}"; }
ses seal.pdf
ses seal-picture.pdf --swap-picture
ses seal-maker.pdf --self-signed-maker

python3 "$src/tests/e2e/broken_sigs.py" broken pki/signer.key pki/signer.pem pki/tsa.pem pki/tsa.key \
    "${VPDF_BIN:?}/vpdftool"
mv broken/bare.pdf bare-sig.pdf
rm -rf broken
