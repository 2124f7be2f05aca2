#!/bin/bash
# The page text of a page that takes a while to read (its text comes after
# 16 MB of spaces: slow_text of make_stuck_pages.py) is the same on
# every reading: vpdftool seltext (the selection's text, as Copy takes it)
# gives the page's text three times over, never an empty text, and the
# text device is always closed before it goes (no "dropping unclosed
# device" from the drawing library).
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 - "$VPDF_SRC/tests/fixtures/pdf" "$work/slow_text.pdf" <<'PY' || exit 1
import sys
sys.path.insert(0, sys.argv[1])
from make_stuck_pages import slow_text
open(sys.argv[2], "wb").write(slow_text(16))
PY
doc="$work/slow_text.pdf"
want="Text after the slow part"
for run in 1 2 3; do
    got=$("$tool" seltext "$doc" 2 2>"$work/err.txt")
    check "reading $run of page 2 gave '$got'" test "$got" = "$want"
    if grep -q "unclosed device" "$work/err.txt"; then
        bad "reading $run of page 2 dropped its device unclosed: $(head -3 "$work/err.txt")"
    fi
done
exit $fail
