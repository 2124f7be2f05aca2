#!/bin/bash
# Signing a file far larger than the process may map: a generated 200 MB
# PDF signs under a 300 MB address-space limit (the program and its
# libraries take a good part of that), so neither the copy nor the save nor
# the digest may hold the file in memory. The signature is valid for pdfsig
# and covers the whole file, the input is an unchanged prefix of the output
# and the engine (which reads a file this large from disk) opens the result.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
cd "$work"
python3 "$VPDF_SRC/bench/make_big_pdf.py" big.pdf 200 40

size=$(stat -c%s big.pdf)
[ "$size" -gt 200000000 ] || bad "generated file is only $size bytes"

for sf in 1 2; do
    if ! (ulimit -v 300000 && "$tool" sign big.pdf signed-$sf.pdf --key pki/signer.key --cert pki/signer.pem \
        --subfilter $sf --page 3 --rect 100,100,144,144) >log.txt 2>&1; then
        bad "sign subfilter $sf under ulimit -v 300000: $(cat log.txt)"
        continue
    fi
    pdfsig signed-$sf.pdf >sig.txt 2>&1 || true
    grep -q "Signature is Valid." sig.txt || bad "subfilter $sf: not valid: $(cat sig.txt)"
    grep -q "Total document signed" sig.txt || bad "subfilter $sf: does not cover the file: $(cat sig.txt)"
    cmp -s -n "$size" big.pdf signed-$sf.pdf || bad "subfilter $sf: the input is not a prefix of the output"
    # The engine reads a file this large from disk, not from memory.
    "$tool" info signed-$sf.pdf >info.txt 2>&1 && [ "$(field info.txt pages)" = 40 ] ||
        bad "subfilter $sf: the engine cannot open the signed file: $(cat info.txt)"
    rm -f signed-$sf.pdf
done

exit $fail
