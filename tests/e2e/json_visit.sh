#!/bin/bash
# vpdftool json-visit against python3's json module as the oracle: the LEI
# record fixture and random documents must give the same leaves (paths, exact
# number texts, decoded strings, types) in document order; every truncation
# of the fixture, deep nesting and malformed texts are refused with exit 1
# and nothing on stdout.
set -eu
tool="$VPDF_BIN/vpdftool"
fixture="$VPDF_SRC/tests/fixtures/json/lei.json"

"$tool" json-visit "$fixture" | grep -qx 'path: /data/attributes/entity/legalName/name'

python3 - "$tool" "$fixture" <<'PY'
import json
import os
import random
import subprocess
import sys
import tempfile

tool, fixture = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
failures = 0


def run(data):
    path = os.path.join(work, "in.json")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run([tool, "json-visit", path], capture_output=True)


def escape(s):
    out = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif b < 0x20 or b == 0x7F:
            out.append("\\x%02x" % b)
        else:
            out.append(c)
    return "".join(out).encode("latin-1")


class Raw(str):
    """A number kept as the text it was written as."""


class ObjectPairs(list):
    """An object's members in document order."""


def expected(text):
    doc = json.loads(text.removeprefix("\ufeff"), object_pairs_hook=ObjectPairs, parse_int=Raw,
                     parse_float=Raw, parse_constant=lambda c: 1 / 0)
    records = []

    def walk(v, path):
        if isinstance(v, ObjectPairs):
            for k, x in v:
                walk(x, path + "/" + k)
        elif isinstance(v, list):
            for i, x in enumerate(v):
                walk(x, path + "[%d]" % i)
        elif isinstance(v, Raw):
            records.append((path, str(v), "number"))
        elif isinstance(v, str):
            records.append((path, v, "string"))
        elif v is True or v is False:
            records.append((path, "true" if v else "false", "boolean"))
        else:
            records.append((path, "null", "null"))

    walk(doc, "")
    return b"\n".join(b"path: " + escape(p) + b"\nvalue: " + escape(v) + b"\ntype: " + t.encode() + b"\n"
                      for p, v, t in records)


def check_same(data, what):
    global failures
    want = expected(data.decode("utf-8"))
    r = run(data)
    if r.returncode != 0 or r.stdout != want:
        failures += 1
        print("%s: leaves differ (exit %d, %r)\n--- got\n%s\n--- want\n%s" % (
            what, r.returncode, r.stderr, r.stdout.decode(errors="replace")[:2000],
            want.decode(errors="replace")[:2000]))


def check_refused(data, what):
    global failures
    r = run(data)
    if r.returncode != 1 or r.stdout or not r.stderr:
        failures += 1
        print("%s: not refused (exit %d, out %r)" % (what, r.returncode, r.stdout[:200]))


with open(fixture, "rb") as f:
    lei = f.read()
check_same(lei, "lei.json")

# Every cut before the closing brace leaves an unfinished text: every third
# one, and all of the last stretch where the nesting unwinds.
last = lei.rindex(b"}")
for n in sorted(set(range(0, last + 1, 3)) | set(range(max(0, last - 64), last + 1))):
    check_refused(lei[:n], "lei.json cut at %d" % n)


def rand_string():
    chars = "aZ09 /\\\"\t\n\u00e9\u4e2d\u20ac\x01~"
    s = "".join(random.choice(chars) for _ in range(random.randrange(0, 8)))
    return s


def rand_number():
    s = random.choice(["", "-"]) + random.choice(["0", str(random.randrange(1, 10**random.randrange(1, 25)))])
    if random.random() < 0.4:
        s += "." + str(random.randrange(0, 10**random.randrange(1, 6))).zfill(random.randrange(1, 4))
    if random.random() < 0.3:
        s += random.choice("eE") + random.choice(["", "+", "-"]) + str(random.randrange(0, 400)).zfill(random.randrange(1, 3))
    return s


def rand_text(depth):
    ws = lambda: random.choice(["", " ", "\n", "\r\n  ", "\t"])
    kind = random.randrange(7 if depth < 6 else 5)
    if kind == 0:
        return json.dumps(rand_string(), ensure_ascii=random.random() < 0.5)
    if kind == 1:
        return rand_number()
    if kind == 2:
        return random.choice(["true", "false"])
    if kind == 3:
        return "null"
    if kind == 4:
        return json.dumps(rand_string())
    if kind == 5:
        items = [ws() + rand_text(depth + 1) + ws() for _ in range(random.randrange(0, 5))]
        return "[" + ",".join(items) + ws() + "]"
    members = [ws() + json.dumps(rand_string()) + ws() + ":" + ws() + rand_text(depth + 1) + ws()
               for _ in range(random.randrange(0, 5))]
    return "{" + ",".join(members) + ws() + "}"


random.seed(20240318)
for i in range(150):
    text = "\ufeff" * (i % 5 == 0) + rand_text(0) + random.choice(["", "\n", " \r\n\t"])
    data = text.encode("utf-8")
    check_same(data, "random document %d" % i)

# Exactly as deep as the reader allows, and one level more.
check_same(b"[" * 512 + b"1" + b"]" * 512, "512 nested arrays")
check_refused(b"[" * 513 + b"1" + b"]" * 513, "513 nested arrays")
check_refused(b'{"a":' * 513 + b"1" + b"}" * 513, "513 nested objects")
check_refused(b"[" * 200000, "200000 open arrays")

for bad in [b"", b"007", b"1.", b"1e+", b"-", b"[1,]", b'{"a":1,}', b'{"a" 1}', b"[1 2]", b'"\\u12"', b'"\\u0000"',
            b'"\\x"', b'"abc', b"tru", b"nulll", b"{} {}", b"NaN", b"Infinity", b"'a'", b"[01]"]:
    check_refused(bad, "malformed %r" % bad)

sys.exit(1 if failures else 0)
PY
echo "json-visit: ok"
