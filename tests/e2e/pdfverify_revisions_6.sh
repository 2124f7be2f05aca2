#!/bin/bash
# Later signed revisions, part 6 of the table (revision_rows.bash says what
# is checked and how; the parts run side by side): the form's fields as the
# engine reads them and signatures that verify. A new signature field (or
# an empty one signed) whose /V is no signature, drawing over the amount; a
# widget kid with a /V (Alice's signature) or a /FT /Tx and /V of its own;
# a new signature field named like an existing field; a lock over a value
# the locked field inherits, set on its parent (beside a lock on another
# field); under P=3 the /ActualText of a note that is also a structure
# element (beside its /Contents); a signature whose ranges stop short of its
# revision, followed by another; an unsigned update between two signatures
# (beside one adding only validation data). Allowed: a fill of a field whose
# signed appearance had the wrong type (a dictionary of states, the /AP
# itself a stream, an indirect dictionary of states, an indirect /AP, one
# stream for a check box; a new appearance without a new value beside
# each; the same fills written and signed by MuPDF, beside one that also
# replaces the page's content), the empty field being signed
# made visible (/F), and this program's seals on pages held in object
# streams (of the original file, of an update).
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
sig-v-nonsig - -100 -90 1 pdfsig=2
sig-fill-nonsig - -100 -90 1 pdfsig=2
kid-v-alice - -90 -90 1
kid-ft-text - -90 1
name-amount - -90 1
name-alice - -90 1
lock-inherit - -90 1
lock-inherit-other - 1 1
p3-struct-text 3 -90 1
p3-struct-note 3 1 1
short-second - -90 1
p3-short-second 3 -90 1
gap-unref - -90 1
gap-dss - 1 1
apwrong-fill - 1 1
apstream-fill - 1 1
apstates-fill - 1 1
apref-fill - 1 1
apstream-ap - -90 1
apstates-ap - -90 1
apref-ap - -90 1
apcheck-fill - 1 1
apcheck-ap - -90 1
js-apwrong-fill - 1 1
js-apstream-fill - 1 1
js-apwrong-paid - -90 1
own-objstm - 1 1
own-packed - 1 1
later-f4 - 1 1
later-into - 1 1
TABLE
exit $fail
