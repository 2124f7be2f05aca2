#!/bin/bash
# vpdftool boxes against pdfinfo: every page's media box (after its
# rotation) for three real documents and the ordinary pages of the geometry
# fixture; the unusual pages measure as the engine defines them; and
# page-elements finds what the annotation fixture holds.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/render_real_docs.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work/fx" >/dev/null || exit 1

sizes_ours() {  # "page dx dy" lines
    "$tool" boxes "$1" 2>/dev/null | awk '/^page:/ { p = $2 } /^mediabox:/ { print p, $4, $5 }'
}
sizes_pdfinfo() {  # the same from pdfinfo's size and rotation
    pdfinfo -f 1 -l "$2" "$1" 2>/dev/null | awk '
        /^Page +[0-9]+ size:/ { w[$2] = $4; h[$2] = $6 }
        /^Page +[0-9]+ rot:/ { r[$2] = $4 }
        END { for (p = 1; p in w; p++) print p, (r[p] % 180 == 90 ? h[p] " " w[p] : w[p] " " h[p]) }'
}

mapfile -t docs < <(real_docs "$work")
for f in "${docs[@]}"; do
    n=$(qpdf --show-npages "$f")
    if ! diff <(sizes_ours "$f") <(sizes_pdfinfo "$f" "$n") >"$work/d"; then
        echo "FAIL: page sizes of $(basename "$f") differ from pdfinfo:"
        head "$work/d"
        fail=1
    fi
done

# Geometry fixture: plain, Rotate 90, Rotate 45 (counts as 0), no MediaBox
# (US Letter), CropBox outside (no area), UserUnit 2 (an integer: ignored),
# UserUnit 2.0, blank, boxed content.
expected="1 612 792
2 792 612
3 612 792
4 612 792
5 0 0
6 612 792
7 1224 1584
8 612 792
9 612 792"
got=$(sizes_ours "$work/fx/geometry.pdf")
if [ "$got" != "$expected" ]; then
    echo "FAIL: geometry fixture sizes:"
    echo "$got"
    fail=1
fi
for p in 1 2; do
    if [ "$(sizes_ours "$work/fx/geometry.pdf" | sed -n "${p}p")" != "$(sizes_pdfinfo "$work/fx/geometry.pdf" 9 | sed -n "${p}p")" ]; then
        echo "FAIL: geometry page $p differs from pdfinfo"
        fail=1
    fi
done
if ! "$tool" boxes "$work/fx/geometry.pdf" | grep -qx 'contentbox: 100 100 100 50'; then
    echo "FAIL: content box of the boxed page"
    fail=1
fi

kinds=$("$tool" page-elements "$work/fx/annots.pdf" 1 | sed -n 's/^kind: //p' | paste -sd, -)
if [ "$kinds" != "Link,Link,Comment,Signature" ]; then
    echo "FAIL: elements of the annotation fixture: $kinds"
    fail=1
fi
at=$("$tool" page-elements "$work/fx/annots.pdf" 1 --at 410,82 | sed -n 's/^value: //p')
if [ "$at" != "A note" ]; then
    echo "FAIL: element at the note: $at"
    fail=1
fi
exit $fail
