#!/usr/bin/env python3
"""Signs PDFs revision by revision with "openssl cms", outside the program,
as another signing tool would:

revision_sign.py plain OUT [--pages N]
  an N-page document (default 3), each page with one line of text
revision_sign.py sign IN OUT --key K --cert C [--certfile F] [--pss]
                 [--pss-opt OPT]... [--replace-page N TEXT] [--name T]
  IN plus one incremental update that adds a signature field on page 1
  (adbe.pkcs7.detached, SHA-256) and, with --replace-page, gives page N a
  new content stream showing TEXT in the same update. The update's byte
  ranges are signed with K and C; --certfile adds certificates (the
  intermediate) to the SignedData; --pss signs with RSASSA-PSS, and each
  --pss-opt is passed on as "-keyopt OPT" (rsa_pss_saltlen:32,
  rsa_mgf1_md:sha512, ...).
  --separate-widget writes the field and its widget as two objects: the
  field (FT, T, V) lists the widget under /Kids, and the widget has no
  /Parent, as some signing libraries write it.
  --stamp TOOL TSA-CERT TSA-KEY TIME adds a timestamp token over the
  signature value whose genTime is TIME (seconds since 1970), made by
  "TOOL tsstamp" (vpdftool) as that authority.
  --when UNIXTIME makes the signature dictionary's /M claim that time.
revision_sign.py later-field IN OUT
  IN (a plain document of two pages or more) written anew with an empty
  signature field "Later" on page 2 in place of any other form field.
revision_sign.py unannot IN OUT
  IN plus one unsigned incremental update that takes the last signature
  widget off page 1's /Annots; the field stays in the form's /Fields.

  The same update can also, each as its own option:
  --appearance      give the new widget an appearance stream
  --certify P       make the signature a certification (DocMDP, /P P) and
                    point the catalog's /Perms at it
  --fill TEXT       fill the text field (plain --form) with TEXT: its value
                    and its appearance stream, rewritten in place
  --annotate        add a FreeText annotation to page 1
  --override-ap     give the oldest signature widget a new /AP dictionary
  --redefine-ap     rewrite the stream of the oldest widget's /AP /N
  --catalog-key     add /Extensions to the catalog
  --dss             add validation data (/DSS with the signer's certificate)
  --rewrite OBJECT TEXT  rewrite, under its own number, the stream of page
                    1's content or of its form XObject (OBJECT content or
                    xobject) to show TEXT in place of its text
  --kid OBJECT      list that object under the new signature field's /Kids
                    (the field then holds its widget apart)
  --annot-object OBJECT  list that object in page 1's /Annots
  --form-da DA      set the form's /DA
  --dr-nine         point the form's /DR /Helv at a new Helvetica whose
                    encoding draws the code of "1" as "nine"
  --rewrite-page N TEXT  rewrite, under its own number, the content stream
                    of page N to show TEXT
  --pages-nine      the same for the /F1 of the resources the pages inherit
                    from the page tree (plain --inherit)
  --font-nine       rewrite the pages' font under its own number to draw
                    the code of "1" as "nine"
  --rewrite-note TEXT  rewrite the last content stream of page 2 (plain
                    --long-contents) to show TEXT
  --fill-in-place TEXT  like --fill, but the appearance stream is rewritten
                    under its own number (--fill gives the widget a new one)
  --trailer-info    give the update's trailer an /Info dictionary
  --sub NUM PATTERN REPL  rewrite object NUM under its number, with the
                    first match of the regular expression PATTERN replaced
                    by REPL (a stream's /Length follows); repeatable
  --widget-flags F  give the new widget the annotation flags F (default 4)
  --widget-aa       give the new widget a page-open action
  --hidden TEXT     also write, outside the update's cross-reference, a
                    definition of page 1's content stream showing TEXT
  --junk BYTES      append BYTES after the signed revision
  --lock ACTION [FIELD]  lock fields with the signature (a FieldMDP
                    reference: /Action ACTION, /Fields [(FIELD)])
  --obj NUM TEXT    define object NUM as TEXT (a stream's /Length
                    follows); the signature's widget and dictionary take
                    the numbers after it; repeatable
  --trailer ENTRIES add ENTRIES to the update's trailer
  --into NUM        sign the existing empty signature field NUM (its /V)
                    instead of adding a field
  --short N         the byte ranges stop N bytes before the end of the
                    update (its trailer left unsigned)
revision_sign.py update IN OUT --sub NUM PATTERN REPL...
  IN plus one unsigned incremental update rewriting objects as --sub says;
  --dss CERT also adds validation data holding CERT to the catalog, each
  --obj NUM TEXT defines object NUM as TEXT, and --trailer ENTRIES adds
  ENTRIES to the update's trailer.
revision_sign.py plain OUT [--pages N] [--form [--need-appearances|--stale-ap]]
                 [--xobject page|fields|annots|fieldv|resources] [--inherit]
                 [--annot-font] [--long-contents] [--contents-annot]
                 [--oc-annot] [--extra-kid] [--inner-node] [--outside-parent]
                 [--page-kids] [--long-kids] [--objstm]
  --form adds a filled text field "Amount" on page 1; with
  --need-appearances the field has no appearance or /DA of its own, and the
  form sets /NeedAppearances with /DA and /DR.
  --xobject: page 1 shows "Contract No. 7" from its content stream and
  "Pay 100 EUR to Alice" from a form XObject, which "fields" also lists in
  the form's /Fields and "annots" in page 1's /Annots.
  --inherit: pages after the first take /MediaBox and /Resources from the
  page tree. --annot-font lists the font page 1 draws with in its /Annots.
  --long-contents: page 2's /Contents lists its content stream 2^20 times,
  then a stream of its own.
  --xobject fieldv: page 1's XObject dictionary (object 12) names the
  XObject /V and is listed as a form field; --xobject resources: page 1's
  resources are object 12, also listed in its /Annots.
  --stale-ap (with --form): the field's value is "999 EUR", its appearance
  shows "100 EUR".
  --contents-annot: page 1's /Contents is an array object (11), also in its
  /Annots. --oc-annot: page 1's text is in the layer object 11, which the
  default configuration (object 12, also in page 1's /Annots) shows.
  --extra-kid: the tree lists a fourth page beyond its /Count 3.
  --inner-node: pages 1 and 2 under an inner node (object 11, /Count 2).
  --outside-parent: page 2's resources come from object 11, a node its
  /Parent names and the tree does not hold. --page-kids: the last page also
  has /Kids []. --long-kids: 2^20 empty nodes before the pages in the root's
  /Kids. --objstm: page 2 in an object stream whose /First is object 12
  (10; with 210 the stream reads another page 2), with a cross-reference
  stream.

IN must be a document this script wrote (one object per "obj", an
indirect AcroForm).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HOLE = 8192  # bytes of DER the hole can take


def plain(path, pages, form=False, xobject=None, need_appearances=False, inherit=False, annot_font=False,
          long_contents=False, stale_ap=False, contents_annot=False, oc_annot=False, extra_kid=False,
          inner_node=False, outside_parent=False, page_kids=False, long_kids=False, objstm=False):
    n = pages
    # 1 catalog, 2 pages, 3 font, 4 acroform, then page i: 5+2i, content: 6+2i
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
        2: b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (5 + 2 * i) for i in range(n)) +
           b"] /Count %d >>" % n,
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Fields [] /SigFlags 3 >>",
    }
    for i in range(n):
        text = b"Pay 100 EUR to Alice" if i == 0 else b"Page %d of the agreement" % (i + 1)
        objs[5 + 2 * i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                           b"/Resources << /Font << /F1 3 0 R >> >> >>" % (6 + 2 * i))
        objs[6 + 2 * i] = stream(b"BT /F1 24 Tf 72 700 Td (" + text + b") Tj ET")
        if inherit and i > 0:
            objs[5 + 2 * i] = b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (6 + 2 * i)
    if long_contents:
        # Page 2 draws its content stream 2^20 times, then a note of its own.
        note = max(objs) + 1
        objs[note] = stream(b"BT /F1 12 Tf 72 650 Td (No changes after signing) Tj ET")
        objs[7] = objs[7].replace(b"/Contents 8 0 R", b"/Contents [" + b"8 0 R " * (1 << 20) + b"%d 0 R]" % note)
    if annot_font:
        # The font page 1 draws with, also listed among its annotations.
        objs[5] = objs[5][:-2].rstrip() + b" /Annots [3 0 R] >>"
    if inherit:
        objs[2] = objs[2][:-2].rstrip() + b" /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>"
    if form and need_appearances:
        # A field the viewer draws itself, from the form's /DA and /DR.
        field = max(objs) + 1
        objs[field] = (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100 EUR) /Rect [72 600 272 630] "
                       b"/F 4 /P 5 0 R >>")
        objs[5] = objs[5][:-2].rstrip() + b" /Annots [%d 0 R] >>" % field
        objs[4] = (b"<< /Fields [%d 0 R] /SigFlags 3 /NeedAppearances true /DA (/Helv 12 Tf 0 g) "
                   b"/DR << /Font << /Helv 3 0 R >> >> >>" % field)
    elif form:
        field = max(objs) + 1
        value = b"999 EUR" if stale_ap else b"100 EUR"
        objs[field] = (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (" + value +
                       b") /Rect [72 600 272 630] /F 4 /P 5 0 R /DA (/Helv 12 Tf 0 g) /AP << /N %d 0 R >> >>" %
                       (field + 1))
        objs[field + 1] = field_appearance(b"100 EUR")
        objs[5] = objs[5][:-2].rstrip() + b" /Annots [%d 0 R] >>" % field
        objs[4] = b"<< /Fields [%d 0 R] /SigFlags 3 /DA (/Helv 12 Tf 0 g) >>" % field
    if xobject:
        # Page 1 draws its contract number from its content stream and the
        # amount from a form XObject; that XObject can also be listed as a
        # form field or an annotation of the page.
        x = max(objs) + 1
        objs[x] = stream(b"BT /F1 24 Tf 0 10 Td (Pay 100 EUR to Alice) Tj ET",
                         b" /Type /XObject /Subtype /Form /BBox [0 0 400 40] /Resources << /Font << /F1 3 0 R >> >>")
        objs[6] = stream(b"BT /F1 24 Tf 72 700 Td (Contract No. 7) Tj ET q 1 0 0 1 72 640 cm /X1 Do Q")
        objs[5] = objs[5].replace(b"/Font << /F1 3 0 R >>", b"/Font << /F1 3 0 R >> /XObject << /X1 %d 0 R >>" % x)
        if xobject == "fields":
            objs[4] = objs[4].replace(b"/Fields [", b"/Fields [%d 0 R " % x, 1).replace(b"R ]", b"R]")
        elif xobject == "fieldv":
            # The page's XObject dictionary, an object of its own that
            # names the XObject /V, is also listed as a form field.
            names = x + 1
            objs[names] = b"<< /V %d 0 R >>" % x
            objs[5] = objs[5].replace(b"/XObject << /X1 %d 0 R >>" % x, b"/XObject %d 0 R" % names)
            objs[6] = objs[6].replace(b"/X1 Do", b"/V Do")
            objs[4] = objs[4].replace(b"/Fields [", b"/Fields [%d 0 R " % names, 1).replace(b"R ]", b"R]")
        elif xobject == "resources":
            # Page 1's resources, an object of their own, also listed in
            # its /Annots.
            res = x + 1
            m = re.search(rb"/Resources (<< .* >>) >>$", objs[5])
            objs[res] = m.group(1)
            objs[5] = objs[5].replace(m.group(1), b"%d 0 R" % res)
            objs[5] = objs[5][:-2].rstrip() + b" /Annots [%d 0 R] >>" % res
        elif xobject == "annots":
            if b"/Annots [" in objs[5]:
                objs[5] = objs[5].replace(b"/Annots [", b"/Annots [%d 0 R " % x, 1)
            else:
                objs[5] = objs[5][:-2].rstrip() + b" /Annots [%d 0 R] >>" % x
    if contents_annot:
        # Page 1's /Contents, an array object of its own, also listed in its
        # /Annots.
        arr = max(objs) + 1
        objs[arr] = b"[6 0 R]"
        objs[5] = objs[5].replace(b"/Contents 6 0 R", b"/Contents %d 0 R" % arr)
        objs[5] = objs[5][:-2].rstrip() + b" /Annots [%d 0 R] >>" % arr
    if oc_annot:
        # Page 1's text sits in a layer that the default configuration
        # shows; that configuration, an object of its own, is also listed
        # in page 1's /Annots.
        ocg, cfg = max(objs) + 1, max(objs) + 2
        objs[ocg] = b"<< /Type /OCG /Name (Terms) >>"
        objs[cfg] = b"<< /ON [%d 0 R] /Order [%d 0 R] >>" % (ocg, ocg)
        objs[1] = objs[1][:-2].rstrip() + b" /OCProperties << /OCGs [%d 0 R] /D %d 0 R >> >>" % (ocg, cfg)
        objs[5] = objs[5].replace(b"/Font << /F1 3 0 R >>", b"/Font << /F1 3 0 R >> /Properties << /L1 %d 0 R >>" % ocg)
        objs[6] = stream(b"/OC /L1 BDC BT /F1 24 Tf 72 700 Td (Pay 100 EUR to Alice) Tj ET EMC")
        objs[5] = objs[5][:-2].rstrip() + b" /Annots [%d 0 R] >>" % cfg
    if extra_kid:
        # The tree lists one page more than its /Count admits.
        extra = max(objs) + 1
        objs[extra] = stream(b"BT /F1 24 Tf 72 700 Td (Page 9: all claims waived) Tj ET")
        objs[extra + 1] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                           b"/Resources << /Font << /F1 3 0 R >> >> >>" % extra)
        objs[2] = objs[2].replace(b"] /Count", b" %d 0 R] /Count" % (extra + 1))
    if inner_node and n >= 3:
        # Pages 1 and 2 under an inner node of their own.
        inner = max(objs) + 1
        objs[inner] = b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 7 0 R] /Count 2 >>"
        objs[2] = objs[2].replace(b"/Kids [5 0 R 7 0 R ", b"/Kids [%d 0 R " % inner)
        for num in (5, 7):
            objs[num] = objs[num].replace(b"/Parent 2 0 R", b"/Parent %d 0 R" % inner)
    if outside_parent:
        # Page 2 takes its resources from a node its /Parent names, which
        # the tree itself does not hold.
        node = max(objs) + 1
        objs[node] = b"<< /Type /Pages /Kids [] /Count 0 /Resources << /Font << /F1 3 0 R >> >> >>"
        objs[7] = re.sub(rb" /Resources << .* >> >>$", b" >>", objs[7]).replace(b"/Parent 2 0 R",
                                                                              b"/Parent %d 0 R" % node)
    if page_kids:
        # The last page also holds (empty) /Kids.
        last = 5 + 2 * (n - 1)
        objs[last] = objs[last][:-2].rstrip() + b" /Kids [] >>"
    if long_kids:
        # 2^20 empty page tree nodes before the pages.
        empty = max(objs) + 1
        objs[empty] = b"<< /Type /Pages /Kids [] /Count 0 >>"
        objs[2] = objs[2].replace(b"/Kids [", b"/Kids [" + b"%d 0 R " % empty * (1 << 20), 1)
    if objstm:
        return write_objstm(path, objs)
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objs) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    out += b"".join(b"%010d 00000 n \n" % offsets[k] for k in range(1, size))
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    open(path, "wb").write(out)


def write_objstm(path, objs):
    """The document with page 2 (object 7) in an object stream whose /First
    is an object of its own, written with a cross-reference stream. The
    stream holds page 2 twice: as it is, at /First (10), and 200 bytes
    further on drawing another content stream, where /First 210 finds it."""
    alt = max(objs) + 1
    first, stm = alt + 1, alt + 2
    objs[alt] = stream(b"BT /F1 24 Tf 72 700 Td (Page 2: the buyer owes nothing) Tj ET")
    page = objs.pop(7)
    other = page.replace(b"/Contents 8 0 R", b"/Contents %d 0 R" % alt)
    header = b"7 0 "
    data = header.ljust(10) + page.ljust(200) + other
    objs[first] = b"10"
    objs[stm] = (b"<< /Type /ObjStm /N 1 /First %d 0 R /Length %d >>\nstream\n" % (first, len(data)) + data +
                 b"\nendstream")
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = stm + 1
    size = xref + 1
    rows = bytearray()
    for num in range(size):
        if num == 0:
            rows += bytes([0]) + (0).to_bytes(4, "big") + (65535).to_bytes(2, "big")
        elif num == 7:
            rows += bytes([2]) + stm.to_bytes(4, "big") + (0).to_bytes(2, "big")
        elif num == xref:
            rows += bytes([1]) + len(out).to_bytes(4, "big") + (0).to_bytes(2, "big")
        else:
            rows += bytes([1]) + offsets[num].to_bytes(4, "big") + (0).to_bytes(2, "big")
    at = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" %
            (xref, size, len(rows)) + bytes(rows) + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % at
    open(path, "wb").write(out)


def pages_of(objs, node=2, depth=0):
    """The pages of the tree under node, leaving out empty inner nodes; an
    object not written as "N 0 obj" (in an object stream) counts as a
    page."""
    found = []
    kids = re.search(rb"/Kids \[([^\]]*)\]", objs[node]).group(1).split(b" 0 R")
    empty = set()
    for kid in (int(k) for k in kids if k.strip()):
        if kid in empty:
            continue
        text = objs.get(kid, b"")
        if b"/Count 0" in text:
            empty.add(kid)
            continue
        if re.search(rb"/Type /Pages", text):
            if depth < 8:
                found += pages_of(objs, kid, depth + 1)
        else:
            found.append(kid)
    return found


def set_length(body):
    """A stream object's text with /Length set to its data's length."""
    if b"\nstream\n" not in body:
        return body
    head, content = body.split(b"\nstream\n", 1)
    content = content[:-len(b"\nendstream")]
    head = re.sub(rb"/Length \d+", b"/Length %d" % len(content), head)
    return head + b"\nstream\n" + content + b"\nendstream"


def stream(content, extra=b""):
    return b"<< /Length %d%s >>\nstream\n" % (len(content), extra) + content + b"\nendstream"


def field_appearance(text):
    return stream(b"/Tx BMC BT /Helv 12 Tf 2 10 Td (" + text + b") Tj ET EMC",
                  b" /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /Helv 3 0 R >> >>")


def box_appearance(colour):
    return stream(colour + b" rg 0 0 120 60 re f",
                  b" /Type /XObject /Subtype /Form /BBox [0 0 120 60]")


def add_key(text, entry):
    """Dictionary TEXT with ENTRY added before its closing brackets."""
    return text[:-2].rstrip() + b" " + entry + b" >>"


def oldest_signature_widget(objs):
    return min(n for n, t in objs.items() if b"/Subtype /Widget" in t and b"/FT /Sig" in t)


def last_objects(data):
    found = {}
    for m in re.finditer(rb"(?<![0-9])(\d+) 0 obj\n(.*?)\nendobj", data, re.S):
        found[int(m.group(1))] = m.group(2)
    return found


def sign(a):
    data = open(a.input, "rb").read()
    objs = last_objects(data)
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = max(int(s) for s in re.findall(rb"/Size\s+(\d+)", data))
    pages = pages_of(objs)
    first = pages[0]
    bodies = {}
    for num, src in a.copy:
        # A byte copy of an object of the input under a new number.
        objs[int(num)] = bodies[int(num)] = objs[int(src)]
        size = max(size, int(num) + 1)
    for num in a.same:
        # Written again, byte for byte.
        bodies[int(num)] = objs[int(num)]
    for num, text in a.obj:
        # Objects the update defines as given; the signature's own come
        # after them.
        objs[int(num)] = bodies[int(num)] = set_length(text.encode())
        size = max(size, int(num) + 1)
    widget, sig = size, size + 1
    size += 2
    for num, pattern, repl in a.sub:
        # An object rewritten under its number, as the option says.
        num = int(num)
        objs[num] = bodies[num] = set_length(re.sub(pattern.encode(), repl.encode(), objs[num], count=1))
    if a.replace_page:
        page_no, text = int(a.replace_page[0]), a.replace_page[1].encode()
        page = pages[page_no - 1]
        content = size
        size += 1
        bodies[content] = stream(b"BT /F1 24 Tf 72 700 Td (" + text + b") Tj ET")
        objs[page] = re.sub(rb"/Contents \d+ 0 R", b"/Contents %d 0 R" % content, objs[page])
        bodies[page] = objs[page]
    xobject = None
    resources = objs[first]
    m = re.search(rb"/Resources (\d+) 0 R", resources)
    if m:
        resources = objs[int(m.group(1))]
    m = re.search(rb"/XObject << /X1 (\d+) 0 R", resources)
    if m:
        xobject = int(m.group(1))
    m = re.search(rb"/XObject (\d+) 0 R", resources)
    if m:
        xobject = int(re.search(rb"/V (\d+) 0 R", objs[int(m.group(1))]).group(1))
    content = int(re.search(rb"/Contents (\d+) 0 R", objs[first]).group(1))
    if objs.get(content, b"").startswith(b"["):
        content = int(re.search(rb"(\d+) 0 R", objs[content]).group(1))
    targets = {"xobject": xobject, "content": content}
    if a.rewrite:
        # The object keeps its number; with the same text length it keeps
        # its dictionary and /Length too.
        what, text = a.rewrite[0], a.rewrite[1].encode()
        num = targets[what]
        body = bodies.get(num, objs[num])
        head, content = body.split(b"\nstream\n", 1)
        content = content[:-len(b"\nendstream")]
        content = re.sub(rb"\((?:Pay|Contract)[^)]*\)", b"(" + text + b")", content, count=1)
        head = re.sub(rb"/Length \d+", b"/Length %d" % len(content), head)
        bodies[num] = head + b"\nstream\n" + content + b"\nendstream"
    if a.rewrite_page:
        # Page N's content stream, rewritten under its own number; the page
        # itself stays as it was.
        page = pages[int(a.rewrite_page[0]) - 1]
        num = int(re.search(rb"/Contents (\d+) 0 R", objs[page]).group(1))
        bodies[num] = stream(b"BT /F1 24 Tf 72 700 Td (" + a.rewrite_page[1].encode() + b") Tj ET")
    if a.pages_nine:
        # The resources the pages inherit from the page tree: the same
        # Helvetica, but the code of "1" draws the glyph "nine".
        font = size
        size += 1
        bodies[font] = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                        b"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [49 /nine] >> >>")
        bodies[2] = objs[2].replace(b"/Resources << /Font << /F1 3 0 R", b"/Resources << /Font << /F1 %d 0 R" % font)
    if a.rewrite_note is not None:
        # The last object page 2's /Contents lists (plain --long-contents).
        num = int(re.findall(rb"(\d+) 0 R\]", objs[pages[1]])[-1])
        bodies[num] = stream(b"BT /F1 12 Tf 72 650 Td (" + a.rewrite_note.encode() + b") Tj ET")
    if a.font_nine:
        # The pages' own font, rewritten under its number: the code of "1"
        # now draws the glyph "nine".
        bodies[3] = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                     b"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [49 /nine] >> >>")
    if a.annot_object:
        num = targets[a.annot_object]
        page = bodies.get(first, objs[first])
        if b"/Annots [" in page:
            page = page.replace(b"/Annots [", b"/Annots [%d 0 R " % num, 1)
        else:
            page = page[:-2].rstrip() + b" /Annots [%d 0 R] >>" % num
        bodies[first] = page
    if a.form_da is not None or a.dr_nine:
        form = bodies.get(4, objs[4])
        if a.form_da is not None:
            form = re.sub(rb"/DA \([^)]*\)", b"/DA (" + a.form_da.encode() + b")", form)
        if a.dr_nine:
            # The same Helvetica, but the code of "1" draws the glyph "nine".
            font = size
            size += 1
            bodies[font] = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                            b"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [49 /nine] >> >>")
            form = form.replace(b"/Helv 3 0 R", b"/Helv %d 0 R" % font)
        objs[4] = form
    catalog = objs[1]
    if a.certify:
        catalog = add_key(catalog, b"/Perms << /DocMDP %d 0 R >>" % sig)
    if a.catalog_key:
        catalog = add_key(catalog, b"/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> >>")
    if a.dss:
        certs, dss = size, size + 1
        size += 2
        bodies[certs] = stream(open(a.cert, "rb").read())
        bodies[dss] = b"<< /Certs [%d 0 R] /VRI << >> >>" % certs
        catalog = add_key(catalog, b"/DSS %d 0 R" % dss)
    if catalog != objs[1]:
        bodies[1] = catalog
    if a.fill is not None or a.fill_in_place is not None:
        field = min(n for n, t in objs.items() if b"/FT /Tx" in t)
        text = (a.fill if a.fill is not None else a.fill_in_place).encode()
        bodies[field] = re.sub(rb"/V \([^)]*\)", b"/V (" + text + b")", objs[field])
        m = re.search(rb"/AP << /N (\d+) 0 R", objs[field])
        if m and a.fill_in_place is not None:
            bodies[int(m.group(1))] = field_appearance(text)
        elif m:
            # A fill brings a new appearance, as form fillers write it.
            ap = size
            size += 1
            bodies[ap] = field_appearance(text)
            bodies[field] = bodies[field].replace(m.group(0), b"/AP << /N %d 0 R" % ap)
    if a.override_ap or a.redefine_ap:
        old = oldest_signature_widget(objs)
        m = re.search(rb"/AP << /N (\d+) 0 R >>", objs[old])
        if a.redefine_ap:
            bodies[int(m.group(1))] = box_appearance(b"1 0 0")
        else:
            ap = size
            size += 1
            bodies[ap] = box_appearance(b"1 0 0")
            entry = b"/AP << /N %d 0 R >>" % ap
            bodies[old] = objs[old].replace(m.group(0), entry) if m else add_key(objs[old], entry)
    annots = [b"%d 0 R" % widget]
    if a.annotate:
        note = size
        size += 1
        bodies[note] = (b"<< /Type /Annot /Subtype /FreeText /Rect [72 400 372 440] /F 4 /Contents (Paid in full) "
                        b"/DA (/Helv 14 Tf 1 0 0 rg) >>")
        annots.append(b"%d 0 R" % note)
    appearance = b""
    if a.appearance:
        ap = size
        size += 1
        bodies[ap] = box_appearance(b"0 0 1")
        appearance = b" /AP << /N %d 0 R >>" % ap
    page = bodies.get(first, objs[first])
    if b"/Annots [" in page:
        page = page.replace(b"/Annots [", b"/Annots [" + b" ".join(annots) + b" ", 1)
    else:
        page = page[:-2].rstrip() + b" /Annots [" + b" ".join(annots) + b"] >>"
    bodies[first] = page
    x = 60 + 160 * (widget % 3)
    if a.separate_widget or a.kid:
        field, ap = size, size + 1
        size += 2
        bodies[4] = objs[4].replace(b"/Fields [", b"/Fields [%d 0 R " % field, 1)
        kids = b"%d 0 R" % widget
        if a.kid:
            kids += b" %d 0 R" % targets[a.kid]
        bodies[field] = b"<< /FT /Sig /T (%s) /V %d 0 R /Kids [%s] >>" % (a.name.encode(), sig, kids)
        bodies[widget] = (b"<< /Type /Annot /Subtype /Widget /Rect [%d 100 %d 160] /F 4 /P %d 0 R "
                          b"/AP << /N %d 0 R >> >>" % (x, x + 120, first, ap))
        look = b"0 0.4 0.8 RG 2 w 1 1 118 58 re S"
        bodies[ap] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 120 60] /Length %d >>\nstream\n" % len(look) +
                      look + b"\nendstream")
    else:
        bodies[4] = objs[4].replace(b"/Fields [", b"/Fields [%d 0 R " % widget, 1)
        bodies[widget] = (b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (%s) /Rect [%d 100 %d 160] /F 4 "
                          b"/P %d 0 R /V %d 0 R%s >>" % (a.name.encode(), x, x + 120, first, sig, appearance))
        if a.widget_flags is not None:
            bodies[widget] = bodies[widget].replace(b"/F 4 ", b"/F %d " % a.widget_flags, 1)
        if a.widget_aa:
            bodies[widget] = add_key(bodies[widget], b"/AA << /PO << /S /JavaScript /JS (this.getField('Amount').value = 1) >> >>")
    if a.into is not None:
        # The signature goes into an existing field instead: no widget of
        # its own (its number stays unused).
        del bodies[widget]
        bodies[4] = objs[4]
        bodies[first] = re.sub(rb"(?<![0-9])%d 0 R ?" % widget, b"", bodies[first], count=1)
        bodies[a.into] = add_key(bodies.get(a.into, objs[a.into]), b"/V %d 0 R" % sig)
    placeholder = b"/ByteRange [0 0000000000 0000000000 0000000000]"
    when = "D:" + time.strftime("%Y%m%d%H%M%S", time.gmtime(a.when if a.when is not None else time.time())) + "Z"
    reference = b""
    if a.certify:
        reference = (b" /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams "
                     b"<< /Type /TransformParams /P %d /V /1.2 >> >>]" % a.certify)
    if a.lock:
        fields = b"".join(b" (%s)" % f.encode() for f in a.lock[1:])
        reference += (b" /Reference [<< /Type /SigRef /TransformMethod /FieldMDP /TransformParams "
                      b"<< /Type /TransformParams /Action /%s /Fields [%s ] /V /1.2 >> >>]" % (a.lock[0].encode(), fields))
    bodies[sig] = (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + a.subfilter.encode() + b" " + placeholder +
                   b" /Contents <" + b"0" * (2 * HOLE) + b"> /M (" + when.encode() + b")" + reference + b" >>")

    hidden = b""
    if a.hidden:
        hidden = b"%d 0 obj\n" % content + stream(b"BT /F1 24 Tf 72 700 Td (" + a.hidden.encode() + b") Tj ET") + \
            b"\nendobj\n"
    info = b" " + a.trailer.encode() if a.trailer else b""
    if a.trailer_info:
        # The update also gives the trailer document information.
        bodies[size] = b"<< /Producer (Form filler) >>"
        info += b" /Info %d 0 R" % size
        size += 1
    out = bytearray(data)
    offsets = {}
    for num in sorted(bodies):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
    out += hidden
    xref = len(out)
    listed = dict(offsets)
    for num in a.relist:
        # An object of an earlier revision listed again at its old offset.
        listed[int(num)] = [m.start() for m in re.finditer(rb"(?<![0-9])%d 0 obj\n" % int(num), data)][-1]
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in sorted(listed):
        out += b"%d 1\n%010d 00000 n \n" % (num, listed[num])
    out += b"trailer\n<< /Size %d /Root 1 0 R%s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, info, prev, xref)

    start = out.index(b"/Contents <", offsets[sig]) + len(b"/Contents ")
    end = start + 2 * HOLE + 2
    br = (b"/ByteRange [0 %d %d %d]" % (start, end, len(out) - end - a.short)).ljust(len(placeholder), b" ")
    at = out.index(placeholder, offsets[sig])
    out[at:at + len(placeholder)] = br
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "ranges.bin")
        dst = os.path.join(tmp, "p7.der")
        open(src, "wb").write(bytes(out[:start]) + bytes(out[end:len(out) - a.short]))
        cmd = ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", a.cert, "-inkey", a.key,
               "-outform", "DER", "-in", src, "-out", dst]
        if a.certfile:
            cmd += ["-certfile", a.certfile]
        if a.pss:
            cmd += ["-keyopt", "rsa_padding_mode:pss"]
            for opt in a.pss_opt:
                cmd += ["-keyopt", opt]
        subprocess.run(cmd, check=True)
        if a.stamp:
            tool, tsa_cert, tsa_key, at = a.stamp
            stamped = os.path.join(tmp, "stamped.der")
            subprocess.run([tool, "tsstamp", dst, stamped, "--tsa-cert", tsa_cert, "--tsa-key", tsa_key,
                            "--time", at], check=True)
            dst = stamped
        der = open(dst, "rb").read()
    if len(der) > HOLE:
        sys.exit("revision_sign.py: the SignedData does not fit the hole")
    h = der.hex().encode()
    out[start + 1:start + 1 + len(h)] = h
    if a.junk:
        out += a.junk.encode()
    open(a.output, "wb").write(out)


def write_update(path, data, bodies, size, trailer=b""):
    """data plus one incremental update holding bodies (number -> text),
    with TRAILER's entries added to its trailer."""
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    out = bytearray(data)
    offsets = {}
    for num in sorted(bodies):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    extra = b" " + trailer if trailer else b""
    out += b"trailer\n<< /Size %d /Root 1 0 R%s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, extra, prev, xref)
    open(path, "wb").write(out)


