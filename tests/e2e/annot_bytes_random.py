#!/usr/bin/env python3
"""Writes a one-page document whose /Annots array holds annotations whose
dictionaries are put together at random from the shapes that make reading
an annotation's kind from its bytes hard: /Subtype given twice, by
reference, with #-escapes in its key or value, or as null; strings, hex
strings, comments and nested dictionaries that hold "/Subtype /Widget" or
"/Subtype /Text"; numbers and references run into their neighbours; every
kind of white space, or none between delimiters. Some are signature
widgets (/FT /Sig), most are not; what the document holds is for the
caller's oracle to count.

annot_bytes_random.py OUT SEED COUNT [objstm]

With "objstm" the annotations are kept in compressed object streams (found
through a cross-reference stream), half of the streams holding plainly
written notes, links and signature widgets instead, some of them laid out the odd ways a
stream's header allows: an object listed twice (with another body), a
number out of range. (Offsets out of order are left out: MuPDF reads such
a stream differently depending on which of its objects is asked first.)
"""
import random
import struct
import sys
import zlib

# Objects 3 to 6: names a /Subtype may point at.
NAMED = {3: b"/Widget", 4: b"/Text", 5: b"/FileAttachment", 6: b"/Wid#67et"}
FIRST_ANNOT = 8


def ws(r):
    # A comment makes a byte reader give up on the whole object: rare, so
    # that most objects are read both ways.
    if r.random() < 0.02:
        return b" %% /Subtype /Widget\n"
    return r.choice([b" ", b" ", b"\n", b"\r\n", b"\t", b"\x00", b"\x0c", b"  "])


def tight(r):
    # Between a delimiter and what follows, no space is needed.
    return r.choice([b"", b" ", b"\n"])


def string(r):
    body = r.choice([b"note", b"/Subtype /Widget", b"a \\) /Subtype /Text \\(", b"(nested (twice))",
                     b"\\\\", b"\\", b">> /Subtype /Widget <<", b"\\061\\062", b"%"])
    if body == b"\\":
        body = b"\\\\"
    return b"(" + body + b")"


def value(r, depth=0):
    k = r.randrange(12 if depth < 3 else 8)
    if k == 0:
        return b"%d" % r.randrange(-5, 1000)
    if k == 1:
        return r.choice([b"1.5", b"-.5", b"+3", b"0.", b"-0"])
    if k == 2:
        return string(r)
    if k == 3:
        return b"<" + r.choice([b"2F537562747970652F576964676574", b"", b"41 42"]) + b">"
    if k == 4:
        return r.choice([b"/Text", b"/Widget", b"/Wid#67et", b"/N#61me", b"/Subtype"])
    if k == 5:
        return r.choice([b"true", b"false", b"null"])
    if k == 6:
        return b"%d 0 R" % r.choice(list(NAMED))
    if k == 7:
        return b"[" + tight(r) + b"0 0 1" + ws(r) + b"/Subtype" + ws(r) + b"/Text" + tight(r) + b"]"
    if k in (8, 9):
        return b"[" + tight(r) + ws(r).join(value(r, depth + 1) for _ in range(r.randrange(4))) + tight(r) + b"]"
    return b"<<" + tight(r) + entries(r, depth + 1, nested=True) + tight(r) + b">>"


def entries(r, depth, nested=False):
    out = []
    for _ in range(r.randrange(1, 4)):
        key = r.choice([b"/Contents", b"/NM", b"/Border", b"/MK", b"/F", b"/C", b"/Foo"])
        out.append(key + ws(r) + value(r, depth))
    if nested and r.random() < 0.5:
        out.append(b"/Subtype" + ws(r) + r.choice([b"/Widget", b"/Text", b"/Form"]))
    return ws(r).join(out)


def subtype(r):
    key = r.choice([b"/Subtype", b"/Subtype", b"/Subtype", b"/Sub#74ype"])
    val = r.choice([b"/Widget", b"/Widget", b"/Text", b"/Text", b"/FileAttachment", b"/Link", b"/Wid#67et",
                    b"/Te#78t", b"null", b"%d 0 R" % r.choice(list(NAMED)), b"1"])
    return key + ws(r) + val


