#!/usr/bin/env python3
"""Makes the documents of the chained-signature tests.

chain_shapes.py plain OUT
  a one-page document
chain_shapes.py shapes ONCE TWICE OUTDIR
  from a document signed once and the same document signed a second time
  (ONCE is a prefix of TWICE):
  after.pdf         TWICE plus an unsigned update (new content)
  copied.pdf        ONCE plus an unsigned update that adds a second signature
                    field whose signature dictionary repeats the first one's
                    (ByteRange and Contents included)
  replaced.pdf      TWICE plus an unsigned update that writes the second
                    signature's dictionary again as a copy of the first one's
  once-changed.pdf  ONCE plus an unsigned update (new content)
"""
import os
import re
import sys


def last_objects(data):
    """The last definition of each object: number -> its text between
    "obj" and "endobj"."""
    found = {}
    for m in re.finditer(rb"(?<![0-9])(\d+) 0 obj\s*(.*?)\s*endobj", data, re.S):
        found[int(m.group(1))] = m.group(2)
    return found


def trailer_facts(data):
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = max(int(s) for s in re.findall(rb"/Size\s+(\d+)", data))
    root = re.findall(rb"/Root\s+(\d+)\s+0\s+R", data)[-1]
    return prev, size, int(root)


def signature_dicts(objs):
    """Numbers of the signature dictionaries, in object order."""
    return sorted(n for n, t in objs.items() if t.startswith(b"<<") and b"/ByteRange" in t and b"/Contents" in t)


def append_update(data, bodies, size):
    """DATA with an incremental update that (re)writes BODIES
    (number -> dictionary text)."""
    prev, old_size, root = trailer_facts(data)
    out = bytearray(data)
    if not out.endswith(b"\n"):
        out += b"\n"
    offsets = {}
    for num in sorted(bodies):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
    xref_at = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        max(size, old_size), root, prev, xref_at)
    return bytes(out)


def add_to_array(text, key, ref):
    """Dictionary TEXT with REF appended to its array KEY (made when absent)."""
    m = re.search(rb"/" + key + rb"\s*\[", text)
    if m:
        return text[:m.end()] + ref + b" " + text[m.end():]
    return text[:-2].rstrip() + b" /" + key + b" [" + ref + b"] >>"


def copied(once):
    objs = last_objects(once)
    _, size, root = trailer_facts(once)
    first = signature_dicts(objs)[0]
    page = min(n for n, t in objs.items() if re.search(rb"/Type\s*/Page(?![a-z])", t))
    widget, sig = size, size + 1
    bodies = {
        sig: objs[first],
        widget: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Copy) /Rect [300 300 340 340] /F 4 "
                b"/P %d 0 R /V %d 0 R >>" % (page, sig),
        page: add_to_array(objs[page], b"Annots", b"%d 0 R" % widget),
    }
    catalog = objs[root]
    m = re.search(rb"/AcroForm\s+(\d+)\s+0\s+R", catalog)
    ref = b"%d 0 R" % widget
    if m:
        form = int(m.group(1))
        bodies[form] = add_to_array(objs[form], b"Fields", ref)
    else:
        m = re.search(rb"/AcroForm\s*<<(.*?)>>", catalog, re.S)
        if m:
            form = b"<<" + m.group(1) + b">>"
            catalog = catalog[:m.start()] + b"/AcroForm " + add_to_array(form, b"Fields", ref) + catalog[m.end():]
        else:
            catalog = catalog[:-2].rstrip() + b" /AcroForm << /Fields [" + ref + b"] /SigFlags 3 >> >>"
        bodies[root] = catalog
    return append_update(once, bodies, sig + 1)


def replaced(twice):
    objs = last_objects(twice)
    _, size, _ = trailer_facts(twice)
    sigs = signature_dicts(objs)
    return append_update(twice, {sigs[-1]: objs[sigs[0]]}, size)


def plain(path):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
            b"<< /Length 35 >>\nstream\nBT /F1 12 Tf 72 720 Td (Hi) Tj ET\nendstream"]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def changed(data):
    """DATA plus an unsigned update that adds one object of 200 bytes."""
    _, size, _ = trailer_facts(data)
    return append_update(data, {size: b"(" + b"x" * 180 + b")"}, size + 1)


def main():
    if sys.argv[1] == "plain":
        plain(sys.argv[2])
        return
    once, twice, outdir = sys.argv[2:5]
    once_data = open(once, "rb").read()
    twice_data = open(twice, "rb").read()
    if not twice_data.startswith(once_data):
        sys.exit("chain_shapes.py: TWICE does not begin with ONCE")
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "copied.pdf"), "wb") as f:
        f.write(copied(once_data))
    with open(os.path.join(outdir, "replaced.pdf"), "wb") as f:
        f.write(replaced(twice_data))
    with open(os.path.join(outdir, "after.pdf"), "wb") as f:
        f.write(changed(twice_data))
    with open(os.path.join(outdir, "once-changed.pdf"), "wb") as f:
        f.write(changed(once_data))


if __name__ == "__main__":
    main()