def unannot(a):
    data = open(a.input, "rb").read()
    objs = last_objects(data)
    size = max(int(s) for s in re.findall(rb"/Size\s+(\d+)", data))
    pages = [int(p) for p in re.search(rb"/Kids \[([^\]]*)\]", objs[2]).group(1).split(b" 0 R") if p.strip()]
    page = objs[pages[0]]
    annots = re.search(rb"/Annots \[(\d+) 0 R ?", page)
    if not annots:
        sys.exit("revision_sign.py: page 1 has no widget to take off")
    page = page.replace(annots.group(0), b"/Annots [", 1)
    write_update(a.output, data, {pages[0]: page}, size)


def update(a):
    data = open(a.input, "rb").read()
    objs = last_objects(data)
    size = max(int(s) for s in re.findall(rb"/Size\s+(\d+)", data))
    bodies = {}
    for num, text in a.obj:
        objs[int(num)] = bodies[int(num)] = set_length(text.encode())
        size = max(size, int(num) + 1)
    for num, pattern, repl in a.sub:
        num = int(num)
        objs[num] = bodies[num] = set_length(re.sub(pattern.encode(), repl.encode(), objs[num], count=1))
    if a.dss:
        certs, dss = size, size + 1
        size += 2
        bodies[certs] = stream(open(a.dss, "rb").read())
        bodies[dss] = b"<< /Certs [%d 0 R] /VRI << >> >>" % certs
        bodies[1] = add_key(objs[1], b"/DSS %d 0 R" % dss)
    write_update(a.output, data, bodies, size, (a.trailer or "").encode())


