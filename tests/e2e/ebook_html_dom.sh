#!/bin/bash
# vpdftool html-dom against python3's xml.dom.minidom as the peer: the
# package files of an EPUB that pandoc writes (container, package document,
# navigation and NCX table of contents, chapter XHTML) must give the same
# elements in document order, with the same nesting depth, qualified names
# and decoded attribute values (compared as sets: the peer moves namespace
# declarations to the front).
set -eu
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
command -v pandoc >/dev/null || { echo "pandoc is missing (scripts/install-deps.sh installs it)"; exit 1; }

cat > "$dir/book.md" <<'MD'
---
title: Tom & "Jerry" *Tales* 1 < 2
author: [Ann O'Neil, Bob]
lang: en-GB
---

# One

Text with a [link](#two "a & b") and an ![image](missing.png).

# Two

- a
- b
MD
pandoc "$dir/book.md" -o "$dir/book.epub" 2>/dev/null

"$py" - "$tool" "$dir/book.epub" "$dir" <<'PY' || fail=1
import os
import subprocess
import sys
import xml.dom.minidom
import zipfile

tool, epub, work = sys.argv[1:4]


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
    return "".join(out).encode("latin-1").decode("utf-8")


def peer(data):
    records = []

    def walk(node, depth):
        if node.nodeType != node.ELEMENT_NODE:
            return
        lines = ["element: " + escape(node.tagName), "depth: %d" % depth]
        attrs = []
        for i in range(node.attributes.length):
            a = node.attributes.item(i)
            attrs.append("attr: %s=%s" % (escape(a.name), escape(a.value)))
        records.append("\n".join(lines + sorted(attrs)) + "\n")
        for c in node.childNodes:
            walk(c, depth + 1)

    walk(xml.dom.minidom.parseString(data).documentElement, 0)
    return "\n".join(records)


bad = 0
checked = 0
with zipfile.ZipFile(epub) as z:
    for name in z.namelist():
        if not name.endswith((".xml", ".opf", ".ncx", ".xhtml")):
            continue
        data = z.read(name)
        path = os.path.join(work, "part")
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run([tool, "html-dom", path], capture_output=True)
        got = "\n".join("\n".join(b.splitlines()[:2] + sorted(b.splitlines()[2:])) + "\n"
                        for b in r.stdout.decode("utf-8").split("\n\n") if b)
        want = peer(data)
        checked += 1
        if r.returncode != 0 or got != want:
            bad += 1
            g, w = got.split("\n\n"), want.split("\n\n")
            for a, b in zip(g, w):
                if a != b:
                    print("FAIL: %s: element differs:\n  ours: %r\n  peer: %r" % (name, a, b))
                    break
            else:
                print("FAIL: %s: %d elements, the peer has %d (exit %d %r)" % (
                    name, len(g), len(w), r.returncode, r.stderr))
if checked < 5:
    print("FAIL: only %d package files" % checked)
    bad += 1
print("dom: %d files checked" % checked)
sys.exit(1 if bad else 0)
PY

# A document cut inside a tag fails with the unclosed-tag error.
printf '<package><metadata><title>x</title' > "$dir/cut.opf"
check "$("$tool" html-dom "$dir/cut.opf" 2>&1 >/dev/null)" "vpdftool: html-dom: parse error 4 at offset 28" "cut document"
exit $fail
