#!/bin/bash
# vpdftool render --preview-seal: a seal being placed is drawn over the
# viewed page at its natural size (a 40x20 pixel PNG at 144 dpi covers
# 20x10 points), upright in every view, inside a frame one point larger;
# nothing else on the page changes, and printing leaves it out.
set -u
tool="$VPDF_BIN/vpdftool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work" >/dev/null || exit 1
# Left half red, right half blue.
convert -size 20x20 xc:red -size 20x20 xc:blue +append -units PixelsPerInch -density 144 "$work/seal.png" || exit 1

pixel() {  # png x y
    convert "$1" -format "%[pixel:p{$2,$3}]" info:
}

check() {  # what expected actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected $2, got $3"
        fail=1
    fi
}

for rot in 0 90 180 270; do
    "$tool" render "$work/annots.pdf" 1 2 "$rot" "$work/plain.png" >/dev/null || { echo "FAIL: render $rot"; exit 1; }
    "$tool" render "$work/annots.pdf" 1 2 "$rot" "$work/seal.$rot.png" --preview-seal 500,300,"$work/seal.png" \
        >/dev/null || { echo "FAIL: render with seal $rot"; exit 1; }
    # Every changed pixel lies in the frame's box: 22 x 12 points and the
    # frame's own width of one point, at zoom 2.
    read -r w h x y < <(convert "$work/plain.png" "$work/seal.$rot.png" -compose difference -composite -trim \
        -format "%w %h %X %Y" info:)
    check "changed area at $rot degrees" "46 26" "$w $h"
    cx=$((x + w / 2))
    cy=$((y + h / 2))
    check "left of the seal at $rot degrees" "srgb(255,0,0)" "$(pixel "$work/seal.$rot.png" $((cx - 10)) "$cy")"
    check "right of the seal at $rot degrees" "srgb(0,0,255)" "$(pixel "$work/seal.$rot.png" $((cx + 10)) "$cy")"
done

"$tool" render "$work/annots.pdf" 1 1 0 "$work/print.png" --purpose print >/dev/null || exit 1
"$tool" render "$work/annots.pdf" 1 1 0 "$work/print-seal.png" --purpose print \
    --preview-seal 500,300,"$work/seal.png" >/dev/null || exit 1
check "printed page" 0 "$(compare -metric AE "$work/print.png" "$work/print-seal.png" null: 2>&1)"

if "$tool" render "$work/annots.pdf" 1 1 0 "$work/x.png" --preview-seal 500,"$work/seal.png" 2>/dev/null; then
    echo "FAIL: a seal without its point was accepted"
    fail=1
fi
exit $fail
