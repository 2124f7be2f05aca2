#!/bin/bash
# The engine's signature lists and tree: a file with an unsigned field and
# two signatures lists the unsigned field first, then the older and the
# newer signature; two tree builds verify the older signature once and the
# newer one and the unsigned field twice; the older signature covers a
# revision that ends before the file does and starts where the original
# file ended; a changed byte turns the heading to "Signature is invalid:".
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$work/fx"
cd "$work"
seal=(--page 1 --image fx/seal.png)
"$tool" sign fx/field.pdf two.pdf --key pki/signer.key --cert pki/signer.pem --subfilter 1 "${seal[@]}" \
    --rect 100,100,144,144 >/dev/null
first=$(stat -c%s two.pdf)
"$tool" sign two.pdf two.pdf --key pki/sm2signer.key --cert pki/sm2signer.pem --subfilter 7 "${seal[@]}" \
    --rect 300,100,144,144 >/dev/null
"$tool" sigtree two.pdf --trust pki/root.pem --trust pki/sm2root.pem --builds 2 >tree.txt 2>/dev/null ||
    bad "sigtree failed"
# The top-level entries of the first build, in order.
sed -n '/^tree: 1/,/^tree: 2/p' tree.txt | grep -v '^ \|^tree' >top.txt
cat >want.txt <<'TXT'
Unsigned Signature Field On Page 1 [status -5 page 1 icon]
Signed by: Velloran Test Signer [status 1 page 1 icon]
Signed by: Velloran Test SM2 Signer [status 1 page 1 icon]
TXT
cmp -s top.txt want.txt || bad "top level: $(cat top.txt)"
grep -q "^  Signature is valid:" tree.txt || bad "no valid heading"
grep -q "^    The signer's identity is valid." tree.txt || bad "no identity line"
grep -q "^  Sign Time: 20[0-9][0-9]/" tree.txt || bad "no signing time"
[ "$(grep cache_entries tree.txt)" = "cache_entries: 5" ] || bad "$(grep cache_entries tree.txt)"
# Revisions: the older one ends where the second signing began; each
# signature's revision begins where the file's revision before it ends (its
# "%%EOF" and line end), whatever offsets the sections list.
older=$(grep "^signed:" tree.txt | head -1)
newer=$(grep "^signed:" tree.txt | tail -1)
case "$older" in
*"revision_size $first covers_whole_document no"*) ;;
*) bad "older: $older (first signing ended at $first)" ;;
esac
case "$newer" in
*"revision_size $(stat -c%s two.pdf) covers_whole_document yes field_revision_start $first"*) ;;
*) bad "newer: $newer" ;;
esac
orig=$(stat -c%s fx/field.pdf)
case "$older" in
*"field_revision_start $orig"*) ;;
*) bad "older start: $older (original file $orig)" ;;
esac
# A changed byte in the newer revision.
python3 "$VPDF_SRC/tests/fixtures/sigcorpus/tamper.py" flip two.pdf bad.pdf 1
"$tool" sigtree bad.pdf --trust pki/root.pem --trust pki/sm2root.pem >tree.txt 2>/dev/null
grep -q "^Signed by: Velloran Test SM2 Signer \[status -100" tree.txt || bad "tampered: $(cat tree.txt)"
grep -q "^  Signature is invalid:" tree.txt || bad "tampered heading: $(cat tree.txt)"
exit $fail
