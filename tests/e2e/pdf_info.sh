#!/bin/bash
# vpdftool info against qpdf: page counts of a deep page tree rewritten by
# qpdf, an AES-256 file, wrong passwords, page labels, embedded files, and a
# sweep over broken files (and any PDFs of the system) that must neither
# crash nor hang.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"

python3 "$VPDF_SRC/tests/fixtures/pdf/make_fixtures.py" "$work" || exit 1
fx="$work"

# Deep page tree, rewritten by qpdf into object streams.
check "deep tree page count" test "$("$tool" info "$fx/deep_qpdf.pdf" | sed -n 's/^pages: //p')" = \
    "$(qpdf --show-npages "$fx/deep_qpdf.pdf")"

# AES-256 (R6) with the user password.
qpdf --encrypt u o 256 -- "$fx/base.pdf" "$work/r6.pdf"
out=$("$tool" info "$work/r6.pdf" --password u)
check "r6 opens" grep -qx 'version: 1.7 Adobe Extension Level 8' <<<"$out"
check "r6 page count" grep -qx "pages: $(qpdf --password=u --show-npages "$work/r6.pdf")" <<<"$out"
check "r6 title decrypted" grep -qx 'title: Base document' <<<"$out"

# Wrong and missing passwords fail cleanly.
"$tool" info "$work/r6.pdf" --password nope >/dev/null 2>"$work/err"
check "wrong password exit code" test $? -eq 1
check "wrong password message" grep -q 'wrong password' "$work/err"
"$tool" info "$work/r6.pdf" >/dev/null 2>&1
check "missing password exit code" test $? -eq 1

# Page labels {1: r}, {5: D}, as qpdf reads the ranges.
labels=$("$tool" info "$fx/labels.pdf" | sed -n 's/^label\[[0-9]*\]: //p' | paste -sd, -)
check "labels" test "$labels" = "i,ii,iii,iv,1,2"
json=$(qpdf --json --json-key=pagelabels "$fx/labels.pdf")
check "qpdf label ranges" test "$(grep -o '"index": [0-9]*' <<<"$json" | paste -sd, -)" = '"index": 0,"index": 4'

# Embedded files: those qpdf lists (a.txt, c.txt under their keys) and the
# FileAttachment annotation's file.
atts=$("$tool" info "$fx/attachments.pdf" | sed -n 's/^attachment: //p' | paste -sd, -)
check "attachments" test "$atts" = "a.txt,c.txt,note.txt"
named=$(qpdf --list-attachments "$fx/attachments.pdf" | grep -v ' -> 0,0' | cut -d' ' -f1 | paste -sd, -)
check "qpdf attachments" test "$named,note.txt" = "$atts"

# Embedded PDF by object number.
check "embedded pdf" test "$("$tool" info "$fx/outer.pdf:5:0" | sed -n 's/^pages: //p')" = 3
"$tool" info "$fx/outer.pdf:0:0" >/dev/null 2>&1
check "object 0 refused" test $? -eq 1

# Broken files and whatever PDFs the system has: any exit code but a crash
# (128 + signal) or the hang guard (124).
sweep=("$fx"/*.pdf)
head -c 700 "$fx/deep_qpdf.pdf" >"$work/cut_deep.pdf"
sweep+=("$work/cut_deep.pdf")
while IFS= read -r -d '' f; do
    sweep+=("$f")
done < <(find /usr/share/doc -name '*.pdf' -print0 2>/dev/null)
for f in "${sweep[@]}"; do
    timeout 30 "$tool" info "$f" >/dev/null 2>&1
    rc=$?
    if [ $rc -eq 124 ] || [ $rc -ge 128 ]; then
        echo "FAIL: $f ended with $rc"
        fail=1
    fi
done

exit $fail
