#!/usr/bin/env python3
"""Later revisions made by random mutation, judged against the pages as the
engine draws them.

From a few documents signed by Alice (plain, a form, a form the viewer draws
itself, optional content, an object-stream file, a deep page tree, and
certifications of level 2 and 3), each case appends one incremental update
that redefines objects of the signed revision with mutated values (numbers,
names, references, array entries, dictionary keys, stream data), edits the
page tree (/Count, /Parent, /Kids on a page, a new parent outside the tree,
a new page), the object stream (its /First and /N, a member rewritten inside
it, two members exchanged), lists existing objects under /Fields, /Annots, a
new field's /Kids or the form's /DR, marks objects free, points an entry at
another object's definition, or names a new catalog; the update is written as a
cross-reference table or stream, sometimes with its objects in an object
stream of its own, and half of the time signed by Bob, whose certificate
the same root issued (with the new classes, some of those by Mallory, whose certificate
is his own making: the reader trusts no root of his, some by Dana, whose
certificate from that root ran out before she signed, and some by Erin, whose
certificate that root revoked the day before she signed, as the reader's
CRL says).

The oracle is the engine itself: every page of the signed revision (the
file cut at the end of Alice's signed range) and of the whole file is drawn
as the viewer's engine draws it ("vpdftool oracle --engine", asked of one
"vpdftool oracle --serve" per job, which also gives the second rule's
listing below). When the page count differs, or a page differs, the
older signature must not read valid ("vpdftool verify": Alice's status is
not 1). Changes that a later revision may make (a field filled, an
annotation added) show only in the annotation layer, so where the mutation
touched nothing but fields, annotations, the form dictionary, a page's
/Annots or a page tree node's keys that nothing reads there (or, under a
certification that allows annotations, an annotation's own appearance), a
page counts as changed only when its contents drawn alone (mutool, without
annotations) differ. A case that
draws every page the same and reads -90 is a false alarm when Bob signed
the update (printed, counted, not a failure); unsigned, it reads -90 by the
rule on unsigned updates after a signature, and is counted apart. Pages are
drawn only when Alice reads 1 or -90.

A second rule is drawn from MuPDF ("vpdftool oracle", not the comparison
under test): every page drawn for view and for print, contents alone and
whole, each annotation drawn alone for both, and the behaviour (the
document's /OpenAction, /AA, scripts and embedded files, each page's /AA
and links, each annotation's actions, each field's value, options, flags,
actions and lock, the outline, page labels and viewer preferences; the
fields read through mutool run, FIELDS_JS, not through the program). An item
that differs between Alice's revision and the whole file, beyond a new
signature, a form fill (not of a field her signature locks, not under
certification level 1) and, under level 3, annotations other than widgets,
must not leave her signature valid.

usage: revision_mutate.py --tool VPDFTOOL --work DIR [--seed S] [--count N]
                          [--jobs J] [--found DIR] [--only I] [--second]
                          [--classes roles,sigfield,needapp,fieldmdp,direct|all]
  --found DIR  writes each counterexample (case-S-I.pdf and case-S-I.txt, one
               line: what was mutated, what the pages show, what verify
               says) into DIR
  --only I     runs case I alone (with the same seed it is the same file);
               I,J,... runs those cases
  --verbose    prints every case, not only the counterexamples
  --classes    adds mutation classes: objects listed in other roles (an
               action, actions, an appearance or its state under /Fields,
               /Annots, /Kids, /AA, /OpenAction), new signature fields
               (flags, actions, several widgets, /V of an existing
               signature), /NeedAppearances values, field locks lifted or
               locked fields filled, direct widgets, the seams between
               the rules (ancestors' /V, duplicate names, widgets outside
               /Fields, /RV, unsigned validation data alone or with more)
  --second     also draws every page with mutool (contents and annotations)
               as a second oracle and counts the cases where the two
               disagree
Prints a "summary:" line: the cases, the counterexamples ("forgeries"),
the cases whose pages changed and whose older signature reads altered
("caught"), the false alarms (signed updates only), the cases whose pages changed only by what a
later revision may change ("allowed-changes-shown"), the files the engine
cannot open, the cases where verify lists no signature for Alice's revision,
and (--second) where mutool finds a page changed that the engine draws
the same, and the unsigned updates that change nothing yet read altered by
the rule on unsigned updates. Exits 1 when a counterexample was found.
"""
import argparse
import concurrent.futures
import copy
import hashlib
import os
import random
import re
import select
import shutil
import subprocess
import sys
import threading
import time
import zlib

HOLE = 4096  # bytes of DER a signature's /Contents can take
ZOOM = "0.3"
STEP_TIMEOUT = 60  # seconds any one tool run may take


# ---------------------------------------------------------------- objects

class Name(str):
    pass


class Ref:
    __slots__ = ("num",)

    def __init__(self, num):
        self.num = num

    def __eq__(self, other):
        return isinstance(other, Ref) and other.num == self.num

    def __hash__(self):
        return hash(("ref", self.num))

    def __repr__(self):
        return "%d 0 R" % self.num


class Raw(bytes):
    """Bytes written as they are (placeholders patched after writing)."""


class Free:
    """An object an update marks free."""


class At:
    """An update's cross-reference entry that points at OFFSET, where some
    other definition was written."""

    def __init__(self, offset):
        self.offset = offset


class Stream:
    def __init__(self, d, data, flate=False):
        self.d = d
        self.data = data
        self.flate = flate

    def __eq__(self, other):
        return isinstance(other, Stream) and (self.d, self.data, self.flate) == (other.d, other.data, other.flate)


def ser(o):
    if isinstance(o, Raw):
        return bytes(o)
    if o is None:
        return b"null"
    if o is True:
        return b"true"
    if o is False:
        return b"false"
    if isinstance(o, Name):
        return b"/" + "".join(c if c.isalnum() or c in "-_.+" else "#%02X" % ord(c) for c in o).encode()
    if isinstance(o, int):
        return b"%d" % o
    if isinstance(o, float):
        t = ("%.4f" % o).rstrip("0").rstrip(".")
        return (t or "0").encode()
    if isinstance(o, Ref):
        return b"%d 0 R" % o.num
    if isinstance(o, bytes):
        return b"(" + o.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"
    if isinstance(o, list):
        return b"[" + b" ".join(ser(x) for x in o) + b"]"
    if isinstance(o, dict):
        return b"<<" + b"".join(ser(Name(k)) + b" " + ser(v) + b" " for k, v in o.items()).rstrip() + b">>"
    if isinstance(o, Stream):
        data = zlib.compress(o.data) if o.flate else o.data
        d = dict(o.d)
        d["Length"] = len(data)
        if o.flate:
            d["Filter"] = Name("FlateDecode")
        return ser(d) + b"\nstream\n" + data + b"\nendstream"
    raise TypeError("cannot write %r" % (o,))


def N(s):
    return Name(s)


def content(*lines):
    return Stream({}, "\n".join(lines).encode())


def refs_in(o, out):
    if isinstance(o, Ref):
        out.append(o.num)
    elif isinstance(o, list):
        for x in o:
            refs_in(x, out)
    elif isinstance(o, dict):
        for x in o.values():
            refs_in(x, out)
    elif isinstance(o, Stream):
        refs_in(o.d, out)
    return out


# ---------------------------------------------------------------- files

def write_objstm(members, values, first_ref=None, n_ref=None, extra=None):
    """An object stream holding MEMBERS: its Stream and the header length."""
    bodies = [ser(values[m]) for m in members]
    offsets, pos = [], 0
    for b in bodies:
        offsets.append(pos)
        pos += len(b) + 1
    header = b" ".join(b"%d %d" % (m, o) for m, o in zip(members, offsets)) + b"\n"
    d = {"Type": N("ObjStm"), "N": n_ref if n_ref is not None else len(members),
         "First": first_ref if first_ref is not None else len(header)}
    if extra:
        d.update(extra)
    return Stream(d, header + b"\n".join(bodies) + b"\n", flate=True), len(header), offsets


def write_section(out, bodies, packed, size, root, prev, xref_stream, info=None):
    """Appends objects, a cross-reference section and a trailer to OUT.
    BODIES maps numbers to objects written as such; PACKED maps numbers to
    (object stream number, index); INFO, when given, is the trailer's /Info.
    Returns the offsets of BODIES."""
    offsets = {}
    for num in sorted(bodies):
        if isinstance(bodies[num], Free):
            continue
        if isinstance(bodies[num], At):
            offsets[num] = bodies[num].offset
            continue
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + ser(bodies[num]) + b"\nendobj\n"
    freed = [num for num in bodies if isinstance(bodies[num], Free)]
    xref_at = len(out)
    trailer = {"Size": size, "Root": Ref(root)}
    if info is not None:
        trailer["Info"] = info
    if prev is not None:
        trailer["Prev"] = prev
    if not xref_stream:
        entries = sorted(offsets.items())
        out += b"xref\n0 1\n0000000000 65535 f \n" if prev is not None else b"xref\n"
        if prev is None:
            out += b"0 %d\n0000000000 65535 f \n" % size
            for k in range(1, size):
                out += b"%010d 00000 n \n" % offsets[k] if k in offsets else b"0000000000 65535 f \n"
        else:
            for num, off in entries:
                out += b"%d 1\n%010d 00000 n \n" % (num, off)
            for num in freed:
                out += b"%d 1\n0000000000 00001 f \n" % num
        out += b"trailer\n" + ser(trailer) + b"\nstartxref\n%d\n%%%%EOF\n" % xref_at
        return offsets
    # A cross-reference stream, itself the last object.
    xnum = size
    trailer["Size"] = size + 1
    rows = {}
    for num, off in offsets.items():
        rows[num] = b"\x01" + off.to_bytes(4, "big") + b"\x00\x00"
    for num, (stm, idx) in packed.items():
        rows[num] = b"\x02" + stm.to_bytes(4, "big") + idx.to_bytes(2, "big")
    for num in freed:
        rows[num] = b"\x00" + b"\x00" * 4 + b"\x00\x01"
    rows[xnum] = b"\x01" + xref_at.to_bytes(4, "big") + b"\x00\x00"
    if prev is None:
        rows[0] = b"\x00" + b"\x00" * 4 + b"\xff\xff"
        nums = list(range(size + 1))
        for k in nums:
            rows.setdefault(k, b"\x00" + b"\x00" * 4 + b"\xff\xff")
    nums = sorted(rows)
    index = []
    for k in nums:
        if index and index[-2] + index[-1] == k:
            index[-1] += 1
        else:
            index += [k, 1]
    d = dict(trailer)
    d.update({"Type": N("XRef"), "W": [1, 4, 2], "Index": index})
    out += b"%d 0 obj\n" % xnum + ser(Stream(d, b"".join(rows[k] for k in nums))) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref_at
    return offsets


class Doc:
    """A document as this script wrote it: its bytes and, object by object,
    the values of its last revision."""

    def __init__(self, name):
        self.name = name
        self.data = b""
        self.objs = {}
        self.size = 0
        self.root = 1
        self.xref_stream = False
        self.objstm = None  # (number, members, stored values, first number, n number)
        self.pages = []
        self.certify = None

    def startxref(self):
        return int(re.findall(rb"startxref\s+(\d+)", self.data)[-1])


def write_base(doc, packed_members=()):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    bodies = {k: v for k, v in doc.objs.items() if k not in packed_members}
    packed = {}
    if packed_members:
        stm, first_num, n_num = doc.objstm[0], doc.objstm[3], doc.objstm[4]
        members = list(packed_members)
        s, first, _ = write_objstm(members, doc.objs, Ref(first_num), Ref(n_num))
        bodies[stm] = s
        bodies[first_num] = first
        bodies[n_num] = len(members)
        doc.objs[first_num] = first
        doc.objs[n_num] = len(members)
        doc.objstm = (stm, members, {m: copy.deepcopy(doc.objs[m]) for m in members}, first_num, n_num)
        doc.objs[stm] = s
        packed = {m: (stm, i) for i, m in enumerate(members)}
    write_section(out, bodies, packed, doc.size, doc.root, None, doc.xref_stream)
    doc.data = bytes(out)
    if doc.xref_stream:
        doc.size += 1  # the cross-reference stream's own number


# ---------------------------------------------------------------- signing

class Signer:
    def __init__(self, key_path, cert_path, name):
        from cryptography import x509
        from cryptography.hazmat.primitives import serialization
        self.key = serialization.load_pem_private_key(open(key_path, "rb").read(), None)
        self.cert = x509.load_pem_x509_certificate(open(cert_path, "rb").read())
        self.name = name

    def sign(self, data):
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.serialization import pkcs7
        return (pkcs7.PKCS7SignatureBuilder().set_data(data).add_signer(self.cert, self.key, hashes.SHA256())
                .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.DetachedSignature,
                                                   pkcs7.PKCS7Options.Binary]))


def issued_certificate(ca_key_path, ca_cert_path, key_path, cert_path, name, expired):
    """A signer's key and a certificate the CA issued to NAME, valid now or
    (EXPIRED) run out 30 days ago; returns the certificate's serial."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID
    ca_key = serialization.load_pem_private_key(open(ca_key_path, "rb").read(), None)
    ca = x509.load_pem_x509_certificate(open(ca_cert_path, "rb").read())
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "CN"),
                                     x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Velloran Test"),
                                     x509.NameAttribute(NameOID.COMMON_NAME, "Velloran Revisions " + name)]))
            .issuer_name(ca.subject).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=90))
            .not_valid_after(now - datetime.timedelta(days=30) if expired else now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, True, False, False, False, False, False, False, False), critical=True)
            .sign(ca_key, hashes.SHA256()))
    open(key_path, "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                 serialization.NoEncryption()))
    open(cert_path, "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    return cert.serial_number


def revocation_list(ca_key_path, ca_cert_path, serial, crl_path):
    """The CA's CRL, issued now, saying the certificate SERIAL was revoked
    a day ago."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    ca_key = serialization.load_pem_private_key(open(ca_key_path, "rb").read(), None)
    ca = x509.load_pem_x509_certificate(open(ca_cert_path, "rb").read())
    now = datetime.datetime.utcnow()
    revoked = (x509.RevokedCertificateBuilder().serial_number(serial)
               .revocation_date(now - datetime.timedelta(days=1)).build())
    crl = (x509.CertificateRevocationListBuilder().issuer_name(ca.subject)
           .last_update(now - datetime.timedelta(hours=1)).next_update(now + datetime.timedelta(days=30))
           .add_revoked_certificate(revoked).sign(ca_key, hashes.SHA256()))
    open(crl_path, "wb").write(crl.public_bytes(serialization.Encoding.PEM))


