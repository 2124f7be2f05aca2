#!/usr/bin/env python3
"""Writes small books whose paragraphs are right to left or left to right,
each beside its left-to-right twin, and for each book NAME the file
NAME.want: one line per laid-out line of text, in the order of the book,

  R WORDS   the line ends at the right edge and its words read WORDS from
            left to right on the screen
  L WORDS   the same, the line starting at the left edge
  R*        every line from here to the end ends at the right edge, and the
            numbers on each read downwards from left to right (a paragraph
            of numbers longer than a line before its first letter)

The books (pages of 600 x 800 hold each on one page of text):

  rtl.epub        body dir="rtl"
  css-rtl.epub    body { direction: rtl } in a linked style sheet, and a
                  paragraph with dir="ltr" inside
  css-ltr.epub    its twin: body { direction: ltr }
  css-class.epub  direction on classes (inherited into paragraphs, a nested
                  class and dir="ltr" overriding it, its scope ending with
                  its element) and in a style attribute
  css-class-ltr.epub  its twin: every rtl there made ltr
  css-classes.epub    direction from one class among several
                  (class="chapter rtl" on a div, "note  rtl<TAB>end" on a
                  paragraph), paragraphs beginning with a Latin word
  css-classes-ltr.epub  its twin without the rtl class
  auto.epub       no dir and no CSS: each paragraph takes its direction
                  from its first strong letter
  auto-ltr.epub   its twin: html dir="ltr"
  fa.fb2          Persian FictionBook (no way to mark direction): a title, a
                  sentence with an English clause inside, an English
                  paragraph and a paragraph of numbers before its first letter
  ar.mobi         Arabic and English paragraphs in a MOBI book (after its
                  cover page)

Usage: gen_rtl_book.py OUTDIR
"""
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import gen_mobi  # noqa: E402

# (logical text, words from left to right in a right-to-left paragraph, the
# same in a left-to-right one)
APT = "استخدم الأمر apt-get install لتثبيت الحزمة."
PARAS = [
    ("i mmmmmmmmmmmmmmmmmmmm", "i mmmmmmmmmmmmmmmmmmmm", "i mmmmmmmmmmmmmmmmmmmm"),
    ("alpha bravo charlie delta echo", "alpha bravo charlie delta echo", "alpha bravo charlie delta echo"),
    # A stop after the last Latin word takes the paragraph's side.
    ("foxtrot golf hotel.", ".foxtrot golf hotel", "foxtrot golf hotel."),
    ("مرحبا بالعالم الجميل", "الجميل بالعالم مرحبا", "الجميل بالعالم مرحبا"),
    ("أولا apt install package ثانيا", "ثانيا apt install package أولا", "أولا apt install package ثانيا"),
    # Digits after Arabic letters are Arabic numbers: inside the Arabic run.
    ("العدد 2048 هنا", "هنا 2048 العدد", "هنا 2048 العدد"),
    (APT, "الحزمة. لتثبيت apt-get install الأمر استخدم", "الأمر استخدم apt-get install الحزمة لتثبيت."),
]
# Paragraphs whose first strong letter is Latin, then Arabic.
MIXED_L = ("apt install أولا ثانيا", "apt install ثانيا أولا")

CONTAINER = """<?xml version="1.0" encoding="utf-8"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""

PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Right to left</dc:title>
<dc:identifier id="id">right-to-left</dc:identifier><dc:language>ar</dc:language></metadata>
<manifest><item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml"/>
<item id="css" href="style.css" media-type="text/css"/></manifest>
<spine><itemref idref="ch1"/></spine>
</package>"""


def epub(path, body, css="", html_attrs="", body_attrs=""):
    chapter = ('<?xml version="1.0" encoding="utf-8"?>\n'
               '<html xmlns="http://www.w3.org/1999/xhtml" lang="ar"%s><head><title>RTL</title>'
               '<link rel="stylesheet" type="text/css" href="style.css"/></head>\n<body%s>\n%s</body></html>'
               % (html_attrs, body_attrs, body))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        for name, data in [("META-INF/container.xml", CONTAINER), ("content.opf", PACKAGE), ("ch1.xhtml", chapter),
                           ("style.css", css)]:
            z.writestr(name, data, zipfile.ZIP_DEFLATED)


def paras(texts):
    return "".join("<p>%s</p>\n" % t for t in texts)


