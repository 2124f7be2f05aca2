#!/bin/bash
# The engine's outline tree: embedded files first, then the bookmarks with
# ids in creation order, the open flag from a positive Count, the page of a
# go-to destination (0 for a web link), children under their parent, and
# control characters other than tab, line feed and carriage return shown as
# spaces.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$VPDF_SRC/tests/fixtures/outline/make_outline_pdf.py" "$dir/ol.pdf"
"$tool" toc "$dir/ol.pdf" >"$dir/out.txt" 2>/dev/null
printf '%s\n' "has_outline: yes" "notes.txt [id 1 page 0]" "Chapter One" "Line [id 2 page 2 open]" \
    "  Section [id 3 page 1]" "Web [id 4 page 0]" >"$dir/want.txt"
if ! cmp -s "$dir/out.txt" "$dir/want.txt"; then
    echo "FAIL: outline"
    diff "$dir/want.txt" "$dir/out.txt" || true
    exit 1
fi
