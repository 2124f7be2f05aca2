#!/usr/bin/env python3
"""JPEG XR images in a PDF: the fixture and the check of its drawing.

  jxr_pdf.py make IMAGE.jxr OUT.pdf
      One landscape page with six image XObjects (/Filter /JXRDecode) of the
      same left-red, right-blue JPEG XR picture, 200 x 100 each, in a grid:
        row 1: drawn by the page itself | damaged data (its first 40 bytes)
        row 2: inside a form XObject    | in an annotation's appearance
        row 3: FlateDecode before JXRDecode | header intact, pixels cut off
  jxr_pdf.py check SHOT.ppm
      Finds the drawn pictures (the red and blue pixels) in a binary PPM of
      the page or the screen, and prints for each cell the colours at a
      quarter and at three quarters of its width, half way down: "red blue"
      for a picture, "white white" for one drawn as nothing.
"""
import re
import sys
import zlib

PAGE_W, PAGE_H = 612, 400
COLS = (50, 350)  # left edges; every picture is 200 wide
ROWS = (270, 150, 30)  # bottom edges; 100 high
CELLS = [
    ("page", 0, 0), ("damaged", 1, 0),
    ("form", 0, 1), ("annotation", 1, 1),
    ("filters", 0, 2), ("cut", 1, 2),
]


def make(jxr_path, out_path):
    jxr = open(jxr_path, "rb").read()
    objs = {}

    def stream(dict_body, data):
        return b"<< " + dict_body + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

    def image(data, extra=b"/Filter /JXRDecode"):
        return stream(b"/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                      b"/BitsPerComponent 8 " + extra, data)

    def place(col, row, name):
        return b"q 200 0 0 100 %d %d cm /%s Do Q\n" % (COLS[col], ROWS[row], name)

    content = place(0, 0, b"Im1") + place(1, 0, b"Im2") + b"q 1 0 0 1 %d %d cm /Fm1 Do Q\n" % (COLS[0], ROWS[1])
    content += place(0, 2, b"Im5") + place(1, 2, b"Im6")
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objs[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R /Annots [10 0 R] "
               b"/Resources << /XObject << /Im1 5 0 R /Im2 6 0 R /Fm1 7 0 R /Im5 11 0 R /Im6 12 0 R >> >> >>"
               % (PAGE_W, PAGE_H))
    objs[4] = stream(b"", content)
    objs[5] = image(jxr)
    objs[6] = image(jxr[:40])
    objs[7] = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /XObject << /Im 8 0 R >> >>",
                     b"q 200 0 0 100 0 0 cm /Im Do Q")
    objs[8] = image(jxr)
    objs[9] = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /XObject << /Im 13 0 R >> >>",
                     b"q 200 0 0 100 0 0 cm /Im Do Q")
    objs[10] = (b"<< /Type /Annot /Subtype /Square /F 4 /Rect [%d %d %d %d] /C [] /Border [0 0 0] /AP << /N 9 0 R >> >>"
                % (COLS[1], ROWS[1], COLS[1] + 200, ROWS[1] + 100))
    objs[11] = image(zlib.compress(jxr), b"/Filter [/FlateDecode /JXRDecode]")
    # The header and the tile index, but only part of the coded pixels.
    objs[12] = image(jxr[:300])
    objs[13] = image(jxr)

    pdf = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for num in range(1, len(objs) + 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(out_path, "wb").write(pdf)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", "want a binary 8-bit PPM"
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def name(px):
    r, g, b = px
    if r > 200 and g < 60 and b < 60:
        return "red"
    if b > 200 and r < 60 and g < 60:
        return "blue"
    if min(r, g, b) > 235:
        return "white"
    return "other"


def check(path):
    w, h, pix = read_ppm(path)
    # Every position where a red or blue pixel may start; those on a pixel
    # boundary are the pixels.
    xs, ys = [], []
    for m in re.finditer(rb"(?=[\xc9-\xff][\x00-\x3b]{2}|[\x00-\x3b]{2}[\xc9-\xff])", pix, re.S):
        if m.start() % 3 == 0:
            xs.append(m.start() // 3 % w)
            ys.append(m.start() // 3 // w)
    if not xs:
        print("no picture")
        return
    # The drawn pictures span from the left column's left edge to the right
    # column's right edge, and from the top row's top to the bottom row's
    # bottom: that maps page units onto the image's pixels.
    x0, x1, y0, y1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    sx = (x1 - x0) / (COLS[1] + 200 - COLS[0])
    sy = (y1 - y0) / (ROWS[0] + 100 - ROWS[-1])
    for label, col, row in CELLS:
        words = []
        for frac in (0.25, 0.75):
            px = int(x0 + (COLS[col] + 200 * frac - COLS[0]) * sx)
            py = int(y0 + (ROWS[0] + 100 - (ROWS[row] + 50)) * sy)
            words.append(name(pix[(py * w + px) * 3:(py * w + px) * 3 + 3]))
        print(label, *words)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2])
