#!/bin/bash
# Later signed revisions, part 2 of 3 of the table (revision_rows.bash says
# what is checked and how; the parts run side by side).
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
own-cross - 1 1 1 1
own-field - 1 1
own-text - 1 1
xobject - -90 1
kids-xobject - -90 1
kids-content - -90 1
fields-xobject - -90 1
annots-xobject - -90 1
p3-annot-xobject 3 -90 1
p3-annot-object 3 -90 1
p3-annots-xobject 3 -90 1
na-da - -90 1
na-dr - -90 1
na-signed - 1 1
page2-content - -90 1
inherit-second - 1 1
inherit-nine - -90 1
p3-annot-font 3 -90 1
p3-font-annotated 3 1 1
# Page 2 lists its content stream 2^20 times, then a note: rewriting the
# note is a change; Bob signing on page 1 leaves page 2 unread.
long-contents - -90 1
long-second - 1 1
TABLE
exit $fail
