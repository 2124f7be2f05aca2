#!/bin/bash
# Electronic seal signatures (GB and GM structures, SM2 signer and maker)
# read by vpdftool verify: valid seals are 1 throughout; a signer the seal
# does not list is -60; a seal whose validity ended before signing is seal
# -40 with the signature still 1; a changed bit in the maker's signed value
# is seal -100; a changed document byte is signature -100; certificate
# digests in the seal list match by digest name; the GM time text is read at
# UTC+08:00; the fields printed by --dump are those openssl asn1parse reads.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
gen="$VPDF_SRC/tests/fixtures/sigcorpus/make_ses.py"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
cd "$work"
# expect FILE KEY=VALUE...: the first record has these values.
expect() {
    local f=$1
    shift
    "$tool" verify "$f" --trust pki/sm2root.pem --dump >out.txt 2>err.txt || bad "$f: verify failed"
    for kv in "$@"; do
        local k=${kv%%=*} v=${kv#*=}
        [ "$(field out.txt "$k")" = "$v" ] || bad "$f ($*): $k is $(field out.txt "$k")"
    done
}
valid=(kind=8 signature_status=1 certificate_status=1 seal_status=1 maker_certificate_status=1)
for form in gb gm; do
    python3 "$gen" $form.pdf --pki pki --form $form --der $form.der
    expect $form.pdf "${valid[@]}" "ses_form=${form^^}"
    # The dumped fields are the ones openssl reads from the same DER.
    openssl asn1parse -inform DER -in $form.der >asn1.txt
    for k in es_id header_vid property_name create_date valid_start valid_end property_info; do
        v=$(field out.txt $k)
        grep -q ":$v\$" asn1.txt || bad "$form: $k '$v' not in asn1parse output"
    done
    python3 "$gen" $form-unlisted.pdf --pki pki --form $form --unlisted
    expect $form-unlisted.pdf signature_status=1 certificate_status=-60 seal_status=1
    python3 "$gen" $form-ended.pdf --pki pki --form $form --valid-end 20200101000000Z
    expect $form-ended.pdf signature_status=1 seal_status=-40
    python3 "$gen" $form-flipseal.pdf --pki pki --form $form --flip-seal
    expect $form-flipseal.pdf signature_status=1 seal_status=-100
    python3 "$VPDF_SRC/tests/fixtures/sigcorpus/tamper.py" flip $form.pdf $form-flip.pdf 1
    expect $form-flip.pdf signature_status=-100 certificate_status=1
done
for name in SHA-256 1.2.156.10197.1.401 FOO; do
    python3 "$gen" list.pdf --pki pki --form gb --cert-list "digest:$name"
    expect list.pdf "${valid[@]}" cert_list_type=2
done
grep -q "EVP_get_digestbyname(FOO) failed, fall back to SM3." err.txt || bad "no fallback warning: $(cat err.txt)"
python3 "$gen" time.pdf --pki pki --form gm --time-info "2023-05-06 07:08:09"
expect time.pdf signature_status=1 signing_time=1683328089
# Contents that are neither structure.
python3 - gb.pdf junk.pdf <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
i = d.index(b"/Contents <") + 11
d[i:i + 4] = b"0500"
open(sys.argv[2], "wb").write(d)
PY
"$tool" verify junk.pdf >out.txt 2>&1
[ "$(field out.txt error)" = "decode SES_Signature failed!" ] || bad "junk: $(cat out.txt)"
exit $fail
