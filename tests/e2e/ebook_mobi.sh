#!/bin/bash
# MOBI reading through vpdftool on the books of the committed generator:
# title, author, page breaks, the text and the cover image of books with
# LZ77, no and HUFF/CDIC compression; a PalmDoc text; DRM, a
# self-referencing dictionary entry, a code length above 31 and 33
# dictionaries refused.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
python3 "$VPDF_SRC/tests/fixtures/gen_mobi.py" "$dir" >/dev/null
cd "$dir"
for book in lz77.mobi plain.mobi huff.mobi; do
    props=$("$tool" ebook --props "$book")
    check "$(grep -E '^(title|author):' <<<"$props")" "title: Synthetic Title
author: Ann Author" "$book properties"
    "$tool" ebook --html "$book" | cmp -s - expected.html || { echo "FAIL: $book text"; fail=1; }
    check "$("$tool" ebook --html "$book" | grep -o '<mbp:pagebreak' | wc -l)" "2" "$book page breaks"
    "$tool" ebook --cover "$book" | cmp -s - cover.png || { echo "FAIL: $book cover"; fail=1; }
done
"$tool" ebook --html palmdoc.prc | cmp -s - palmdoc.txt || { echo "FAIL: PalmDoc text"; fail=1; }
for book in drm.mobi huff_selfref.mobi huff_codelen32.mobi huff_33cdic.mobi; do
    "$tool" ebook --props "$book" >/dev/null 2>&1 && { echo "FAIL: $book loaded"; fail=1; }
done
exit $fail
