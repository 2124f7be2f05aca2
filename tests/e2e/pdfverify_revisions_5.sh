#!/bin/bash
# Later signed revisions, part 5 of the table (revision_rows.bash says what
# is checked and how; the parts run side by side): an object in two roles
# (an appearance-state dictionary that is also a form field or an
# annotation, a field's format script also listed as an annotation);
# /NeedAppearances switched on where the value differs from what the signed
# appearance draws however its bytes read, and switched off where the
# signed document relied on it; new signature fields and widgets beyond
# one new signature; an appearance dictionary a fill changes that another
# page's annotation or the trailer also reaches; and a change that is
# allowed (a catalog /Version). An unsigned revision between two signatures
# leaves the older one altered whatever it holds (a note under a
# certification that allows annotations, too). Each case beside its
# legitimate twin.
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
role-stamp-fill - -90 1
role-stamp-amount - 1 1
p2-role-stamp-fill 2 -90 1
p2-role-stamp-amount 2 1 1
p3-role-check 3 -90 1
p3-role-toggle 3 1 1
p3-role-format 3 -90 1
p3-role-note 3 1 1
na-one - -90 1
na-empty - -90 1
na-comment - -90 1
na-white - -90 1
na-off - -90 1
sig-v-alice - -90 -90 1
sig-fill-alice - -90 -90 1
sig-second-widget - -90 1
sep-second - 1 1
sig-orphan-widget - -90 1
p2-sig-empty-cover 2 -90 1
p2-sig-empty 2 1 1
ap-indirect-fill - 1 1
ap-indirect-page2 - -90 1
ap-indirect-trailer - -90 1
version-signed - 1 1
p3-unsigned-note 3 -90 1
p3-unsigned-page 3 -90 1
TABLE
exit $fail