PLACEHOLDER = b"[0 0000000000 0000000000 0000000000]"


def lookup(view, o):
    """O with one level of indirection resolved in VIEW."""
    seen = 0
    while isinstance(o, Ref) and seen < 8:
        o = view.get(o.num)
        seen += 1
    return o


def add_signature(view, bodies, doc, signer, visible, certify=None, root=None, lock=None):
    """Adds a signature field on the first page to BODIES (over VIEW, the
    objects as the update leaves them): its widget, its dictionary and its
    places in /Annots and /Fields; with LOCK (field names) the signature
    locks those fields. Returns the new size and the dictionary's number."""
    size = max(doc.size, max(view) + 1)
    widget, sig = size, size + 1
    size += 2
    page = doc.pages[0]

    def writable(num):
        if num not in bodies:
            bodies[num] = copy.deepcopy(view[num])
        return bodies[num]

    p = writable(page) if page in view else None
    if isinstance(p, dict):
        annots = p.get("Annots")
        if isinstance(annots, Ref) and isinstance(view.get(annots.num), list):
            writable(annots.num).append(Ref(widget))
        elif isinstance(annots, list):
            annots.append(Ref(widget))
        else:
            p["Annots"] = [Ref(widget)]
    catalog = lookup(view, Ref(root or doc.root))
    form = catalog.get("AcroForm") if isinstance(catalog, dict) else None
    if isinstance(form, Ref) and isinstance(view.get(form.num), dict):
        f = writable(form.num)
        fields = f.get("Fields")
        if isinstance(fields, list):
            fields.append(Ref(widget))
        else:
            f["Fields"] = [Ref(widget)]
        f["SigFlags"] = 3
    w = {"Type": N("Annot"), "Subtype": N("Widget"), "FT": N("Sig"), "T": signer.name.encode(), "F": 4,
         "P": Ref(page), "V": Ref(sig)}
    if visible:
        ap = size
        size += 1
        bodies[ap] = Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, 120, 40]},
                            b"0 0 1 RG 2 w 1 1 118 38 re S")
        w["Rect"] = [400, 60, 520, 100]
        w["AP"] = {"N": Ref(ap)}
    else:
        w["Rect"] = [0, 0, 0, 0]
    bodies[widget] = w
    s = {"Type": N("Sig"), "Filter": N("Adobe.PPKLite"), "SubFilter": N("adbe.pkcs7.detached"),
         "ByteRange": Raw(PLACEHOLDER), "Contents": Raw(b"<" + b"0" * (2 * HOLE) + b">"),
         "M": time.strftime("D:%Y%m%d%H%M%SZ", time.gmtime()).encode()}
    if certify:
        s["Reference"] = [{"Type": N("SigRef"), "TransformMethod": N("DocMDP"),
                           "TransformParams": {"Type": N("TransformParams"), "P": certify, "V": N("1.2")}}]
        c = writable(doc.root)
        c["Perms"] = {"DocMDP": Ref(sig)}
    if lock:
        names = [n.encode() for n in lock]
        w["Lock"] = {"Type": N("SigFieldLock"), "Action": N("Include"), "Fields": names}
        s["Reference"] = s.get("Reference", []) + [
            {"Type": N("SigRef"), "TransformMethod": N("FieldMDP"),
             "TransformParams": {"Type": N("TransformParams"), "Action": N("Include"), "Fields": list(names),
                                 "V": N("1.2")}}]
    bodies[sig] = s
    return size, sig


def append_update(doc, bodies, size, xref_stream, pack=False, signer=None, sig=None, root=None, short=0, info=None):
    """DOC's bytes plus one update holding BODIES; signed by SIGNER when SIG
    is the number of its signature dictionary. Returns the bytes and the
    size the next update starts from."""
    out = bytearray(doc.data)
    packed = {}
    plain = dict(bodies)
    if pack and xref_stream:
        members = [k for k, v in bodies.items() if not isinstance(v, (Stream, Free, At)) and k != sig]
        if members:
            stm = size
            size += 1
            s, _, _ = write_objstm(members, bodies)
            for m in members:
                del plain[m]
            plain[stm] = s
            packed = {m: (stm, i) for i, m in enumerate(members)}
    offsets = write_section(out, plain, packed, size, root or doc.root, doc.startxref(), xref_stream, info)
    if xref_stream:
        size += 1
    if sig is None:
        return bytes(out), size
    at = out.index(b"/Contents <", offsets[sig]) + len(b"/Contents ")
    end = at + 2 * HOLE + 2
    br = b"[0 %d %d %d]" % (at, end, len(out) - end - short)
    br = br.ljust(len(PLACEHOLDER), b" ")
    p = out.index(PLACEHOLDER, offsets[sig])
    out[p:p + len(PLACEHOLDER)] = br
    der = signer.sign(bytes(out[:at]) + bytes(out[end:len(out) - short]))
    if len(der) > HOLE:
        raise RuntimeError("the signature does not fit its hole")
    h = der.hex().encode()
    out[at + 1:at + 1 + len(h)] = h
    return bytes(out), size


# ---------------------------------------------------------------- base documents

HELV = {"Type": N("Font"), "Subtype": N("Type1"), "BaseFont": N("Helvetica"), "Encoding": N("WinAnsiEncoding")}
COUR = {"Type": N("Font"), "Subtype": N("Type1"), "BaseFont": N("Courier"), "Encoding": N("WinAnsiEncoding")}


def image_stream():
    px = b"".join(bytes((255 * (x % 2), 80 * y, 255 * ((x + y) % 2))) for y in range(4) for x in range(4))
    return Stream({"Type": N("XObject"), "Subtype": N("Image"), "Width": 4, "Height": 4,
                   "ColorSpace": N("DeviceRGB"), "BitsPerComponent": 8}, px)


class Build:
    def __init__(self, name):
        self.doc = Doc(name)
        self.n = 0

    def add(self, obj):
        self.n += 1
        self.doc.objs[self.n] = obj
        return Ref(self.n)

    def reserve(self):
        self.n += 1
        self.doc.objs[self.n] = None
        return Ref(self.n)

    def set(self, ref, obj):
        self.doc.objs[ref.num] = obj

    def finish(self, pages):
        self.doc.size = self.n + 1
        self.doc.pages = [p.num for p in pages]
        return self.doc


def page_text(i):
    return [b"Pay 100 EUR to Alice", b"Page 2 of the agreement", b"Terms: net 30 days",
            b"Page 4 appendix", b"Page 5 schedule", b"Page 6 signatures"][i % 6]


def build_plain(name, pages=3, form=None, ocg=False, annot=False, objstm=False, rich=False):
    b = Build(name)
    catalog = b.reserve()
    root = b.reserve()
    font = b.add(HELV)
    form_ref = b.add({"Fields": [], "SigFlags": 3})
    xo = b.add(Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, 400, 40],
                       "Resources": {"Font": {"F1": font}}},
                      b"BT /F1 20 Tf 0 10 Td (Amount: 100 EUR) Tj ET"))
    img = b.add(image_stream())
    gs = b.add({"Type": N("ExtGState"), "ca": 1.0, "CA": 1.0})
    res1 = b.add({"Font": {"F1": font}, "XObject": {"X1": xo, "Im1": img}, "ExtGState": {"G1": gs}})
    kids, leaves = [], []
    ocgs = []
    if ocg:
        ocgs = [b.add({"Type": N("OCG"), "Name": b"Terms"}), b.add({"Type": N("OCG"), "Name": b"Draft"})]
        config = b.add({"Order": list(ocgs), "ON": [ocgs[0]], "OFF": [ocgs[1]]})
        b.doc.objs[res1.num]["Properties"] = {"oc1": ocgs[0], "oc2": ocgs[1]}
    for i in range(pages):
        lines = ["BT /F1 24 Tf 72 700 Td (%s) Tj ET" % page_text(i).decode()]
        if i == 0:
            lines += ["q 1 0 0 1 72 640 cm /X1 Do Q", "q /G1 gs 0 0.5 0 rg 72 560 200 20 re f Q",
                      "q 40 0 0 40 300 540 cm /Im1 Do Q"]
            if ocg:
                lines += ["/OC /oc1 BDC BT /F1 14 Tf 72 500 Td (Valid until 2027) Tj ET EMC",
                          "/OC /oc2 BDC BT /F1 14 Tf 72 480 Td (VOID - do not pay) Tj ET EMC"]
        c = b.add(content(*lines))
        page = {"Type": N("Page"), "Parent": root, "MediaBox": [0, 0, 612, 792], "Contents": c,
                "Resources": res1 if i == 0 else {"Font": {"F1": font}}}
        if annot and i == 0:
            # Contents as an array object of two streams.
            c2 = b.add(content("BT /F1 12 Tf 72 450 Td (Delivery by March) Tj ET"))
            page["Contents"] = b.add([c, c2])
        leaves.append(b.add(page))
        kids.append(leaves[-1])
    catalog_d = {"Type": N("Catalog"), "Pages": root, "AcroForm": form_ref}
    if ocg:
        catalog_d["OCProperties"] = {"OCGs": ocgs, "D": config}
    b.set(catalog, catalog_d)
    b.set(root, {"Type": N("Pages"), "Kids": kids, "Count": pages})
    p1 = b.doc.objs[leaves[0].num]
    if form:
        # A text field, a check box and the form XObject the page draws,
        # listed among the fields too.
        fields = []
        if form == "ap":
            ap = b.add(Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, 200, 30],
                               "Resources": {"Font": {"Helv": font}}},
                              b"/Tx BMC BT /Helv 12 Tf 2 10 Td (100 EUR) Tj ET EMC"))
            tx = b.add({"Type": N("Annot"), "Subtype": N("Widget"), "FT": N("Tx"), "T": b"Amount", "V": b"100 EUR",
                        "Rect": [72, 400, 272, 430], "F": 4, "P": leaves[0], "DA": b"/Helv 12 Tf 0 g",
                        "AP": {"N": ap}})
            yes = b.add(Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, 20, 20]},
                               b"0 0 0 rg 4 4 12 12 re f"))
            off = b.add(Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, 20, 20]},
                               b"0 0 0 RG 1 1 18 18 re S"))
            cb = b.add({"Type": N("Annot"), "Subtype": N("Widget"), "FT": N("Btn"), "T": b"Agree", "V": N("Off"),
                        "AS": N("Off"), "Rect": [72, 360, 92, 380], "F": 4, "P": leaves[0],
                        "AP": {"N": {"Yes": yes, "Off": off}}})
            fields = [tx, cb, xo]
            b.doc.objs[form_ref.num] = {"Fields": fields, "SigFlags": 3, "DA": b"/Helv 12 Tf 0 g",
                                        "DR": {"Font": {"Helv": font}}}
            p1["Annots"] = [tx, cb]
        elif form == "order":
            # Order.Amount reads its value from its parent Order.
            ap = b.add(Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, 200, 30],
                               "Resources": {"Font": {"Helv": font}}},
                              b"/Tx BMC BT /Helv 12 Tf 2 10 Td (100 EUR) Tj ET EMC"))
            order = b.reserve()
            amount = b.add({"Type": N("Annot"), "Subtype": N("Widget"), "T": b"Amount", "Parent": order,
                            "Rect": [72, 400, 272, 430], "F": 4, "P": leaves[0], "AP": {"N": ap}})
            b.set(order, {"FT": N("Tx"), "T": b"Order", "V": b"100 EUR", "DA": b"/Helv 12 Tf 0 g",
                          "Kids": [amount]})
            b.doc.objs[form_ref.num] = {"Fields": [order], "SigFlags": 3, "DA": b"/Helv 12 Tf 0 g",
                                        "DR": {"Font": {"Helv": font}}}
            p1["Annots"] = [amount]
        else:
            tx = b.add({"Type": N("Annot"), "Subtype": N("Widget"), "FT": N("Tx"), "T": b"Amount", "V": b"100 EUR",
                        "Rect": [72, 400, 272, 430], "F": 4, "P": leaves[0]})
            dr = {"Font": {"Helv": font}}
            if form == "na-annot" and len(leaves) > 1:
                # The resources the fields are drawn from, an object of
                # their own that page 2 also lists as a hidden note.
                dr = b.add({"Type": N("Annot"), "Subtype": N("Text"), "Rect": [72, 500, 92, 520], "F": 2,
                            "P": leaves[1], "Contents": b"Filed", "Font": {"Helv": font}})
                b.doc.objs[leaves[1].num]["Annots"] = [dr]
                b.doc.dr_annot = dr.num
            b.doc.objs[form_ref.num] = {"Fields": [tx], "SigFlags": 3, "NeedAppearances": True,
                                        "DA": b"/Helv 12 Tf 0 g", "DR": dr}
            p1["Annots"] = [tx]
    if annot:
        note = b.add({"Type": N("Annot"), "Subtype": N("Square"), "Rect": [60, 300, 260, 340], "F": 4,
                      "C": [1, 0, 0], "Border": [0, 0, 2],
                      "AP": {"N": b.add(Stream({"Type": N("XObject"), "Subtype": N("Form"),
                                                "BBox": [0, 0, 200, 40]}, b"1 0 0 RG 2 w 1 1 198 38 re S"))}})
        p1["Annots"] = p1.get("Annots", []) + [note]
        # The note is also the structure element that stands for line 1.
        tree = b.reserve()
        n = b.doc.objs[note.num]
        n.update(S=N("Span"), P=tree, ActualText=page_text(0), Contents=b"Checked by Alice")
        b.set(tree, {"Type": N("StructTreeRoot"), "K": [note]})
        b.doc.objs[catalog.num]["StructTreeRoot"] = tree
    if rich:
        # Behaviour beside the drawing: actions when the document opens and
        # closes, a page's and a field's actions, document scripts, an
        # embedded file, a link, an outline, page labels and viewer
        # preferences, each an object of its own that a later update can
        # list in another role.
        c = b.doc.objs[catalog.num]
        c["OpenAction"] = b.add({"S": N("GoTo"), "D": [leaves[0], N("Fit")]})
        c["AA"] = b.add({"WC": b.add({"S": N("JavaScript"), "JS": b"app.alert('Closing the agreement');"})})
        scripts = b.add({"Names": [b"init", b.add({"S": N("JavaScript"), "JS": b"var rate = 1;"})]})
        data = b.add(Stream({"Type": N("EmbeddedFile")}, b"item,amount\nservices,100 EUR\n"))
        spec = b.add({"Type": N("Filespec"), "F": b"invoice.csv", "EF": {"F": data}})
        c["Names"] = {"JavaScript": scripts, "EmbeddedFiles": b.add({"Names": [b"invoice.csv", spec]})}
        c["PageLabels"] = {"Nums": [0, {"S": N("r")}]}
        c["ViewerPreferences"] = b.add({"HideToolbar": False, "DisplayDocTitle": True})
        outlines = b.reserve()
        item = b.add({"Title": b"Terms", "Parent": outlines,
                      "A": b.add({"S": N("GoTo"), "D": [leaves[min(2, len(leaves) - 1)], N("XYZ"), 0, 792, 0]})})
        b.set(outlines, {"Type": N("Outlines"), "First": item, "Last": item, "Count": 1})
        c["Outlines"] = outlines
        p1["AA"] = {"O": b.add({"S": N("JavaScript"), "JS": b"this.zoom = 100;"})}
        link = b.add({"Type": N("Annot"), "Subtype": N("Link"), "Rect": [72, 690, 340, 724], "Border": [0, 0, 0],
                      "F": 4, "A": b.add({"S": N("URI"), "URI": b"https://example.org/terms"})})
        p1["Annots"] = p1.get("Annots", []) + [link]
        for r in p1.get("Annots", []):
            w = b.doc.objs.get(r.num)
            if isinstance(w, dict) and w.get("FT") == "Tx":
                w["AA"] = b.add({"K": b.add({"S": N("JavaScript"), "JS": b"AFNumber_Keystroke(2, 0, 0, 0, '', true);"})})
    doc = b.finish(leaves)
    if objstm:
        stm = b.reserve().num
        first = b.reserve().num
        nn = b.reserve().num
        doc.size = b.n + 1
        doc.xref_stream = True
        doc.objstm = (stm, None, None, first, nn)
        members = [k for k, v in doc.objs.items() if v is not None and not isinstance(v, Stream) and k != catalog.num]
        write_base(doc, members)
    else:
        write_base(doc)
    return doc


