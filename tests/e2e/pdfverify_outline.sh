#!/bin/bash
# The engine's outline tree: embedded files first, then the bookmarks with
# ids in creation order, the open flag from a positive Count, the page of a
# go-to destination (0 for a web link), children under their parent, and
# control characters other than tab, line feed and carriage return shown as
# spaces.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/outline/make_outline_pdf.py" "$work/ol.pdf"
"$tool" toc "$work/ol.pdf" >"$work/out.txt" 2>/dev/null
printf '%s\n' "has_outline: yes" "notes.txt [id 1 page 0]" "Chapter One" "Line [id 2 page 2 open]" \
    "  Section [id 3 page 1]" "Web [id 4 page 0]" >"$work/want.txt"
if ! cmp -s "$work/out.txt" "$work/want.txt"; then
    echo "FAIL: outline"
    diff "$work/want.txt" "$work/out.txt" || true
    exit 1
fi
