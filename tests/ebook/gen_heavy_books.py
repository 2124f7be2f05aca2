#!/usr/bin/env python3
"""Writes EPUB books that are small archives but heavy to show.

usage: gen_heavy_books.py OUTDIR [BOOK...]   (every book without names)

  svguse.epub    one SVG page that draws one 8000 x 8000 grey PNG 300 times
                 through <use>; the archive is a few kilobytes
  svgmany.epub   one SVG page that draws 40 different 8000 x 8000 grey PNGs
                 (each 64 MB decoded), 4 uses each
  svgsmall.epub  svguse.epub's page with a 40 x 40 picture in place of the
                 big one: what that page looks like when every use is drawn
  svgpages.epub  30 SVG pages, each drawing one of the pictures of
                 svgmany.epub once (a long layout: one decoding a page)
  svgshared.epub 200 SVG pages that each draw the same 4096 x 4096 grey PNG
                 once (one decoding for the book when the book keeps it);
                 made only when named (for the benchmark)
  prews.epub     a <pre> of 13 MB of line breaks and blanks around a few
                 words: each one a line, more than a book may have
  text.epub      12.5 MB of text in plain paragraphs: more than a book may
                 have
  markup.epub    about 13.5 MB of XHTML, mostly MathML-like markup, around
                 460,000 characters of text in 8 chapters; the last word of
                 the book is "Finis"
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
    '<rootfile full-path="EPUB/package.opf" media-type="application/oebps-package+xml"/>'
    "</rootfiles></container>"
)

SIDE = 8000


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def grey_pngs(count, side, grey):
    """`count` different side x side 8-bit grey PNGs of one grey: picture k
    has its first k + 1 pixels black. The long run of equal rows is deflated
    once and shared (a full flush ends each picture's own start)."""
    row = b"\x00" + bytes([grey]) * side
    tail_rows = row * (side - 1)
    tail = zlib.compressobj(9, zlib.DEFLATED, -15)
    tail_data = tail.compress(tail_rows) + tail.flush()
    tail_adler_input = tail_rows
    pngs = []
    for k in range(count):
        first = b"\x00" + b"\x00" * (k + 1) + bytes([grey]) * (side - k - 1)
        head = zlib.compressobj(9, zlib.DEFLATED, -15)
        head_data = head.compress(first) + head.flush(zlib.Z_FULL_FLUSH)
        adler = zlib.adler32(tail_adler_input, zlib.adler32(first))
        stream = b"\x78\xda" + head_data + tail_data + struct.pack(">I", adler)
        pngs.append(
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", stream)
            + chunk(b"IEND", b"")
        )
    return pngs


def book(path, title, items, spine, files):
    manifest = '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
    for item_id, href, media_type in items:
        manifest += '<item id="%s" href="%s" media-type="%s"/>' % (item_id, href, media_type)
    opf = (
        '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
        'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:identifier id="uid">urn:uuid:%s</dc:identifier><dc:title>%s</dc:title><dc:language>en</dc:language>'
        "</metadata><manifest>%s</manifest><spine>%s</spine></package>"
        % (title.replace(" ", "-"), title, manifest, "".join('<itemref idref="%s"/>' % i for i in spine))
    )
    nav = (
        '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
        'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>nav</title></head><body>'
        '<nav epub:type="toc"><ol><li><a href="%s">start</a></li></ol></nav></body></html>' % items[0][1]
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", CONTAINER)
        z.writestr("EPUB/package.opf", opf)
        z.writestr("EPUB/nav.xhtml", nav)
        for name, data in files.items():
            z.writestr("EPUB/" + name, data)


def svg_page(names, uses_each, cols, side):
    """An SVG of `cols` columns of 100 x 100 cells: each picture is defined
    once and used `uses_each` times."""
    count = len(names) * uses_each
    rows = (count + cols - 1) // cols
    out = [
        '<?xml version="1.0" encoding="utf-8"?><svg xmlns="http://www.w3.org/2000/svg" '
        'xmlns:xlink="http://www.w3.org/1999/xlink" version="1.1" width="%d" height="%d" '
        'viewBox="0 0 %d %d"><defs>' % (cols * 100, rows * 100, cols * 100, rows * 100)
    ]
    for i, name in enumerate(names):
        out.append(
            '<g id="p%d"><image x="5" y="5" width="90" height="90" xlink:href="%s" '
            'preserveAspectRatio="none"/></g>' % (i, name)
        )
    out.append("</defs>")
    n = 0
    for u in range(uses_each):
        for i in range(len(names)):
            out.append('<use xlink:href="#p%d" x="%d" y="%d"/>' % (i, (n % cols) * 100, (n // cols) * 100))
            n += 1
    out.append("</svg>")
    return "".join(out)


def svg_book(path, title, pngs, uses_each, cols):
    names = ["pic%d.png" % i for i in range(len(pngs))]
    files = {"page.svg": svg_page(names, uses_each, cols, SIDE)}
    items = [("page", "page.svg", "image/svg+xml")]
    for i, data in enumerate(pngs):
        files[names[i]] = data
        items.append(("pic%d" % i, names[i], "image/png"))
    book(path, title, items, ["page"], files)


def svg_pages_book(path, pngs):
    files = {}
    items = []
    for i, data in enumerate(pngs):
        files["page%d.svg" % i] = svg_page(["pic%d.png" % i], 1, 1, SIDE)
        files["pic%d.png" % i] = data
        items.append(("page%d" % i, "page%d.svg" % i, "image/svg+xml"))
    for i in range(len(pngs)):
        items.append(("pic%d" % i, "pic%d.png" % i, "image/png"))
    book(path, "SVG pages", items, ["page%d" % i for i in range(len(pngs))], files)


def svg_shared_book(path, png, pages):
    files = {"pic0.png": png}
    items = []
    for i in range(pages):
        files["page%d.svg" % i] = svg_page(["pic0.png"], 1, 1, SIDE)
        items.append(("page%d" % i, "page%d.svg" % i, "image/svg+xml"))
    items.append(("pic", "pic0.png", "image/png"))
    book(path, "SVG shared", items, ["page%d" % i for i in range(pages)], files)


def text_book(path, size):
    """Paragraphs of pseudo-random words (so that the archive stays within
    the inflate ratio a book may have): `size` bytes of text in all."""
    letters = bytes(range(ord("a"), ord("z") + 1)) * 9 + b"      "
    table = bytes(letters[b % len(letters)] for b in range(256))
    chapters = []
    per = size // 4
    for c in range(4):
        body = os.urandom(per).translate(table).decode()
        paras = "".join("<p>%s</p>" % body[i : i + 4000] for i in range(0, len(body), 4000))
        chapters.append(
            '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
            "<head><title>t</title></head><body>%s</body></html>" % paras
        )
    items = [("ch%d" % i, "ch%d.xhtml" % i, "application/xhtml+xml") for i in range(len(chapters))]
    book(path, "Much text", items, [i[0] for i in items], {"ch%d.xhtml" % i: t for i, t in enumerate(chapters)})


def pre_whitespace_book(path, size):
    """A chapter whose <pre> holds `size` bytes of line breaks and blanks (in
    a random order, so that the archive stays within the inflate ratio)."""
    body = os.urandom(size).translate(bytes(10 if b & 1 else 32 for b in range(256))).decode()
    chapter = (
        '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
        "<head><title>t</title></head><body><p>Before</p><pre>%s</pre><p>After</p></body></html>" % body
    )
    book(path, "Blank pre", [("ch0", "ch0.xhtml", "application/xhtml+xml")], ["ch0"], {"ch0.xhtml": chapter})


def markup_book(path):
    """Chapters of paragraphs in which each word of text sits in markup as
    heavy as MathML's: about 30 bytes of markup per character of text."""
    # Words drawn from a seeded generator, so that the archive
    # packs about as well as a real book's (far less than 100 times).
    rnd = random.Random(76)
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(3, 7))) for _ in range(4000)]
    chapters = []
    for c in range(8):
        parts = [
            '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
            'xmlns:m="http://www.w3.org/1998/Math/MathML"><head><title>Chapter %d</title></head><body>'
            "<h1>Chapter %d</h1>" % (c + 1, c + 1)
        ]
        for p in range(1440):
            parts.append("<p>")
            for w in range(5):
                word = rnd.choice(words)
                parts.append(
                    '<m:math display="inline"><m:semantics><m:mrow><m:msub><m:mi>'
                    "%s</m:mi><m:mn>%d</m:mn></m:msub><m:mo>+</m:mo></m:mrow>"
                    '<m:annotation-xml encoding="MathML-Content"><m:apply><m:plus/></m:apply>'
                    "</m:annotation-xml></m:semantics></m:math> " % (word, w)
                )
            parts.append("</p>")
        if c == 7:
            parts.append("<p>Finis</p>")
        parts.append("</body></html>")
        chapters.append("".join(parts))
    items = [("ch%d" % i, "ch%d.xhtml" % i, "application/xhtml+xml") for i in range(len(chapters))]
    book(path, "Markup heavy", items, [i[0] for i in items], {"ch%d.xhtml" % i: t for i, t in enumerate(chapters)})


def main(out, names):
    os.makedirs(out, exist_ok=True)
    want = lambda name: not names or name in names
    many = grey_pngs(40, SIDE, 0x80) if want("svgmany.epub") or want("svgpages.epub") else []
    if want("svguse.epub"):
        svg_book(os.path.join(out, "svguse.epub"), "SVG uses", grey_pngs(1, SIDE, 0x80), 300, 20)
    if want("svgsmall.epub"):
        svg_book(os.path.join(out, "svgsmall.epub"), "SVG small", grey_pngs(1, 40, 0x80), 300, 20)
    if want("svgmany.epub"):
        svg_book(os.path.join(out, "svgmany.epub"), "SVG pictures", many, 4, 20)
    if want("svgpages.epub"):
        svg_pages_book(os.path.join(out, "svgpages.epub"), many[:30])
    if "svgshared.epub" in names:
        svg_shared_book(os.path.join(out, "svgshared.epub"), grey_pngs(1, 4096, 0x80)[0], 200)
    if want("text.epub"):
        text_book(os.path.join(out, "text.epub"), 12 * 1024 * 1024 + 512 * 1024)
    if want("prews.epub"):
        pre_whitespace_book(os.path.join(out, "prews.epub"), 13 * 1024 * 1024)
    if want("markup.epub"):
        markup_book(os.path.join(out, "markup.epub"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
