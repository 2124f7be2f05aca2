#!/usr/bin/env python3
"""Writes the fixtures of the signing workflow's tests into OUTDIR:

  a4_10.pdf    ten A4 pages (595 x 842 points)
  mixed.pdf    four A4 pages: plain, /Rotate 90, a MediaBox whose origin is
               (100, 200), plain
  seal472.png  472 x 472 red square, 11811 pixels per metre (300 dpi)
  seal600.png  600 x 600, transparent but for an opaque red disc of radius
               200 in the middle, 300 dpi
  seal_nophys.png  96 x 48 blue, no resolution of its own

usage: make_signing_fixtures.py OUTDIR
"""

import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pdf"))
from make_fixtures import pdf, write  # noqa: E402

A4 = "/MediaBox [0 0 595 842]"


def pages_doc(entries):
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, e in enumerate(entries):
        p, c = 10 + 2 * i, 11 + 2 * i
        kids.append("%d 0 R" % p)
        objs[p] = "<< /Type /Page /Parent 2 0 R %s /Contents %d 0 R >>" % (e, c)
        objs[c] = ("<< >>", b"0 0 1 RG 10 10 100 100 re S")
    objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    return pdf(objs)


def png(w, h, row, ppm=None, alpha=False):
    """row(y) gives the bytes of one row of pixels (RGB or RGBA)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row(y) for y in range(h))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0))
    if ppm:
        out += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def disc_row(y):
    """600 pixels: an opaque red disc of radius 200 about the centre."""
    d = abs(y - 299.5)
    if d > 200:
        return b"\x00" * 2400
    half = math.sqrt(200 * 200 - d * d)
    x0, x1 = math.ceil(299.5 - half), math.floor(299.5 + half)
    return b"\x00" * 4 * x0 + bytes((200, 20, 20, 255)) * (x1 - x0 + 1) + b"\x00" * 4 * (599 - x1)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(out, "a4_10.pdf", pages_doc([A4] * 10))
    write(out, "mixed.pdf", pages_doc([A4, A4 + " /Rotate 90", "/MediaBox [100 200 695 1042]", A4]))
    write(out, "seal472.png", png(472, 472, lambda y: b"\xff\x00\x00" * 472, ppm=11811))
    write(out, "seal600.png", png(600, 600, disc_row, ppm=11811, alpha=True))
    write(out, "seal_nophys.png", png(96, 48, lambda y: b"\x00\x00\xff" * 96))


if __name__ == "__main__":
    main()
