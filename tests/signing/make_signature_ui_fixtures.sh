#!/bin/bash
# Writes the signature UI's documents into OUTDIR, signed with the landed
# "vpdftool sign" over a throwaway PKI (OUTDIR/pki, from make_test_pki.sh):
#   three.pdf    three signatures, in signing order: one whose document was
#                altered after signing (a byte of its range changed before
#                the next signature), one whose signer chains to a root
#                nobody trusts (OUTDIR/pki/other-root.pem), and a valid one
#                (last: a revision signed by an untrusted signer would leave
#                the one before it unexcused)
#   field.pdf    one page with an empty signature field (Sig1)
#   lei.pdf      one valid signature by a signer whose certificate names the
#                LEI 5493001KJTIIGC8Y1R12 in its private extension
# Trust only pki/root.pem.
#   usage: make_signature_ui_fixtures.sh OUTDIR [VPDFTOOL]
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 OUTDIR [VPDFTOOL]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=$1
tool=${2:-${VPDF_BIN:-$src/build/bin}/vpdftool}
mkdir -p "$out"
cd "$out"
"$src/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
python3 "$src/tests/pdflib/make_sign_fixtures.py" fx >/dev/null

# A second root that no store holds, and a signer under it.
(
    cd pki
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other-root.key -out other-root.pem -days 30 \
        -subj "/C=CN/O=Elsewhere/CN=Elsewhere Root" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.csr \
        -subj "/C=CN/O=Elsewhere/CN=Elsewhere Signer" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation" >stranger.ext
    openssl x509 -req -in stranger.csr -CA other-root.pem -CAkey other-root.key -CAcreateserial -days 30 \
        -extfile stranger.ext -out stranger.pem 2>/dev/null
    # The LEI signer: issued by the trusted root, with the LEI extension.
    openssl req -new -newkey rsa:2048 -nodes -keyout leisigner.key -out leisigner.csr \
        -subj "/C=CN/O=Velloran Test/CN=Velloran LEI Signer" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation" \
        "1.3.6.1.4.1.52266.1=ASN1:UTF8String:5493001KJTIIGC8Y1R12" >leisigner.ext
    openssl x509 -req -in leisigner.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
        -extfile leisigner.ext -out leisigner.pem 2>/dev/null
    rm -f stranger.csr stranger.ext leisigner.csr leisigner.ext
)

sign() {
    "$tool" sign "$1" "$2" --key "pki/$3.key" --cert "pki/$3.pem" --subfilter 1 --page 1 --rect "$4" \
        --reason "$5" --location "Test Lab" >/dev/null
}
sign fx/plain.pdf s1.pdf signer 60,600,120,60 "Altered later"
python3 "$src/tests/fixtures/sigcorpus/tamper.py" flip s1.pdf s1x.pdf 0
sign s1x.pdf s2.pdf stranger 220,600,120,60 "Untrusted root"
sign s2.pdf three.pdf signer 380,600,120,60 "Still intact"
rm -f s1.pdf s1x.pdf s2.pdf
cp fx/field.pdf field.pdf
sign fx/plain.pdf lei.pdf leisigner 60,600,120,60 "With an LEI"
