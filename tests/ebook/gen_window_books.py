#!/usr/bin/env python3
"""Writes the EPUB books the ebook window checks open.

usage: gen_window_books.py OUTDIR

  book.epub       four chapters of plain paragraphs (about 30 pages in the
                  default window)
  other.epub      a short second book
  empty.epub      a book whose only chapter has no text
  mono.epub       one line in <code> (a fixed-width font): four bold bars
                  followed, without a blank, by four plain bars
  truncated.epub  book.epub cut off in the middle
  bomb.epub       30 chapters of 20 MB of markup each, every entry within
                  the per-entry limit of 1024 times its compressed size
"""

import os
import random
import struct
import sys
import zipfile
import zlib

CONTAINER = (
    '<?xml version="1.0"?><container version="1.0" '
    'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
    '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
    "</rootfiles></container>"
)


def xhtml(body):
    return (
        '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
        "<head><title>c</title></head><body>%s</body></html>" % body
    )


def epub(path, title, chapters, level=zipfile.ZIP_DEFLATED):
    items = "".join(
        '<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i)
        for i in range(len(chapters))
    )
    spine = "".join('<itemref idref="c%d"/>' % i for i in range(len(chapters)))
    opf = (
        '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>%s</dc:title>'
        "<dc:creator>A. Writer</dc:creator></metadata><manifest>%s</manifest><spine>%s</spine></package>"
        % (title, items, spine)
    )
    with zipfile.ZipFile(path, "w", level, compresslevel=9) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", CONTAINER)
        z.writestr("OEBPS/content.opf", opf)
        for i, c in enumerate(chapters):
            z.writestr("OEBPS/c%d.xhtml" % i, c)


def bomb(path, chapter, count):
    """An EPUB of count copies of one chapter, deflated once and written as
    raw entries (zipfile would deflate every copy again)."""
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = co.compress(chapter) + co.flush()
    crc = zlib.crc32(chapter)
    items = "".join(
        '<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i) for i in range(count)
    )
    spine = "".join('<itemref idref="c%d"/>' % i for i in range(count))
    opf = (
        '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bomb</dc:title></metadata>'
        "<manifest>%s</manifest><spine>%s</spine></package>" % (items, spine)
    )
    entries = [
        (b"mimetype", 0, b"application/epub+zip", zlib.crc32(b"application/epub+zip"), 20),
        (b"META-INF/container.xml", 0, CONTAINER.encode(), zlib.crc32(CONTAINER.encode()), len(CONTAINER)),
        (b"OEBPS/content.opf", 0, opf.encode(), zlib.crc32(opf.encode()), len(opf)),
    ] + [(b"OEBPS/c%d.xhtml" % i, 8, packed, crc, len(chapter)) for i in range(count)]
    out, central = b"", b""
    for name, method, data, c, size in entries:
        off = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, c, len(data), size, len(name), 0)
        out += name + data
        central += struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, c, len(data), size, len(name), 0, 0, 0, 0, 0, off
        )
        central += name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    with open(path, "wb") as f:
        f.write(out + central + end)


def book_chapters(seed, count, paragraphs):
    rnd = random.Random(seed)
    words = (
        "reading position page book window layout formatter chapter the of and to in is that it was "
        "for on are as with they at be this from have or by one had not but what all were when"
    ).split()
    chapters = []
    for ch in range(count):
        body = "<h1>Chapter %d</h1>" % (ch + 1)
        for _ in range(paragraphs):
            ws = [rnd.choice(words) for _ in range(rnd.randint(60, 120))]
            ws[0] = ws[0].capitalize()
            ws[5] = "<em>%s</em>," % ws[5]
            body += "<p>%s.</p>" % " ".join(ws)
        chapters.append(xhtml(body))
    return chapters


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    epub(p("book.epub"), "The Window Book", book_chapters(5, 4, 14))
    epub(p("other.epub"), "The Other Book", book_chapters(9, 1, 3))
    epub(p("empty.epub"), "Nothing", [xhtml("<p> </p>")])
    epub(p("mono.epub"), "Bars", [xhtml("<p><code><b>||||</b>||||</code></p>")])

    with open(p("book.epub"), "rb") as f:
        data = f.read()
    with open(p("truncated.epub"), "wb") as f:
        f.write(data[: len(data) // 2])

    # Markup that deflates about 400 times: each entry passes the per-entry
    # check, together they would be 600 MB.
    para = "<p>" + "word " * 200 + "</p>\n"
    chapter = xhtml(para * (20 * 1024 * 1024 // len(para)))
    bomb(p("bomb.epub"), chapter.encode(), 30)


if __name__ == "__main__":
    main()
