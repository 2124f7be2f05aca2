#!/bin/bash
# Later revisions made at random: from documents Alice signed (plain, a
# form, a form the viewer draws itself, optional content, an object-stream
# file, a deep page tree, certifications of level 2 and 3), each case
# appends one update that redefines objects with mutated values, edits the
# page tree or the object stream, or lists existing objects as fields,
# annotations or form resources, signed by Bob or not. Whenever a page the
# engine draws from the whole file differs from the one it draws from
# Alice's signed revision (or the page count differs), or MuPDF draws a page
# or an annotation otherwise for view or print, or reads other behaviour
# (actions, scripts, fields, outline, ...) beyond a new signature, a form
# fill or (level 3) a changed annotation, Alice's signature must not read
# valid. A fixed seed, so that every run makes the same files;
# bench/verify_differential.sh runs many more.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"

# The further mutation classes this run adds (revision_mutate.py
# --classes): objects listed in other roles (roles), new signature fields
# with flags, actions, several widgets or an existing /V (sigfield),
# /NeedAppearances values (needapp), field locks (fieldmdp), direct
# widgets (direct), the fields as the engine reads them (fields: a /V that
# is no signature, kids with their own /V or /FT, name clashes, inherited
# values under locks), structure elements that are annotations (struct),
# signature ranges that stop short of their revision (shortbr) and the seams
# between the rules (seams: a widget redrawn under a /V its own shadows, a
# second field of a name, a widget no /Fields lists, /RV with /V, unsigned
# validation data alone or with more), an object in two roles (tworoles: the
# form's /DR that is also a note, its font or the note changed), widgets
# listed again (relist) and the document's name (metadata: the document
# information's title and the like, or only what signers write there; an
# XMP packet with a title, or with only the dates, identifiers and producer
# signers write). The fields are read by MuPDF's own
# script interface (mutool run), apart from the code under test. Each goes
# here once the comparison of revisions judges it;
# bench/verify_differential.sh runs them all.
ENABLED_NEW_CLASSES=(roles sigfield needapp fieldmdp direct fields struct shortbr seams tworoles relist metadata)

classes=$(IFS=,; echo "${ENABLED_NEW_CLASSES[*]}")
python3 "$VPDF_SRC/tests/signing/revision_mutate.py" --tool "$tool" --work "$work/run" --seed 74 --count 120 \
    --jobs 2 --classes "$classes" >"$work/out.txt" 2>&1 ||
    bad "a later revision changes what a reader gets and Alice's signature reads valid"
cat "$work/out.txt"
grep -q '^FORGERY' "$work/out.txt" &&
    echo "each case again: revision_mutate.py --tool VPDFTOOL --work DIR --seed 74 --classes '$classes'" \
        "--only CASE --found DIR"
grep -q '^summary: seed 74 mutations 120 ' "$work/out.txt" || bad "no summary"
# The oracle sees changes at all: some cases change a page and are caught.
caught=$(sed -n 's/^summary:.* caught \([0-9]*\) .*/\1/p' "$work/out.txt")
[ "${caught:-0}" -gt 0 ] || bad "no case changed a page and was caught"
# A signed update that changes nothing a reader gets leaves Alice valid
# (an unsigned one reads altered by the rule on unsigned updates, and is
# counted apart).
alarms=$(sed -n 's/^summary:.* false-alarms \([0-9]*\) .*/\1/p' "$work/out.txt")
[ "${alarms:-1}" = 0 ] || bad "$alarms signed updates that change nothing read altered (FALSE ALARM lines)"
# Cases earlier runs of other seeds found, each kept as a row: unsigned
# validation data beside a new catalog (113) or a font added to the form's
# resources (213, 329, 373), a hidden new signature field with no
# signature (311), Bob's ranges stopping short of his revision while it
# lifts a lock (335); and of seed 20261222, validation data beside the
# form's flags changed with no new signature field (185).
python3 "$VPDF_SRC/tests/signing/revision_mutate.py" --tool "$tool" --work "$work/found" --seed 20261219 \
    --only 113,213,311,329,335,373 --jobs 2 --classes all >"$work/found.txt" 2>&1 ||
    bad "a case found before reads Alice valid again"
cat "$work/found.txt"
grep -q '^summary: seed 20261219 mutations 6 forgeries 0 ' "$work/found.txt" || bad "the cases found before: no summary"
python3 "$VPDF_SRC/tests/signing/revision_mutate.py" --tool "$tool" --work "$work/found2" --seed 20261222 \
    --only 185 --jobs 1 --classes all >"$work/found2.txt" 2>&1 ||
    bad "a case found before reads Alice valid again"
cat "$work/found2.txt"
grep -q '^summary: seed 20261222 mutations 1 forgeries 0 ' "$work/found2.txt" || bad "the case found before: no summary"
exit $fail
