#!/bin/bash
# Signing benchmark: vpdftool sign on a generated 100 MB PDF (large,
# incompressible image streams) against hashing the same file with
# cat | sha256sum (SubFilter 1, SHA-256) and cat | sha1sum (SubFilter 2,
# SHA-1): signing should cost little more than reading the file once. Each
# run signs a fresh copy into a new file; times are CPU seconds, medians of
# RUNS alternating runs (default 5), peaks the largest resident size.
#
# The same through the viewer's signing entry point and PKCS#7 signer with a
# key in the software provider (vpdftool wf-sign, SubFilter 2).
#
# Exits 1 when signing takes more than 1.3 times the hashing, or when its
# peak memory is not independent of the file size (the peak on the 100 MB
# file more than 1.2 times the peak on a 10 MB one).
#
# usage: bench/sign_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$src/bench/make_big_pdf.py" "$work/big.pdf" 100
python3 "$src/bench/make_big_pdf.py" "$work/small.pdf" 10
key="--key '$work/pki/signer.key' --cert '$work/pki/signer.pem' --page 1 --rect 100,100,144,144"

header
fail=0
for row in "1 sha256sum" "2 sha1sum"; do
    set -- $row
    pair "sign 100 MB, SubFilter $1" \
        "'$bin/vpdftool' sign '$work/big.pdf' '$work/out.pdf' $key --subfilter $1" \
        "cat '$work/big.pdf' | $2"
    big_peak=$ours_peak
    over 1.3 && fail=1
done
# The viewer's own road: SignPDF with the PKCS#7 signer, its key in the
# software provider (CryptoAPI), SubFilter 2 as for every RSA seal. It signs
# one copy in place, so each run adds one more signature (a few KB) to it.
export VPDF_REGISTRY="$work/reg" VPDF_KEYSTORE="$work/keys" VPDF_SYSTEM_ROOTS=0 VPDF_HEADLESS=1
mkdir -p "$VPDF_REGISTRY"
"$bin/vpdftool" certs provider-add "Bench Soft" soft >/dev/null
VPDF_PIN=1234 "$bin/vpdftool" certs import "$work/pki/signer.pem" --key "$work/pki/signer.key" --container rsa \
    --provider "Bench Soft" --store MY >/dev/null
wf="--subject 'CN=Velloran Test Signer,' --alg RSA"
cp "$work/big.pdf" "$work/wf.pdf"
pair "SignPDF 100 MB, real signer" \
    "VPDF_PIN=1234 '$bin/vpdftool' wf-sign '$work/wf.pdf' $wf" \
    "cat '$work/big.pdf' | sha1sum"
wf_big_peak=$ours_peak
over 1.3 && fail=1
cp "$work/small.pdf" "$work/wf-small.pdf"
runs=1 pair "SignPDF 10 MB, real signer (memory)" \
    "VPDF_PIN=1234 '$bin/vpdftool' wf-sign '$work/wf-small.pdf' $wf" \
    "cat '$work/small.pdf' | sha1sum"
wf_growth=$(awk "BEGIN { printf \"%.2f\", $wf_big_peak / $ours_peak }")
echo "wf-sign peak, 100 MB file / 10 MB file: $wf_growth (limit 1.20)"
awk "BEGIN { exit !($wf_growth > 1.20) }" && fail=1

runs=1 pair "sign 10 MB, SubFilter 1 (memory)" \
    "'$bin/vpdftool' sign '$work/small.pdf' '$work/out-small.pdf' $key --subfilter 1" \
    "cat '$work/small.pdf' | sha256sum"
small_peak=$ours_peak
growth=$(awk "BEGIN { printf \"%.2f\", $big_peak / $small_peak }")
echo "vpdftool sign peak, 100 MB file / 10 MB file: $growth ($big_peak KB / $small_peak KB; limit 1.20)"
eval "'$bin/vpdftool' sign '$work/big.pdf' '$work/out.pdf' $key --subfilter 1" >/dev/null
pdfsig "$work/out.pdf" 2>&1 | grep -q "Signature is Valid." || { echo "the signed file is not valid for pdfsig"; fail=1; }
awk "BEGIN { exit !($growth > 1.20) }" && fail=1
exit $fail
