#!/bin/bash
# A document signed by Alice and then by Bob, followed by unsigned updates
# whose /Prev chain loops back (xref_loop.py): following the chain from the
# last startxref never reaches the signed revisions. The file is read as a
# damaged one (from the objects it holds, later copies first), and each
# signed revision by its own %%EOF, so every surface lists the two
# signatures pdfsig lists: vpdftool verify (exit 0), sigtree and
# wf-verify. Where the looping update turns page 1, neither signature reads
# valid; where it changes nothing, each still reads a verdict.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
cd "$work"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
export VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg"
"$tool" add-cert ROOT pki/root.pem >/dev/null
sign=(python3 "$VPDF_SRC/tests/signing/revision_sign.py")
python3 "$VPDF_SRC/tests/signing/revision_sign.py" plain plain.pdf --pages 2
"${sign[@]}" sign plain.pdf alice.pdf --key pki/signer.key --cert pki/signer.pem --name Alice
"${sign[@]}" sign alice.pdf both.pdf --key pki/signer.key --cert pki/signer.pem --name Bob

# mode  the verdicts Alice's and Bob's signature may read (oldest first)
while read -r mode want; do
    f=loop-$mode.pdf
    python3 "$VPDF_SRC/tests/signing/xref_loop.py" both.pdf "$f" "$mode"
    n=$(pdfsig -nocert "$f" 2>/dev/null | grep -c "^Signature #" || true)
    [ "$n" = 2 ] || bad "$mode: pdfsig lists $n signatures, want 2"
    if ! "$tool" verify "$f" --trust pki/root.pem >v.txt 2>err.txt; then
        bad "$mode: verify failed: $(head -3 err.txt)"
        continue
    fi
    [ "$(field v.txt signatures)" = 2 ] || bad "$mode: verify lists $(field v.txt signatures) signatures, want 2"
    got=$(awk '/^verdict:/{v=$2} /^revision_size:/{print $2, v}' v.txt | sort -n | awk '{print $2}' | tr '\n' ' ')
    [[ "$got" =~ ^($want)\ ($want)\ $ ]] || bad "$mode: verdicts '$got', want each of $want"
    "$tool" sigtree "$f" --trust pki/root.pem >t.txt 2>err.txt || bad "$mode: sigtree failed: $(head -3 err.txt)"
    [ "$(grep -c '^signed: ' t.txt)" = 2 ] || bad "$mode: sigtree lists $(grep -c '^signed: ' t.txt) signatures"
    "$tool" wf-verify "$f" >w.txt 2>err.txt || bad "$mode: wf-verify failed: $(head -3 err.txt)"
    [ "$(grep -c '^signature: ' w.txt)" = 2 ] || bad "$mode: wf-verify lists $(grep -c '^signature: ' w.txt) signatures"
done <<'ROWS'
self  -90|-100
pair  -90|-100
quiet 1|-15|-90
ROWS
exit $fail
