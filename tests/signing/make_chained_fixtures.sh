#!/bin/bash
# Makes documents with two signatures in OUT, all from one small document
# signed by vpdftool with an RSA signer under the root OUT/root.pem:
#   twice.pdf     signed, then signed again; nothing after the second
#   after.pdf     twice.pdf plus an unsigned incremental update
#   copied.pdf    signed once, plus a second signature field whose signature
#                 dictionary repeats the first one's ByteRange and Contents
#   replaced.pdf  twice.pdf plus an update that replaces the second
#                 signature's dictionary by a copy of the first one's
#   between.pdf   signed, changed by an unsigned update, signed again
#   usage: make_chained_fixtures.sh OUT VPDFTOOL
set -euo pipefail
out=$1 tool=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -subj "/CN=Chain Test Root" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Chain Test Signer" 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation\n' >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650 -extfile signer.ext \
    -out signer.pem 2>/dev/null
python3 "$here/chain_shapes.py" plain plain.pdf
sign() {
    "$tool" sign "$1" "$2" --key signer.key --cert signer.pem --subfilter 1 --page 1 --rect "$3" >/dev/null
}
sign plain.pdf once.pdf 100,100,40,40
sign once.pdf twice.pdf 200,100,40,40
python3 "$here/chain_shapes.py" shapes once.pdf twice.pdf .
sign once-changed.pdf between.pdf 200,100,40,40
rm -f once-changed.pdf signer.csr signer.ext root.srl
