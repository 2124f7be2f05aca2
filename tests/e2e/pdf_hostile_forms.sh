#!/bin/bash
# Hostile forms (tests/fixtures/annots/make_hostile_forms.py).
#
# A page whose text field hangs below a form tree with a /Parent loop: the
# page's own text and drawing do not depend on the form. Its text is read
# (as pdftotext reads it), find finds it (vpdftool's search and the
# viewer's find box), it draws as the same page without the form draws in
# mutool, and the viewer's command-line printing to its PDF printer prints
# it. A saved copy is still the file. A document of which no page can be
# drawn is no print: the viewer exits non-zero and the printer writes no
# file.
#
# A multi-line text field and a free text annotation of a million lines
# without an appearance draw what the same annotations of 40 lines draw
# (only about 25 lines fit their box), within the deadline of a run.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/annots/make_hostile_forms.py" "$work" 40 >/dev/null || exit 1
python3 "$VPDF_SRC/tests/fixtures/annots/make_hostile_forms.py" "$work/huge" 1000000 >/dev/null || exit 1
cycle="$work/parent-cycle.pdf"

want=$(pdftotext "$work/parent-cycle-plain.pdf" - | tr -d '\f' | sed '/^$/d')
text=$("$tool" text "$cycle" 1 2>"$work/text.err")
check "the page's text is read ($text; $(head -c 300 "$work/text.err"))" test "$text" = "$want"
check "the loop is reported where it is cut" grep -q "Parent chain loops" "$work/text.err"
found=$("$tool" find "$cycle" "text survives" 2>&1)
check "find finds the page's text ($found)" grep -q "^page: 1" <<<"$found"

# Drawn as mutool draws the page without the form (the field has no type,
# so nothing of it shows).
if "$tool" render "$cycle" 1 1 0 "$work/ours.png" >/dev/null 2>&1 &&
    mutool draw -q -r 72 -o "$work/peer.png" "$work/parent-cycle-plain.pdf" 1 2>/dev/null; then
    diff=$(compare -metric AE -fuzz 25% "$work/ours.png" "$work/peer.png" null: 2>&1)
    check "drawn as the page without the form ($diff pixels differ)" test "${diff%% *}" -lt 200
    read -r count _ < <(python3 "$VPDF_SRC/tests/e2e/changed_pixels.py" "$work/ours.png")
    check "the page is not blank ($count pixels)" test "$count" -gt 5000
else
    bad "render of the page"
fi
if "$tool" saveas "$cycle" "$work/copy.pdf" >/dev/null 2>&1; then
    check "a saved copy is the file byte for byte" cmp -s "$cycle" "$work/copy.pdf"
else
    bad "saveas"
fi

# The viewer's find box, driven headless: the notice names the page.
frame=class=VELLORAN_PDF_FRAME
printf '%s\n' "wait-window $frame" wait-idle "key ctrl+f" 'type "survives"' "key enter" \
    "wait-window $frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW 20000" wait-idle "dump $work/windows.txt" quit \
    >"$work/find.script"
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" VPDF_REGISTRY="$work/reg" VPDF_HEADLESS=1 \
    VPDF_SCRIPT="$work/find.script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 "$VPDF_BIN/velloranpdf" "$cycle" \
    >/dev/null 2>"$work/find.err"
rc=$?
check "the viewer's find run ends well ($rc: $(grep vpdf-driver "$work/find.err" | head -2))" test "$rc" = 0
check "the viewer finds the page's text" grep -q 'title="Found text at page 1' "$work/windows.txt"

# print FILE: the viewer prints FILE silently to its PDF printer; sets $rc.
print() {
    rm -rf "$work/printed" && mkdir -p "$work/printed"
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" VPDF_REGISTRY="$work/reg" VPDF_HEADLESS=1 \
        VPDF_PRINT_DIR="$work/printed" timeout 120 "$VPDF_BIN/velloranpdf" -print-to PDF -silent "$1" \
        >/dev/null 2>&1
    rc=$?
}
print "$cycle"
check "printing the page exits 0 ($rc)" test "$rc" = 0
printed=$(pdftotext "$work/printed/parent-cycle.pdf" - 2>/dev/null | tr -d '\f' | sed '/^$/d')
check "the printed page shows the page's text ($printed)" test "$printed" = "$want"

print "$work/unloadable.pdf"
check "a print of which nothing could be drawn fails ($rc)" test "$rc" != 0 -a "$rc" != 124
check "and leaves no printed file ($(ls "$work/printed"))" test -z "$(ls "$work/printed")"

for kind in field freetext; do
    if timeout 60 "$tool" render "$work/huge/huge-$kind.pdf" 1 1 0 "$work/huge-$kind.png" >/dev/null 2>&1 &&
        "$tool" render "$work/huge-$kind.pdf" 1 1 0 "$work/short-$kind.png" >/dev/null 2>&1; then
        diff=$(compare -metric AE "$work/huge-$kind.png" "$work/short-$kind.png" null: 2>&1)
        check "$kind of a million lines draws as that of 40 ($diff pixels differ)" test "${diff%% *}" = 0
        read -r count _ < <(python3 "$VPDF_SRC/tests/e2e/changed_pixels.py" "$work/short-$kind.png")
        check "$kind: its lines are drawn ($count pixels)" test "$count" -gt 2000
    else
        bad "render of the $kind of a million lines (or of 40)"
    fi
done
exit $fail
