#!/usr/bin/env python3
"""Random revisions of a signed form, judged against revision bounds this
script computes itself from the file's bytes: every "%%EOF" (with the line
end after it) whose startxref starts a chain of cross-reference tables
that lies before it, holds the previous revision's chain and belongs to the
file's own chain, ends a revision; each starts where the one before it
ends, or where an older table its chain adds ends (an update that wrote no
"%%EOF" of its own). Nothing here is shared with the program: the tables,
the trailers and the /Prev chain are read by this script.

Each case: a form (Amount "100 EUR", an empty signature field BobSig whose
/V names an object no revision holds yet), signed by Alice, then 2 to 5
updates at random:
  unsigned   fills Amount, rewrites an object byte for byte, adds an
             object nothing refers to, or only lists old objects again;
             its "%%EOF" followed by "\\n", "\\r\\n", "\\r" or nothing, or left
             out when another update follows
  Bob        signs a new field, or BobSig by adding only the object its /V
             names; his table may also list old objects at their old
             offsets, write unchanged objects again, or fill Amount
and checks, for each file:
  revisions  `vpdftool revisions` lists exactly the bounds computed here,
             and the revision each signature ends
  verify     each signature reads 1, or -90 when bytes of an unsigned
             update lie between its revision and the next signature's that
             counts (or the end of the file)
  remove     `vpdftool wf-remove` on a copy: where the file ends with a
             signature it is cut at the start of that signature's revision
             (or at the older signature's end, when that is the revision
             before), never before an unsigned update; else it is refused
             and the file is unchanged
Prints one line per case and the counts; exits 1 on any mismatch.
  revision_bounds_random.py --tool VPDFTOOL --work DIR [--seed S] [--count N]
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys

HOLE = 8192
# Revision starts taken from the end of an older table (not from an
# "%%EOF"): the program notes how far MuPDF's lexer read a table in steps
# of 16 bytes, so its start may lie up to that much later.
SECTION_STARTS = set()


# ---- the oracle: bounds from the bytes -------------------------------------

def eof_markers(data):
    out = []
    at = data.find(b"%%EOF")
    while at >= 0:
        m = at + 5
        e = m
        if data[e:e + 1] == b"\r":
            e += 1
            if data[e:e + 1] == b"\n":
                e += 1
        elif data[e:e + 1] == b"\n":
            e += 1
        out.append((m, e))
        at = data.find(b"%%EOF", m)
    return out


def startxref_before(data, end):
    tail = data[max(0, end - 1024):end]
    at = tail.rfind(b"startxref")
    if at < 0:
        return 0
    m = re.match(rb"startxref[\x00\t\n\x0c\r ]*(\d+)", tail[at:])
    return int(m.group(1)) if m else 0


def read_table(data, ofs):
    """(end, prev) of the cross-reference table at ofs: end just past the
    trailer dictionary's ">>"; None when it is not a table."""
    m = re.compile(rb"[\x00\t\n\x0c\r ]*xref").match(data, ofs)
    if not m:
        return None
    t = data.find(b"trailer", m.end())
    if t < 0:
        return None
    d = data.find(b"<<", t)
    depth, i = 0, d
    while i < len(data) - 1:
        if data[i:i + 2] == b"<<":
            depth += 1
            i += 2
        elif data[i:i + 2] == b">>":
            depth -= 1
            i += 2
            if depth == 0:
                break
        else:
            i += 1
    trailer = data[d:i]
    p = re.search(rb"/Prev\s+(\d+)", trailer)
    return i, int(p.group(1)) if p else 0


def chain_before(data, end):
    start = startxref_before(data, end)
    chain, seen = [], set()
    ofs = start
    while ofs:
        if ofs in seen or ofs >= end:
            return None
        seen.add(ofs)
        t = read_table(data, ofs)
        if not t or t[0] > end:
            return None
        chain.append((ofs, t[0]))
        ofs = t[1]
    return chain or None


