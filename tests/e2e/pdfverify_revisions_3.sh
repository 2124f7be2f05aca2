#!/bin/bash
# Later signed revisions, part 3 of 3 of the table (revision_rows.bash says
# what is checked and how; the parts run side by side).
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
p2-fill-na 2 1 1
fieldv-xobject - -90 1
p2-fieldv-xobject 2 -90 1
p3-contents-annot-content 3 -90 1
p3-resources-annot-xobject 3 -90 1
p3-oc-annot-off 3 -90 1
count-lower - -90 1
count-raise - -90 1
count-inner - -90 1
parent-outside - -90 1
parent-outside-rotate - -90 1
page-kids - -90 1
long-kids - -90 1
long-kids-second - 1 1
objstm-first - -90 1
objstm-second - 1 1
dr-unused - 1 1
na-stale - -90 1
na-shown - -90 1
fill-in-place - 1 1
fill-in-place-info - 1 1
TABLE
exit $fail
