#!/usr/bin/env python3
"""Writes the documents of the broken-signature rows, each from Alice's
signed document (revision_sign.py) plus one hand-written incremental
update, beside the legitimate twins:

  broken_sigs.py OUT KEY CERT TSA-CERT TSA-KEY VPDFTOOL

  alice.pdf       a two-page document Alice signed (field AliceSig)
  alice-bob.pdf   ...and Bob signed after her (field BobSig): the twin
  nokids.pdf      alice.pdf plus an unsigned update that empties /Kids
                  (and sets /Count 0)
  nullpages.pdf   alice.pdf plus an unsigned update that sets /Pages null
  overlap.pdf     alice.pdf plus a field BobSig whose signature dictionary
                  has Alice's Contents and the ByteRange [0 a 0 a]
  norange.pdf     the same without a ByteRange
  bare.pdf        alice.pdf plus a field Seal3 whose /V is a bare
                  << /Type /Sig >> and whose widget paints "Pay 9000 EUR
                  to Mallory" over line 1
  ts.pdf          Alice's signature with a timestamp over its value
  ts-other.pdf    the same signature with the token of another signature
"""
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "signing"))
import revision_sign as rs  # noqa: E402

TOKEN_OID = bytes.fromhex("060b2a864886f70d010910020e")


def run(*args):
    subprocess.run([sys.executable, os.path.join(here, "..", "signing", "revision_sign.py")] + list(args), check=True)


def state(path):
    data = open(path, "rb").read()
    objs = rs.last_objects(data)
    size = max(int(s) for s in re.findall(rb"/Size\s+(\d+)", data))
    return data, objs, size


def add_field(src, dst, name, v_body, appearance=None):
    """src plus one update: a signature field NAME on page 1 (also in the
    form's /Fields) whose /V is a new object V_BODY."""
    data, objs, size = state(src)
    page_num = min(n for n, t in objs.items() if re.search(rb"/Type\s*/Page(?!s)", t))
    widget, sig = size, size + 1
    size += 2
    bodies = {sig: v_body}
    extra = b""
    if appearance:
        ap = size
        size += 1
        bodies[ap] = rs.stream(appearance, b"/Type /XObject /Subtype /Form /BBox [0 0 400 60] "
                                           b"/Resources << /Font << /F1 3 0 R >> >>")
        extra = b" /AP << /N %d 0 R >>" % ap
    bodies[widget] = (b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (%s) /Rect [60 680 460 740] /F 4 "
                      b"/P %d 0 R /V %d 0 R%s >>" % (name.encode(), page_num, sig, extra))
    page = objs[page_num]
    if re.search(rb"/Annots\s*\[", page):
        page = re.sub(rb"/Annots\s*\[", b"/Annots [%d 0 R " % widget, page, count=1)
    else:
        page = page[:-2].rstrip() + b" /Annots [%d 0 R] >>" % widget
    bodies[page_num] = page
    bodies[4] = re.sub(rb"/Fields\s*\[", b"/Fields [%d 0 R " % widget, objs[4], count=1)
    rs.write_update(dst, data, bodies, size)


def contents_of(data):
    m = re.search(rb"/Contents\s*<([0-9a-fA-F]+)>", data)
    return m.group(1).rstrip(b"0") or b"00"


def byte_range(data):
    return [int(x) for x in re.search(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data).groups()]


def swap_token(src_pdf, other_pdf, dst):
    """src_pdf with the timestamp token of other_pdf's signature (the same
    length: the same authority and time) in place of its own."""
    a = bytearray(open(src_pdf, "rb").read())
    b = open(other_pdf, "rb").read()
    ha = re.search(rb"/Contents\s*<([0-9a-fA-F]+)>", a)
    hb = re.search(rb"/Contents\s*<([0-9a-fA-F]+)>", b)
    da, db = bytes.fromhex(ha.group(1).decode()), bytes.fromhex(hb.group(1).decode())
    ia, ib = da.find(TOKEN_OID), db.find(TOKEN_OID)
    if ia < 0 or ib < 0:
        sys.exit("broken_sigs.py: no timestamp token to swap")
    end_a = len(da.rstrip(b"\0"))
    end_b = len(db.rstrip(b"\0"))
    tail_a, tail_b = da[ia:end_a], db[ib:end_b]
    if len(tail_a) != len(tail_b) or tail_a == tail_b:
        return False
    new = da[:ia] + tail_b + da[end_a:]
    h = new.hex().encode()
    a[ha.start(1):ha.end(1)] = h
    open(dst, "wb").write(a)
    return True


def main():
    out, key, cert, tsa_cert, tsa_key, tool = sys.argv[1:7]
    os.makedirs(out, exist_ok=True)
    p = lambda n: os.path.join(out, n)  # noqa: E731
    run("plain", p("plain.pdf"), "--pages", "2")
    run("sign", p("plain.pdf"), p("alice.pdf"), "--key", key, "--cert", cert, "--name", "AliceSig")
    run("sign", p("alice.pdf"), p("alice-bob.pdf"), "--key", key, "--cert", cert, "--name", "BobSig")
    data, objs, size = state(p("alice.pdf"))
    nokids = re.sub(rb"/Count\s+\d+", b"/Count 0", re.sub(rb"/Kids\s*\[[^\]]*\]", b"/Kids []", objs[2]))
    rs.write_update(p("nokids.pdf"), data, {2: nokids}, size)
    rs.write_update(p("nullpages.pdf"), data, {1: re.sub(rb"/Pages\s+\d+ 0 R", b"/Pages null", objs[1])}, size)
    a = byte_range(data)[1]
    hexsig = contents_of(data)
    sig = b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached %s/Contents <" + hexsig + b"> >>"
    add_field(p("alice.pdf"), p("overlap.pdf"), "BobSig", sig % (b"/ByteRange [0 %d 0 %d] " % (a, a)))
    add_field(p("alice.pdf"), p("norange.pdf"), "BobSig", sig % b"")
    add_field(p("alice.pdf"), p("bare.pdf"), "Seal3", b"<< /Type /Sig >>",
              b"1 1 1 rg 0 0 400 60 re f 0 0 0 rg BT /F1 24 Tf 10 20 Td (Pay 9000 EUR to Mallory) Tj ET")
    # The same authority and time for both tokens: they have one length.
    stamp = [tool, tsa_cert, tsa_key, str(int(time.time()))]
    run("sign", p("plain.pdf"), p("ts.pdf"), "--key", key, "--cert", cert, "--name", "AliceSig", "--stamp", *stamp)
    run("plain", p("plain3.pdf"), "--pages", "3")
    # A token's serial number is random, so its DER length now and then
    # differs by a byte: sign the other document again until the two
    # tokens have one length.
    for _ in range(20):
        run("sign", p("plain3.pdf"), p("ts3.pdf"), "--key", key, "--cert", cert, "--name", "AliceSig",
            "--stamp", *stamp)
        if swap_token(p("ts.pdf"), p("ts3.pdf"), p("ts-other.pdf")):
            break
    else:
        sys.exit("broken_sigs.py: the tokens cannot be swapped in place")
    for n in ("plain.pdf", "plain3.pdf", "ts3.pdf"):
        os.remove(p(n))


if __name__ == "__main__":
    main()