def oracle_revisions(data):
    marks = eof_markers(data)
    whole = None
    for m, e in reversed(marks):
        whole = chain_before(data, e)
        if whole:
            break
    if not whole:
        revs, start = [], 0
        for m, e in marks:
            revs.append((start, m, e))
            start = e
        return revs
    index = {ofs: i for i, (ofs, _) in enumerate(whole)}
    revs, last, start = [], len(whole), 0
    for m, e in marks:
        chain = chain_before(data, e)
        if not chain or chain[0][0] not in index:
            continue
        i = index[chain[0][0]]
        if i >= last or len(chain) != len(whole) - i:
            continue
        s = start
        for k in range(i + 1, last if revs else i + 1):
            s = max(s, min(whole[k][1], m))
        revs.append((s, m, e))
        if s != start:
            SECTION_STARTS.add(s)
        last, start = i, e
    return revs


def ended_at(revs, end, slack=10):
    for k, (s, m, e) in enumerate(revs):
        limit = max(e, m + slack)
        if k + 1 < len(revs):
            limit = min(limit, revs[k + 1][1] - 1)
        if m <= end <= limit:
            return k
    return -1


# ---- the documents ------------------------------------------------------------

def objects_of(data):
    found = {}
    for m in re.finditer(rb"(?<![0-9])(\d+) 0 obj\n(.*?)\nendobj", data, re.S):
        found[int(m.group(1))] = (m.start(), m.group(2))
    return found


def base():
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
        2: b"<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        4: b"<< /Fields [11 0 R 9 0 R] /SigFlags 3 /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >>",
        5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
           b"/Resources << /Font << /F1 3 0 R >> >> /Annots [11 0 R 9 0 R] >>",
        6: b"<< /Length 44 >>\nstream\nBT /F1 24 Tf 72 700 Td (Pay the amount) Tj ET\nendstream",
        9: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (BobSig) /V 30 0 R /Rect [300 300 420 360] /F 4 /P 5 0 R >>",
        11: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100 EUR) /Rect [72 600 272 630] /F 4 "
            b"/P 5 0 R /DA (/Helv 12 Tf 0 g) >>",
    }
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 12\n0000000000 65535 f \n"
    for k in range(1, 12):
        out += b"%010d 00000 n \n" % offsets[k] if k in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size 31 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return out


def append_update(data, bodies, relist=(), eol=b"\n", eof=True, pad=0):
    """data plus an update holding bodies, listing also the objects in
    relist at their last offsets; returns (new data, where it begins)."""
    objs = objects_of(bytes(data))
    prev = startxref_before(data, len(data)) if eof_markers(data) else 0
    last = [int(x) for x in re.findall(rb"startxref\s+(\d+)", data)]
    prev = last[-1]
    out = bytearray(data)
    began = len(out)
    if pad:
        out += b"%" + b"x" * pad + b"\n"
    listed = {}
    for num in sorted(bodies):
        listed[num] = len(out)
        out += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
    for num in relist:
        if num not in listed and num in objs:
            listed[num] = objs[num][0]
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in sorted(listed):
        out += b"%d 1\n%010d 00000 n \n" % (num, listed[num])
    out += b"trailer\n<< /Size 60 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n" % (prev, xref)
    if eof:
        out += b"%%EOF" + eol
    return out, began


def sign_update(data, key, cert, bodies, sig, relist=()):
    """An update holding bodies and the signature dictionary sig, signed
    over the whole file; returns the new data."""
    placeholder = b"/ByteRange [0 0000000000 0000000000 0000000000]"
    bodies = dict(bodies)
    bodies[sig] = (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + placeholder +
                   b" /Contents <" + b"0" * (2 * HOLE) + b"> >>")
    out, _ = append_update(data, bodies, relist)
    at = out.index(placeholder, len(data))
    start = out.index(b"/Contents <", at) + len(b"/Contents ")
    end = start + 2 * HOLE + 2
    br = (b"/ByteRange [0 %d %d %d]" % (start, end, len(out) - end)).ljust(len(placeholder), b" ")
    out[at:at + len(placeholder)] = br
    tmp = os.path.join(WORK, "ranges.bin")
    der = os.path.join(WORK, "p7.der")
    open(tmp, "wb").write(bytes(out[:start]) + bytes(out[end:]))
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", cert, "-inkey", key,
                    "-outform", "DER", "-in", tmp, "-out", der], check=True)
    h = open(der, "rb").read().hex().encode()
    out[start + 1:start + 1 + len(h)] = h
    return out


