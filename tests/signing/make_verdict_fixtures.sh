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
# Trust pki/root.pem and pki/sm2root.pem.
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
rm -f once.pdf

ses() { python3 "$src/tests/fixtures/sigcorpus/make_ses.py" "$1" --pki pki --form gb "${@:2}"; }
ses seal.pdf
ses seal-picture.pdf --swap-picture
ses seal-maker.pdf --self-signed-maker
