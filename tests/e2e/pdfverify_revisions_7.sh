#!/bin/bash
# Later signed revisions, part 7 of the table (revision_rows.bash says what
# is checked and how; the parts run side by side): the seams between the
# rules, each beside its twin. A widget redrawn while only a /V above it
# changed, one that its own /V shadows (a text field and a check box, with
# and without a lock), beside the field filled; the second of two fields of
# one name filled under a lock on the name; a widget the page shows but
# /Fields does not list filled under a lock on its name (beside locks on
# another field); an unsigned revision adding validation data that also
# writes a new document title or a page tree kid beyond its /Count, after
# the last signature and before Bob's (beside one adding validation data
# only). Allowed: Bob signing an empty signature field whose signed widget
# had an empty array for /AP; Bob signing a document whose page 1 is
# reached 2^20 + 1 times through a page tree of shared kids. Three signers:
# Carol's fill of Amount breaks Bob's lock on it, and Alice, whose lock is
# on another field, stays valid (Bob's signature still covers his own
# revision); beside Bob locking another field, and Alice locking Amount too.
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
anc-redraw - -90 1
anc-redraw-lock - -90 1
anc-fill - 1 1
anc-check - -90 1
anc-check-fill - 1 1
dup-second - -90 1
dup-second-other - 1 1
nofields-fill - -90 1
nofields-other - 1 1
dss-info-tail - -90
dss-pages-tail - -90
gap-dss-info - -90 1
gap-dss-pages - -90 1
ap-empty-into - 1 1
shared-tree - 1 1
three-lock-fill - 1 -90 1
three-other-fill - 1 1 1
three-both-fill - -90 -90 1
TABLE
exit $fail
