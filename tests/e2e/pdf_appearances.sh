#!/bin/bash
# Annotations and text fields without appearance streams are drawn by the
# viewer: a generated document rendered on screen (both pages) and for
# printing (icons and link borders left out) matches the committed golden
# images, and saving a copy without marks leaves the file byte for byte as it
# was (nothing synthesized is added to the document).
#
# Tolerance: ImageMagick's absolute-error count with a 5% fuzz must stay at
# or below 50 pixels (anti-aliasing of a different rasterizer build); the
# fonts are MuPDF's built-in ones and fontconfig is pinned regardless.
# Regenerate the goldens with UPDATE_GOLDEN=1 after a deliberate change.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
golden="$VPDF_SRC/tests/e2e/golden"
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
python3 "$VPDF_SRC/tests/fixtures/annots/make_annot_fixtures.py" "$work" >/dev/null || exit 1
in="$work/annots.pdf"

check_render() {  # golden-name page purpose
    local name=$1 page=$2 purpose=$3 ae
    if ! "$tool" render "$in" "$page" 1.5 0 "$work/$name.png" --purpose "$purpose" >/dev/null; then
        echo "FAIL: render page $page for $purpose"
        fail=1
        return
    fi
    if [ "${UPDATE_GOLDEN:-0}" = 1 ]; then
        cp "$work/$name.png" "$golden/$name.png"
        return
    fi
    ae=$(compare -metric AE -fuzz 5% "$work/$name.png" "$golden/$name.png" null: 2>&1)
    if ! [ "$ae" -le 50 ] 2>/dev/null; then
        echo "FAIL: $name differs from its golden image: $ae pixels"
        fail=1
    fi
}

check_render annots-p1-view 1 view
check_render annots-p1-print 1 print
check_render annots-p2-view 2 view

if ! "$tool" saveas "$in" "$work/copy.pdf" >/dev/null; then
    echo "FAIL: saveas"
    fail=1
elif ! cmp -s "$in" "$work/copy.pdf"; then
    echo "FAIL: the saved copy differs from the original"
    fail=1
fi
exit $fail