def write_want(out, name, rows):
    with open(os.path.join(out, name + ".want"), "w", encoding="utf-8") as f:
        for row in rows:
            f.write(row + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    logical = [p[0] for p in PARAS]
    rtl_rows = ["R " + p[1] for p in PARAS]
    ltr_rows = ["L " + p[2] for p in PARAS]

    # The first six paragraphs only: the window test reads the first line.
    epub(os.path.join(out, "rtl.epub"), paras(logical[:6]), body_attrs=' dir="rtl"')
    write_want(out, "rtl", rtl_rows[:6])

    override = '<p dir="ltr">foxtrot golf hotel.</p>\n'
    epub(os.path.join(out, "css-rtl.epub"), paras(logical) + override, css="body { direction: rtl; }\n")
    write_want(out, "css-rtl", rtl_rows + ["L foxtrot golf hotel."])
    epub(os.path.join(out, "css-ltr.epub"), paras(logical) + override, css="body { direction: ltr; }\n")
    write_want(out, "css-ltr", ltr_rows + ["L foxtrot golf hotel."])

    f = "foxtrot golf hotel."
    classes = ('<div class="ar"><p>%s</p><p>alpha bravo charlie delta echo</p>\n'
               '<div class="en"><p>%s</p></div><p>%s</p><p dir="ltr">%s</p></div>\n'
               '<p>%s</p><p style="color: black; direction: rtl !important">%s</p>\n' % (f, f, f, f, f, f))
    css = ".ar { text-indent: 0; direction: rtl }\n.en { direction: ltr }\n"
    epub(os.path.join(out, "css-class.epub"), classes, css=css)
    write_want(out, "css-class", [
        "R .foxtrot golf hotel",           # inherited from the div's class
        "R alpha bravo charlie delta echo",
        "L foxtrot golf hotel.",           # a nested class
        "R .foxtrot golf hotel",           # back in the outer div
        "L foxtrot golf hotel.",           # dir="ltr" on the paragraph
        "L foxtrot golf hotel.",           # after the div: its own direction
        "R .foxtrot golf hotel",           # the style attribute
    ])
    epub(os.path.join(out, "css-class-ltr.epub"), classes.replace("rtl", "ltr"), css=css.replace("rtl", "ltr"))
    write_want(out, "css-class-ltr", ["L " + f, "L alpha bravo charlie delta echo"] + ["L " + f] * 5)

    # Direction from one class among several, on the div and on a paragraph;
    # the paragraphs begin with a Latin word, so only the class makes them
    # right to left. The twin drops the rtl class.
    many = ('<div class="chapter rtl"><p>%s</p><p>%s</p></div>\n'
            '<p class="note  rtl\tend">%s</p><p class="note">%s</p>\n' % (f, MIXED_L[0], f, f))
    many_css = ".chapter { text-indent: 0 }\n.rtl { direction: rtl }\n.note { text-indent: 0 }\n"
    epub(os.path.join(out, "css-classes.epub"), many, css=many_css)
    write_want(out, "css-classes", ["R .foxtrot golf hotel", "R ثانيا أولا apt install", "R .foxtrot golf hotel",
                                    "L foxtrot golf hotel."])
    epub(os.path.join(out, "css-classes-ltr.epub"), many.replace(" rtl", ""), css=many_css)
    write_want(out, "css-classes-ltr", ["L " + f, "L " + MIXED_L[1], "L " + f, "L " + f])

    auto = logical + [MIXED_L[0]]
    # Latin paragraphs stay left to right, Arabic ones (whatever follows
    # their first word) turn right to left.
    auto_rows = [("R " + p[1]) if "\u0600" <= p[0][0] <= "\u06ff" else ("L " + p[2]) for p in PARAS]
    epub(os.path.join(out, "auto.epub"), paras(auto))
    write_want(out, "auto", auto_rows + ["L " + MIXED_L[1]])
    epub(os.path.join(out, "auto-ltr.epub"), paras(auto), html_attrs=' dir="ltr"')
    write_want(out, "auto-ltr", ltr_rows + ["L " + MIXED_L[1]])

    # FictionBook: no direction anywhere.
    numbers = " ".join(str(n) for n in range(1001, 1061))
    fb2 = ('<?xml version="1.0" encoding="utf-8"?>\n'
           '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
           '<description><title-info><book-title>راهنما</book-title><lang>fa</lang></title-info></description>\n'
           '<body><section><title><p>فصل اول</p></title>\n'
           '<p>برای نصب بسته از apt-get install استفاده کنید.</p>\n'
           '<p>Use apt-get install to add a package.</p>\n'
           '<p>این متن فارسی است</p>\n'
           '<p>%s عدد</p>\n'
           '</section></body></FictionBook>\n' % numbers)
    with open(os.path.join(out, "fa.fb2"), "w", encoding="utf-8") as fh:
        fh.write(fb2)
    write_want(out, "fa", [
        "R اول فصل",
        "R کنید. استفاده apt-get install از بسته نصب برای",
        "L Use apt-get install to add a package.",
        "R است فارسی متن این",
        "R*",
    ])

    html = ("<html><head><guide></guide></head><body>"
            "<p>مرحبا بالعالم الجميل</p><p>Use apt-get install to add a package.</p>"
            "<p>أولا apt install package ثانيا</p><p>%s</p></body></html>" % APT)
    with open(os.path.join(out, "ar.mobi"), "wb") as fh:
        fh.write(gen_mobi.mobi_book(1, html=html))
    write_want(out, "ar", [
        "R الجميل بالعالم مرحبا",
        "L Use apt-get install to add a package.",
        "R ثانيا apt install package أولا",
        "R " + PARAS[-1][1],
    ])


if __name__ == "__main__":
    main()
