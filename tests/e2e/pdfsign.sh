#!/bin/bash
# vpdftool sign against real peers: RSA adbe.pkcs7.detached and
# adbe.pkcs7.sha1 signatures on a plain, an object-stream and an
# AES-encrypted file are valid for pdfsig and cover the whole document, qpdf
# finds nothing wrong, and the original bytes stay a prefix of the signed
# file; SM2 signatures of the SM SubFilters verify with openssl pkeyutl over
# the ByteRange bytes with the default SM2 ID; a second signing after reload
# leaves two valid signatures; a seal on a rotated page renders where it was
# placed; an existing empty field and a cross-page seal sign; a realistic
# chain with a timestamp token fits the Contents hole; a failing signer, a
# PKCS#7 too large for the hole and a read-only file leave the file
# byte-identical with the known texts.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
parts="$VPDF_SRC/tests/pdflib/sigparts.py"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$work/fx"
cd "$work"
rsa=(--key pki/signer.key --cert pki/signer.pem)
sm2=(--key pki/sm2signer.key --cert pki/sm2signer.pem)
seal=(--page 1 --rect 100,100,144,144 --image fx/seal.png)

# prefix IN OUT: the input's bytes start the output unchanged.
prefix() { cmp -s -n "$(stat -c%s "$1")" "$1" "$2"; }
valid_total() {  # the only (or last) signature is valid and covers the file
    pdfsig "$1" >sig.txt 2>&1 || true
    grep -q "Signature is Valid." sig.txt && grep -q "Total document signed" sig.txt
}
qpdf_clean() { qpdf --check "$1" >qpdf.txt 2>&1 && grep -q "No syntax or stream encoding errors" qpdf.txt; }

for f in plain objstm aes; do
    for sf in 1 2; do
        out=$f-$sf.pdf
        if ! "$tool" sign fx/$f.pdf $out "${rsa[@]}" --subfilter $sf "${seal[@]}" --reason "Approved é" >log.txt 2>&1; then
            bad "sign $f subfilter $sf: $(cat log.txt)"
            continue
        fi
        valid_total $out || bad "pdfsig $f subfilter $sf: $(cat sig.txt)"
        qpdf_clean $out || bad "qpdf $f subfilter $sf: $(head -3 qpdf.txt)"
        prefix fx/$f.pdf $out || bad "$f subfilter $sf: the original bytes changed"
    done
done

# SM2: the signature value is an SM2 signature over SM3(Z || ranges).
for sf in 3 5 7; do
    out=sm$sf.pdf
    if ! "$tool" sign fx/plain.pdf $out "${sm2[@]}" --subfilter $sf "${seal[@]}" >log.txt 2>&1; then
        bad "sign SM2 subfilter $sf: $(cat log.txt)"
        continue
    fi
    python3 "$parts" ranges $out ranges.bin
    python3 "$parts" sigvalue $out sigvalue.der
    openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey pki/sm2signer.pub \
        -in ranges.bin -sigfile sigvalue.der >/dev/null 2>&1 || bad "SM2 subfilter $sf does not verify"
    qpdf_clean $out || bad "qpdf SM2 subfilter $sf"
    prefix fx/plain.pdf $out || bad "SM2 subfilter $sf: the original bytes changed"
done

# Sign, reopen, sign again.
if "$tool" sign plain-2.pdf twice.pdf "${rsa[@]}" --subfilter 2 --page 2 --rect 300,300,144,144 \
    --image fx/seal.png >log.txt 2>&1; then
    pdfsig twice.pdf >sig.txt 2>&1 || true
    [ "$(grep -c "Signature is Valid." sig.txt)" = 2 ] || bad "two signatures: $(cat sig.txt)"
    sed -n '/Signature #1/,/Signature #2/p' sig.txt | grep -q "Not total document signed" ||
        bad "the first signature should not cover the second revision"
    sed -n '/Signature #2/,$p' sig.txt | grep -q "Total document signed" || bad "the second signature is not total"
    prefix plain-2.pdf twice.pdf || bad "second signing changed the first revision"
else
    bad "second signing: $(cat log.txt)"
fi

# A seal placed on a /Rotate 90 page with placement rotation 90 lands on its
# rectangle in the rendered page (display space), and nowhere else.
if "$tool" sign fx/rot90.pdf rot.pdf "${rsa[@]}" --subfilter 2 --page 1 --rect 100,120,144,144 --rotation 90 \
    --image fx/seal.png >log.txt 2>&1; then
    mutool draw -q -r 72 -o rot.ppm rot.pdf 1 2>/dev/null
    python3 - rot.ppm <<'PY' || bad "rotated seal not where it was placed"
import sys
d = open(sys.argv[1], "rb").read()
magic, size, depth, px = d.split(b"\n", 3)
w, h = map(int, size.split())
assert (w, h) == (792, 612), (w, h)
def at(x, y):
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])
white = (255, 255, 255)
inside = [at(x, y) for x in range(104, 240, 8) for y in range(124, 260, 8)]
coloured = [p for p in inside if p != white]
assert len(coloured) > 0.9 * len(inside), len(coloured)
for x, y in [(96, 190), (248, 190), (170, 116), (170, 268)]:
    assert at(x, y) == white, (x, y, at(x, y))
