#!/bin/bash
# Revision bounds read from the file's own structure, at random: a signed
# form followed by unsigned updates (fills, objects written again byte for
# byte, objects nothing refers to, old objects only listed again; each
# "%%EOF" followed by any line end or none, or left out) and by Bob's signed
# revisions (new fields, or the empty field whose /V names the object his
# revision adds; listing old objects at their old offsets, writing unchanged
# ones again, filling the form). revision_bounds_random.py computes the
# bounds from "%%EOF" and the /Prev chain itself and checks the listing of
# revisions, every signature's verdict and the removal of the last one
# against them. A fixed seed; bench/revision_bounds_random.sh runs many more.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/signing/revision_bounds_random.py" --tool "$tool" --work "$work/run" --seed 20261217 \
    --count 20 >"$work/out.txt" 2>&1 || bad "revision bounds, verdicts or removal differ from the oracle's"
cat "$work/out.txt"
exit $fail
