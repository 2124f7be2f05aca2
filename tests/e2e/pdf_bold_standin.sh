#!/bin/bash
# Bold fonts that are neither embedded nor installed (MyriadPro-Bold,
# ArialNarrow-Bold, and HelveticaNeueLTStd-Bd with the ForceBold flag;
# tests/fixtures/fonts_pdf/make_bold_standin_pdf.py) are drawn in a bold
# stand-in face, not in the regular one thickened: each bold line carries
# about as much more ink than the regular line as it does in mutool's
# drawing of the same page (which uses bold faces of its own).
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
# Installed: Liberation only, which names none of these faces.
export VPDF_FONT_DIRS=/usr/share/fonts/truetype/liberation2
python3 "$VPDF_SRC/tests/fixtures/fonts_pdf/make_bold_standin_pdf.py" "$work" || exit 1
pdf="$work/bold-standin.pdf"
"$tool" render "$pdf" 1 2 0 "$work/ours.png" >/dev/null 2>&1 || { bad "render"; exit 1; }
mutool draw -q -r 144 -o "$work/peer.png" "$pdf" 1 2>/dev/null || { bad "mutool draw"; exit 1; }
read -r _ o1 o2 o3 < <(python3 "$VPDF_SRC/tests/e2e/ink_bands.py" "$work/ours.png" 4)
read -r _ p1 p2 p3 < <(python3 "$VPDF_SRC/tests/e2e/ink_bands.py" "$work/peer.png" 4)
names=(MyriadPro-Bold ArialNarrow-Bold HelveticaNeueLTStd-Bd)
ours=("$o1" "$o2" "$o3")
peer=("$p1" "$p2" "$p3")
for i in 0 1 2; do
    # A thickened regular face reaches about 1.26 times the regular ink; the
    # bold faces about 1.5.
    check "${names[$i]}: ${ours[$i]} times the regular ink, mutool ${peer[$i]}" \
        awk "BEGIN { exit !(${ours[$i]} >= 1.38 && ${ours[$i]} >= ${peer[$i]} - 0.15 && ${ours[$i]} <= ${peer[$i]} + 0.3) }"
done
exit $fail
