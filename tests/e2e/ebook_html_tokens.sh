#!/bin/bash
# vpdftool html-tokens against python3's html.parser as the peer: the tag
# sequence (start, end and empty-element tags with their attributes) and the
# decoded text between tags must agree on XHTML that pandoc writes from a
# book-like document; broken markup must end in an error token; and the
# entity table must be HTML 4.01's names plus the further Latin and Greek
# names, with their code points.
set -eu
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
# The distribution's python3 (with its html module), not a user's.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
command -v pandoc >/dev/null || { echo "pandoc is missing (scripts/install-deps.sh installs it)"; exit 1; }

cat > "$dir/book.md" <<'MD'
---
title: A "test" & <book>
author: Somebody
lang: en
---

# Chapter One {#one}

Some *emphasis*, **strong**, `code < x && y`, and a [link](http://example.com/?a=1&b=2 "Title & more").
Ellipsis... and "quotes" -- dashes --- here. Ünïcödé café 中文 𝔘.

> A quote with <b>raw</b> &amp; &lt;entities&gt; &copy; &eacute; &#x41; &#65;

1. one
2. two
   - nested
   - items

| A | B |
|---|---|
| 1 | 2 |

```python
if a < b and c > d: print("&")
```

![an image](img.png){width=50%}

Footnote here[^1]. Term
: Definition

[^1]: The note.

<div class="x" hidden data-v='single "q"'>div text<br/>after<!-- a comment with <p>a tag</p> --></div>

## Section Two

Line one\
line two.

---
MD
pandoc -s -t html5 "$dir/book.md" -o "$dir/book.html"

"$tool" html-tokens "$dir/book.html" > "$dir/ours.txt"

"$py" - "$dir/book.html" "$dir/ours.txt" <<'PY' || fail=1
import html.parser
import sys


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


class Peer(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.records = []

    def tag(self, kind, tag, attrs):
        lines = ["type: " + kind, "name: " + tag]
        for k, v in attrs:
            lines.append("attr: %s=%s" % (escape(k), escape(k if v is None else v)))
        self.records.append(lines)

    def handle_starttag(self, tag, attrs):
        self.tag("start", tag, attrs)

    def handle_startendtag(self, tag, attrs):
        self.tag("empty", tag, attrs)

    def handle_endtag(self, tag):
        self.tag("end", tag, [])

    def handle_data(self, data):
        self.records.append(["type: text", "text: " + escape(data)])


def merged(records):
    # Text pieces next to each other are one run of text.
    out = []
    for r in records:
        if out and r[0] == "type: text" and out[-1][0] == "type: text":
            out[-1] = ["type: text", out[-1][1] + r[1][len("text: "):]]
        else:
            out.append(r)
    # Only white space after the last tag is no token.
    if out and out[-1][0] == "type: text" and not out[-1][1][len("text: "):].replace("\\n", "").strip():
        out.pop()
    return out


peer = Peer()
with open(sys.argv[1], encoding="utf-8") as f:
    peer.feed(f.read())
peer.close()
want = merged(peer.records)

with open(sys.argv[2], encoding="utf-8") as f:
    blocks = [b.splitlines() for b in f.read().split("\n\n") if b.strip()]
got = merged([[l for l in b if not l.startswith("tag: ")] for b in blocks])

tags = sum(1 for r in want if r[0] != "type: text")
if tags < 60:
    print("FAIL: the peer saw only %d tags" % tags)
    sys.exit(1)
if got != want:
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print("FAIL: token %d differs:\n  ours: %r\n  peer: %r" % (i, g, w))
            break
    else:
        print("FAIL: %d tokens, the peer has %d" % (len(got), len(want)))
    sys.exit(1)
print("tokens agree: %d records, %d tags" % (len(want), tags))
PY

# Broken markup: an unclosed comment and an unclosed tag end in an error
# token (exit 1) after the tokens before them.
printf '<p>a</p><!-- open' > "$dir/bad1.html"
out=$("$tool" html-tokens "$dir/bad1.html" 2>/dev/null) && fail=1
check "$(printf '%s\n' "$out" | grep -c '^type: ')" "4" "tokens up to an unclosed comment"
check "$(printf '%s\n' "$out" | tail -2 | head -1)" "code: 1" "unclosed comment error code"
printf 'x <a href="y>z' > "$dir/bad2.html"
out=$("$tool" html-tokens "$dir/bad2.html" 2>/dev/null) && fail=1
check "$(printf '%s\n' "$out" | grep '^offset: ')" "offset: 3" "unclosed tag error position"

# The entity table: exactly HTML 4.01's names with their code points, plus
# the further names with the code points the HTML5 table gives them, except
# four whose older values the books expect.
"$tool" html-entities > "$dir/entities.txt"
"$py" - "$dir/entities.txt" <<'PY' || fail=1
import html.entities
import sys

extra = """Abreve abreve Amacr amacr Aogon aogon apos backepsilon Breve Cacute cacute Ccaron ccaron Ccirc
ccirc Cdot cdot Cedilla Dcaron dcaron DiacriticalDot DiacriticalDoubleAcute DiacriticalTilde digamma DoubleDot
DownBreve Dstrok dstrok Ecaron ecaron Edot edot Emacr emacr ENG eng Eogon eogon gacute Gammad Gbreve gbreve
Gcedil Gcirc gcirc Gdot gdot Hacek Hcirc hcirc Hstrok hstrok Idot IJlig ijlig Imacr imacr imped Iogon iogon
Itilde itilde Jcirc jcirc Kcedil kcedil kgreen Lacute lacute Lcaron lcaron Lcedil lcedil Lmidot lmidot Lstrok
lstrok Nacute nacute napos Ncaron ncaron Ncedil ncedil Odblac odblac ogon Omacr omacr OverBar PlusMinus Racute
racute Rcaron rcaron Rcedil rcedil ring Sacute sacute Scedil scedil Scirc scirc straightepsilon straightphi
Tcaron tcaron Tcedil tcedil Tstrok tstrok Ubreve ubreve Udblac udblac Umacr umacr UnderBar Uogon uogon Upsi
Uring uring Utilde utilde varepsilon varkappa varphi varpi varrho varsigma vartheta Wcirc wcirc Ycirc ycirc
Zacute zacute Zcaron zcaron Zdot zdot""".split()
older = {"OverBar": 175, "UnderBar": 818, "varepsilon": 949, "varphi": 966}
assert len(extra) == 143
want = dict(html.entities.name2codepoint)
for n in extra:
    if n in older:
        want[n] = older[n]
    else:
        v = html.entities.html5[n + ";"]
        assert len(v) == 1, n
        want[n] = ord(v)
got = {}
with open(sys.argv[1]) as f:
    for line in f:
        key, name, cp = line.split()
        assert key == "entity:" and name not in got, line
        got[name] = int(cp)
bad = False
for n in sorted(set(want) | set(got)):
    if want.get(n) != got.get(n):
        print("FAIL: entity %s: ours %s, want %s" % (n, got.get(n), want.get(n)))
        bad = True
if len(got) != 395 or got["lang"] != 9001 or got["rang"] != 9002:
    print("FAIL: %d names" % len(got))
    bad = True
if bad:
    sys.exit(1)
print("entities agree: %d names" % len(got))
PY
exit $fail
