#!/bin/bash
# Later signed revisions, part 4 of the table (revision_rows.bash says
# what is checked and how; the parts run side by side): what the pages
# draw on screen and in print and what the document does, judged by what
# each signature lets change, each case beside its legitimate twin.
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
lock-fill - -90 1
lock-all-fill - -90 1
lock-other-fill - 1 1
sig-noview - -90 1
sig-action - -90 1
sig-shown - 1 1
open-action - -90 1
p3-direct-widget 3 -90 1
p3-direct-note 3 1 1
ap-no-fill - -90 1
p3-aa-js 3 -90 1
p3-aa-note 3 1 1
dss-tail - 1
catalog-tail - -90
hidden-repaired - -90 -90
junk-repaired - -15 -15
hidden-only - 1 1
p2-unsigned-fill 2 -90 1
p2-unsigned-page 2 -90 1
TABLE
exit $fail
