#!/usr/bin/env python3
"""Writes two-page documents with a forged signature, signed with
"openssl cms" as another tool would:

padded_forgery.py OUT KEY CERT [PADDING]

Revision 1 holds two signature fields: MalSig on page 2, whose signature
dictionary carries a CMS SignedData made over other bytes than its
ByteRange names (a forgery: its digest does not match), and AliceSig on
page 1, empty. Revision 2 signs AliceSig over the whole file (valid).
Page 2's /Annots and the form's /Fields are arrays kept in an object
stream.

OUT/forged.pdf        the arrays list each widget once
OUT/forged-padded.pdf the arrays are padded with PADDING (default
                      1,000,000) more references to MalSig's widget: a
                      reader that makes a record per entry runs out of
                      memory, one that drops what it could not read loses
                      the forgery
OUT/dup-annots.pdf    MalSig's widget listed 4 times in /Annots and /Fields
OUT/page-twice.pdf    page 2 reached twice in the page tree (Count 3)
OUT/plain.pdf         the two pages alone, unsigned
"""
import os
import subprocess
import sys
import tempfile
import time
import zlib

HOLE = 8192  # bytes of DER the Contents hole can take


def cms(key, cert, data):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.bin")
        dst = os.path.join(tmp, "p7.der")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", cert, "-inkey", key,
                        "-outform", "DER", "-in", src, "-out", dst], check=True)
        with open(dst, "rb") as f:
            der = f.read()
    if len(der) > HOLE:
        sys.exit("padded_forgery.py: the SignedData does not fit the hole")
    return der


def stream(content, extra=b""):
    return b"<< /Length %d%s >>\nstream\n" % (len(content), extra) + content + b"\nendstream"


def sig_dict():
    when = time.strftime("D:%Y%m%d%H%M%SZ", time.gmtime()).encode()
    return (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
            b"/ByteRange [0 0000000000 0000000000 0000000000] /Contents <" + b"0" * (2 * HOLE) +
            b"> /M (" + when + b") >>")


def fill(out, at, der=None, key=None, cert=None):
    """Sets the ByteRange of the signature dictionary written at offset at to
    the file's whole length around its hole and writes der (or, with key and
    cert, a SignedData over those ranges) into the hole."""
    placeholder = b"/ByteRange [0 0000000000 0000000000 0000000000]"
    start = out.index(b"/Contents <", at) + len(b"/Contents ")
    end = start + 2 * HOLE + 2
    br = (b"/ByteRange [0 %d %d %d]" % (start, end, len(out) - end)).ljust(len(placeholder), b" ")
    p = out.index(placeholder, at)
    out[p:p + len(placeholder)] = br
    if der is None:
        der = cms(key, cert, bytes(out[:start]) + bytes(out[end:]))
    h = der.hex().encode()
    out[start + 1:start + 1 + len(h)] = h


def document(key, cert, padding, dup=0, page_twice=False):
    extra = b" 10 0 R" * padding
    kids = b"4 0 R 6 0 R 6 0 R" if page_twice else b"4 0 R 6 0 R"
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 20 0 R /SigFlags 3 >> >>",
        2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, 3 if page_twice else 2),
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
           b"/Resources << /Font << /F1 3 0 R >> >> /Annots [11 0 R] >>",
        5: stream(b"BT /F1 24 Tf 72 700 Td (Pay 100 EUR to Alice) Tj ET"),
        6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
           b"/Resources << /Font << /F1 3 0 R >> >> /Annots 21 0 R >>",
        7: stream(b"BT /F1 24 Tf 72 700 Td (Page 2 of the agreement) Tj ET"),
        10: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (MalSig) /Rect [300 100 420 160] /F 4 /P 6 0 R "
            b"/V 12 0 R >>",
        11: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (AliceSig) /Rect [60 100 180 160] /F 4 /P 4 0 R >>",
        12: sig_dict(),
    }
    # The two arrays, in an object stream.
    in_stream = {
        20: b"[10 0 R 11 0 R" + b" 10 0 R" * dup + extra + b"]",
        21: b"[10 0 R" + b" 10 0 R" * dup + extra + b"]",
    }
    head = b""
    body = b""
    for num in sorted(in_stream):
        head += b"%d %d " % (num, len(body))
        body += in_stream[num] + b"\n"
    packed = zlib.compress(head + body, 9)
    objs[30] = (b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" %
                (len(in_stream), len(head), len(packed)) + packed + b"\nendstream")
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    # MalSig: a SignedData over other bytes than its ranges.
    fill(out, offsets[12], der=cms(key, cert, b"Some other document entirely\n"))
    xref_num = 31
    offsets[xref_num] = len(out)
    rows = []
    for num in range(xref_num + 1):
        if num in offsets:
            rows.append(b"\x01" + offsets[num].to_bytes(4, "big") + b"\x00\x00")
        elif num in in_stream:
            rows.append(b"\x02" + (30).to_bytes(4, "big") + sorted(in_stream).index(num).to_bytes(2, "big"))
        else:
            rows.append(b"\x00" + b"\x00\x00\x00\x00" + (b"\xff\xff" if num == 0 else b"\x00\x00"))
    data = zlib.compress(b"".join(rows))
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % (xref_num, xref_num + 1, len(data)) + data + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[xref_num]
    # Revision 2: Alice signs her field.
    prev = offsets[xref_num]
    rev = {
        11: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (AliceSig) /Rect [60 100 180 160] /F 4 /P 4 0 R "
            b"/V 32 0 R >>",
        32: sig_dict(),
    }
    offsets2 = {}
    for num in sorted(rev):
        offsets2[num] = len(out)
        out += b"%d 0 obj\n" % num + rev[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in sorted(offsets2):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets2[num])
    out += b"trailer\n<< /Size 33 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (prev, xref)
    fill(out, offsets2[32], key=key, cert=cert)
    return bytes(out)


def plain():
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
           b"/Resources << /Font << /F1 3 0 R >> >> >>",
        5: stream(b"BT /F1 24 Tf 72 700 Td (Pay 100 EUR to Alice) Tj ET"),
        6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
           b"/Resources << /Font << /F1 3 0 R >> >> >>",
        7: stream(b"BT /F1 24 Tf 72 700 Td (Page 2 of the agreement) Tj ET"),
    }
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 8\n0000000000 65535 f \n"
    for num in range(1, 8):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    out, key, cert = sys.argv[1:4]
    padding = int(sys.argv[4]) if len(sys.argv) == 5 else 1000000
    os.makedirs(out, exist_ok=True)
    for name, data in (("forged", document(key, cert, 0)), ("forged-padded", document(key, cert, padding)),
                       ("dup-annots", document(key, cert, 0, dup=3)),
                       ("page-twice", document(key, cert, 0, page_twice=True)), ("plain", plain())):
        with open(os.path.join(out, name + ".pdf"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
