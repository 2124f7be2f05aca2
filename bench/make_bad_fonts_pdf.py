#!/usr/bin/env python3
"""Writes a PDF whose fonts are broken in the ways real files break them.

usage: make_bad_fonts_pdf.py OUT.pdf [PAGES]

Each page (default 4) shows a line of text in each of these fonts, every
page with its own font dictionaries (as files stitched from many sources
have them):
  - an embedded TrueType program cut to a third of its length,
  - an embedded TrueType program of random bytes,
  - a TrueType program filed as a Type1C (compact) program,
  - a Type 1 program of garbage with Length1/2/3 past its end,
  - an empty TrueType program,
  - a symbolic font without an Encoding whose program is broken,
  - non-embedded fonts with names nobody has installed (plain, bold italic,
    fixed pitch, serif), Windows names (Arial,Bold, TimesNewRoman, SimSun),
  - non-embedded CID fonts of the four CJK collections (Chinese both
    serif and sans-serif).
The broken programs are cut from a font this machine has (DejaVu Sans).
"""
import random
import sys
import zlib

TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    pages_n = int(sys.argv[2]) if len(sys.argv) == 3 else 4
    ttf = open(TTF, "rb").read()
    rnd = random.Random(76)
    objs = []

    def add(body):
        objs.append(body)
        return len(objs)

    def stream(data, extra=b""):
        return add(b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream")

    def simple(name, flags, fontfile=None, key=b"FontFile2", encoding=True):
        desc = b"<< /Type /FontDescriptor /FontName /%s /Flags %d /FontBBox [0 -200 1000 800] /ItalicAngle 0 " \
               b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80" % (name, flags)
        if fontfile:
            desc += b" /%s %d 0 R" % (key, fontfile)
        d = add(desc + b" >>")
        subtype = b"Type1" if key in (b"FontFile", b"FontFile3") else b"TrueType"
        enc = b" /Encoding /WinAnsiEncoding" if encoding else b""
        widths = b" ".join(b"600" for _ in range(224))
        return add(b"<< /Type /Font /Subtype /%s /BaseFont /%s /FirstChar 32 /LastChar 255 /Widths [%s] "
                   b"/FontDescriptor %d 0 R%s >>" % (subtype, name, widths, d, enc))

    def cid(name, ordering, serif):
        d = add(b"<< /Type /FontDescriptor /FontName /%s /Flags %d /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
                b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>" % (name, 6 if serif else 4))
        c = add(b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /%s /CIDSystemInfo << /Registry (Adobe) "
                b"/Ordering (%s) /Supplement 0 >> /FontDescriptor %d 0 R /DW 1000 >>" % (name, ordering, d))
        return add(b"<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H "
                   b"/DescendantFonts [%d 0 R] >>" % (name, c))

    def page_fonts():
        fonts = []
        fonts.append(simple(b"CutTrueType", 32, stream(ttf[:len(ttf) // 3], b"/Length1 %d " % len(ttf))))
        fonts.append(simple(b"NoiseTrueType", 32, stream(bytes(rnd.getrandbits(8) for _ in range(20000)))))
        fonts.append(simple(b"MislabelledCompact", 32, stream(ttf[:60000], b"/Subtype /Type1C "), b"FontFile3"))
        fonts.append(simple(b"GarbageType1", 32,
                            stream(b"%!PS-AdobeFont-1.0 garbage\n" + b"\x00\xff" * 500,
                                   b"/Length1 90000 /Length2 90000 /Length3 512 "), b"FontFile"))
        fonts.append(simple(b"EmptyTrueType", 32, stream(b"", b"/Length1 0 ")))
        fonts.append(simple(b"BrokenSymbolic", 4, stream(ttf[:4000], b"/Length1 %d " % len(ttf)), encoding=False))
        for name, flags in ((b"ZzNobodyHasThis", 32), (b"ZzNobodyHasThis-BoldItalic", 32 + 64 + 262144),
                            (b"ZzFixedPitchOdd", 32 + 1), (b"ZzSerifOdd", 32 + 2), (b"Arial,Bold", 32),
                            (b"TimesNewRoman", 34), (b"SimSun", 32)):
            fonts.append(simple(name, flags))
        for name, ordering, serif in ((b"MingLiU", b"CNS1", 1), (b"STSong-Light", b"GB1", 1),
                                      (b"KozMinPro-Regular", b"Japan1", 1), (b"HYGoThic-Medium", b"Korea1", 0),
                                      (b"ZzKaiGB", b"GB1", 0)):
            fonts.append(cid(name, ordering, serif))
        return fonts

    catalog = add(None)
    pages = add(None)
    kids = []
    for p in range(pages_n):
        fonts = page_fonts()
        lines = [b"BT"]
        y = 800
        for i, f in enumerate(fonts):
            lines.append(b"/F%d 11 Tf 1 0 0 1 40 %d Tm" % (i, y))
            if i >= len(fonts) - 5:
                lines.append(b"<0421 0422 0423 0424 0425 0426 0427 0428 1001 1002 1003 1004> Tj")
            else:
                lines.append(b"(Page %d font %d: The quick brown fox jumps over the lazy dog 0123456789) Tj" %
                             (p + 1, i))
            y -= 40
        lines.append(b"ET")
        content = zlib.compress(b"\n".join(lines))
        c = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
        res = b" ".join(b"/F%d %d 0 R" % (i, f) for i, f in enumerate(fonts))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 842] /Contents %d 0 R "
                        b"/Resources << /Font << %s >> >> >>" % (pages, c, res)))
    objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
    objs[pages - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids),
                                                                     len(kids))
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
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
