#!/bin/bash
# Many revisions: a one-page document signed once, then COUNT unsigned
# revisions (default 1000) that each add validation data and nothing else
# (make_revisions_pdf.py), so that the file has COUNT more cross-reference
# sections. `vpdftool verify` (the signed revision compared with the whole
# file) against `pdfsig -nocert`: CPU times, peak resident sizes, the ratio.
#
# Exits 1 when the signature does not read valid (validation data alone
# changes nothing it covers) or when vpdftool takes more than 1.5 times
# pdfsig's CPU time.
#
# usage: bench/verify_revisions_bench.sh [BUILD_DIR]   (COUNT, RUNS in the
# environment)
set -u
. "$(dirname "$0")/bench_common.bash"
count=${COUNT:-1000}
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$src/bench/make_big_pdf.py" "$work/one.pdf" 0.02 1
"$bin/vpdftool" sign "$work/one.pdf" "$work/signed.pdf" --key "$work/pki/signer.key" \
    --cert "$work/pki/signer.pem" --subfilter 1 --page 1 --rect 100,100,144,144 >/dev/null ||
    { echo "signing failed"; exit 2; }
python3 "$src/bench/make_revisions_pdf.py" "$work/signed.pdf" "$work/revs.pdf" "$count"

fail=0
got=$("$bin/vpdftool" verify "$work/revs.pdf" --trust "$work/pki/root.pem" | awk '/^verdict:/{print $2}' | tr '\n' ' ')
[ "$got" = "1 " ] || { echo "verdicts: $got (expected 1)"; fail=1; }
header
pair "signed once, then $count revisions" "'$bin/vpdftool' verify '$work/revs.pdf' --trust '$work/pki/root.pem'" \
    "pdfsig -nocert '$work/revs.pdf'"
over 1.5 && fail=1
exit $fail