def annotation(r, i):
    parts = [b"/Type" + ws(r) + b"/Annot", b"/Rect" + ws(r) + b"[%d 100 %d 120]" % (i % 500, i % 500 + 10),
             entries(r, 0)]
    for _ in range(r.choice([1, 1, 1, 2, 3])):
        parts.append(subtype(r))
    if r.random() < 0.5:
        parts.append(r.choice([b"/FT", b"/FT", b"/F#54"]) + ws(r) + b"/Sig" + ws(r) + b"/T" + ws(r) + b"(sig%d)" % i)
    r.shuffle(parts)
    # The subtype keys keep their order among themselves: the last one counts.
    return b"<<" + tight(r) + ws(r).join(parts) + tight(r) + b">>"


def object_streams(r, objs, nums, per):
    """Puts objects nums into object streams of about per objects each;
    returns {stream number: (body, [(num, index)])}."""
    streams = {}
    nxt = max(objs) + 1
    for at in range(0, len(nums), per):
        group = nums[at:at + per]
        shape = r.choice(["plain"] * 6 + ["twice", "outside"])
        members = [(n, objs.pop(n)) for n in group]
        clean = r.random() < 0.5
        if clean:
            # Plainly written: notes and signature widgets a reader of the
            # stream's bytes can tell apart without parsing them.
            members = [(n, r.choice([b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (n%d) >>" % n] * 5 +
                                    [b"<< /Type /Annot /Subtype /Link /Rect [10 10 30 30] /Border [0 0 0] >>"] * 4 +
                                    [b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (w%d) /Rect [0 0 9 9] >>" % n]))
                       for n, _ in members]
        if shape == "twice":
            # A number listed again later in the header, with another body.
            n, _ = r.choice(members)
            members.append((n, b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (again %d) /Rect [0 0 9 9] >>" % n))
        elif shape == "outside":
            members.insert(r.randrange(len(members) + 1), (10 ** 7, b"<< /Subtype /Widget /FT /Sig >>"))
        bodies = bytearray()
        header = []
        for n, body in members:
            header.append([n, len(bodies)])
            bodies += body + (b"\n" if clean else ws(r))
        head = b" ".join(b"%d %d" % (n, o) for n, o in header) + b"\n"
        data = zlib.compress(bytes(head + bodies))
        streams[nxt] = (b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" %
                        (len(header), len(head), len(data)) + data + b"\nendstream",
                        [(n, k) for k, (n, _) in enumerate(header) if n < 10 ** 7])
        nxt += 1
    return streams


def main():
    out, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    packed = len(sys.argv) > 4 and sys.argv[4] == "objstm"
    r = random.Random(seed)
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [7 0 R] /Count 1 >>"}
    objs.update(NAMED)
    annots = list(range(FIRST_ANNOT, FIRST_ANNOT + count))
    for n in annots:
        objs[n] = annotation(r, n)
    objs[7] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>" %
               b" ".join(b"%d 0 R" % a for a in annots))
    streams = object_streams(r, objs, annots, r.choice([7, 20, 60])) if packed else {}
    in_stream = {}
    for stm, (body, members) in streams.items():
        objs[stm] = body
        for n, k in members:
            in_stream.setdefault(n, (stm, k))  # the first listing counts
    size = max(objs) + 1 + (1 if packed else 0)
    data = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(data)
        data += b"%d 0 obj" % num + ws(r) + objs[num] + b"\nendobj\n"
    xref = len(data)
    if packed:
        rows = bytearray()
        for num in range(size):
            if num in offsets:
                rows += struct.pack(">BIH", 1, offsets[num], 0)
            elif num in in_stream:
                rows += struct.pack(">BIH", 2, *in_stream[num])
            elif num == size - 1:
                rows += struct.pack(">BIH", 1, xref, 0)
            else:
                rows += struct.pack(">BIH", 0, 0, 0)
        data += (b"%d 0 obj\n<< /Type /XRef /Size %d /Root 1 0 R /W [1 4 2] /Length %d >>\nstream\n" %
                 (size - 1, size, len(rows)) + rows + b"\nendstream\nendobj\n")
        data += b"startxref\n%d\n%%%%EOF\n" % xref
    else:
        data += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for num in range(1, size):
            data += b"%010d 00000 n \n" % offsets[num]
        data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(out, "wb") as f:
        f.write(data)

main()