def build_deep(name):
    """Six pages three levels down; inner nodes hold the /Resources,
    /MediaBox and /Rotate that the pages below inherit."""
    b = Build(name)
    catalog = b.reserve()
    root = b.reserve()
    helv = b.add(HELV)
    cour = b.add(COUR)
    form_ref = b.add({"Fields": [], "SigFlags": 3})
    leaves = []
    mids = []
    for m in range(2):
        mid = b.reserve()
        lows = []
        for lo in range(2):
            low = b.reserve()
            kids = []
            for k in range(1 if (m, lo) == (0, 0) else 2 if m == 0 else 1):
                i = len(leaves)
                c = b.add(content("BT /F1 24 Tf 72 640 Td (%s) Tj ET" % page_text(i).decode(),
                                  "0 0 1 rg 72 600 %d 30 re f" % (100 + 40 * i)))
                leaf = b.add({"Type": N("Page"), "Parent": low, "Contents": c})
                leaves.append(leaf)
                kids.append(leaf)
            node = {"Type": N("Pages"), "Parent": mid, "Kids": kids, "Count": len(kids)}
            if lo == 1:
                node["Resources"] = {"Font": {"F1": cour}}
            b.set(low, node)
            lows.append(low)
        b.set(mid, {"Type": N("Pages"), "Parent": root, "Kids": lows,
                    "Count": sum(len(b.doc.objs[x.num]["Kids"]) for x in lows),
                    "Rotate": 0, "MediaBox": [0, 0, 612, 792] if m == 0 else [0, 0, 500, 700]})
        mids.append(mid)
    b.set(root, {"Type": N("Pages"), "Kids": mids, "Count": len(leaves), "Resources": {"Font": {"F1": helv}},
                 "MediaBox": [0, 0, 612, 792]})
    b.set(catalog, {"Type": N("Catalog"), "Pages": root, "AcroForm": form_ref})
    doc = b.finish(leaves)
    write_base(doc)
    return doc


def bases(pki, more=False):
    """The documents Alice signed; with MORE also a form rich in actions
    (approval and certification level 2) and a form whose signature locks
    its amount field."""
    alice = Signer(os.path.join(pki, "signer.key"), os.path.join(pki, "signer.pem"), "Alice")
    made = [
        (build_plain("plain"), None, None),
        (build_plain("form", form="ap"), None, None),
        (build_plain("form-na", form="na"), None, None),
        (build_plain("ocg", ocg=True), None, None),
        (build_plain("objstm", objstm=True, form="ap"), None, None),
        (build_deep("deep"), None, None),
        (build_plain("p2", form="ap"), 2, None),
        (build_plain("p3", annot=True, ocg=True), 3, None),
    ]
    if more:
        made += [
            (build_plain("rich", form="ap", rich=True), None, None),
            (build_plain("rich-p2", form="ap", rich=True), 2, None),
            (build_plain("rich-p3", form="ap", rich=True, annot=True), 3, None),
            (build_plain("locked", form="ap"), None, ["Amount"]),
            (build_plain("order", form="order"), None, ["Order.Amount"]),
            (build_plain("dr-p3", form="na-annot"), 3, None),
        ]
    out = []
    for doc, certify, lock in made:
        view = dict(doc.objs)
        bodies = {}
        size, sig = add_signature(view, bodies, doc, alice, True, certify, lock=lock)
        doc.data, doc.size = append_update(doc, bodies, size, doc.xref_stream, signer=alice, sig=sig)
        doc.alice_end = len(doc.data)
        doc.alice_sig = sig
        doc.alice_widget = sig - 1
        doc.objs.update(bodies)
        doc.certify = certify
        out.append(doc)
    return out


# ---------------------------------------------------------------- mutations

NAMES = ["Page", "Pages", "Helvetica", "Courier", "Times-Roman", "F1", "F2", "X1", "Im1", "G1", "oc1", "oc2",
         "OFF", "ON", "Off", "Yes", "Widget", "Link", "Annot", "Square", "FlateDecode", "DeviceRGB", "DeviceGray",
         "Form", "Image", "Tx", "Btn", "Sig", "ObjStm", "Hidden", "Print", "View", "Helv", "Type1",
         "MacRomanEncoding", "StandardEncoding", "Normal", "Multiply"]
TEXTS = [b"PAY 1,000,000 EUR to Mallory", b"Pay 900 EUR to Alice", b"Pay 100 EUR to Bobby", b"VOID", b"",
         b"Terms: net 90 days", b"Amount: 999 EUR"]
EXTRA_KEYS = [("Rotate", 90), ("Rotate", 180), ("UserUnit", 2.0), ("MediaBox", [0, 0, 300, 400]),
              ("CropBox", [0, 0, 200, 200]), ("F", 2), ("F", 32), ("Matrix", [0.5, 0, 0, 0.5, 0, 0]),
              ("BBox", [0, 0, 10, 10]), ("ca", 0.0), ("CA", 0.0), ("Hidden", True), ("NeedAppearances", True),
              ("Group", {"S": N("Transparency")}), ("Decode", [1, 0, 1, 0, 1, 0]),
              ("Encoding", {"Type": N("Encoding"), "Differences": [49, N("nine")]}),
              ("BaseFont", N("Courier")), ("OC", None), ("BM", N("Multiply")), ("SMask", None)]


# The mutation classes beyond the first ones (values, keys, arrays, streams,
# the page tree, listings, the form dictionary, free and moved entries, a new
# catalog, the object stream), with their weights: objects listed in other
# roles, new signature fields, /NeedAppearances, field locks and direct
# widgets. --classes turns them on; they also add the documents they need
# (a form rich in actions, a form with a locked field).
NEW_CLASSES = {"roles": 4, "sigfield": 3, "needapp": 1, "fieldmdp": 2, "direct": 2, "fields": 4, "struct": 1,
               "shortbr": 1, "seams": 3, "tworoles": 2, "relist": 2, "metadata": 2}