PY
    valid_total rot.pdf || bad "rotated seal signature: $(cat sig.txt)"
else
    bad "sign rotated: $(cat log.txt)"
fi

# An existing empty signature field; a cross-page seal over two pages.
"$tool" sign fx/field.pdf field.pdf "${rsa[@]}" --subfilter 2 --field Sig1 --image fx/seal.png >log.txt 2>&1 &&
    valid_total field.pdf && qpdf_clean field.pdf || bad "existing field: $(cat log.txt sig.txt)"
"$tool" sign fx/field.pdf field2.pdf "${rsa[@]}" --subfilter 2 --field Nope >log.txt 2>&1 && bad "unknown field signed"
"$tool" sign field.pdf field3.pdf "${rsa[@]}" --subfilter 2 --field Sig1 >log.txt 2>&1 && bad "signed field signed again"
grep -q "The widget have been signed." log.txt || bad "signed field: $(cat log.txt)"
[ ! -e field3.pdf ] || bad "refused field signing wrote a file"
"$tool" sign fx/plain.pdf cross.pdf "${rsa[@]}" --subfilter 2 --page 1 --rect 580,300,30,144 --image fx/seal.png \
    --pieces left --place 2:580,300,40,144 >log.txt 2>&1 && valid_total cross.pdf && qpdf_clean cross.pdf ||
    bad "cross-page seal: $(cat log.txt sig.txt)"

# The text kind and a seal drawn in a multiplied group at half opacity:
# valid, and MuPDF draws them without complaint.
for extra in "--text Signer --text2 Second" "--image fx/seal.png --group --opacity 0.5"; do
    # shellcheck disable=SC2086
    if "$tool" sign fx/plain.pdf look.pdf "${rsa[@]}" --subfilter 2 --page 1 --rect 100,100,200,60 $extra \
        >log.txt 2>&1; then
        valid_total look.pdf || bad "$extra: $(cat sig.txt)"
        mutool draw -q -o look.png look.pdf 2>&1 | grep -v "ICC support is not available" >draw.txt || true
        [ ! -s draw.txt ] || bad "$extra: mutool draw: $(cat draw.txt)"
    else
        bad "$extra: $(cat log.txt)"
    fi
done

# A signer chain and a timestamp token with its authority's chain: more than
# 5120 bytes of PKCS#7, still inside the hole.
head -c 256 /dev/urandom >value.bin
openssl ts -query -data value.bin -sha256 -cert -out q.tsq 2>/dev/null
openssl ts -reply -queryfile q.tsq -config pki/tsa.cnf -out r.tsr 2>/dev/null
cat pki/root.pem pki/inter.pem pki/server.pem >chain.pem
if "$tool" sign fx/plain.pdf big.pdf "${rsa[@]}" --subfilter 1 "${seal[@]}" --chain chain.pem --tsr r.tsr \
    >log.txt 2>&1; then
    size=$(sed -n 's/^p7-size: //p' log.txt)
    [ "$size" -gt 5120 ] || bad "the chain and token should take more than 5120 bytes, took $size"
    valid_total big.pdf || bad "large PKCS#7: $(cat sig.txt)"
else
    bad "large PKCS#7: $(cat log.txt)"
fi

# Failures leave the file as it was, with the texts callers know.
expect_refusal() {  # expect_refusal TEXT ARGS...: sign fails with TEXT, out.pdf equals plain.pdf
    local text=$1
    shift
    cp fx/plain.pdf out.pdf
    if "$tool" sign out.pdf out.pdf "$@" >log.txt 2>&1; then
        bad "signing succeeded, expected: $text"
    elif ! grep -qF "$text" log.txt; then
        bad "expected '$text', got: $(cat log.txt)"
    fi
    cmp -s fx/plain.pdf out.pdf || bad "'$text' changed the file"
}
expect_refusal "Signer callback returned error:5" "${rsa[@]}" --subfilter 2 "${seal[@]}" --fail-callback 5
expect_refusal "Insufficient space for p7_len(16385)" "${rsa[@]}" --subfilter 2 "${seal[@]}" --p7-size 16385
expect_refusal "Invalid parameter." "${rsa[@]}" --subfilter 8 "${seal[@]}"
"$tool" sign fx/plain.pdf exact.pdf "${rsa[@]}" --subfilter 2 "${seal[@]}" --p7-size 16384 >log.txt 2>&1 ||
    bad "a PKCS#7 of exactly the hole's size: $(cat log.txt)"

# Read-only: run as an unprivileged user when we are root, who could write
# the file anyway.
cp fx/plain.pdf ro.pdf
chmod 444 ro.pdf
as_user=()
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work"
    chmod -R a+rX "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if "${as_user[@]}" "$tool" sign ro.pdf ro.pdf "${rsa[@]}" --subfilter 2 "${seal[@]}" >log.txt 2>&1; then
    bad "a read-only file was signed"
fi
grep -qF "cannot write ro.pdf: Permission denied" log.txt || bad "read-only: $(cat log.txt)"
cmp -s fx/plain.pdf ro.pdf || bad "read-only file changed"

exit $fail
