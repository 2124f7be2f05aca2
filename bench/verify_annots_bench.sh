#!/bin/bash
# Many annotations: a document whose one page holds 100,000 text
# annotations (COUNT in the environment), signed once; then the same after
# an unsigned revision that rewrote one annotation's note, signed again.
# `vpdftool verify` against `pdfsig -nocert` on each, and on the same
# annotations spread over 100 pages: CPU times, peak resident sizes and
# the ratio. The signature fields are listed from the pages' /Annots arrays
# as stored, each entry read once, without making an annotation record of
# every note; a note whose bytes plainly make it one is not parsed into an
# object at all, and no note stays parsed after the listing, so the listing
# costs time linear in the array and memory about the array's own.
#
# The changed document is also compared with the revision signed first:
# both revisions and the file's own document hold the page of 100,000
# notes, and the comparison reads every note's references from its bytes.
#
# Exits 1 when vpdftool takes more than pdfsig's CPU time or more than 3
# times its memory on the document signed once or on the changed one
# (each says which), or when a verdict is not the expected one (valid; and
# altered then valid for the changed one).
#
# usage: bench/verify_annots_bench.sh [BUILD_DIR]   (COUNT, RUNS in the
# environment; RUNS defaults to 3 here)
set -u
RUNS=${RUNS:-3}
. "$(dirname "$0")/bench_common.bash"
count=${COUNT:-100000}
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
sign() {
    "$bin/vpdftool" sign "$1" "$2" --key "$work/pki/signer.key" --cert "$work/pki/signer.pem" --subfilter 1 \
        --page 1 --rect "$3",600,100,100 >/dev/null || { echo "signing $1 failed"; exit 2; }
}
python3 "$src/bench/make_annots_pdf.py" "$work/one.pdf" "$count" 1
python3 "$src/bench/make_annots_pdf.py" "$work/spread.pdf" "$count" 100
sign "$work/one.pdf" "$work/one-signed.pdf" 100
sign "$work/spread.pdf" "$work/spread-signed.pdf" 100
python3 "$src/bench/make_annots_pdf.py" --change "$work/one-signed.pdf" "$work/one-changed.pdf"
sign "$work/one-changed.pdf" "$work/one-changed-signed.pdf" 300

fail=0
verdicts() { "$bin/vpdftool" verify "$1" --trust "$work/pki/root.pem" | awk '/^verdict:/{print $2}' | tr '\n' ' '; }
[ "$(verdicts "$work/one-signed.pdf")" = "1 " ] || { echo "one page: $(verdicts "$work/one-signed.pdf")"; fail=1; }
[ "$(verdicts "$work/one-changed-signed.pdf")" = "-90 1 " ] ||
    { echo "changed: $(verdicts "$work/one-changed-signed.pdf")"; fail=1; }

header
for c in one-signed one-changed-signed spread-signed; do
    pair "$count annotations: $c" "'$bin/vpdftool' verify '$work/$c.pdf' --trust '$work/pki/root.pem'" \
        "pdfsig -nocert '$work/$c.pdf'"
    if [ $c = one-signed ] || [ $c = one-changed-signed ]; then
        over 1.0 && { echo "  CPU over pdfsig's"; fail=1; }
        read -r peer_peak < <(/usr/bin/time -f '%M' pdfsig -nocert "$work/$c.pdf" 2>&1 >/dev/null | tail -1)
        [ "$ours_peak" -gt $((3 * peer_peak)) ] && { echo "  memory over 3 times pdfsig's"; fail=1; }
    fi
done
exit $fail
