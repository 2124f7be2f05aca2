#!/usr/bin/env python3
"""Writes EPUB 3 books whose spines hold more than XHTML chapters, in the
manner of the EPUB 3 conformance tests.

usage: gen_spine_books.py OUTDIR

  svg.epub         one SVG content document: a blue box with a line of text
  image.epub       a green PNG as the first spine item, then a chapter
                   ("Afterwards the chapter")
  foreign.epub     a JSON item whose fallback is an XML item of a type no
                   reader knows, whose fallback is the chapter ("Fallback
                   chapter text")
  badfallback.epub a foreign item whose fallback names no item, two foreign
                   items that are each other's fallback, and one chapter
                   ("Readable chapter")
  unreadable.epub  only foreign items: one without a fallback, one that is
                   its own fallback
"""

import os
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

NAV = (
    '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
    'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>nav</title></head><body>'
    '<nav epub:type="toc"><ol><li><a href="package.opf">start</a></li></ol></nav></body></html>'
)


def xhtml(text):
    return (
        '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
        "<head><title>c</title></head><body><p>%s</p></body></html>" % text
    )


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def book(path, title, items, spine, files):
    manifest = '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
    for item_id, href, media_type, fallback in items:
        manifest += '<item id="%s" href="%s" media-type="%s"%s/>' % (
            item_id,
            href,
            media_type,
            ' fallback="%s"' % fallback if fallback else "",
        )
    opf = (
        '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
        'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:identifier id="uid">urn:uuid:%s</dc:identifier><dc:title>%s</dc:title><dc:language>en</dc:language>'
        '<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata>'
        "<manifest>%s</manifest><spine>%s</spine></package>"
        % (title.replace(" ", "-"), title, manifest, "".join('<itemref idref="%s"/>' % i for i in spine))
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", CONTAINER)
        z.writestr("EPUB/package.opf", opf)
        z.writestr("EPUB/nav.xhtml", NAV)
        for name, data in files.items():
            z.writestr("EPUB/" + name, data)


def main(out):
    os.makedirs(out, exist_ok=True)
    svg = (
        '<?xml version="1.0" encoding="utf-8"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" '
        'width="400" height="300" viewBox="0 0 400 300"><title>SVG page</title>'
        '<rect x="0" y="0" width="400" height="300" fill="#0000e0"/>'
        '<text x="40" y="160" font-size="36" fill="#ffffff">SVG content document</text></svg>'
    )
    book(
        os.path.join(out, "svg.epub"),
        "SVG spine",
        [("page", "page.svg", "image/svg+xml", None)],
        ["page"],
        {"page.svg": svg},
    )
    book(
        os.path.join(out, "image.epub"),
        "Image spine",
        [("pic", "images/green.png", "image/png", None), ("ch", "ch.xhtml", "application/xhtml+xml", None)],
        ["pic", "ch"],
        {"images/green.png": png(300, 200, (0, 176, 0)), "ch.xhtml": xhtml("Afterwards the chapter")},
    )
    book(
        os.path.join(out, "foreign.epub"),
        "Foreign spine",
        [
            ("data", "data.json", "application/json", "xml"),
            ("xml", "data.xml", "application/x-unknown+xml", "ch"),
            ("ch", "ch.xhtml", "application/xhtml+xml", None),
        ],
        ["data"],
        {"data.json": '{"a": 1}', "data.xml": "<a/>", "ch.xhtml": xhtml("Fallback chapter text")},
    )
    book(
        os.path.join(out, "badfallback.epub"),
        "Bad fallback",
        [
            ("lost", "lost.json", "application/json", "nobody"),
            ("one", "one.bin", "application/octet-stream", "two"),
            ("two", "two.bin", "application/octet-stream", "one"),
            ("ch", "ch.xhtml", "application/xhtml+xml", None),
        ],
        ["lost", "one", "ch"],
        {"lost.json": "{}", "one.bin": "1", "two.bin": "2", "ch.xhtml": xhtml("Readable chapter")},
    )
    book(
        os.path.join(out, "unreadable.epub"),
        "Nothing readable",
        [
            ("data", "data.json", "application/json", None),
            ("self", "self.bin", "application/octet-stream", "self"),
        ],
        ["data", "self"],
        {"data.json": "{}", "self.bin": "x"},
    )


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