def make_case(rnd, pki):
    """A document and what was written: a list of (kind, began, end) per
    update, kind "alice", "bob" or "unsigned"; end is the file length after
    it (None for an update without its own %%EOF)."""
    data = base()
    key, cert = pki
    counter = [40]
    SECTION_STARTS.clear()

    def new_num():
        counter[0] += 1
        return counter[0]

    def field_sign(data, name, extra, relist):
        w, s = new_num(), new_num()
        objs = objects_of(bytes(data))
        page = objs[5][1].replace(b"/Annots [", b"/Annots [%d 0 R " % w, 1)
        form = objs[4][1].replace(b"/Fields [", b"/Fields [%d 0 R " % w, 1)
        bodies = dict(extra)
        bodies.update({w: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (%s) /V %d 0 R /Rect [0 0 0 0] /F 4 "
                          b"/P 5 0 R >>" % (name, s), 5: page, 4: form})
        return sign_update(data, key, cert, bodies, s, relist)

    log = []
    began = len(data)
    data = field_sign(data, b"Alice", {}, ())
    log.append(("alice", began, len(data)))
    bob_signed = False
    steps = rnd.randint(2, 5)
    for step in range(steps):
        objs = objects_of(bytes(data))
        old = sorted(objs)
        if rnd.random() < 0.5:
            what = rnd.choice(["fill", "same", "unref", "relist"])
            bodies = {}
            relist = ()
            if what == "fill":
                bodies[11] = re.sub(rb"/V \([^)]*\)", b"/V (%d EUR)" % rnd.choice([900, 9000, 100000]), objs[11][1])
            elif what == "same":
                n = rnd.choice(old)
                bodies[n] = objs[n][1]
            elif what == "unref":
                bodies[new_num()] = b"(%s)" % (b"z" * rnd.randint(0, 400))
            else:
                relist = tuple(rnd.sample(old, min(len(old), rnd.randint(1, 3))))
            last = step == steps - 1
            eof = last or rnd.random() < 0.8
            eol = rnd.choice([b"\n", b"\r\n", b"\r", b""])
            began = len(data)
            data, _ = append_update(data, bodies, relist, eol, eof, pad=rnd.choice([0, 0, 3, 60, 2000]))
            log.append(("unsigned", began, len(data) if eof else None))
        else:
            relist = tuple(rnd.sample(old, min(len(old), rnd.randint(0, 3))))
            extra = {}
            if rnd.random() < 0.3:
                n = rnd.choice(old)
                extra[n] = objs[n][1]
            filled = rnd.random() < 0.3
            if filled:
                extra[11] = re.sub(rb"/V \([^)]*\)", b"/V (777 EUR)", objs[11][1])
            began = len(data)
            if not bob_signed and rnd.random() < 0.5:
                # BobSig's /V named object 30 from the start: the update
                # adds only that object (and what else it writes).
                data = sign_update(data, key, cert, extra, 30, relist)
                bob_signed = True
            else:
                data = field_sign(data, b"Bob%d" % step, extra, relist)
            log.append(("bob-fill" if filled else "bob", began, len(data)))
    return bytes(data), log


# ---- the checks ---------------------------------------------------------------

