#!/bin/bash
# vpdftool text against pdftotext on every page of three real documents.
# Both texts are normalised the same way: words broken by a hyphen at a
# line end are joined (pdftotext joins them, the engine keeps the line
# break), punctuation becomes space, and runs of one-letter words are
# joined (letter-spaced code listings, where the two tools place spaces
# differently). Then the words are compared in order with diff: at most 3%
# of pdftotext's words may be missing from the engine's sequence.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/render_real_docs.bash"

norm() {
    perl -0pe 's/-\n\s*//g; s/[^A-Za-z0-9\s]+/ /g; s/(?<=\b\w) (?=\w\b)//g' | tr -s ' \t\n\f' '\n' | sed '/^$/d'
}

mapfile -t docs < <(real_docs "$work")
for f in "${docs[@]}"; do
    pages=$(qpdf --show-npages "$f")
    # pdftotext reads the document once and ends each page with a form
    # feed; page p's text goes to $work/ref.p.
    rm -f "$work"/ref.*
    pdftotext -q "$f" - | awk -v out="$work/ref." -v RS='\f' \
        'NR <= n { file = out NR; printf "%s", $0 >file; close(file) }' n="$pages"
    total=0
    missing=0
    for p in $(seq 1 "$pages"); do
        if ! "$tool" text "$f" "$p" >"$work/ours.txt"; then
            echo "FAIL: text of $f page $p"
            fail=1
            continue
        fi
        norm <"$work/ours.txt" >"$work/a"
        if [ ! -f "$work/ref.$p" ]; then
            echo "FAIL: pdftotext gave no page $p of $f"
            fail=1
            continue
        fi
        norm <"$work/ref.$p" >"$work/b"
        total=$((total + $(wc -l <"$work/b")))
        missing=$((missing + $(diff "$work/a" "$work/b" | grep -c '^>')))
    done
    echo "$(basename "$f"): $missing of $total words differ"
    if [ "$total" -eq 0 ] || [ $((missing * 100)) -gt $((total * 3)) ]; then
        echo "FAIL: $(basename "$f") differs from pdftotext beyond 3%"
        fail=1
    fi
done
exit $fail
