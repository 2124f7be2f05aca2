#!/bin/bash
# vpdftool info --fonts against pdffonts: the same base fonts (subset
# prefixes removed) with the same embedded flags, for three real documents
# and the generated font fixture; a file qpdf linearizes reports
# "linearized", the original does not.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/render_real_docs.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work/fx" >/dev/null || exit 1

mapfile -t docs < <(real_docs "$work")
for f in "${docs[@]}" "$work/fx/fonts.pdf" "$work/fx/drawing.pdf"; do
    # "name yes|no" per font.
    "$tool" info "$f" --fonts | sed -n 's/^font: //p' |
        sed -E 's/^(.*) \((.*)\)$/\1|\2/; /\|/!s/$/|/' |
        awk -F'|' '{ print $1, ($2 ~ /embedded/ ? "yes" : "no") }' | sort -u >"$work/ours"
    pdffonts "$f" 2>/dev/null | iconv -f GBK -t UTF-8 -c | tail -n +3 | awk '{ print $1, $(NF-4) }' | grep -av '^\[none\]' |
        sed -E 's/^[A-Z]{6}\+//' | sort -u >"$work/theirs"
    if ! diff "$work/ours" "$work/theirs" >"$work/diff"; then
        echo "FAIL: fonts of $(basename "$f") differ from pdffonts:"
        cat "$work/diff"
        fail=1
    fi
done

f="$work/fx/drawing.pdf"
qpdf --linearize "$f" "$work/lin.pdf"
if ! "$tool" info "$work/lin.pdf" | grep -qx 'structure: linearized'; then
    echo "FAIL: linearized file not reported"
    fail=1
fi
if "$tool" info "$f" | grep -q '^structure:.*linearized'; then
    echo "FAIL: plain file reported linearized"
    fail=1
fi
exit $fail
