#!/bin/bash
# Later signed revisions, part 9 of the table (revision_rows.bash says what
# is checked and how; the parts run side by side): an object in every role
# the viewer reads it in, the drawing as the last word, and the document's
# own name. Under P=3 the form's /DR, from which its field is drawn, is also
# a hidden note on page 2: Bob's font that draws "1" as "nine" there is a
# change, whatever the note's own allowance; the note's text changed, or a
# note added elsewhere, is not. Alice's signature widget listed again in
# page 1's /Annots draws her seal twice: a change, approval and P=3 alike,
# beside a note listed again under P=3. A new title and author in the
# document information is a change, approval and P=2 alike, beside a new
# modification date and producer alone; an XMP packet with a title is a
# change, beside one with only the dates, identifiers and producer that
# signers write.
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
p3-dr-nine 3 -90 1
p3-dr-note 3 1 1
p3-dr-annot 3 1 1
relist-sig - -90 1
p3-relist-sig 3 -90 1
p3-relist-note 3 1 1
info-title - -90 1
p2-info-title 2 -90 1
info-dates - 1 1
xmp-title - -90 1
xmp-dates - 1 1
TABLE
exit $fail
