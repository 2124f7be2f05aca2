#!/bin/bash
# Book layout through `vpdftool ebook-layout` under the pinned fonts: a
# pandoc-made EPUB at 600x800 lays out the same way twice, every visible word
# of the book appears in order (peer: Python's html.parser over the spine
# files, without head, script, style, title and hidden elements), a book
# made of one very long word terminates at 60 pixels and at a width narrower
# than one character, an image referenced from a chapter is found and
# scaled, pandoc's FB2 lays out its titles and text, and MOBI books put the
# cover alone on the first page.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf" VPDF_HEADLESS=1

cat > "$dir/words.py" <<'EOF'
import re, sys, zipfile, posixpath, urllib.parse
from html.parser import HTMLParser
import xml.etree.ElementTree as ET

SKIP = {"head", "script", "style", "title"}
# Elements that end a line: their text never runs into the next.
BLOCKS = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "br", "hr", "blockquote", "ul", "ol", "dd", "dt",
          "table", "tr", "pre", "center", "mbp:pagebreak"}

class Words(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []      # open elements
        self.skip = 0        # open skipped elements
        self.hidden = None   # depth of an open hidden element
        self.text = []
    def handle_starttag(self, tag, attrs):
        if tag in BLOCKS:
            self.text.append("\n")
        self.stack.append(tag)
        if self.hidden is None and any(k == "hidden" for k, _ in attrs):
            self.hidden = len(self.stack)
        if tag in SKIP:
            self.skip += 1
    def handle_endtag(self, tag):
        if tag in BLOCKS:
            self.text.append("\n")
        if tag not in self.stack:
            return
        while self.stack:
            t = self.stack.pop()
            if t in SKIP:
                self.skip -= 1
            if self.hidden is not None and len(self.stack) < self.hidden:
                self.hidden = None
            if t == tag:
                break
    def handle_data(self, data):
        if self.skip == 0 and self.hidden is None:
            self.text.append(data)

out = []
if sys.argv[1].endswith(".html"):
    p = Words()
    p.feed(open(sys.argv[1], encoding="utf-8").read())
    out.append("".join(p.text))
else:
    z = zipfile.ZipFile(sys.argv[1])
    ns = {"c": "urn:oasis:names:tc:opendocument:xmlns:container", "o": "http://www.idpf.org/2007/opf"}
    opf = ET.fromstring(z.read("META-INF/container.xml")).find(".//c:rootfile", ns).get("full-path")
    pkg = ET.fromstring(z.read(opf))
    items = {i.get("id"): i.get("href") for i in pkg.find("o:manifest", ns)}
    for ref in pkg.find("o:spine", ns):
        href = urllib.parse.unquote(items[ref.get("idref")])
        path = posixpath.normpath(posixpath.join(posixpath.dirname(opf), href))
        p = Words()
        p.feed(z.read(path).decode("utf-8"))
        out.append("".join(p.text))
# Whitespace as HTML has it (a no-break space is part of a word).
for w in re.split(r"[ \t\n\v\f\r]+", "\n".join(out)):
    if w:
        print(w)
EOF

# A book of a few chapters with inline markup, a list, a quote, a table,
# links and a rule.
python3 - "$dir/book.md" <<'EOF'
import sys
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split()
out = ["% A Layout Test", "% Some Author", ""]
for ch in range(1, 5):
    out.append(f"# Chapter {ch}\n")
    for p in range(6):
        seq = [words[(ch * 7 + p * 3 + i) % len(words)] for i in range(40 + p * 9)]
        seq[3] = f"*{seq[3]}*"
        seq[8] = f"**{seq[8]} {seq[9]}**"
        seq[9] = ""
        seq[12] = f"[{seq[12]} link](#chapter-{ch})"
        seq[15] = f"wo*rd*{p}"
        out.append(" ".join(s for s in seq if s) + ".\n")
    out.append("- first item\n- second item with more words\n")
    out.append("> A quoted paragraph of several words.\n")
    out.append("| Head | Other |\n|------|-------|\n| cell | value |\n")
    out.append("----\n")
open(sys.argv[1], "w").write("\n".join(out))
EOF
pandoc "$dir/book.md" -o "$dir/book.epub"

"$tool" ebook-layout "$dir/book.epub" --size 600x800 --dump > "$dir/l1" || { echo "FAIL: layout"; fail=1; }
"$tool" ebook-layout "$dir/book.epub" --size 600x800 --dump > "$dir/l2"
cmp -s "$dir/l1" "$dir/l2" || { echo "FAIL: two layouts differ"; fail=1; }
pages=$(sed -n 's/^pages: //p' "$dir/l1")
[ "${pages:-0}" -ge 4 ] || { echo "FAIL: $pages pages for four chapters"; fail=1; }
# Every page's reparse index grows, and the text stays on the page.
awk '/^reparse: / { if ($2 <= last && NR > 2) bad = 1; last = $2 }
     /^string: / { if ($2 < -0.01 || $2 + $4 > 600.01 || $3 + $5 > 800.01) bad = 1 }
     END { exit bad }' "$dir/l1" || { echo "FAIL: reparse order or a string off the page"; fail=1; }

"$tool" ebook-layout "$dir/book.epub" --size 600x800 --words > "$dir/ours.txt"
python3 "$dir/words.py" "$dir/book.epub" > "$dir/peer.txt"
diff "$dir/ours.txt" "$dir/peer.txt" > "$dir/words.diff" || {
    echo "FAIL: words differ from the peer"
    head -20 "$dir/words.diff"
    fail=1
}
[ "$(wc -l < "$dir/peer.txt")" -gt 500 ] || { echo "FAIL: the peer found too few words"; fail=1; }
# At another size the words are the same, only the pages change.
"$tool" ebook-layout "$dir/book.epub" --size 300x500 --words | cmp -s - "$dir/ours.txt" ||
    { echo "FAIL: words at 300x500 differ"; fail=1; }

# One word of 3000 letters: cut into lines of at least one character.
python3 -c 'print("% Long\n\n" + "abcdefghij" * 300 + "\n")' > "$dir/long.md"
pandoc "$dir/long.md" -o "$dir/long.epub"
for size in 60x800 4x800; do
    timeout 20 "$tool" ebook-layout "$dir/long.epub" --size $size --words > "$dir/long.txt"
    check "$?" "0" "long word at $size terminates"
    check "$(tail -1 "$dir/long.txt")" "$(python3 -c 'print("abcdefghij" * 300)')" "long word at $size whole"
done

# FB2: the book title and the chapter titles as headings with their table
# of contents anchors, the text in order.
pandoc "$dir/book.md" -t fb2 -o "$dir/book.fb2"
"$tool" ebook-layout "$dir/book.fb2" --size 600x800 --words > "$dir/fb2.txt"
python3 - "$dir/book.fb2" > "$dir/fb2peer.txt" <<'EOF'
import re, sys
import xml.etree.ElementTree as ET
# A table is one block: the FB2 layout ignores table elements.
BLOCKS = {"p", "v", "subtitle", "text-author", "table"}
root = ET.parse(sys.argv[1]).getroot()
for body in (e for e in root if e.tag.split("}")[-1] == "body"):
    for e in body.iter():
        if e.tag.split("}")[-1] in BLOCKS:
            for w in re.split(r"[ \t\n\v\f\r]+", "".join(e.itertext())):
                if w:
                    print(w)
EOF
diff "$dir/fb2.txt" "$dir/fb2peer.txt" > "$dir/fb2.diff" || { echo "FAIL: FB2 words"; head "$dir/fb2.diff"; fail=1; }
check "$("$tool" ebook-layout "$dir/book.fb2" --size 600x800 --dump | grep -c '^anchor: .* ToC!Entry!')" "5" \
    "FB2 title anchors"

# An image of the book, referenced from the chapter as ../media/file0.png,
# at its own size.
python3 - "$dir/pic.png" <<'EOF'
import struct, sys, zlib
w, h = 200, 120
raw = b"".join(b"\x00" + b"".join(bytes([x % 256, y % 256, 128]) for x in range(w)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOF
printf '# Pictures\n\nBefore.\n\n![](pic.png)\n\nAfter.\n' > "$dir/pic.md"
(cd "$dir" && pandoc pic.md -o pic.epub)
check "$("$tool" ebook-layout "$dir/pic.epub" --size 600x800 --dump | grep '^image:' | cut -d' ' -f4,5)" "200.00 120.00" \
    "the image of the chapter"
check "$("$tool" ebook-layout "$dir/pic.epub" --size 100x800 --dump | grep '^image:' | cut -d' ' -f2-5)" \
    "0.00 56.37 100.00 60.00" "the image scaled to a narrow page"

# MOBI: the cover alone on the first page, the text in order (the peer
# reads the HTML the generator put into the books), the image of recindex 1
# centred on its line.
python3 "$VPDF_SRC/tests/fixtures/gen_mobi.py" "$dir/m" >/dev/null
python3 "$dir/words.py" "$dir/m/expected.html" > "$dir/mobipeer.txt"
for m in lz77.mobi plain.mobi huff.mobi; do
    "$tool" ebook-layout "$dir/m/$m" --size 600x800 --words | diff - "$dir/mobipeer.txt" >/dev/null ||
        { echo "FAIL: $m words"; fail=1; }
    dump=$("$tool" ebook-layout "$dir/m/$m" --size 600x800 --dump)
    check "$(awk '/^page: 1$/ { on = 1; next } /^page: / { on = 0 } on && /^(string|image):/' <<<"$dump")" \
        "image: 299.50 0.00 1.00 1.00 69" "$m cover alone on page 1"
    check "$(grep -c '^image: 299.50 ' <<<"$dump")" "2" "$m cover and recindex image centred"
done

# Right-to-left books beside their left-to-right twins: each line reads,
# from left to right on the page, as the generator says (Arabic words from
# right to left; Latin words and digits inside them in their own order; a
# stop after Latin words on the paragraph's side) and lies on its
# paragraph's side. The direction comes from dir (body, html, a paragraph),
# from CSS (body, classes, inherited, overridden, a style attribute) or,
# where the book gives none (EPUB without it, FB2, MOBI), from each
# paragraph's first strong letter.
mkdir -p "$dir/r"
python3 "$VPDF_SRC/tests/ebook/gen_rtl_book.py" "$dir/r" || { echo "FAIL: rtl generator"; exit 1; }
for b in rtl.epub css-rtl.epub css-ltr.epub css-class.epub css-class-ltr.epub css-classes.epub css-classes-ltr.epub auto.epub auto-ltr.epub fa.fb2 ar.mobi; do
    "$tool" ebook-layout "$dir/r/$b" --size 600x800 --dump > "$dir/r/$b.dump" || { echo "FAIL: $b"; fail=1; continue; }
    python3 - "$dir/r/$b.dump" "$dir/r/${b%.*}.want" "$b" <<'EOF2' || fail=1
import sys
lines, order, page = {}, [], 0
for row in open(sys.argv[1], encoding="utf-8"):
    if row.startswith("page: "):
        page = int(row.split()[1])
    if not row.startswith(("string: ", "rtlstring: ")):
        continue
    f = row.rstrip("\n").split(" ", 5)
    key = (page, float(f[2]))
    if key not in lines:
        lines[key] = []
        order.append(key)
    lines[key].append((float(f[1]), float(f[3]), f[5]))
want = open(sys.argv[2], encoding="utf-8").read().splitlines()
name, bad = sys.argv[3], 0

def read(key):
    items = sorted(lines[key])
    text, end = "", None
    for x, w, s in items:
        if end is not None and x - end > 1:
            text += " "
        text += s
        end = x + w
    return text, items[0][0], end

for i, w in enumerate(want):
    if w == "R*":
        rest = order[i:]
        if len(rest) < 2:
            print("FAIL: %s: %d lines of numbers, want 2 or more" % (name, len(rest)))
            bad = 1
        for key in rest:
            text, start, end = read(key)
            nums = [int(t.strip(".")) for t in text.split() if t.strip(".").isdigit()]
            if nums != sorted(nums, reverse=True) or end < 590:
                print("FAIL: %s: a right-to-left line of numbers reads '%s' (from %.0f to %.0f)" % (name, text, start, end))
                bad = 1
        order = order[:i]
        break
    if i >= len(order):
        print("FAIL: %s: %d lines, want %d" % (name, len(order), len(want)))
        sys.exit(1)
    text, start, end = read(order[i])
    side, visual = w.split(" ", 1)
    if text != visual:
        print("FAIL: %s: a line reads '%s' from left to right, want '%s'" % (name, text, visual))
        bad = 1
    if side == "R" and end < 590:
        print("FAIL: %s: the line '%s' ends at %.0f, not at the right edge" % (name, text, end))
        bad = 1
    if side == "L" and start > 1:
        print("FAIL: %s: the line '%s' starts at %.0f, not at the left edge" % (name, text, start))
        bad = 1
else:
    if len(order) != len(want):
        print("FAIL: %s: %d lines, want %d" % (name, len(order), len(want)))
        bad = 1
sys.exit(bad)
EOF2
done

exit $fail