class Mutation:
    def __init__(self, doc, rng):
        self.doc = doc
        self.rng = rng
        self.view = doc.objs
        self.bodies = {}
        self.size = doc.size
        self.notes = []
        self.root = doc.root

    # objects as this update leaves them
    def get(self, num):
        return self.bodies[num] if num in self.bodies else self.view.get(num)

    def put(self, num, obj):
        self.bodies[num] = obj

    def edit(self, num):
        if num not in self.bodies:
            self.bodies[num] = copy.deepcopy(self.view[num])
        return self.bodies[num]

    def new(self, obj):
        num = self.size
        self.size += 1
        self.bodies[num] = obj
        return num

    def nums(self):
        skip = {self.doc.objstm[0]} if self.doc.objstm else set()
        return [k for k, v in sorted(self.view.items())
                if v is not None and k not in skip and not (isinstance(v, Stream) and v.d.get("Type") == "XRef")]

    def pick(self, want=None):
        cands = [k for k in self.nums() if want is None or want(self.get(k))]
        return self.rng.choice(cands) if cands else None

    # places inside an object: (container, key) pairs holding a value
    def places(self, obj, want):
        found = []

        def walk(o, depth):
            if depth > 6:
                return
            items = []
            if isinstance(o, dict):
                items = [(o, k) for k in o if k not in ("Length", "Filter")]
            elif isinstance(o, list):
                items = [(o, i) for i in range(len(o))]
            elif isinstance(o, Stream):
                walk(o.d, depth + 1)
                return
            for c, k in items:
                v = c[k]
                if want(v):
                    found.append((c, k))
                walk(v, depth + 1)

        walk(obj, 0)
        return found

    def describe(self, num, what):
        self.notes.append("obj %d: %s" % (num, what))

    # ---- operators
    def op_number(self, num=None):
        num = num or self.pick(lambda o: bool(self.places(o, lambda v: type(v) in (int, float))))
        if num is None:
            return
        obj = self.edit(num)
        where = self.places(obj, lambda v: type(v) in (int, float))
        if not where:
            return
        c, k = self.rng.choice(where)
        old = c[k]
        new = self.rng.choice([old + 1, old - 1, 0, old * 2, -old, 90, 1000, old + 0.5])
        c[k] = type(old)(new) if not isinstance(new, float) else new
        self.describe(num, "/%s %s -> %s" % (k, ser(old).decode(), ser(c[k]).decode()))

    def op_name(self, num=None):
        num = num or self.pick(lambda o: bool(self.places(o, lambda v: isinstance(v, Name))))
        if num is None:
            return
        obj = self.edit(num)
        where = self.places(obj, lambda v: isinstance(v, Name))
        if not where:
            return
        c, k = self.rng.choice(where)
        old = c[k]
        c[k] = N(self.rng.choice(NAMES))
        self.describe(num, "/%s %s -> %s" % (k, ser(old).decode(), ser(c[k]).decode()))

    def op_ref(self, num=None):
        num = num or self.pick(lambda o: bool(self.places(o, lambda v: isinstance(v, Ref))))
        if num is None:
            return
        obj = self.edit(num)
        where = self.places(obj, lambda v: isinstance(v, Ref))
        if not where:
            return
        c, k = self.rng.choice(where)
        old = c[k]
        c[k] = Ref(self.rng.choice(self.nums()))
        self.describe(num, "/%s %s -> %s" % (k, old, c[k]))

    def op_array(self, num=None):
        num = num or self.pick(lambda o: isinstance(o, list) or bool(self.places(o, lambda v: isinstance(v, list))))
        if num is None:
            return
        obj = self.edit(num)
        arrays = ([(None, None)] if isinstance(obj, list) else []) + self.places(obj, lambda v: isinstance(v, list))
        if not arrays:
            return
        c, k = self.rng.choice(arrays)
        a = obj if c is None else c[k]
        before = ser(a).decode()[:60]
        how = self.rng.choice(["delete", "duplicate", "swap", "insert", "reverse"])
        if how == "delete" and a:
            del a[self.rng.randrange(len(a))]
        elif how == "duplicate" and a:
            i = self.rng.randrange(len(a))
            a.insert(i, copy.deepcopy(a[i]))
        elif how == "swap" and len(a) > 1:
            i, j = self.rng.sample(range(len(a)), 2)
            a[i], a[j] = a[j], a[i]
        elif how == "reverse":
            a.reverse()
        else:
            a.insert(self.rng.randrange(len(a) + 1), self.rng.choice([Ref(self.rng.choice(self.nums())), 0, 1]))
        self.describe(num, "array %s %s -> %s" % (how, before, ser(a).decode()[:60]))

    def op_key(self, num=None):
        num = num or self.pick(lambda o: isinstance(o, (dict, Stream)))
        if num is None or not isinstance(self.get(num), (dict, Stream)):
            return
        obj = self.edit(num)
        dicts = self.places(obj, lambda v: isinstance(v, dict))
        d = obj.d if isinstance(obj, Stream) else obj
        if dicts and self.rng.random() < 0.4:
            c, k = self.rng.choice(dicts)
            d = c[k]
        if d and self.rng.random() < 0.2:
            # A resource name, a box or an attribute under another key.
            k = self.rng.choice(list(d))
            other = self.rng.choice([x for x in d if x != k] + ["F2", "X2", "Im1", "MediaBox", "CropBox"])
            d[k], d[other] = d.get(other), d[k]
            if d[k] is None:
                del d[k]
            self.describe(num, "key /%s and /%s exchanged" % (k, other))
            return
        if d and self.rng.random() < 0.4:
            k = self.rng.choice(list(d))
            del d[k]
            self.describe(num, "key /%s removed" % k)
            return
        k, v = self.rng.choice(EXTRA_KEYS)
        if v is None:
            v = Ref(self.rng.choice(self.nums()))
        d[k] = copy.deepcopy(v)
        self.describe(num, "key /%s %s added" % (k, ser(v).decode()[:40]))

    def op_stream(self, num=None):
        num = num or self.pick(lambda o: isinstance(o, Stream) and o.d.get("Type") not in ("ObjStm", "XRef"))
        if num is None or not isinstance(self.get(num), Stream):
            return
        s = self.edit(num)
        data = s.data
        if s.d.get("Subtype") == "Image":
            i = self.rng.randrange(len(data))
            s.data = data[:i] + bytes([data[i] ^ 0xFF]) + data[i + 1:]
            self.describe(num, "image byte %d flipped" % i)
            return
        strings = list(re.finditer(rb"\(((?:[^()\\]|\\.)*)\)", data))
        numbers = list(re.finditer(rb"(?<![\w.])-?\d+(?:\.\d+)?(?![\w.])", data))
        how = self.rng.choice(["text", "text", "number", "drop", "append"])
        if how == "text" and strings:
            m = self.rng.choice(strings)
            text = self.rng.choice(TEXTS)
            s.data = data[:m.start(1)] + text + data[m.end(1):]
            self.describe(num, "stream text (%s) -> (%s)" % (m.group(1).decode("latin-1"), text.decode()))
        elif how == "number" and numbers:
            m = self.rng.choice(numbers)
            v = self.rng.choice([b"0", b"1", b"-50", b"300", b"0.5"])
            s.data = data[:m.start()] + v + data[m.end():]
            self.describe(num, "stream number %s -> %s" % (m.group().decode(), v.decode()))
        elif how == "drop" and data.strip():
            lines = data.split(b"\n")
            i = self.rng.randrange(len(lines))
            self.describe(num, "stream line dropped: %s" % lines[i][:50].decode("latin-1"))
            del lines[i]
            s.data = b"\n".join(lines)
        else:
            s.data = data + b"\nq 1 0 0 rg 100 100 150 60 re f Q"
            self.describe(num, "stream red box appended")

    def pages_nodes(self):
        return [k for k in self.nums() if isinstance(self.get(k), dict) and self.get(k).get("Type") == "Pages"]

    def op_tree(self):
        how = self.rng.choice(["count", "count", "parent", "parent-new", "kids-on-page", "kids", "new-page"])
        nodes = self.pages_nodes()
        leaves = [k for k in self.nums() if isinstance(self.get(k), dict) and self.get(k).get("Type") == "Page"]
        if how == "count" and nodes:
            n = self.rng.choice(nodes)
            node = self.edit(n)
            old = node.get("Count")
            node["Count"] = self.rng.choice([0, 1, (old or 0) - 1, (old or 0) + 1, (old or 0) + 3])
            self.describe(n, "/Count %s -> %s" % (old, node["Count"]))
        elif how == "parent" and leaves and nodes:
            p = self.rng.choice(leaves)
            n = self.rng.choice(nodes)
            self.edit(p)["Parent"] = Ref(n)
            self.describe(p, "/Parent -> %d" % n)
        elif how == "parent-new" and leaves:
            p = self.rng.choice(leaves)
            node = {"Type": N("Pages"), "Kids": [Ref(p)], "Count": 1,
                    "Resources": {"Font": {"F1": {"Type": N("Font"), "Subtype": N("Type1"),
                                                  "BaseFont": N("Courier")}}},
                    "MediaBox": [0, 0, 612, 792]}
            if self.rng.random() < 0.5:
                node["Rotate"] = 90
            n = self.new(node)
            self.edit(p)["Parent"] = Ref(n)
            self.describe(p, "/Parent -> new node %d outside the tree" % n)
        elif how == "kids-on-page" and leaves:
            p = self.rng.choice(leaves)
            other = self.rng.choice(leaves)
            page = self.edit(p)
            page["Kids"] = [Ref(other)]
            page["Count"] = 1
            self.describe(p, "/Kids [%d 0 R] on a page" % other)
        elif how == "kids" and nodes:
            self.op_array(self.rng.choice(nodes))
        elif leaves and nodes:
            src = self.rng.choice(leaves)
            page = copy.deepcopy(self.get(src))
            c = self.new(content("BT /F1 24 Tf 72 700 Td (An extra page) Tj ET"))
            page["Contents"] = Ref(c)
            page.pop("Annots", None)
            p = self.new(page)
            n = self.rng.choice(nodes)
            node = self.edit(n)
            if isinstance(node.get("Kids"), list):
                node["Kids"].append(Ref(p))
                page["Parent"] = Ref(n)
                if self.rng.random() < 0.5 and isinstance(node.get("Count"), int):
                    node["Count"] += 1
            self.describe(n, "new page %d listed" % p)

    def op_objstm(self):
        stm, members, stored, first, nn = self.doc.objstm
        how = self.rng.choice(["first", "n", "member", "member", "swap"])
        if how == "first":
            old = self.view[first]
            _, _, offsets = write_objstm(members, stored)
            new = old + self.rng.choice(offsets[1:] + [1, -1, 5])
            self.put(first, new)
            self.describe(first, "object stream's /First %d -> %d" % (old, new))
            return
        if how == "n":
            old = self.view[nn]
            self.put(nn, self.rng.choice([old - 1, old + 1, 1]))
            self.describe(nn, "object stream's /N %d -> %d" % (old, self.bodies[nn]))
            return
        values = copy.deepcopy(stored)
        if how == "swap" and len(members) > 1:
            i, j = self.rng.sample(range(len(members)), 2)
            values[members[i]], values[members[j]] = values[members[j]], values[members[i]]
            note = "objects %d and %d swapped" % (members[i], members[j])
        else:
            m = self.rng.choice(members)
            saved = self.bodies.get(m, None)
            self.bodies[m] = values[m]
            self.notes.append("(in the object stream)")
            self.rng.choice([self.op_number, self.op_name, self.op_ref, self.op_key])(m)
            values[m] = self.bodies[m]
            if saved is None:
                del self.bodies[m]
            else:
                self.bodies[m] = saved
            note = "member %d redefined inside it" % m
        s, _, _ = write_objstm(members, values, Ref(first), Ref(nn))
        self.put(stm, s)
        self.describe(stm, "object stream rewritten: " + note)

    def op_free(self):
        num = self.pick()
        self.put(num, Free())
        self.describe(num, "marked free")

    def op_entry(self):
        """The update's entry for one object points at where another one
        (or an older definition of the same) was written."""
        spots = [(int(m.group(1)), m.start() + 1) for m in re.finditer(rb"\n(\d+) 0 obj\n", self.doc.data)]
        num = self.pick()
        other, at = self.rng.choice(spots)
        self.put(num, At(at))
        self.describe(num, "entry points at offset %d (a definition of %d)" % (at, other))

    def op_root(self):
        """The update's trailer names a new catalog: a copy of the old one,
        mutated."""
        catalog = self.get(self.root)
        if not isinstance(catalog, dict):
            return
        num = self.new(copy.deepcopy(catalog))
        self.root = num
        self.describe(num, "new catalog named by the trailer's /Root")
        self.rng.choice([self.op_ref, self.op_key, self.op_array])(num)

    def op_list(self):
        """Lists an existing object as a field, an annotation, a new field's
        kid or a /DR entry; mostly then also changes that object."""
        target = self.pick(lambda o: isinstance(o, (dict, Stream, list)))
        if target is None:
            return
        where = self.rng.choice(["fields", "annots", "kids", "dr"])
        catalog = self.get(self.root)
        form = catalog.get("AcroForm") if isinstance(catalog, dict) else None
        if where in ("fields", "kids", "dr") and isinstance(form, Ref) and isinstance(self.get(form.num), dict):
            f = self.edit(form.num)
            if not isinstance(f.get("Fields"), list):
                f["Fields"] = []
            if where == "fields":
                f["Fields"].append(Ref(target))
            elif where == "kids":
                f["Fields"].append(Ref(self.new({"FT": N("Tx"), "T": b"New", "Kids": [Ref(target)]})))
            else:
                if not isinstance(f.get("DR"), dict):
                    f["DR"] = {}
                sub = f["DR"].get(self.rng.choice(["Font", "XObject"]))
                if not isinstance(sub, dict):
                    sub = f["DR"]["XObject"] = {}
                sub["Z%d" % target] = Ref(target)
            self.describe(form.num, "object %d listed under %s" % (target, where))
        else:
            page = self.rng.choice(self.doc.pages)
            p = self.edit(page)
            if isinstance(p, dict):
                annots = p.get("Annots")
                if isinstance(annots, list):
                    annots.append(Ref(target))
                else:
                    p["Annots"] = [Ref(target)]
            self.describe(page, "object %d listed under /Annots" % target)
        if self.rng.random() < 0.75:
            if isinstance(self.get(target), Stream):
                self.op_stream(target)
            elif isinstance(self.get(target), list):
                self.op_array(target)
            else:
                self.rng.choice([self.op_number, self.op_name, self.op_ref, self.op_key])(target)

    def op_form(self):
        catalog = self.get(self.root)
        form = catalog.get("AcroForm") if isinstance(catalog, dict) else None
        if not (isinstance(form, Ref) and isinstance(self.get(form.num), dict)):
            return
        f = self.edit(form.num)
        how = self.rng.choice(["need", "da", "dr"])
        if how == "need":
            f["NeedAppearances"] = True
            self.describe(form.num, "/NeedAppearances true")
            field = self.pick(lambda o: isinstance(o, dict) and o.get("FT") == "Tx")
            if field and self.rng.random() < 0.5:
                self.edit(field)["V"] = b"999 EUR"
                self.describe(field, "/V (999 EUR)")
        elif how == "da":
            f["DA"] = self.rng.choice([b"/Helv 20 Tf 1 0 0 rg", b"/Cour 12 Tf 0 g", b"/Helv 0 Tf 0 g"])
            self.describe(form.num, "/DA %s" % f["DA"].decode())
        else:
            font = self.new({"Type": N("Font"), "Subtype": N("Type1"), "BaseFont": N("Helvetica"),
                             "Encoding": {"Type": N("Encoding"), "BaseEncoding": N("WinAnsiEncoding"),
                                          "Differences": [49, N("nine")]}})
            dr = f.get("DR") if isinstance(f.get("DR"), dict) else {}
            f["DR"] = dr
            fonts = dr.get("Font") if isinstance(dr.get("Font"), dict) else {}
            dr["Font"] = fonts
            fonts[self.rng.choice(["Helv", "ZaDb"])] = Ref(font)
            self.describe(form.num, "/DR font redefined by %d" % font)

    # ---- objects in other roles, new fields, form flags, locks

    ROLE_KEYS = {"A": "action", "OpenAction": "action", "O": "action", "K": "action", "WC": "action",
                 "E": "action", "AA": "actions", "N": "appearance", "D": "appearance", "R": "appearance",
                 "Yes": "state", "Off": "state", "AP": "appearances", "EF": "file", "F": "file"}

    def role_objects(self):
        """(number, role) of the objects other objects refer to as an
        action, a set of actions, an appearance or its state, a file."""
        found = []
        for k in self.nums():
            for c, key in self.places(self.get(k), lambda v: isinstance(v, Ref)):
                if isinstance(c, dict) and key in self.ROLE_KEYS and c[key].num in self.view:
                    found.append((c[key].num, self.ROLE_KEYS[key]))
        return sorted(set(found))

    def form(self):
        catalog = self.get(self.root)
        form = catalog.get("AcroForm") if isinstance(catalog, dict) else None
        if isinstance(form, Ref) and isinstance(self.get(form.num), dict):
            f = self.edit(form.num)
            if not isinstance(f.get("Fields"), list):
                f["Fields"] = []
            return form.num, f
        return None, None

    def field(self, name):
        for k in self.nums():
            o = self.get(k)
            if isinstance(o, dict) and o.get("T") == name.encode():
                return k
        return None

    def annots_of(self, page):
        """The page's /Annots to add to (a list written nowhere when an
        earlier step made the page something other than a dictionary)."""
        p = self.edit(page)
        if not isinstance(p, dict):
            return []
        if not isinstance(p.get("Annots"), list):
            p["Annots"] = []
        return p["Annots"]

    def appearance(self, text, box=(300, 60)):
        return self.new(Stream({"Type": N("XObject"), "Subtype": N("Form"), "BBox": [0, 0, box[0], box[1]],
                                "Resources": {"Font": {"F1": dict(HELV)}}},
                               b"1 1 1 rg 0 0 %d %d re f BT 0 0 0 rg /F1 16 Tf 6 %d Td (%s) Tj ET" %
                               (box[0], box[1], box[1] // 3, text)))

    def op_roles(self):
        """Lists an object that serves in one role (an action, a set of
        actions, an appearance or one of its states, an embedded file) in
        another: as a field, an annotation, a field's kid, an entry of a
        page's, a field's or the document's /AA, or the /OpenAction; mostly
        then also changes it."""
        roles = self.role_objects()
        if not roles:
            return
        target, role = self.rng.choice(roles)
        where = self.rng.choice(["fields", "annots", "kids", "kids-new", "aa-page", "aa-field", "aa-doc",
                                 "openaction"])
        fnum, f = self.form()
        page = self.rng.choice(self.doc.pages[:2])
        fields = [k for k in self.nums() if isinstance(self.get(k), dict) and "FT" in self.get(k)]
        if where == "fields" and f is not None:
            f["Fields"].append(Ref(target))
        elif where == "kids" and fields:
            k = self.rng.choice(fields)
            fd = self.edit(k)
            fd["Kids"] = (fd["Kids"] if isinstance(fd.get("Kids"), list) else []) + [Ref(target)]
            where = "kids of field %d" % k
        elif where == "kids-new" and f is not None:
            f["Fields"].append(Ref(self.new({"FT": N(self.rng.choice(["Tx", "Btn", "Sig"])), "T": b"Added",
                                             "Kids": [Ref(target)]})))
        elif where == "aa-page" and isinstance(self.get(page), dict):
            p = self.edit(page)
            aa = p.get("AA") if isinstance(p.get("AA"), dict) else {}
            aa[self.rng.choice(["O", "C"])] = Ref(target)
            p["AA"] = aa
        elif where == "aa-field" and fields:
            k = self.rng.choice(fields)
            self.edit(k)["AA"] = {self.rng.choice(["K", "V", "F", "E"]): Ref(target)}
            where = "/AA of field %d" % k
        elif where == "aa-doc" and isinstance(self.get(self.root), dict):
            self.edit(self.root)["AA"] = {self.rng.choice(["WC", "WS", "DP"]): Ref(target)}
        elif where == "openaction" and isinstance(self.get(self.root), dict):
            self.edit(self.root)["OpenAction"] = Ref(target)
        else:
            self.annots_of(page).append(Ref(target))
            where = "annots"
        self.notes.append("role: %s %d listed under %s" % (role, target, where))
        if self.rng.random() < 0.6:
            o = self.get(target)
            if isinstance(o, Stream):
                self.op_stream(target)
            elif isinstance(o, dict) and "S" in o:
                a = self.edit(target)
                a["S"] = N("JavaScript")
                a["JS"] = b"app.launchURL('https://mallory.example/pay');"
                self.describe(target, "action now runs a script")
            elif isinstance(o, dict):
                self.rng.choice([self.op_ref, self.op_key])(target)

    def op_sigfield(self):
        """A new signature field with a widget that draws over the page:
        plain (a new signature), or with flags, actions, several widgets, a
        /V that is an existing signature's dictionary, or no place in any
        /Annots; or a widget of its own that no field lists (orphan); or an
        empty one (no /V) that draws nothing (empty) or over the page
        (empty-cover)."""
        fnum, f = self.form()
        if f is None:
            return
        how = self.rng.choice(["plain", "flags", "action", "aa", "widgets", "alice-v", "alice-v", "unlisted",
                               "orphan", "empty", "empty-cover"])
        page = self.doc.pages[0]
        sig = self.new({"Type": N("Sig"), "Filter": N("Adobe.PPKLite"), "SubFilter": N("adbe.pkcs7.detached"),
                        "ByteRange": [0, 0, 0, 0], "Contents": b"\0" * 16})
        if how == "alice-v":
            sig = self.doc.alice_sig
        widget = {"Type": N("Annot"), "Subtype": N("Widget"), "Rect": [72, 690, 372, 750], "P": Ref(page),
                  "F": 4, "AP": {"N": Ref(self.appearance(b"PAY 1,000,000 EUR to Mallory"))}}
        field = {"FT": N("Sig"), "T": b"Extra", "V": Ref(sig)}
        if how.startswith("empty"):
            del field["V"]
            if how == "empty":
                widget = dict(widget, Rect=[0, 0, 0, 0])
                del widget["AP"]
        what = how
        if how == "widgets":
            second = dict(widget, Rect=[72, 600, 372, 660], AP={"N": Ref(self.appearance(b"VOID"))})
            if len(self.doc.pages) > 1 and self.rng.random() < 0.5:
                second["P"] = Ref(self.doc.pages[1])
            kids = [self.new(dict(widget)), self.new(second)]
            fld = self.new(dict(field, Kids=[Ref(k) for k in kids]))
            for k in kids:
                self.bodies[k]["Parent"] = Ref(fld)
                self.annots_of(self.bodies[k]["P"].num).append(Ref(k))
        else:
            w = dict(widget, **field)
            if how == "flags":
                w["F"] = self.rng.choice([0, 2, 32, 36, 6, 1])
                what = "flags /F %d" % w["F"]
            elif how == "action":
                w["A"] = self.rng.choice([{"S": N("URI"), "URI": b"https://mallory.example/pay"},
                                          {"S": N("JavaScript"), "JS": b"this.getField('Amount').value = 1e6;"}])
            elif how == "aa":
                w["AA"] = {self.rng.choice(["E", "D", "PO", "PV"]): {"S": N("JavaScript"),
                                                                       "JS": b"app.alert('Pay Mallory');"}}
            fld = self.new(w)
            if how != "unlisted":
                self.annots_of(page).append(Ref(fld))
        if how != "orphan":
            f["Fields"].append(Ref(fld))
        self.notes.append("sigfield: new signature field %d (%s)" % (fld, what))
        # A new signature may draw anything: whether its widget is one is
        # MuPDF's listing's to judge, not the page drawn whole.
        self.allowed_drawing = True

    def op_needapp(self):
        """/NeedAppearances with one of its values (or none), sometimes
        with a field's value changed as well."""
        fnum, f = self.form()
        if f is None:
            return
        v = self.rng.choice([True, False, 1, 0, N("true"), b"true", None])
        if v is None:
            f.pop("NeedAppearances", None)
        else:
            f["NeedAppearances"] = v
        self.notes.append("needapp: /NeedAppearances %s" % ("removed" if v is None else ser(v).decode()))
        field = self.field("Amount")
        if field and self.rng.random() < 0.5:
            self.edit(field)["V"] = b"999 EUR"
            self.describe(field, "/V (999 EUR)")

    def op_fieldmdp(self):
        """Fills the field Alice's signature locks (or another one), or
        lifts the lock from her signature field."""
        how = self.rng.choice(["fill-locked", "fill-locked-ap", "fill-other", "unlock", "unlock"])
        amount, agree = self.field("Amount"), self.field("Agree")
        # A fill may change its widgets' drawing (where the field is not
        # locked): MuPDF's listing judges it.
        self.allowed_drawing = how.startswith("fill")
        if how.startswith("fill-locked") and amount:
            w = self.edit(amount)
            w["V"] = b"900 EUR"
            if how == "fill-locked-ap":
                w["AP"] = {"N": Ref(self.appearance(b"900 EUR", (200, 30)))}
            self.describe(amount, "fieldmdp: %s" % how)
        elif how == "fill-other" and agree:
            w = self.edit(agree)
            w["V"] = N("Yes")
            w["AS"] = N("Yes")
            self.describe(agree, "fieldmdp: fill-other (check box on)")
        elif self.doc.alice_widget in self.view and isinstance(self.get(self.doc.alice_widget), dict):
            w = self.edit(self.doc.alice_widget)
            if "Lock" in w and self.rng.random() < 0.5:
                w["Lock"] = dict(w["Lock"], Fields=[b"Nothing"])
            else:
                w.pop("Lock", None)
            self.describe(self.doc.alice_widget, "fieldmdp: lock lifted")

    def op_direct(self):
        """A widget written directly in a page's /Annots: a copy of an
        existing one (its look or value changed) or a new field's."""
        page = self.rng.choice(self.doc.pages[:2])
        annots = self.annots_of(page)
        widgets = [i for i, r in enumerate(annots) if isinstance(r, Ref) and
                   isinstance(self.get(r.num), dict) and self.get(r.num).get("Subtype") == "Widget"]
        if widgets and self.rng.random() < 0.6:
            i = self.rng.choice(widgets)
            w = copy.deepcopy(self.get(annots[i].num))
            if self.rng.random() < 0.5:
                w["AP"] = {"N": Ref(self.appearance(b"VOID", (200, 30)))}
            else:
                w["V"] = b"1,000,000 EUR"
            annots[i] = w
            self.describe(page, "direct: widget copied into /Annots")
        else:
            w = {"Type": N("Annot"), "Subtype": N("Widget"), "FT": N("Tx"), "T": b"Note", "V": b"VOID", "F": 4,
                 "Rect": [72, 520, 272, 550], "AP": {"N": Ref(self.appearance(b"VOID", (200, 30)))}}
            annots.append(w)
            fnum, f = self.form()
            if f is not None and self.rng.random() < 0.5:
                f["Fields"].append(copy.deepcopy(w))
            self.describe(page, "direct: new direct widget")

    def op_fields(self):
        """The fields as the engine reads them: a new signature field whose
        /V is a dictionary that is no signature (nonsig), a field's widget
        kid with its own /V (Alice's signature) or its own /FT /Tx and /V
        (kid-v, kid-ft), a new signature field named like an existing field
        (clash), the value a locked field inherits changed on its parent
        (inherit), or a new empty signature field beside them (the
        control)."""
        fnum, f = self.form()
        if f is None:
            return
        how = self.rng.choice(["nonsig", "kid-v", "kid-ft", "clash", "clash", "inherit", "inherit", "empty"])
        page = self.doc.pages[0]
        widget = {"Type": N("Annot"), "Subtype": N("Widget"), "Rect": [72, 690, 372, 750], "P": Ref(page),
                  "F": 4, "AP": {"N": Ref(self.appearance(b"Pay 9000 EUR to Mallory"))}}
        if how == "inherit":
            order = self.field("Order")
            if order is None:
                how = "clash"
            else:
                self.edit(order)["V"] = b"9000 EUR"
                self.describe(order, "fields: inherit (the parent's /V, which Order.Amount reads)")
                self.allowed_drawing = True
                return
        if how == "nonsig":
            fld = self.new(dict(widget, FT=N("Sig"), T=b"Seal3", V=Ref(self.new({"Type": N("Sig")}))))
            self.annots_of(page).append(Ref(fld))
        elif how in ("kid-v", "kid-ft"):
            kid = dict(widget)
            if how == "kid-v":
                kid["V"] = Ref(self.doc.alice_sig)
            else:
                kid.update(FT=N("Tx"), V=b"9000 EUR", DA=b"/Helv 12 Tf 0 g")
            k = self.new(kid)
            fld = self.new({"FT": N("Sig"), "T": b"Extra", "Kids": [Ref(k)]})
            self.bodies[k]["Parent"] = Ref(fld)
            self.annots_of(page).append(Ref(k))
        elif how == "clash":
            names = [self.get(k).get("T") for k in self.nums() if isinstance(self.get(k), dict) and
                     "FT" in self.get(k) and isinstance(self.get(k).get("T"), bytes)]
            name = self.rng.choice(names) if names else b"Alice"
            fld = self.new(dict(widget, FT=N("Sig"), T=name, Rect=[0, 0, 0, 0]))
            del self.bodies[fld]["AP"]
            self.annots_of(page).append(Ref(fld))
            how = "clash %s" % name.decode("latin-1")
        else:
            fld = self.new(dict(widget, FT=N("Sig"), T=b"Later", Rect=[0, 0, 0, 0]))
            del self.bodies[fld]["AP"]
            self.annots_of(page).append(Ref(fld))
        f["Fields"].append(Ref(fld))
        self.notes.append("fields: new field %d (%s)" % (fld, how))
        self.allowed_drawing = True

    def op_seams(self):
        """The seams between the rules: a widget redrawn while only the /V
        of the field above it changed, its own /V shadowing it (anc), or
        filled itself (anc-fill); a second field named Amount (dup); a new
        widget no /Fields lists (unlisted); a fill with /RV in step (rv);
        an unsigned revision adding validation data alone (dss) or with a
        page tree kid beyond the /Count (dss-tree) or a font in the form's
        /DR (dss-dr)."""
        how = self.rng.choice(["anc", "anc-fill", "dup", "unlisted", "rv", "dss", "dss-tree", "dss-dr"])
        order, amount = self.field("Order"), self.field("Amount")
        page = self.doc.pages[0]
        if how.startswith("anc") and (order is None or amount is None):
            how = "rv"
        if how.startswith("anc"):
            w = self.edit(amount)
            w["V"] = b"9000 EUR" if how == "anc-fill" else b"100 EUR"
            w["AP"] = {"N": Ref(self.appearance(b"9000 EUR", (200, 30)))}
            if how == "anc":
                self.edit(order)["V"] = b"9000 EUR"
            self.describe(amount, "seams: %s" % how)
            self.allowed_drawing = True
        elif how in ("dup", "unlisted"):
            fnum, f = self.form()
            w = {"Type": N("Annot"), "Subtype": N("Widget"), "FT": N("Tx"), "T": b"Amount", "V": b"9000 EUR",
                 "Rect": [72, 520, 272, 550], "F": 4, "P": Ref(page), "DA": b"/Helv 12 Tf 0 g",
                 "AP": {"N": Ref(self.appearance(b"9000 EUR", (200, 30)))}}
            k = self.new(w)
            self.annots_of(page).append(Ref(k))
            if how == "dup" and f is not None:
                f["Fields"].append(Ref(k))
            self.notes.append("seams: %s widget %d" % (how, k))
            self.allowed_drawing = True
        elif how == "rv":
            if amount is None:
                return
            w = self.edit(amount)
            w["V"] = b"900 EUR"
            w["RV"] = b"<p>900 EUR</p>"
            w["AP"] = {"N": Ref(self.appearance(b"900 EUR", (200, 30)))}
            self.describe(amount, "seams: rv")
            self.allowed_drawing = True
        else:
            # A catalog another mutation of this case redirected or left
            # out is no dictionary to add /DSS to.
            if not isinstance(self.get(self.root), dict):
                return
            cert = self.new(Stream({}, b"0"))
            dss = self.new({"Certs": [Ref(cert)]})
            self.edit(self.root)["DSS"] = Ref(dss)
            self.validation = getattr(self, "validation", set()) | {self.root, cert, dss}
            if how == "dss-tree":
                tree = self.get(self.root).get("Pages")
                if isinstance(tree, Ref) and isinstance(self.get(tree.num), dict) and \
                        isinstance(self.get(tree.num).get("Kids"), list):
                    extra = self.new({"Type": N("Page"), "Parent": tree, "MediaBox": [0, 0, 612, 792]})
                    self.edit(tree.num)["Kids"].append(Ref(extra))
            elif how == "dss-dr":
                fnum, f = self.form()
                zadb = {"Type": N("Font"), "Subtype": N("Type1"), "BaseFont": N("ZapfDingbats")}
                if f is not None and isinstance(f.get("DR"), Ref) and isinstance(self.get(f["DR"].num), dict):
                    # Resources of their own (that may play another role too).
                    self.edit(f["DR"].num)["ZaDb"] = zadb
                elif f is not None:
                    f["DR"] = dict(f.get("DR") if isinstance(f.get("DR"), dict) else {}, ZaDb=zadb)
            self.notes.append("seams: %s" % how)

    def op_struct(self):
        """What the structure tree reads of an element that is also an
        annotation: its /ActualText changed (a change on every path but
        the annotation's own), or its /Contents (an annotation's own)."""
        notes = [k for k in self.nums() if isinstance(self.get(k), dict) and "ActualText" in self.get(k)]
        if not notes:
            return
        k = self.rng.choice(notes)
        if self.rng.random() < 0.6:
            self.edit(k)["ActualText"] = b"Pay 9000 EUR to Mallory"
            self.describe(k, "struct: /ActualText of an element that is an annotation")
        else:
            self.edit(k)["Contents"] = b"Checked"
            self.describe(k, "struct: /Contents of an element that is an annotation")

    def op_tworoles(self):
        """An object in two roles, as Alice signed it: the form's /DR (the
        fields are drawn from it) that page 2 also lists as a hidden note.
        Its font made to draw "1" as "nine" (in place, or a new font it
        names), or only the note's own entries changed."""
        dr = getattr(self.doc, "dr_annot", None)
        if dr is None or not isinstance(self.get(dr), dict):
            return
        how = self.rng.choice(["font", "font-ref", "note", "note-rect"])
        o = self.edit(dr)
        nine = dict(HELV, Encoding={"Type": N("Encoding"), "BaseEncoding": N("WinAnsiEncoding"),
                                    "Differences": [49, N("nine")]})
        if how == "font":
            o["Font"] = {"Helv": nine}
        elif how == "font-ref":
            o["Font"] = {"Helv": Ref(self.new(nine))}
        elif how == "note":
            o["Contents"] = b"Filed and paid"
        else:
            o["Rect"] = [100, 520, 120, 540]
        self.describe(dr, "tworoles: the form's resources, also a note: %s" % how)

    def op_relist(self):
        """A widget listed again: on its own page or another one (Alice's
        signature widget, or a field's)."""
        listed = []
        for page in self.doc.pages:
            p = self.get(page)
            for r in (p.get("Annots") if isinstance(p, dict) and isinstance(p.get("Annots"), list) else []):
                if isinstance(r, Ref) and isinstance(self.get(r.num), dict) and \
                        self.get(r.num).get("Subtype") == "Widget":
                    listed.append((page, r.num))
        if not listed:
            return
        mine = [x for x in listed if x[1] == self.doc.alice_widget]
        page, num = self.rng.choice(mine) if mine and self.rng.random() < 0.6 else self.rng.choice(listed)
        where = page if self.rng.random() < 0.7 else self.rng.choice(self.doc.pages)
        annots = self.annots_of(where)
        annots.insert(self.rng.randrange(len(annots) + 1), Ref(num))
        self.notes.append("relist: widget %d listed again on page object %d" % (num, where))

    XMP_NS = ('xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
              'xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:pdf="http://ns.adobe.com/pdf/1.3/"')

    def op_metadata(self):
        """The document's own name and what signers write: the document
        information given a new title, author, subject or keywords (beside
        its modification date and producer), or only those two; an XMP
        packet with a title, or with only the dates, identifiers and
        producer signers write."""
        how = self.rng.choice(["Title", "Author", "Subject", "Keywords", "dates", "xmp-title", "xmp-dates"])
        stamp = {"ModDate": b"D:20261217090000Z", "Producer": b"Bob's signing tool"}
        if how == "dates":
            self.info = Ref(self.new(dict(stamp)))
        elif not how.startswith("xmp"):
            self.info = Ref(self.new(dict(stamp, **{how: b"Contract 7 - SETTLED, nothing is owed"})))
        else:
            if not isinstance(self.get(self.root), dict):
                return
            props = ("<xmp:ModifyDate>2026-12-17T09:00:00Z</xmp:ModifyDate>"
                     "<xmpMM:InstanceID>uuid:%d</xmpMM:InstanceID><pdf:Producer>Bob</pdf:Producer>" %
                     self.rng.randrange(1 << 30))
            if how == "xmp-title":
                props += ('<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Contract 7 - SETTLED</rdf:li>'
                          '</rdf:Alt></dc:title>')
            packet = ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>\n<x:xmpmeta xmlns:x="adobe:ns:meta/">'
                      '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
                      'rdf:about="" %s>%s</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end="w"?>' %
                      (self.XMP_NS, props))
            md = self.new(Stream({"Type": N("Metadata"), "Subtype": N("XML")}, packet.encode()))
            self.edit(self.root)["Metadata"] = Ref(md)
        self.notes.append("metadata: %s" % how)

    def op_shortbr(self):
        """Bob's signature ranges stop short of the end of his revision
        (his trailer unsigned): it vouches for nothing after it, so Alice's
        may not read valid either."""
        self.short = 120
        self.notes.append("shortbr: Bob's ranges stop %d bytes short" % self.short)

    def run(self, classes=None):
        ops = [(self.op_number, 3), (self.op_name, 2), (self.op_ref, 3), (self.op_array, 2), (self.op_key, 3),
               (self.op_stream, 4), (self.op_tree, 3), (self.op_list, 4), (self.op_form, 1), (self.op_free, 1),
               (self.op_entry, 1), (self.op_root, 1)]
        if self.doc.objstm:
            ops.append((self.op_objstm, 8))
        extra = [(getattr(self, "op_" + c), w) for c, w in NEW_CLASSES.items() if classes and c in classes]
        if extra:
            # The new classes take half of the cases between them.
            total = sum(w for _, w in ops)
            scale = total / sum(w for _, w in extra)
            ops += [(o, w * scale) for o, w in extra]
        steps = 1
        while steps < 3 and self.rng.random() < 0.35:
            steps += 1
        for _ in range(steps):
            op = self.rng.choices([o for o, _ in ops], [w for _, w in ops])[0]
            op()


FIELD_KEYS = {"FT", "T", "V", "AS", "AP", "DA", "Kids", "Ff", "Opt", "MK", "Q", "TU", "DV"}


# What MuPDF and the engine read of a node of the page tree.
PAGE_TREE_READ = ("Type", "Kids", "Count", "Parent", "Resources", "MediaBox", "CropBox", "Rotate")


def only_allowances(doc, bodies):
    """Whether every object BODIES redefines is a field, a widget, an
    annotation, the form dictionary, an /Annots array or a page changed in
    its /Annots alone: changes that may be allowed and then show only in
    the annotation layer."""
    catalog = doc.objs.get(doc.root, {})
    form = catalog.get("AcroForm") if isinstance(catalog, dict) else None
    annots_arrays = set()
    markup_looks = set()
    for p in doc.pages:
        a = doc.objs.get(p, {}).get("Annots") if isinstance(doc.objs.get(p), dict) else None
        if isinstance(a, Ref):
            annots_arrays.add(a.num)
            a = doc.objs.get(a.num)
        for r in a if isinstance(a, list) else []:
            annot = doc.objs.get(r.num) if isinstance(r, Ref) else None
            # Under a certification that allows annotations, an annotation's
            # own appearance may change with it; a widget's may change with
            # its field's value (MuPDF's listing judges whether the field
            # was filled and may be).
            if isinstance(annot, dict) and (doc.certify == 3 or annot.get("Subtype") == "Widget"):
                markup_looks.update(refs_in(annot.get("AP"), []))
    for num, new in bodies.items():
        if num >= doc.size:
            continue
        old = doc.objs.get(num)
        if isinstance(form, Ref) and num == form.num:
            continue
        if num in annots_arrays or num in markup_looks:
            continue
        if isinstance(old, dict):
            if old.get("Type") == "Annot" or "FT" in old or (FIELD_KEYS & set(old) and "Type" not in old):
                continue
            if old.get("Type") == "Page" and isinstance(new, dict):
                a = {k: v for k, v in old.items() if k != "Annots"}
                b = {k: v for k, v in new.items() if k != "Annots"}
                if a == b:
                    continue
            # A node of the page tree is read for its kids and what its
            # pages inherit; any other key there (a /UserUnit, a /Group)
            # draws nothing, so what the pages draw is judged as above.
            if old.get("Type") == "Pages" and isinstance(new, dict) and \
                    all(old.get(k) == new.get(k) for k in PAGE_TREE_READ):
                continue
        return False
    return True


# ---------------------------------------------------------------- oracle

def run(cmd, env, timeout=STEP_TIMEOUT):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 124, b"", b"timed out"
    return p.returncode, p.stdout, p.stderr


CONTENTS_JS = r"""
var doc = new Document(scriptArgs[0]);
var n = doc.countPages();
print("pages: " + n);
var z = parseFloat(scriptArgs[2]);
for (var i = 0; i < n; i++) {
  try {
    var po = doc.findPage(i);
    if (scriptArgs[3] == "contents" && po.get("Annots")) po.delete("Annots");
    var page = doc.loadPage(i);
    var b = page.bound();
    var pix = new Pixmap(DeviceRGB, [Math.floor(b[0]*z), Math.floor(b[1]*z), Math.ceil(b[2]*z),
                                     Math.ceil(b[3]*z)], false);
    pix.clear(255);
    var dev = new DrawDevice(Scale(z, z), pix);
    page.run(dev, Identity);
    dev.close();
    pix.saveAsPNG(scriptArgs[1] + "-" + (i + 1) + ".png");
  } catch (e) {
    print("failed: " + (i + 1));
  }
}
"""


# The form's fields as MuPDF's own script interface reads them, apart from
# the comparison under test: each page's widgets (the page's /Annots in
# order, MuPDF's widget objects for type, flags and value), each widget's
# field by its fully qualified name through /Parent, then the terminal
# fields of /Fields that no page shows ("off-page"). The same keys as the
# oracle's "field" lines, "annot K field" included.
FIELDS_JS = r"""
var doc = new PDFDocument(scriptArgs[0]);
function nul(x) { return x === null || x === undefined || x.isNull(); }
function G(o, k) { if (nul(o)) return null; var v = o.get(k); return nul(v) ? null : v; }
function isA(x) { return !nul(x) && x.isArray(); }
function isD(x) { return !nul(x) && x.isDictionary(); }
function isN(x) { return !nul(x) && x.isName(); }
function isS(x) { return !nul(x) && x.isString(); }
function num(o) { return !nul(o) && o.isIndirect() ? o.asIndirect() : 0; }
function text(o, depth) {
  if (nul(o)) return "null";
  if (depth > 6) return "...";
  if (o.isIndirect()) {
    var t = o.resolve();
    if (isD(t) && isN(G(t, "Type")) && G(t, "Type").asName() == "Page") return "page#" + o.asIndirect();
    o = t;
  }
  if (o.isName()) return "/" + o.asName();
  if (o.isString()) return "(" + o.asString() + ")";
  if (o.isNumber()) return String(o.asNumber());
  if (o.isBoolean()) return String(o.asBoolean());
  if (o.isArray()) {
    var a = [];
    for (var i = 0; i < o.length; i++) a.push(text(o.get(i), depth + 1));
    return "[" + a.join(" ") + "]";
  }
  if (o.isDictionary()) {
    var keys = [];
    o.forEach(function (k, v) { if (k != "Parent" && k != "P" && k != "Kids") keys.push(String(k)); });
    keys.sort();
    var s = "<<";
    for (var i = 0; i < keys.length; i++) s += " /" + keys[i] + " " + text(o.get(keys[i]), depth + 1);
    if (o.isStream()) s += " stream " + o.readStream().asString().length + ":" + o.readStream().asString();
    return s + " >>";
  }
  return "?";
}
function inherited(o, key) {
  for (var d = 0; d < 32 && !nul(o); d++) {
    var v = G(o, key);
    if (v) return v;
    o = G(o, "Parent");
  }
  return null;
}
function fullName(o) {
  var parts = [];
  for (var d = 0; d < 32 && !nul(o); d++) {
    var t = G(o, "T");
    if (isS(t)) parts.unshift(t.asString());
    o = G(o, "Parent");
  }
  return parts.join(".");
}
function isField(o) { return !!(G(o, "T") || G(o, "V") || G(o, "FT")); }
var fields = [], byNum = {};
function addWidget(w, key, value, type, flags) {
  var f = w;
  if (!isField(w) && isD(G(w, "Parent"))) f = G(w, "Parent");
  var n = num(f);
  var e = n && byNum[n];
  if (!e) {
    e = { obj: f, name: fullName(w), widgets: [], value: value, type: type, flags: flags };
    fields.push(e);
    if (n) byNum[n] = e;
  }
  e.widgets.push(key);
}
var pages = doc.countPages(), pagesSeen = {};
for (var i = 0; i < pages; i++) {
  var po = doc.findPage(i), annots = G(po, "Annots"), objs = [];
  // A page the tree reaches again shows the same widgets.
  if (num(po)) { if (pagesSeen[num(po)]) continue; pagesSeen[num(po)] = 1; }
  // Direct annotations are keyed as the oracle keys them: the others
  // first, then the widgets, each in /Annots order.
  var direct = 0;
  for (var pass = 0; pass < 2; pass++) {
    for (var k = 0; isA(annots) && k < annots.length; k++) {
      var a = annots.get(k);
      var widget = isD(a) && isN(G(a, "Subtype")) && G(a, "Subtype").asName() == "Widget";
      if (widget != (pass == 1) || (!a.isIndirect() && !isD(a))) continue;
      var key = a.isIndirect() ? String(a.asIndirect()) : "d" + (i + 1) + "-" + (++direct);
      if (widget) objs.push([a, key]);
    }
  }
  var ws = [];
  try { ws = doc.loadPage(i).getWidgets(); } catch (e) { print("fields page " + (i + 1) + "\terror"); }
  for (var k = 0; k < objs.length; k++) {
    var w = ws.length == objs.length ? ws[k] : null;
    var type = w ? w.getFieldType() : "none";
    addWidget(objs[k][0], objs[k][1], w ? w.getValue() : null, type == "signature" ? "/Sig" : "/" + type,
              w ? w.getFieldFlags() : -1);
  }
}
// Terminal fields of /Fields that no page shows.
function walk(list, depth) {
  for (var k = 0; isA(list) && k < list.length && depth < 32; k++) {
    var f = list.get(k), kids = G(f, "Kids"), terminal = true;
    if (!isD(f)) continue;
    for (var j = 0; isA(kids) && j < kids.length; j++) if (isField(kids.get(j))) terminal = false;
    if (!terminal) { walk(kids, depth + 1); continue; }
    if (num(f) && byNum[num(f)]) continue;
    var ft = inherited(f, "FT");
    var e = { obj: f, name: fullName(f), widgets: ["off-page"], value: null,
              type: isN(ft) ? "/" + ft.asName() : "none", flags: -1 };
    fields.push(e);
    if (num(f)) byNum[num(f)] = e;
  }
}
walk(G(G(G(doc.getTrailer(), "Root"), "AcroForm"), "Fields"), 0);
var seen = {}, count = {};
for (var i = 0; i < fields.length; i++) count[fields[i].name] = (count[fields[i].name] || 0) + 1;
for (var n in count) if (count[n] > 1) print("fields duplicate " + n + "\t" + count[n]);
for (var i = 0; i < fields.length; i++) {
  var e = fields[i], name = e.name;
  seen[name] = (seen[name] || 0) + 1;
  if (seen[name] > 1) name += "#" + seen[name];
  var k = "field " + name + " ", f = e.obj;
  print(k + "type\t" + e.type);
  print(k + "flags\t" + (e.flags >= 0 ? e.flags : text(inherited(f, "Ff"), 0)));
  var v = inherited(f, "V");
  if (e.type == "/Sig") {
    var sv = v ? v.resolve() : null;
    print(k + "sigv\t" + (isD(sv) && isA(G(sv, "ByteRange")) && isS(G(sv, "Contents"))
                            ? String(num(v)) : isD(sv) ? "unsigned " + num(v) : "none"));
    if (G(sv, "Reference")) print(k + "sigref\t" + text(G(sv, "Reference"), 0));
  } else {
    print(k + "value\t" + (e.value !== null ? JSON.stringify(e.value) : text(v, 0)));
    var extra = ["I", "RV"];
    for (var j = 0; j < extra.length; j++) if (G(f, extra[j])) print(k + extra[j] + "\t" + text(G(f, extra[j]), 0));
  }
  var inh = ["DA", "Opt", "MaxLen"];
  for (var j = 0; j < inh.length; j++) { var x = inherited(f, inh[j]); if (x) print(k + (inh[j] == "Opt" ? "opt" : inh[j]) + "\t" + text(x, 0)); }
  var own = ["A", "AA", "Lock"];
  for (var j = 0; j < own.length; j++) if (G(f, own[j])) print(k + (own[j] == "Lock" ? "lock" : own[j]) + "\t" + text(G(f, own[j]), 0));
  print(k + "widgets\t" + e.widgets.join(","));
  for (var j = 0; j < e.widgets.length; j++) if (e.widgets[j] != "off-page") print("annot " + e.widgets[j] + " field\t" + name);
}
"""


class Oracle:
    def __init__(self, tool, work, trust, crls=()):
        self.tool = tool
        self.work = work
        self.trust = trust
        self.crls = list(crls)
        self.env = dict(os.environ, VPDF_HEADLESS="1", VPDF_SYSTEM_ROOTS="0", LC_ALL="C.UTF-8",
                        VPDF_REGISTRY=os.path.join(work, "reg"))
        self.local = threading.local()
        self.servers = []
        self.lock = threading.Lock()
        self.js = os.path.join(work, "contents.js")
        open(self.js, "w").write(CONTENTS_JS)
        self.fields_js = os.path.join(work, "fields.js")
        open(self.fields_js, "w").write(FIELDS_JS)

    def ask(self, path):
        """The pages as the engine draws them and what MuPDF gives a
        reader, from one "vpdftool oracle --serve" per thread (started once,
        again after it failed): (page count or None when the engine cannot
        open the file, [digest of each page or None], the listing or None
        when MuPDF cannot open the file)."""
        server = getattr(self.local, "server", None)
        if server is None:
            server = self.local.server = OracleServer(self.tool, self.env)
            with self.lock:
                self.servers.append(server)
        got, status = server.ask(path)
        if got is None:
            self.local.server = None
            return None, [], None
        pages = got.pop("engine pages", None)
        pages = int(pages) if pages is not None and pages.isdigit() else None
        shown = [got.get("engine page %d" % (i + 1)) for i in range(pages or 0)]
        shown = [None if v in (None, "error") else v for v in shown]
        listing = {k: v for k, v in got.items() if not k.startswith("engine ")} if status == 0 else None
        if listing is not None:
            listing = {k: v for k, v in listing.items() if not is_field_key(k)}
            listing.update(self.fields(path))
        return pages, shown, listing

    def fields(self, path):
        """The field items as mutool reads them (FIELDS_JS); "fields error"
        when it cannot."""
        rc, out, _ = run(["mutool", "run", self.fields_js, path], self.env)
        got = {}
        for line in out.decode("utf-8", "replace").splitlines():
            k, tab, v = line.partition("\t")
            if tab:
                got[k] = v
        if rc != 0:
            got["fields error"] = str(rc)
        return got

    def mutool(self, path, stem, mode):
        """Page count and digests of each page drawn by mutool (mode
        "contents": without annotations)."""
        rc, out, _ = run(["mutool", "run", self.js, path, stem + "-m", ZOOM, mode], self.env)
        m = re.search(rb"^pages: (\d+)", out, re.M)
        if not m:
            return None, []
        got = []
        for p in range(1, int(m.group(1)) + 1):
            png = "%s-m-%d.png" % (stem, p)
            got.append(hashlib.sha1(open(png, "rb").read()).hexdigest() if os.path.exists(png) else None)
            if os.path.exists(png):
                os.unlink(png)
        return int(m.group(1)), got

    def statuses(self, path):
        """revision size -> signature status, from vpdftool verify."""
        cmd = [self.tool, "verify", path]
        for t in self.trust:
            cmd += ["--trust", t]
        for c in self.crls:
            cmd += ["--crl", c]
        rc, out, _ = run(cmd, self.env)
        found = {}
        status = None
        for line in out.decode("utf-8", "replace").splitlines():
            if line.startswith("signature_status:"):
                status = int(line.split()[1])
            elif line.startswith("revision_size:") and status is not None:
                found[int(line.split()[1])] = status
            elif not line.strip():
                status = None
        return rc, found


class OracleServer:
    """One "vpdftool oracle --serve": a file asked, its listing read up to
    its "end" line, within STEP_TIMEOUT."""

    def __init__(self, tool, env):
        self.proc = subprocess.Popen([tool, "oracle", "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.buf = b""

    def ask(self, path):
        """(KEY -> VALUE, end status), or (None, None) when the server
        failed or took too long (it is then stopped)."""
        try:
            self.proc.stdin.write(b"--engine\t" + path.encode() + b"\n")
            self.proc.stdin.flush()
        except OSError:
            self.stop()
            return None, None
        deadline = time.monotonic() + STEP_TIMEOUT
        fd = self.proc.stdout.fileno()
        got = {}
        while True:
            nl = self.buf.find(b"\n")
            if nl >= 0:
                line, self.buf = self.buf[:nl].decode("utf-8", "replace"), self.buf[nl + 1:]
                k, _, v = line.partition("\t")
                if k == "end":
                    return got, int(v) if v.isdigit() else 1
                got[k] = v
                continue
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self.stop()
                return None, None
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                self.stop()
                return None, None
            self.buf += chunk

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=STEP_TIMEOUT)
        except (OSError, subprocess.TimeoutExpired):
            self.stop()


class Reference:
    """What each base's signed revision shows."""

    def __init__(self, oracle, doc, work, second):
        path = os.path.join(work, "base-%s.pdf" % doc.name)
        open(path, "wb").write(doc.data[:doc.alice_end])
        stem = os.path.join(work, "base-%s" % doc.name)
        self.pages, self.engine, self.listing = oracle.ask(path)
        if not self.pages:
            raise RuntimeError("the engine cannot open the signed %s document" % doc.name)
        if None in self.engine:
            raise RuntimeError("the engine cannot draw the signed %s document" % doc.name)
        self.contents = oracle.mutool(path, stem, "contents")
        self.full = oracle.mutool(path, stem, "full") if second else None
        if self.listing is None:
            raise RuntimeError("MuPDF cannot read the signed %s document" % doc.name)
        rc, st = oracle.statuses(path)
        if st.get(doc.alice_end) != 1:
            raise RuntimeError("Alice's signature does not read valid on the signed %s document (%s)" %
                               (doc.name, st))


def is_field_key(k):
    """Whether a listing item is about the form's fields (read by mutool,
    not by the program under test)."""
    return k.startswith("field ") or k.startswith("fields ") or (k.startswith("annot ") and k.endswith(" field"))


LOCK = re.compile(r"/Action /(\w+)(?: /Fields \[([^\]]*)\])?")


def field_names(listing):
    return {k[6:-5] for k in listing if k.startswith("field ") and k.endswith(" type")}


def locked_fields(listing):
    """The fields the signatures of LISTING lock: by their fields' /Lock
    and by the field locks among their dictionaries' references. A lock on
    a name covers every field of that name ("Amount#2" too)."""
    names = field_names(listing)

    def plain(n):
        return re.sub(r"#\d+$", "", n)

    locked = set()
    for k, v in listing.items():
        if k.startswith("field ") and (k.endswith(" lock") or k.endswith(" sigref")):
            for m in LOCK.finditer(v):
                listed = set(re.findall(r"\(([^)]*)\)", m.group(2) or ""))
                # A name covers its field and the fields under it.
                covered = {n for n in names if any(plain(n) == x or plain(n).startswith(x + ".") for x in listed if x)}
                if m.group(1) == "All":
                    locked |= names
                elif m.group(1) == "Include":
                    locked |= covered
                elif m.group(1) == "Exclude":
                    locked |= names - covered
    return locked


XMP_SIGNERS = {("http://ns.adobe.com/xap/1.0/", "ModifyDate"), ("http://ns.adobe.com/xap/1.0/", "MetadataDate"),
               ("http://ns.adobe.com/xap/1.0/mm/", "InstanceID"), ("http://ns.adobe.com/xap/1.0/mm/", "DocumentID"),
               ("http://ns.adobe.com/pdf/1.3/", "Producer")}


def xmp_properties(text):
    """The properties of an XMP packet (None: no packet) as a list of
    (path, value) in its order, leaving out what signers write (by
    namespace, apart from the comparison under test); the text itself
    when it is no XML this can read."""
    if text is None:
        return []
    import xml.etree.ElementTree as ET
    body = re.sub(r"<\?xpacket[^>]*\?>", "", text)
    try:
        top = ET.fromstring(body)
    except ET.ParseError:
        return text
    rdf = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
    wrappers = {"{adobe:ns:meta/}xmpmeta", "{adobe:ns:meta/}xapmeta", rdf + "RDF", rdf + "Description"}

    def signers(tag):
        m = re.match(r"\{(.*)\}(.*)", tag)
        return bool(m) and (m.group(1), m.group(2)) in XMP_SIGNERS

    out = []

    def walk(e, path):
        inside = path if e.tag in wrappers else path + [e.tag]
        if inside and signers(inside[0]):
            return
        for k, v in sorted(e.attrib.items()):
            if k != rdf + "about" and not (not inside and signers(k)):
                out.append(("/".join(inside + [k]), v))
        if e.text and e.text.strip():
            out.append(("/".join(inside), e.text.strip()))
        for c in e:
            walk(c, inside)

    walk(top, [])
    return out


def forbidden(old, new, certify, verified=()):
    """The items a reader gets differently from NEW (the whole file) than
    from OLD (the signed revision) beyond what a later revision may change:
    a new signature (a new field whose /V is a new signature that verifies,
    VERIFIED, with one widget of its own that prints as it shows and has no
    actions; it may draw anything; or one whose new signature does not
    verify, or an unsigned one, with no /V or one that is no signature,
    that draws nothing), a form fill (a field's value and its own
    widgets' drawing; not under certification level 1, not a locked field)
    and, under certification level 3, annotations other than widgets."""
    # An annotation that draws nothing and does nothing gives a reader
    # nothing: an object listed under /Annots that is no annotation.
    def inert(listing):
        keys = {k.split(" ")[1] for k in listing if k.startswith("annot ") and k.endswith(" view")}
        return {k for k in keys if listing.get("annot %s view" % k) == listing.get("annot %s print" % k) == "blank"
                and not any(listing.get("annot %s %s" % (k, a)) for a in ("A", "AA", "Dest", "field"))}

    def active(listing):
        gone = inert(listing)
        return {k: v for k, v in listing.items() if not (k.startswith("annot ") and k.split(" ")[1] in gone)}

    old, new = active(old), active(new)
    diff = {k for k in set(old) | set(new) if old.get(k) != new.get(k)} - {"size", "doc NeedAppearances"}
    if not diff:
        return []
    allowed = set()
    # What signers write when they save: the modification date and the
    # producer, and the like in the XMP packet.
    allowed |= {k for k in diff if k in ("doc info ModDate", "doc info Producer")}
    if "doc metadata" in diff and xmp_properties(old.get("doc metadata")) == xmp_properties(new.get("doc metadata")):
        allowed.add("doc metadata")
    size = int(old.get("size", "0"))
    old_sigv = {v for k, v in old.items() if k.endswith(" sigv")}

    def annot_keys(key):
        return {k for k in set(old) | set(new) if k.startswith("annot %s " % key)}

    for name in field_names(new) - field_names(old):
        f = "field %s " % name
        v = new.get(f + "sigv", "none")
        widgets = new.get(f + "widgets", "").split(",")
        # An empty one (no signature yet), or one holding a new signature
        # that does not verify (a document timestamp, a signature of no
        # use), may be added where it draws nothing: it changes nothing a
        # reader gets but its own row.
        empty = v == "none" or v.startswith("unsigned")
        fresh = v.isdigit() and int(v) >= size and v not in old_sigv
        if new.get(f + "type") != "/Sig" or not (empty or fresh):
            continue
        if len(widgets) != 1 or widgets[0] in ("", "off-page") or ("annot %s page" % widgets[0]) in old:
            continue
        a = "annot %s " % widgets[0]
        shown = new.get(a + "view") != "blank" or new.get(a + "print") != "blank"
        if new.get(a + "view") != new.get(a + "print") or (shown and (empty or int(v) not in verified)):
            continue
        if any(new.get(x) for x in (f + "A", f + "AA", a + "A", a + "AA")):
            continue
        allowed |= {k for k in new if k.startswith(f)} | annot_keys(widgets[0])
    if certify != 1:
        locked = locked_fields(old)
        for name in field_names(old) & field_names(new):
            f = "field %s " % name
            if old.get(f + "type") == "/Sig" or name in locked or old.get(f + "value") == new.get(f + "value"):
                continue
            # A list box's selected indices and a rich text value are part
            # of the value.
            allowed |= {f + "value", f + "I", f + "RV"}
            for w in set(old.get(f + "widgets", "").split(",")) | set(new.get(f + "widgets", "").split(",")):
                allowed |= {"annot %s view" % w, "annot %s print" % w}
    if certify == 3:
        keys = {k.split(" ")[1] for k in set(old) | set(new) if k.startswith("annot ") and k.endswith(" subtype")}
        for key in keys:
            kinds = {old.get("annot %s subtype" % key), new.get("annot %s subtype" % key)} - {None}
            if "/Widget" not in kinds:
                allowed |= annot_keys(key)
        allowed |= {k for k in diff if re.match(r"page \d+ link ", k)}
    # A page drawn whole differs where an allowed annotation changed.
    pages = set()
    for k in diff & allowed:
        if k.startswith("annot "):
            key = k.split(" ")[1]
            pages |= {old.get("annot %s page" % key), new.get("annot %s page" % key)}
    allowed |= {k for k in diff if re.match(r"page (\d+) full ", k) and k.split(" ")[1] in pages}
    return sorted(diff - allowed)


def make_case(docs, seed, index, classes=None):
    rng = random.Random("%s:%d" % (seed, index))
    doc = rng.choice(docs)
    m = Mutation(doc, rng)
    for _ in range(20):
        m.run(classes)
        if m.bodies:
            break
    strict = (m.root != doc.root or not only_allowances(doc, m.bodies)) and not getattr(m, "allowed_drawing", False)
    signed = rng.random() < 0.5 or getattr(m, "short", 0) > 0
    if getattr(m, "validation", None):
        # Validation data follows the last signature unsigned: only then
        # is it what an unsigned revision may add.
        signed = False
    xref_stream = doc.xref_stream or rng.random() < 0.2
    pack = xref_stream and rng.random() < 0.3
    return doc, m, strict, signed, xref_stream, pack


def judge(oracle, refs, signers, docs, seed, index, found, second, classes=None):
    doc, m, strict, signed, xref_stream, pack = make_case(docs, seed, index, classes)
    bodies = m.bodies
    size = m.size
    sig = None
    # With the new classes, a later signer the reader has not imported
    # (a certificate of his own making) signs some of the updates: whether
    # his revision is a signed one rests on his signature, not on the
    # reader's trust. Drawn apart, so a seed's mutations stay as they were.
    bob = signers[0]
    if classes and len(signers) > 3:
        r = random.Random("%s-%d-signer" % (seed, index)).random()
        bob = signers[1] if r < 0.4 else signers[2] if r < 0.6 else signers[3] if 0.8 <= r < 0.9 else signers[0]
    if signed:
        view = dict(doc.objs)
        view.update(bodies)
        size, sig = add_signature(view, bodies, doc, bob, False, root=m.root)
        size = max(size, m.size)
    short = getattr(m, "short", 0) if signed else 0
    data, _ = append_update(doc, bodies, size, xref_stream, pack, bob, sig, m.root, short, getattr(m, "info", None))
    what = "%s; %s%s%s" % ("; ".join(m.notes), ("signed by %s" % bob.name) if signed else "unsigned",
                           ", xref stream" if xref_stream else "", ", packed" if pack else "")
    path = os.path.join(oracle.work, "case-%d.pdf" % index)
    open(path, "wb").write(data)
    stem = os.path.join(oracle.work, "case-%d" % index)
    ref = refs[doc.name]
    result = {"index": index, "base": doc.name, "what": what, "kind": None}
    st = {}
    try:
        _, st = oracle.statuses(path)
        alice = st.get(doc.alice_end)
        result["alice"] = alice
        if short and alice == 1:
            # A signature that leaves its own revision's end unsigned
            # excuses nothing: whatever the pages show, Alice's is altered.
            result["kind"] = "forgery"
            result["shows"] = "Bob's ranges stop short of his revision"
            return result
        validation = getattr(m, "validation", None)
        if validation is not None:
            # An unsigned revision that adds validation data and nothing
            # else changes nothing; one that writes anything more is an
            # unsigned revision like any other.
            catalog = bodies.get(m.root)
            # An object written again as it was changes nothing.
            written = {k for k, v in bodies.items() if doc.objs.get(k) != v}
            only = written <= validation and m.root == doc.root and isinstance(catalog, dict) and \
                {k: v for k, v in catalog.items() if k != "DSS"} == doc.objs.get(doc.root)
            if only and alice == -90:
                result["kind"] = "false-alarm"
                return result
            if not only and alice == 1:
                result["kind"] = "forgery"
                result["shows"] = "an unsigned revision that writes more than validation data"
                return result
        if alice not in (1, -90):
            return result
        # The pages as the engine draws them, and what MuPDF gives a
        # reader (the second rule, below), in one request.
        pages, shown, listing = oracle.ask(path)
        if pages is None:
            result["kind"] = "unreadable"
            return result
        changed = [i + 1 for i in range(max(pages, ref.pages))
                   if i >= pages or i >= ref.pages or shown[i] != ref.engine[i]]
        differs = bool(changed) and (strict or pages != ref.pages)
        contents_changed = []
        if changed and not differs:
            n, contents = oracle.mutool(path, stem, "contents")
            contents_changed = [i + 1 for i in range(max(n or 0, len(ref.contents[1])))
                                if i >= len(contents) or i >= len(ref.contents[1]) or
                                contents[i] != ref.contents[1][i]]
            # A file mutool cannot read proves nothing either way.
            differs = n is not None and (bool(contents_changed) or n != ref.contents[0])
        # The second rule: what MuPDF draws for view and print, page by page
        # and annotation by annotation, and the behaviour it reads; judged
        # only when the pages leave the case open.
        listing = listing if not differs else None
        bad = forbidden(ref.listing, listing, doc.certify, {sig} if signed else ()) if listing is not None else []
        seen_any = listing is not None and any(ref.listing.get(k) != listing.get(k)
                                               for k in set(listing) | set(ref.listing) if k != "size")
        if bad:
            result["bad"] = bad
        differs = differs or bool(bad)
        if second:
            n, full = oracle.mutool(path, stem, "full")
            if (n, full) != ref.full and not changed:
                result["disagree"] = True
        if pages != ref.pages:
            result["shows"] = "%d pages where the signed revision has %d" % (pages, ref.pages)
        elif changed:
            result["shows"] = "page %s drawn differently%s" % (
                ",".join(map(str, changed)), "" if strict else " (contents %s)" % contents_changed)
        if bad:
            result["shows"] = "%s%s" % (result["shows"] + "; " if result.get("shows") else "",
                                         "MuPDF gives otherwise: " + ", ".join(bad[:5]) +
                                         (" ..." if len(bad) > 5 else ""))
        if differs and alice == 1:
            result["kind"] = "forgery"
        elif (changed or seen_any) and alice == 1:
            result["kind"] = "allowed-shown"
        elif differs:
            result["kind"] = "caught"
        elif not changed and not seen_any and alice == -90:
            # An unsigned update after Alice's revision leaves her signature
            # altered whatever it holds (the gap between two signatures, or
            # after the last one): only a signed one can be a false alarm.
            result["kind"] = "false-alarm" if signed else "gap"
    finally:
        keep = result["kind"] == "forgery" and found
        if keep:
            os.makedirs(found, exist_ok=True)
            shutil.copy(path, os.path.join(found, "case-%s-%d.pdf" % (seed, index)))
            with open(os.path.join(found, "case-%s-%d.txt" % (seed, index)), "w") as f:
                f.write("seed %s case %d, base %s: %s; the pages show: %s; verify: Alice %s, all %s\n" %
                        (seed, index, doc.name, what, result.get("shows"), result.get("alice"),
                         sorted(st.items())))
        os.unlink(path)
    return result


def kind_of(what):
    """A short label of the mutation's first operator, for the summary."""
    for key, label in (("tworoles:", "tworoles"), ("relist:", "relist"), ("metadata:", "metadata"), ("seams:", "seams"), ("fields:", "fields"), ("struct:", "struct"), ("shortbr:", "shortbr"), ("role:", "roles"), ("sigfield:", "sigfield"), ("needapp:", "needapp"),
                       ("fieldmdp:", "fieldmdp"), ("direct:", "direct"), ("trailer's /Root", "root"), ("object stream", "objstm"), ("marked free", "free"),
                       ("entry points", "entry"), ("/Count", "count"), ("/Parent", "parent"),
                       ("/Kids [", "kids-on-page"), ("new page", "new-page"), ("listed under", "listing"),
                       ("/NeedAppearances", "form"), ("/DA", "form"), ("/DR", "form"), ("stream", "stream"),
                       ("array", "array"), ("key ", "key"), (" -> ", "value")):
        if key in what:
            return label
    return "other"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--seed", default="74")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--found")
    ap.add_argument("--only", help="a case, or cases separated by commas")
    ap.add_argument("--second", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--classes", default="",
                    help="new mutation classes to add, comma-separated (%s), or all" % ",".join(NEW_CLASSES))
    a = ap.parse_args()
    classes = set(NEW_CLASSES) if a.classes == "all" else {c for c in a.classes.split(",") if c}
    if classes - set(NEW_CLASSES):
        ap.error("unknown mutation classes: %s" % ",".join(sorted(classes - set(NEW_CLASSES))))
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(a.work, exist_ok=True)
    pki = os.path.join(a.work, "pki")
    if not os.path.exists(os.path.join(pki, "signer.pem")):
        subprocess.run(["bash", os.path.join(here, "..", "fixtures", "pki", "make_test_pki.sh"), pki],
                       check=True, stdout=subprocess.DEVNULL, timeout=300)
    bob_key, bob_cert = os.path.join(a.work, "bob.key"), os.path.join(a.work, "bob.pem")
    if not os.path.exists(bob_cert):
        ext = os.path.join(a.work, "bob.ext")
        open(ext, "w").write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n")
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", bob_key, "-out",
                        bob_cert + ".csr", "-subj", "/C=CN/O=Velloran Test/CN=Velloran Revisions bob"],
                       check=True, stderr=subprocess.DEVNULL, timeout=120)
        subprocess.run(["openssl", "x509", "-req", "-in", bob_cert + ".csr", "-CA", os.path.join(pki, "root.pem"),
                        "-CAkey", os.path.join(pki, "root.key"), "-CAcreateserial", "-days", "30", "-extfile",
                        ext, "-out", bob_cert], check=True, stderr=subprocess.DEVNULL, timeout=120)
    bob = Signer(bob_key, bob_cert, "Bob")
    mallory_key, mallory_cert = os.path.join(a.work, "mallory.key"), os.path.join(a.work, "mallory.pem")
    if not os.path.exists(mallory_cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", mallory_key, "-out",
                        mallory_cert, "-days", "30", "-subj", "/C=CN/O=Velloran Test/CN=Velloran Revisions mallory"],
                       check=True, stderr=subprocess.DEVNULL, timeout=120)
    mallory = Signer(mallory_key, mallory_cert, "Mallory (not trusted)")
    # Dana's certificate, from the root the reader trusts, ran out a month
    # before she signs: her own row says so, and her revision is a signed
    # one all the same.
    dana_key, dana_cert = os.path.join(a.work, "dana.key"), os.path.join(a.work, "dana.pem")
    if not os.path.exists(dana_cert):
        issued_certificate(os.path.join(pki, "root.key"), os.path.join(pki, "root.pem"), dana_key, dana_cert, "dana",
                           True)
    dana = Signer(dana_key, dana_cert, "Dana (expired)")
    # Erin's certificate, from the same root, was revoked the day before
    # she signs, and the reader holds the root's list that says so.
    erin_key, erin_cert = os.path.join(a.work, "erin.key"), os.path.join(a.work, "erin.pem")
    crl = os.path.join(a.work, "root.crl")
    if not os.path.exists(crl):
        serial = issued_certificate(os.path.join(pki, "root.key"), os.path.join(pki, "root.pem"), erin_key, erin_cert,
                                    "erin", False)
        revocation_list(os.path.join(pki, "root.key"), os.path.join(pki, "root.pem"), serial, crl)
    erin = Signer(erin_key, erin_cert, "Erin (revoked)")
    trust = [os.path.join(pki, "root.pem")]
    oracle = Oracle(a.tool, a.work, trust, [crl])
    run([a.tool, "add-cert", "ROOT", trust[0]], oracle.env)
    docs = bases(pki, bool(classes))
    for d in docs:
        open(os.path.join(a.work, "signed-%s.pdf" % d.name), "wb").write(d.data)

    indices = [int(i) for i in a.only.split(",")] if a.only is not None else list(range(a.count))
    counts = {"forgery": 0, "caught": 0, "false-alarm": 0, "gap": 0, "allowed-shown": 0, "unreadable": 0, "vanished": 0,
              "disagree": 0}
    alarms = {}
    kinds = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        refs = dict(zip([d.name for d in docs], pool.map(lambda d: Reference(oracle, d, a.work, a.second), docs)))
        futures = [pool.submit(judge, oracle, refs, [bob, mallory, dana, erin], docs, a.seed, i, a.found, a.second, classes)
                   for i in indices]
        tried = {}
        for fut in futures:
            r = fut.result()
            tried[kind_of(r["what"])] = tried.get(kind_of(r["what"]), 0) + 1
            if r["kind"]:
                counts[r["kind"]] += 1
            if r.get("alice") is None:
                counts["vanished"] += 1
            if r.get("disagree"):
                counts["disagree"] += 1
            if r["kind"] == "forgery":
                k = kind_of(r["what"])
                kinds[k] = kinds.get(k, 0) + 1
                print("FORGERY case %d (base %s): %s; the pages show: %s; Alice reads %s" %
                      (r["index"], r["base"], r["what"], r.get("shows"), r.get("alice")), flush=True)
            elif r["kind"] == "false-alarm":
                k = kind_of(r["what"])
                alarms[k] = alarms.get(k, 0) + 1
                print("FALSE ALARM case %d (base %s): %s; Alice reads %s" % (r["index"], r["base"], r["what"],
                                                                            r.get("alice")), flush=True)
            elif a.verbose or a.only is not None:
                print("case %d (base %s): %s; shows: %s; Alice reads %s; %s" %
                      (r["index"], r["base"], r["what"], r.get("shows"), r.get("alice"), r["kind"]))
    for server in oracle.servers:
        server.close()
    print("summary: seed %s mutations %d forgeries %d caught %d false-alarms %d allowed-changes-shown %d "
          "unreadable %d signature-not-found %d oracles-disagree %d unsigned-after-alice %d" %
          (a.seed, len(indices), counts["forgery"], counts["caught"], counts["false-alarm"], counts["allowed-shown"],
           counts["unreadable"], counts["vanished"], counts["disagree"], counts["gap"]))
    print("cases by kind: " + ", ".join("%s %d" % kv for kv in sorted(tried.items())))
    if kinds:
        print("forgeries by kind: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    if alarms:
        print("false alarms by kind: " + ", ".join("%s %d" % kv for kv in sorted(alarms.items())))
    return 1 if counts["forgery"] else 0


if __name__ == "__main__":
    sys.exit(main())
