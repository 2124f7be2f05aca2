#!/usr/bin/env python3
"""Writes a one-page document whose /Annots array holds, among plain text
notes, unsigned signature widgets written in the shapes a reader of the
bytes could take for something else (the last of two /Subtype keys, a key or
name written with #-escapes, a /Subtype by reference, a comment, a string
or a nested dictionary holding /Subtype, no spaces at all):

annot_bytes_pdf.py OUT NOTES

Prints the number of signature fields it wrote.
"""
import sys

WIDGETS = [
    b"/Type /Annot /Subtype /Text /Subtype /Widget /FT /Sig /T (last-key)",
    b"/Subtype /Text /Sub#74ype /Widget /FT /Sig /T (escaped-key)",
    b"/Subtype /Wid#67et /FT /Sig /T (escaped-name)",
    b"/Subtype %(ref)d 0 R /FT /Sig /T (by-reference)",
    b"/Subtype /Text %% /Subtype /Text\n/Subtype /Widget /FT /Sig /T (comment)",
    b"/Contents (a \\) /Subtype /Text \\( \\\\) /Subtype /Widget /FT /Sig /T (string)",
    b"/Contents <2F537562747970652F54657874> /Subtype /Widget /FT /Sig /T (hex)",
    b"/MK << /Subtype /Text /BG [1 1 1] >> /Subtype /Widget /FT /Sig /T (nested)",
    b"/F 4 /Subtype/Widget/FT/Sig/T(packed)/P 4 0 R",
    b"/Border [0 0 1] /Subtype /Text /Subtype /Widget /FT /Sig /T (array)",
    b"/Subtype /Text /Subtype null /Subtype /Widget /FT /Sig /T (null)",
]


def main():
    out, notes = sys.argv[1], int(sys.argv[2])
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
            3: b"/Widget"}
    annots = []
    nxt = 5
    for i in range(notes):
        objs[nxt] = b"<< /Type /Annot /Subtype /Text /Rect [%d 20 %d 38] /Contents (Note %d) /P 4 0 R >>" % (
            20 + i % 25 * 22, 38 + i % 25 * 22, i)
        annots.append(nxt)
        nxt += 1
        if i % max(1, notes // len(WIDGETS)) == 0 and len(annots) - i - 1 < len(WIDGETS):
            body = WIDGETS[len(annots) - i - 1] % {b"ref": 3} if b"%(ref)" in WIDGETS[len(annots) - i - 1] \
                else WIDGETS[len(annots) - i - 1]
            objs[nxt] = b"<< " + body + b" /Rect [100 100 200 150] >>"
            annots.append(nxt)
            nxt += 1
    objs[4] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>" %
               b" ".join(b"%d 0 R" % a for a in annots))
    data = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(data)
        data += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % nxt
    for num in range(1, nxt):
        data += b"%010d 00000 n \n" % offsets[num]
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (nxt, xref)
    open(out, "wb").write(data)
    print(len(annots) - notes)


main()
