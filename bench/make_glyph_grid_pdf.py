#!/usr/bin/env python3
"""Writes a one-page PDF that shows every glyph of a big font in a square grid.

usage: make_glyph_grid_pdf.py FONT OUT.pdf [PAGE_POINTS]

FONT is an OpenType (CFF) or TrueType file; it is embedded whole as a
Type 0 font with Identity-H codes, so that code n draws glyph n. The page is
PAGE_POINTS square (default 1872, that is 7800 pixels at 300 dpi), one row of
the grid per text line, every glyph advancing by one cell.
"""
import math
import struct
import sys
import zlib


def glyph_count(data):
    tables = struct.unpack(">H", data[4:6])[0]
    for i in range(tables):
        tag, _, off, _ = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        if tag == b"maxp":
            return struct.unpack(">H", data[off + 4:off + 6])[0]
    raise SystemExit("no maxp table in the font")


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    font = open(sys.argv[1], "rb").read()
    size = float(sys.argv[3]) if len(sys.argv) == 4 else 1872.0
    glyphs = glyph_count(font)
    side = math.ceil(math.sqrt(glyphs))
    cell = size / side
    cff = font[:4] == b"OTTO"

    lines = [b"BT", b"/F1 %.4f Tf" % cell]
    for row in range(side):
        first = row * side
        if first >= glyphs:
            break
        codes = "".join("%04x" % g for g in range(first, min(first + side, glyphs)))
        y = size - (row + 1) * cell + cell * 0.15
        lines.append(b"1 0 0 1 0 %.4f Tm <%s> Tj" % (y, codes.encode()))
    lines.append(b"ET")
    content = zlib.compress(b"\n".join(lines), 9)

    objs = []

    def add(body):
        objs.append(body)
        return len(objs)

    catalog = add(None)
    pages = add(None)
    page = add(None)
    contents = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
    fontfile = add(
        b"<< /Length %d %s>>\nstream\n" % (len(font), b"/Subtype /OpenType " if cff else b"/Length1 %d " % len(font))
        + font + b"\nendstream")
    descriptor = add(b"<< /Type /FontDescriptor /FontName /GlyphGrid /Flags 4 /FontBBox [0 -200 1000 800] "
                     b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /%s %d 0 R >>" %
                     (b"FontFile3" if cff else b"FontFile2", fontfile))
    cid = add(b"<< /Type /Font /Subtype /%s /BaseFont /GlyphGrid /CIDSystemInfo << /Registry (Adobe) "
              b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor %d 0 R /DW 1000 %s>>" %
              (b"CIDFontType0" if cff else b"CIDFontType2", descriptor, b"" if cff else b"/CIDToGIDMap /Identity "))
    type0 = add(b"<< /Type /Font /Subtype /Type0 /BaseFont /GlyphGrid /Encoding /Identity-H "
                b"/DescendantFonts [%d 0 R] >>" % cid)
    objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
    objs[pages - 1] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page
    objs[page - 1] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %.4f %.4f] /Contents %d 0 R "
                      b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (pages, size, size, contents, type0))

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, catalog, xref)
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
