#!/usr/bin/env python3
"""Writes small EPUB books whose package names its items relative to its own
folder, as books made by common tools do:

  parent.epub  the package in OEBPS/, the chapter, its picture, its style
               sheet and the table of contents in folders beside it
               ("../text/ch1.xhtml"); the chapter names the picture and the
               style sheet relative to itself ("../images/pic.png")
  climb.epub   its only chapter named "../../ch1.xhtml": a path that climbs
               out of the archive, which a reader refuses
  climb-root.epub  its container names the package "../../../../OEBPS/content.opf"
               and the package its chapter "../../../ch1.xhtml" (which, taken
               from the package's literal folder, is the entry
               "../../ch1.xhtml"; both entries are present): refused as well

Usage: gen_book_paths.py OUTDIR
"""
import os
import struct
import sys
import zipfile
import zlib

CONTAINER = """<?xml version="1.0" encoding="utf-8"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""

PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Relative items</dc:title>
<dc:identifier id="id">relative-items</dc:identifier><dc:language>en</dc:language></metadata>
<manifest>
<item id="ncx" href="../toc.ncx" media-type="application/x-dtbncx+xml"/>
<item id="ch1" href="../text/ch1.xhtml" media-type="application/xhtml+xml"/>
<item id="ch2" href="../text/ch%202.xhtml" media-type="application/xhtml+xml"/>
<item id="css" href="../styles/book.css" media-type="text/css"/>
<item id="pic" href="../images/pic.png" media-type="image/png"/>
</manifest>
<spine toc="ncx"><itemref idref="ch1"/><itemref idref="ch2"/></spine>
</package>"""

CLIMB = PACKAGE.replace('href="../text/ch1.xhtml"', 'href="../../ch1.xhtml"').replace(
    '<itemref idref="ch2"/>', '')

NCX = """<?xml version="1.0" encoding="utf-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/>
<docTitle><text>Relative items</text></docTitle><navMap>
<navPoint id="n1" playOrder="1"><navLabel><text>First chapter</text></navLabel><content src="text/ch1.xhtml"/></navPoint>
</navMap></ncx>"""

CHAPTER = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title>
<link rel="stylesheet" type="text/css" href="../styles/book.css"/></head>
<body><h1>First chapter</h1><p>Plain words before the picture.</p>
<p><img src="../images/pic.png" alt="picture"/></p>
<p class="right">Right aligned closing words.</p></body></html>"""

CHAPTER2 = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Two</title></head>
<body><h1>Second chapter</h1><p>Its file name holds a space.</p></body></html>"""

CSS = "p.right { text-align: right }\n"


def png(w, h):
    raw = b"".join(b"\x00" + bytes([40, 120, 200]) * w for _ in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write(path, package, root="OEBPS/content.opf", extra=()):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        for name, data in [("META-INF/container.xml", CONTAINER.replace("OEBPS/content.opf", root)),
                           (root, package), *extra,
                           ("toc.ncx", NCX), ("text/ch1.xhtml", CHAPTER), ("text/ch 2.xhtml", CHAPTER2),
                           ("styles/book.css", CSS), ("images/pic.png", png(120, 80)), ("ch1.xhtml", CHAPTER)]:
            z.writestr(name, data, zipfile.ZIP_DEFLATED)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "parent.epub"), PACKAGE)
    write(os.path.join(out, "climb.epub"), CLIMB)
    root = "../../../../OEBPS/content.opf"
    write(os.path.join(out, "climb-root.epub"), CLIMB.replace("../../ch1.xhtml", "../../../ch1.xhtml"), root,
          [("../../ch1.xhtml", CHAPTER)])


if __name__ == "__main__":
    main()
