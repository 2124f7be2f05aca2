#!/bin/bash
# JPEG XR images in a PDF through vpdftool render (the viewer's engine): a
# left-red, right-blue picture drawn by the page, from inside a form, from
# an annotation's appearance and behind a FlateDecode filter shows as it is,
# also turned and at another zoom; damaged data (unreadable, or pixels cut
# off) draws nothing and says so; the document is not changed by drawing.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
for t in JxrEncApp convert; do
    if ! command -v "$t" >/dev/null; then
        echo "skip: $t is not installed"
        exit 77
    fi
done
fx="$VPDF_SRC/tests/e2e/jxr_pdf.py"
convert -size 64x48 xc:red \( -size 32x48 xc:blue \) -geometry +32+0 -composite -type TrueColor "bmp3:$work/in.bmp"
JxrEncApp -i "$work/in.bmp" -o "$work/in.jxr" -q 1 >/dev/null
python3 "$fx" make "$work/in.jxr" "$work/jxr.pdf"
cp "$work/jxr.pdf" "$work/orig.pdf"

want="page red blue
damaged white white
form red blue
annotation red blue
filters red blue
cut white white"

for args in "1 0" "1.5 0" "0.75 180"; do
    set -- $args
    if ! "$tool" render "$work/jxr.pdf" 1 "$1" "$2" "$work/out.png" >/dev/null 2>"$work/err.txt"; then
        bad "render at zoom $1 turned $2"
        continue
    fi
    # Turned by 180 degrees the picture reads right-blue, left-red mirrored:
    # turn it back before reading the cells.
    convert "$work/out.png" -rotate "$2" -depth 8 "$work/out.ppm"
    got=$(python3 "$fx" check "$work/out.ppm")
    [ "$got" = "$want" ] || bad "cells at zoom $1 turned $2: $(echo "$got" | tr '\n' ';')"
done

grep -q "^warning: JPEG-XR image 6: JPEG-XR codec is not available" "$work/err.txt" ||
    bad "no warning for the damaged image: $(grep -v WMPTag "$work/err.txt" | head -5)"
grep -q "^warning: JPEG-XR image 12: JPEG-XR codec failed to decode the image" "$work/err.txt" ||
    bad "no warning for the image whose pixels are cut off"
cmp -s "$work/jxr.pdf" "$work/orig.pdf" || bad "drawing changed the file"

# A copy saved from the open document keeps the images' coded bytes: the
# decoded pixels live only in memory.
if "$tool" saveas "$work/jxr.pdf" "$work/copy.pdf" >/dev/null 2>&1; then
    a=$(qpdf --show-object=5 --raw-stream-data "$work/orig.pdf" | md5sum)
    b=$(qpdf --show-object=5 --raw-stream-data "$work/copy.pdf" | md5sum)
    [ "$a" = "$b" ] || bad "the saved copy's JPEG XR stream differs"
else
    bad "saveas"
fi
exit $fail
