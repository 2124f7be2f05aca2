#!/usr/bin/env python3
"""Writes rtl.epub: a book whose body is right to left (dir="rtl") and holds
a Latin line, an Arabic line, Latin words and digits inside Arabic text, and
a line of a short and a long Latin word (for a window's screenshot), each a
paragraph of its own. Prints, for each paragraph, the words as they should
read from left to right on the screen, one line "WORD WORD ..." per
paragraph, in the order of the book.

Usage: gen_rtl_book.py OUTDIR
"""
import os
import sys
import zipfile

# (logical text, the words from left to right on the screen)
PARAS = [
    ("i mmmmmmmmmmmmmmmmmmmm", "i mmmmmmmmmmmmmmmmmmmm"),
    ("alpha bravo charlie delta echo", "alpha bravo charlie delta echo"),
    # A stop after the last Latin word takes the paragraph's side: left.
    ("foxtrot golf hotel.", ".foxtrot golf hotel"),
    ("مرحبا بالعالم الجميل", "الجميل بالعالم مرحبا"),
    ("أولا apt install package ثانيا", "ثانيا apt install package أولا"),
    ("العدد 2048 هنا", "هنا 2048 العدد"),
]

CONTAINER = """<?xml version="1.0" encoding="utf-8"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""

PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Right to left</dc:title>
<dc:identifier id="id">right-to-left</dc:identifier><dc:language>ar</dc:language></metadata>
<manifest><item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="ch1"/></spine>
</package>"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    body = "".join("<p>%s</p>\n" % text for text, _ in PARAS)
    chapter = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" lang="ar">'
               '<head><title>RTL</title></head>\n<body dir="rtl">\n%s</body></html>' % body)
    with zipfile.ZipFile(os.path.join(out, "rtl.epub"), "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        for name, data in [("META-INF/container.xml", CONTAINER), ("content.opf", PACKAGE), ("ch1.xhtml", chapter)]:
            z.writestr(name, data, zipfile.ZIP_DEFLATED)
    for _, visual in PARAS:
        print(visual)


if __name__ == "__main__":
    main()
