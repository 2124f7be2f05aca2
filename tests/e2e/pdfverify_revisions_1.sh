#!/bin/bash
# Later signed revisions, part 1 of 3 of the table (revision_rows.bash says
# what is checked and how; the parts run side by side).
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
second - 1 1
paid - -90 1
paid1000 - -90 1
same - 1 1
override - -90 1
redefine - -90 1
extensions - 1 1
annotated - -90 1
filled - 1 1
ltv - 1 1
chain-annot - -90 -90 1
chain-signed - 1 1 1
p1-alone 1 1
p1-approval 1 -90 1
p1-fill 1 -90 1
p2-annot 2 -90 1
p2-fill 2 1 1
p3-annot 3 1 1
p3-paid 3 -90 1
own-rsa - 1 1 1
own-sm2 - 1 1 1
TABLE
exit $fail
