# Sourced by the JPEG XR format test and benchmark: the pixel formats the
# codec offers, made by JxrEncApp from one picture at test time, and a PDF
# that draws one image over a whole page.
#
# jxr_formats prints the table, one format a line (the packed 16 and 32-bit
# RGB kinds are left out: JxrDecApp's own output of them is no reference, its
# green differs from the picture's):
#   NAME ENCODER-FORMAT SOURCE ALPHA QUALITY
# SOURCE is the kind of input JxrEncApp takes for the format (grey8, grey16,
# rgb24 from a BMP, rgb24t and rgb48 from a TIFF, bgra32 and rgba64 from a
# TIFF with alpha); ALPHA is JxrEncApp's -a (2 planar, 3 interleaved, - for
# none); QUALITY its -q (1 is lossless).
jxr_formats() {
    cat <<'TABLE'
grey8 2 grey8 - 1
grey8-lossy 2 grey8 - 0.7
grey16 3 grey16 - 1
bgr24 0 rgb24 - 1
bgr24-lossy 0 rgb24 - 0.6
rgb24 9 rgb24t - 1
bgr32 34 rgb24 - 1
rgb48 10 rgb48 - 1
rgb48-lossy 10 rgb48 - 0.8
bgra32-interleaved 22 bgra32 3 1
bgra32-interleaved-lossy 22 bgra32 3 0.7
bgra32-planar 22 bgra32 2 1
bgra32-planar-lossy 22 bgra32 2 0.7
rgba64-interleaved 23 rgba64 3 1
rgba64-planar 23 rgba64 2 1
rgba64-planar-lossy 23 rgba64 2 0.8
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
        convert "$d/src.png" -depth 16 $tif -define tiff:alpha=unassociated "$d/src.rgba64.tif"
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
