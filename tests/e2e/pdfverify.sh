#!/bin/bash
# vpdftool verify against poppler on a corpus signed by this project, by
# pdfsig from an NSS database, by mutool and by openssl PKCS#7 patched into
# a prepared hole: every "Signature is Valid." is status 1, every "Digest
# Mismatch." (a byte changed in either range) is -100; bytes appended after
# signing (more than a line end) are the change after signing, -90, with a
# revision size below the file size; SM2 files
# (which pdfsig cannot check) follow the same rule; an unsupported SubFilter
# is -10 and a repaired file -15; without trust anchors the chain is -20.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$work/fx"
"$VPDF_SRC/tests/fixtures/sigcorpus/make_sig_corpus.sh" "$work/c" "$work/pki" "$work/fx" "$tool"
cd "$work"
trust=(--trust pki/root.pem --trust pki/sm2root.pem)

checked=0
for f in c/*.pdf; do
    name=$(basename "$f" .pdf)
    "$tool" verify "$f" "${trust[@]}" >out.txt 2>/dev/null || bad "$name: verify failed"
    status=$(field out.txt signature_status)
    verdict=$(pdfsig -nocert "$f" 2>/dev/null | grep -m1 "Signature Validation" | sed 's/.*Validation: //' || true)
    case "$name" in
    etsi)
        [ "$(field out.txt kind)" = 10 ] && [ "$status" = -10 ] || bad "etsi: kind/status $(field out.txt kind)/$status"
        continue
        ;;
    repaired)
        [ "$verdict" = "Signature is Valid." ] || bad "repaired: pdfsig says $verdict"
        [ "$status" = -15 ] || bad "repaired: status $status"
        continue
        ;;
    esac
    case "$name:$verdict" in
    *-append:*)
        # pdfsig checks the ranges only; the bytes after them are a change.
        [ "$status" = -90 ] || bad "$name: appended bytes, status $status"
        ;;
    *:"Signature is Valid.") [ "$status" = 1 ] || bad "$name: pdfsig valid, status $status" ;;
    *:"Digest Mismatch.") [ "$status" = -100 ] || bad "$name: pdfsig mismatch, status $status" ;;
    *)
        # pdfsig cannot check SM2; the tampered copies must still fail.
        case "$name" in
        *-flip*) [ "$status" = -100 ] || bad "$name: status $status" ;;
        *) [ "$status" = 1 ] || bad "$name: status $status" ;;
        esac
        ;;
    esac
    [ "$(field out.txt certificate_status)" = 1 ] || bad "$name: certificate status $(field out.txt certificate_status)"
    rev=$(field out.txt revision_size)
    size=$(stat -c%s "$f")
    case "$name" in
    *-append) [ "$rev" -lt "$size" ] || bad "$name: revision size $rev, file $size" ;;
    *) [ "$rev" = "$size" ] || bad "$name: revision size $rev, file $size" ;;
    esac
    checked=$((checked + 1))
done
[ "$checked" -ge 30 ] || bad "only $checked corpus files compared"

# No trust anchors: the chain is unknown, the signature itself still valid.
"$tool" verify c/vp-1.pdf >out.txt 2>/dev/null
[ "$(field out.txt signature_status)" = 1 ] && [ "$(field out.txt certificate_status)" = -20 ] ||
    bad "untrusted: $(cat out.txt)"
# The signer's name is printed as UTF-8.
[ "$(field out.txt signer)" = "Velloran Test Signer" ] || bad "signer name: $(field out.txt signer)"

exit $fail