def later_field(a):
    data = open(a.input, "rb").read()
    objs = {int(m.group(1)): m.group(2) for m in re.finditer(rb"(?<![0-9])(\d+) 0 obj\n(.*?)\nendobj", data, re.S)}
    field = max(objs) + 1
    objs[field] = b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /Rect [300 300 420 360] /F 4 /P 7 0 R >>"
    objs[7] = objs[7][:-2].rstrip() + b" /Annots [%d 0 R] >>" % field
    objs[4] = b"<< /Fields [%d 0 R] /SigFlags 3 >>" % field
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (field + 1)
    out += b"".join(b"%010d 00000 n \n" % offsets[k] for k in range(1, field + 1))
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (field + 1, xref)
    open(a.output, "wb").write(out)


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("unannot", "later-field"):
        ap = argparse.ArgumentParser()
        ap.add_argument("mode")
        ap.add_argument("input")
        ap.add_argument("output")
        a = ap.parse_args()
        (unannot if a.mode == "unannot" else later_field)(a)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "update":
        ap = argparse.ArgumentParser()
        ap.add_argument("mode")
        ap.add_argument("input")
        ap.add_argument("output")
        ap.add_argument("--sub", nargs=3, action="append", default=[], metavar=("NUM", "PATTERN", "REPL"))
        ap.add_argument("--dss", metavar="CERT")
        ap.add_argument("--obj", nargs=2, action="append", default=[], metavar=("NUM", "TEXT"))
        ap.add_argument("--trailer", metavar="ENTRIES")
        update(ap.parse_args())
        return
    if len(sys.argv) > 1 and sys.argv[1] == "plain":
        ap = argparse.ArgumentParser()
        ap.add_argument("mode")
        ap.add_argument("output")
        ap.add_argument("--pages", type=int, default=3)
        ap.add_argument("--form", action="store_true")
        ap.add_argument("--xobject", choices=["page", "fields", "annots", "fieldv", "resources"])
        ap.add_argument("--need-appearances", action="store_true")
        ap.add_argument("--inherit", action="store_true")
        ap.add_argument("--annot-font", action="store_true")
        ap.add_argument("--long-contents", action="store_true")
        for flag in ("stale-ap", "contents-annot", "oc-annot", "extra-kid", "inner-node", "outside-parent",
                     "page-kids", "long-kids", "objstm"):
            ap.add_argument("--" + flag, action="store_true")
        a = ap.parse_args()
        plain(a.output, a.pages, a.form, a.xobject, a.need_appearances, a.inherit, a.annot_font, a.long_contents,
              a.stale_ap, a.contents_annot, a.oc_annot, a.extra_kid, a.inner_node, a.outside_parent, a.page_kids,
              a.long_kids, a.objstm)
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["sign"])
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--key", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--certfile")
    ap.add_argument("--pss", action="store_true")
    ap.add_argument("--pss-opt", action="append", default=[])
    ap.add_argument("--replace-page", nargs=2, metavar=("N", "TEXT"))
    ap.add_argument("--name", default="Signature")
    ap.add_argument("--short", type=int, default=0)
    ap.add_argument("--into", type=int)
    ap.add_argument("--separate-widget", action="store_true")
    ap.add_argument("--stamp", nargs=4, metavar=("TOOL", "TSA_CERT", "TSA_KEY", "TIME"))
    ap.add_argument("--when", type=int, default=None)
    ap.add_argument("--appearance", action="store_true")
    ap.add_argument("--certify", type=int, choices=[1, 2, 3])
    ap.add_argument("--fill")
    ap.add_argument("--annotate", action="store_true")
    ap.add_argument("--override-ap", action="store_true")
    ap.add_argument("--redefine-ap", action="store_true")
    ap.add_argument("--catalog-key", action="store_true")
    ap.add_argument("--dss", action="store_true")
    ap.add_argument("--rewrite", nargs=2, metavar=("OBJECT", "TEXT"))
    ap.add_argument("--kid", choices=["xobject", "content"])
    ap.add_argument("--annot-object", choices=["xobject", "content"])
    ap.add_argument("--form-da")
    ap.add_argument("--dr-nine", action="store_true")
    ap.add_argument("--rewrite-page", nargs=2, metavar=("N", "TEXT"))
    ap.add_argument("--pages-nine", action="store_true")
    ap.add_argument("--font-nine", action="store_true")
    ap.add_argument("--rewrite-note", metavar="TEXT")
    ap.add_argument("--fill-in-place")
    ap.add_argument("--trailer-info", action="store_true")
    ap.add_argument("--sub", nargs=3, action="append", default=[], metavar=("NUM", "PATTERN", "REPL"))
    ap.add_argument("--widget-flags", type=int)
    ap.add_argument("--widget-aa", action="store_true")
    ap.add_argument("--hidden")
    ap.add_argument("--junk")
    ap.add_argument("--lock", nargs="+", metavar="ACTION")
    ap.add_argument("--obj", nargs=2, action="append", default=[], metavar=("NUM", "TEXT"))
    ap.add_argument("--trailer", metavar="ENTRIES")
    ap.add_argument("--relist", action="append", default=[], metavar="NUM")
    ap.add_argument("--same", action="append", default=[], metavar="NUM")
    ap.add_argument("--copy", nargs=2, action="append", default=[], metavar=("NUM", "FROM"))
    ap.add_argument("--subfilter", default="adbe.pkcs7.detached")
    sign(ap.parse_args())


if __name__ == "__main__":
    main()
