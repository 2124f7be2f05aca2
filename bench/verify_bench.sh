#!/bin/bash
# Verification benchmark: vpdftool verify against pdfsig -no-ocsp on a
# document signed 20 times (each signing appends a revision to the previous
# one; a generated 2 MB document of image pages). Both check every
# signature's digest and PKCS#7 and the signer's certificate against the
# test root. Times are CPU seconds, medians of RUNS alternating runs
# (default 5), peaks the largest resident size.
#
# The same through the verification entry (vpdftool wf-verify, trust from the
# ROOT store). Both go through the verification entry, which also compares
# each signed revision with the one before it, object by object, so that an
# older signature is valid only when the later ones changed nothing it does
# not allow.
#
# Then the growth with the number of signatures: the same document signed
# 5, 10, 20 and 40 times, each verified by both; every signature's verdict
# depends on the ones after it, and each is still computed once, so the
# time grows linearly (each signature hashes the whole document once).
#
# Exits 1 when vpdftool takes more than 0.5 times pdfsig's time, or when
# verifying 40 signatures takes more than 2.5 times as long as 20.
#
# usage: bench/verify_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$src/bench/make_big_pdf.py" "$work/doc.pdf" 2 20
for i in $(seq 40); do
    "$bin/vpdftool" sign "$work/doc.pdf" "$work/next.pdf" --key "$work/pki/signer.key" \
        --cert "$work/pki/signer.pem" --subfilter 1 --page "$(((i - 1) % 20 + 1))" --rect 100,100,144,144 \
        >/dev/null ||
        { echo "signing $i failed"; exit 2; }
    mv "$work/next.pdf" "$work/doc.pdf"
    case $i in 5 | 10 | 20 | 40) cp "$work/doc.pdf" "$work/doc$i.pdf" ;; esac
done
cp "$work/doc20.pdf" "$work/doc.pdf"
count=$(pdfsig -nocert "$work/doc.pdf" 2>/dev/null | grep -c '^Signature #')
[ "$count" -eq 20 ] || { echo "expected 20 signatures, pdfsig finds $count"; exit 2; }

header
pair "verify 20 signatures" \
    "'$bin/vpdftool' verify '$work/doc.pdf' --trust '$work/pki/root.pem'" \
    "pdfsig -no-ocsp '$work/doc.pdf'"
fail=0
over 0.5 && fail=1
# Through the verification entry (gap rule included), with the test root in
# the ROOT store as the viewer reads it.
export VPDF_REGISTRY="$work/reg" VPDF_SYSTEM_ROOTS=0 VPDF_HEADLESS=1
mkdir -p "$VPDF_REGISTRY"
"$bin/vpdftool" add-cert ROOT "$work/pki/root.pem" >/dev/null
pair "VerifyPdfSignature 20 signatures" \
    "'$bin/vpdftool' wf-verify '$work/doc.pdf'" \
    "pdfsig -no-ocsp '$work/doc.pdf'"
over 0.5 && fail=1

echo
printf '%-12s %10s %12s %10s %12s\n' signatures vpdftool-s per-signature pdfsig-s per-signature
unset VPDF_REGISTRY VPDF_HEADLESS
declare -A took
for n in 5 10 20 40; do
    read -r ot _ pt _ < <(measure "'$bin/vpdftool' verify '$work/doc$n.pdf' --trust '$work/pki/root.pem'" \
        "pdfsig -no-ocsp '$work/doc$n.pdf'") || { echo "verifying $n signatures failed"; exit 2; }
    took[$n]=$ot
    printf '%-12s %10s %12s %10s %12s\n' "$n" "$ot" "$(awk "BEGIN { printf \"%.4f\", $ot / $n }")" "$pt" \
        "$(awk "BEGIN { printf \"%.4f\", $pt / $n }")"
done
growth=$(awk "BEGIN { printf \"%.2f\", ${took[40]} / ${took[20]} }")
echo "40 against 20 signatures: $growth times the time"
awk "BEGIN { exit !($growth > 2.5) }" && fail=1
exit $fail