def tool_lines(tool, args):
    r = subprocess.run([tool] + args, capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def check_case(tool, trust, path, data, log):
    problems = []
    revs = oracle_revisions(data)
    # The generator's own account: every update that wrote "%%EOF" ends a
    # revision there (with its line end), and one without starts none.
    written = [end for kind, began, end in log if end is not None]
    if [e for s, m, e in revs][1:] != written:
        problems.append("oracle %s vs written %s" % ([e for s, m, e in revs], written))
    rc, out, err = tool_lines(tool, ["revisions", path])
    got = [tuple(int(x) for x in re.findall(r"\d+", line)) for line in out.splitlines() if line.startswith("revision:")]
    def same(g, r):
        return g[1:] == r[1:] and (g[0] == r[0] or (r[0] in SECTION_STARTS and r[0] <= g[0] <= r[0] + 16))
    if rc != 0 or len(got) != len(revs) or not all(same(g, r) for g, r in zip(got, revs)):
        problems.append("revisions: tool %s, oracle %s %s" % (got, revs, err.strip()[:200]))
    sigs = sorted((int(m.group(2)), int(m.group(3)), int(m.group(4)))
                  for m in re.finditer(r"signed: page (\d+) revision_size (\d+) ends (-?\d+) revision_start (-?\d+)", out))
    for size, ends, start in sigs:
        k = ended_at(revs, size)
        want = revs[k][0] if k >= 0 else -1
        if ends != k or not (start == want or (want in SECTION_STARTS and want <= start <= want + 16)):
            problems.append("signature ending at %d: tool ends %d start %d, oracle %d %d" % (size, ends, start, k, want))
    # Verdicts, newest first: a newer signature counts when it read 1; the
    # bytes up to its revision (or the end of the file) are excused only
    # when every update there is a signature that draws nothing and fills
    # nothing (Bob's fills are allowed in a revision he signs, not in one
    # an older signature relies on through an update no one signed).
    ends = sorted(end for kind, began, end in log if kind != "unsigned")
    size = len(data)
    want = {}
    counted = None
    for end in reversed(ends):
        k = ended_at(revs, end)
        limit = counted if counted is not None else size
        between = [kind for kind, began, e in log if began >= end - 2 and began < limit]
        want[end] = 1 if limit - end <= 10 or all(kind == "bob" for kind in between) else -90
        if want[end] == 1:
            counted = revs[k][0]
    rc, vout, err = tool_lines(tool, ["verify", path] + trust)
    got = {}
    kind = None
    for line in vout.splitlines():
        if line.startswith("kind:"):
            kind = line.split()[1]
        elif line.startswith("signature_status:"):
            status = int(line.split()[1])
        elif line.startswith("revision_size:") and kind != "11":
            got[int(line.split()[1])] = status
    if got != want:
        problems.append("verify: tool %s, oracle %s" % (got, want))
    # Removal of the last signature.
    copy = path + ".removed.pdf"
    shutil.copyfile(path, copy)
    rc, _, err = tool_lines(tool, ["wf-remove", copy])
    after = os.path.getsize(copy)
    last = ends[-1]
    if size - last > 10:
        if rc == 0 or after != size:
            problems.append("wf-remove after an unsigned update: exit %d, %d of %d bytes" % (rc, after, size))
        expect = None
    else:
        k = ended_at(revs, last)
        start = revs[k][0]
        older = [e for e in ends if e < last and ended_at(revs, e) != k]
        if older and 0 <= start - older[-1] <= 10:
            expect = older[-1]
        elif k > 0 and revs[k - 1][2] == start:
            expect = revs[k - 1][1]
        else:
            expect = size  # refused: no "%%EOF" ends where the revision begins
        if expect == size and (rc == 0 or after != size):
            problems.append("wf-remove: exit %d, %d bytes, want it refused" % (rc, after))
        elif expect != size and (rc != 0 or after != expect):
            problems.append("wf-remove: exit %d, %d bytes, want %d (%s)" % (rc, after, expect, err.strip()[:120]))
    os.remove(copy)
    return problems, revs, want


def make_pki(work):
    key, cert = os.path.join(work, "signer.key"), os.path.join(work, "signer.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "30", "-subj", "/CN=Velloran Bounds", "-addext",
                    "keyUsage=critical,digitalSignature,nonRepudiation"], check=True, capture_output=True)
    return key, cert


def main():
    global WORK
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--count", type=int, default=40)
    a = ap.parse_args()
    WORK = a.work
    os.makedirs(WORK, exist_ok=True)
    pki = make_pki(WORK)
    trust = ["--trust", pki[1]]
    counts = {"cases": 0, "revisions": 0, "signatures": 0, "unsigned": 0, "no-eof": 0, "minus90": 0, "failed": 0}
    for case in range(a.count):
        rnd = random.Random(a.seed * 100003 + case)
        data, log = make_case(rnd, pki)
        path = os.path.join(WORK, "case%d.pdf" % case)
        open(path, "wb").write(data)
        problems, revs, want = check_case(a.tool, trust, path, data, log)
        counts["cases"] += 1
        counts["revisions"] += len(revs)
        counts["signatures"] += len(want)
        counts["unsigned"] += sum(1 for k, b, e in log if k == "unsigned")
        counts["no-eof"] += sum(1 for k, b, e in log if e is None)
        counts["minus90"] += sum(1 for v in want.values() if v == -90)
        if problems:
            counts["failed"] += 1
            print("FAIL case %d (seed %d): %s" % (case, a.seed, "; ".join(problems)))
        else:
            os.remove(path)
    print(" ".join("%s=%d" % kv for kv in counts.items()))
    return 1 if counts["failed"] else 0


WORK = "."
if __name__ == "__main__":
    sys.exit(main())
