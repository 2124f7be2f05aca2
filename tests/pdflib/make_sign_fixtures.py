#!/usr/bin/env python3
"""Writes the inputs of the signing tests into OUTDIR:
  plain.pdf   two US-letter pages with text
  rot90.pdf   one page with /Rotate 90
  field.pdf   one page with an empty signature field named Sig1
  objstm.pdf  plain.pdf with object and cross-reference streams (qpdf)
  aes.pdf     plain.pdf encrypted with AES-128, empty user password (qpdf)
  seal.png    600 x 600 RGBA at 300 dpi: red, a blue right third, and a fully
              transparent top-right corner
  gray.png    gray 100 x 100 at 72 dpi; graya.png the same with alpha

usage: make_sign_fixtures.py OUTDIR
"""

import os
import struct
import subprocess
import sys
import zlib


def pdf(objects):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        body = objects[num]
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num
        if isinstance(body, tuple):
            d, data = body
            out += d.encode() + b"\nstream\n" + data + b"\nendstream"
        else:
            out += body.encode()
        out += b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def pages(n, page_extra="", catalog_extra="", extra_objects=None):
    objs = {3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i in range(n):
        p, c = 10 + 2 * i, 11 + 2 * i
        kids.append("%d 0 R" % p)
        objs[p] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s "
                   "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (page_extra, c))
        data = b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % (i + 1)
        objs[c] = ("<< /Length %d >>" % len(data), data)
    objs[1] = "<< /Type /Catalog /Pages 2 0 R %s >>" % catalog_extra
    objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), n)
    objs.update(extra_objects or {})
    return objs


def png(width, height, channels, pixel, dpi):
    color_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixel(x, y))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    ppm = int(round(dpi / 0.0254))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
            + chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1)) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def seal_pixel(x, y):
    if x >= 500 and y < 100:
        return (0, 0, 0, 0)
    if x >= 400:
        return (0, 0, 255, 255)
    return (255, 0, 0, 255)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    write("plain.pdf", pdf(pages(2)))
    write("rot90.pdf", pdf(pages(1, page_extra="/Rotate 90")))
    field = {5: "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [100 500 300 600] /F 4 /P 10 0 R >>"}
    write("field.pdf", pdf(pages(1, page_extra="/Annots [5 0 R]",
                                 catalog_extra="/AcroForm << /Fields [5 0 R] >>", extra_objects=field)))
    plain = os.path.join(out, "plain.pdf")
    subprocess.run(["qpdf", "--object-streams=generate", plain, os.path.join(out, "objstm.pdf")], check=True)
    subprocess.run(["qpdf", "--encrypt", "", "owner", "128", "--use-aes=y", "--", plain,
                    os.path.join(out, "aes.pdf")], check=True)
    write("seal.png", png(600, 600, 4, seal_pixel, 300))
    write("gray.png", png(100, 100, 1, lambda x, y: (x * 2,), 72))
    write("graya.png", png(100, 100, 2, lambda x, y: (x * 2, 255), 72))


if __name__ == "__main__":
    main()
