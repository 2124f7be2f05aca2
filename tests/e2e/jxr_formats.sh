#!/bin/bash
# JPEG XR in the pixel formats the codec offers (black and white, grey 8
# and 16 bits, RGB 24, 32 and 48 bits, the packed 16-bit 555 and 565 and
# 32-bit 101010 RGB, RGBA 32 and 64 bits with interleaved and with planar
# alpha, CMYK with alpha, lossless and lossy; see jxr_formats.bash), each
# made from one picture by JxrEncApp at a size that is not whole
# macroblocks and takes more than two strips of the decoder. Each must
# decode as a file (vpdftool imgdecode, RGBA with its alpha) and draw as a
# /JXRDecode image XObject (vpdftool render, over the white page) within an
# RMSE of 0.01 of its reference: what JxrDecApp decodes from the same file,
# or for the packed formats the source cut to the format's bits. Prints the
# table of formats and both RMSEs.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/jxr_formats.bash"
for t in JxrEncApp JxrDecApp convert compare; do
    if ! command -v "$t" >/dev/null; then
        echo "skip: $t is not installed"
        exit 77
    fi
done
W=37 H=141
jxr_sources "$work" $W $H || { echo "FAIL: cannot make the source pictures"; exit 1; }

# rmse A B: ImageMagick's normalised root mean square error of two images.
rmse() { compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p'; }
within() { awk -v v="$1" 'BEGIN { exit !(v != "" && v <= 0.01) }'; }

printf '%-26s %12s %12s\n' format decode-rmse render-rmse
while read -r name fmt source alpha q ref; do
    f=$work/$name
    if ! jxr_encode "$work" "$name" "$fmt" "$source" "$alpha" "$q"; then
        bad "$name: JxrEncApp could not make the fixture"
        continue
    fi
    if ! jxr_reference "$work" "$name" "$source" "$ref" $W $H; then
        bad "$name: no reference pixels ($ref)"
        continue
    fi
    convert -size ${W}x${H} -depth 8 "rgba:$f.ref.rgba" -background white -alpha remove -alpha off "$f.ref-flat.png"

    d=fails
    if "$tool" imgdecode "$f.jxr" "$f.rgba" >"$f.info" 2>"$f.err"; then
        d=$(compare -metric RMSE -size ${W}x${H} -depth 8 "rgba:$f.rgba" "rgba:$f.ref.rgba" null: 2>&1 |
            sed -n 's/.*(\(.*\)).*/\1/p')
        [ "$(field "$f.info" width) $(field "$f.info" height)" = "$W $H" ] || bad "$name: imgdecode size"
        within "$d" || bad "$name: decoded pixels differ from the reference's (RMSE ${d:-?})"
    else
        bad "$name: imgdecode failed: $(head -c 200 "$f.err")"
    fi

    r=fails
    jxr_pdf "$f.jxr" $W $H "$f.pdf"
    if "$tool" render "$f.pdf" 1 1 0 "$f.png" >/dev/null 2>"$f.rerr"; then
        r=$(rmse "$f.png" "$f.ref-flat.png")
        within "$r" || bad "$name: drawn image differs from the reference's (RMSE ${r:-?})"
        if grep -q "JPEG-XR" "$f.rerr"; then
            bad "$name: render warned: $(grep JPEG-XR "$f.rerr" | head -1)"
        fi
    else
        bad "$name: render failed: $(head -c 200 "$f.rerr")"
    fi
    printf '%-26s %12s %12s\n' "$name" "$d" "$r"
done < <(jxr_formats)

# An image with a tag the codec does not know (the vertical resolution's
# number changed) still decodes, and the codec's remark about the tag does
# not land in the output: vpdftool prints its records and nothing else.
python3 - "$work/bgr24.jxr" "$work/tag.jxr" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
ifd = struct.unpack_from("<I", b, 4)[0]
for i in range(struct.unpack_from("<H", b, ifd)[0]):
    at = ifd + 2 + 12 * i
    if struct.unpack_from("<H", b, at)[0] == 0xBC83:
        struct.pack_into("<H", b, at, 0xBC90)
open(sys.argv[2], "wb").write(b)
PY
if "$tool" imgdecode "$work/tag.jxr" >"$work/tag.out" 2>"$work/tag.err"; then
    others=$(grep -v -E '^(width|height|format|dpi): ' "$work/tag.out")
    [ -z "$others" ] || bad "imgdecode output holds other lines: $(echo "$others" | head -2)"
    ! grep -q WMPTag "$work/tag.err" || bad "the codec's remark reached stderr"
else
    bad "an image with an unknown tag does not decode: $(head -c 200 "$work/tag.err")"
fi
exit $fail
