# Sourced by the JPEG XR format test and benchmark: the pixel formats the
# codec offers, made by JxrEncApp from one picture at test time, the
# reference each decode is held against, and a PDF that draws one image over
# a whole page.
#
# jxr_formats prints the table, one format a line:
#   NAME ENCODER-FORMAT SOURCE ALPHA QUALITY REFERENCE
# SOURCE is the kind of input JxrEncApp takes for the format (bw1, grey8,
# grey16, rgb24 from a BMP, rgb24t and rgb48 from a TIFF, bgra32 and rgba64
# from a TIFF with alpha, cmyka32 from a CMYK TIFF with alpha); ALPHA is
# JxrEncApp's -a (2 planar, 3 interleaved, - for none); QUALITY its -q (1 is
# lossless). REFERENCE is "dec" for JxrDecApp's decode of the file, or for
# the packed RGB formats (whose JxrDecApp output is no reference: its green
# differs from the picture's) "q555", "q565" or "q101010": the source
# cut to the format's bits as JxrEncApp cuts it (the low bits dropped) and
# widened back to 8 bits.
jxr_formats() {
    cat <<'TABLE'
bw1 1 bw1 - 1 dec
grey8 2 grey8 - 1 dec
grey8-lossy 2 grey8 - 0.7 dec
grey16 3 grey16 - 1 dec
bgr24 0 rgb24 - 1 dec
bgr24-lossy 0 rgb24 - 0.6 dec
rgb24 9 rgb24t - 1 dec
bgr32 34 rgb24 - 1 dec
rgb48 10 rgb48 - 1 dec
rgb48-lossy 10 rgb48 - 0.8 dec
bgra32-interleaved 22 bgra32 3 1 dec
bgra32-interleaved-lossy 22 bgra32 3 0.7 dec
bgra32-planar 22 bgra32 2 1 dec
bgra32-planar-lossy 22 bgra32 2 0.7 dec
rgba64-interleaved 23 rgba64 3 1 dec
rgba64-planar 23 rgba64 2 1 dec
rgba64-planar-lossy 23 rgba64 2 0.8 dec
bgr555 29 rgb24t - 1 q555
bgr565 30 rgb24t - 1 q565
bgr101010 31 rgb48 - 1 q101010
cmyka40 32 cmyka32 2 1 dec
TABLE
}

# jxr_sources DIR WIDTH HEIGHT: the picture in every input kind JxrEncApp
# reads (DIR/src.SOURCE.{bmp,tif}): colours that change along both axes and
# an alpha that falls from left to right, at sizes that are not whole
# macroblocks. JxrEncApp reads only uncompressed little-endian TIFF.
jxr_sources() {
    local d=$1 w=$2 h=$3
    convert -size "${w}x${h}" gradient:'#ff2000'-'#0040ff' \
        \( -size "${h}x${w}" gradient:'#00ff00'-'#000000' -rotate 90 \) -compose Screen -composite \
        \( -size "${h}x${w}" gradient:white-'#101010' -rotate 90 \) -alpha off -compose CopyOpacity -composite \
        -depth 16 "$d/src.png" || return 1
    local tif="-compress none -endian LSB"
    convert "$d/src.png" -alpha off -colorspace Gray -depth 8 $tif "$d/src.grey8.tif" &&
        convert "$d/src.png" -alpha off -colorspace Gray -depth 16 $tif "$d/src.grey16.tif" &&
        convert "$d/src.png" -alpha off -depth 8 -type TrueColor "bmp3:$d/src.rgb24.bmp" &&
        convert "$d/src.png" -alpha off -depth 8 $tif "$d/src.rgb24t.tif" &&
        convert "$d/src.png" -alpha off -depth 16 $tif "$d/src.rgb48.tif" &&
        convert "$d/src.png" -depth 8 $tif -define tiff:alpha=unassociated "$d/src.bgra32.tif" &&
        convert "$d/src.png" -depth 16 $tif -define tiff:alpha=unassociated "$d/src.rgba64.tif" &&
        convert "$d/src.png" -alpha off -depth 1 -type bilevel $tif "$d/src.bw1.tif" &&
        convert "$d/src.png" -colorspace CMYK -depth 8 $tif -define tiff:alpha=unassociated "$d/src.cmyka32.tif"
}

# jxr_encode DIR NAME FORMAT SOURCE ALPHA QUALITY: DIR/NAME.jxr.
jxr_encode() {
    local d=$1 name=$2 fmt=$3 source=$4 alpha=$5 q=$6 in
    in="$d/src.$source.tif"
    [ -f "$in" ] || in="$d/src.$source.bmp"
    local args=(-i "$in" -o "$d/$name.jxr" -c "$fmt" -q "$q")
    [ "$alpha" = - ] || args+=(-a "$alpha")
    JxrEncApp "${args[@]}" >/dev/null 2>&1 && [ -s "$d/$name.jxr" ]
}

# jxr_reference DIR NAME SOURCE REFERENCE WIDTH HEIGHT: DIR/NAME.ref.rgba,
# the pixels a decode of DIR/NAME.jxr is held against (8-bit RGBA, straight
# alpha), made as the REFERENCE column of jxr_formats says.
jxr_reference() {
    local d=$1 name=$2 source=$3 ref=$4 w=$5 h=$6
    if [ "$ref" = dec ]; then
        # CMYK comes out as ImageMagick turns it into RGB without a profile:
        # the inks subtracted from white.
        local cs=()
        [ "$source" = cmyka32 ] && cs=(-colorspace sRGB)
        JxrDecApp -i "$d/$name.jxr" -o "$d/$name.ref.tif" >/dev/null 2>&1 &&
            convert "$d/$name.ref.tif" "${cs[@]}" -depth 8 -alpha on "rgba:$d/$name.ref.rgba"
        return
    fi
    local in="$d/src.$source.tif" depth=8
    [ "$ref" = q101010 ] && depth=16
    convert "$in" -depth $depth -endian LSB "rgb:$d/$name.src.rgb" || return 1
    python3 - "$d/$name.src.rgb" "$d/$name.ref.rgba" "$ref" $depth "$((w * h))" <<'PY'
import array, sys
src, out, ref, depth, pixels = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
bits = {"q555": (5, 5, 5), "q565": (5, 6, 5), "q101010": (10, 10, 10)}[ref]
data = array.array("B" if depth == 8 else "H")
data.frombytes(open(src, "rb").read())
if data.itemsize == 2 and sys.byteorder != "little":
    data.byteswap()
if len(data) != pixels * 3:
    sys.exit("source has %d samples, not %d" % (len(data), pixels * 3))
rgba = bytearray(b"\xff" * (pixels * 4))
for c in range(3):
    b = bits[c]
    top = (1 << b) - 1
    # The low bits dropped, then the field widened so that its top is 255.
    lut = bytes((((v >> (depth - b)) * 255 + top // 2) // top) for v in range(1 << depth))
    channel = data[c::3]
    rgba[c::4] = bytes(lut[v] for v in channel) if depth == 16 else bytes(channel).translate(lut)
open(out, "wb").write(rgba)
PY
}

# jxr_pdf IMAGE.jxr WIDTH HEIGHT OUT.pdf: one page of WIDTH x HEIGHT points
# on which the image (/Filter /JXRDecode) covers the whole page.
jxr_pdf() {
    python3 - "$@" <<'PY'
import sys
jxr = open(sys.argv[1], "rb").read()
w, h, out = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
content = b"q %d 0 0 %d 0 0 cm /Im Do Q" % (w, h)
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
    b"/Resources << /XObject << /Im 5 0 R >> >> >>" % (w, h),
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 "
    b"/Filter /JXRDecode /Length %d >>\nstream\n" % (w, h, len(jxr)) + jxr + b"\nendstream",
]
pdf = b"%PDF-1.7\n"
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(out, "wb").write(pdf)
PY
}
