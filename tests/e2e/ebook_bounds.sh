#!/bin/bash
# How much a book may unpack to, through vpdftool ebook: a book with one
# chapter that inflates more than 1024 times (1 GiB of spaces) is refused as
# a whole, not shown without that chapter; small, honest books whose text
# compresses far better than 100 times (repetitive text, one 200 KB word)
# open. The page-turn benchmark refuses to report a book it could not turn.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"

python3 - "$dir" <<'EOF'
import struct, sys, zlib

def deflate_chunks(chunk, count):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out, crc = [], 0
    for _ in range(count):
        out.append(c.compress(chunk))
        crc = zlib.crc32(chunk, crc)
    out.append(c.flush())
    return b"".join(out), crc, len(chunk) * count

def entry(name, data):
    if name == "mimetype":
        return name, data, zlib.crc32(data), len(data), 0
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return name, c.compress(data) + c.flush(), zlib.crc32(data), len(data), 8

def write_zip(path, entries):
    out, central = b"", b""
    for name, comp, crc, size, method in entries:
        n = name.encode()
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, len(comp), size,
                               len(n), 0, 0, 0, 0, 0, len(out)) + n
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, len(comp), size, len(n), 0) + n + comp
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    open(path, "wb").write(out + central + end)

def book(path, chapters):
    spine = "".join('<itemref idref="c%d"/>' % i for i in range(len(chapters)))
    items = "".join('<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i)
                    for i in range(len(chapters)))
    entries = [
        entry("mimetype", b"application/epub+zip"),
        entry("META-INF/container.xml", b'<?xml version="1.0"?><container version="1.0" '
              b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile '
              b'full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>'),
        entry("content.opf", ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
                              '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bounds</dc:title>'
                              '</metadata><manifest>%s</manifest><spine>%s</spine></package>' % (items, spine)).encode()),
    ]
    for i, ch in enumerate(chapters):
        name = "c%d.xhtml" % i
        if isinstance(ch, tuple):
            entries.append((name,) + ch)
        else:
            entries.append(entry(name, ch))
    write_zip(path, entries)

def page(body):
    return b'<html xmlns="http://www.w3.org/1999/xhtml"><body>' + body + b"</body></html>"

d = sys.argv[1]
# The bomb: chapter 2 is 1 GiB of spaces (about 1 MB packed).
comp, crc, size = deflate_chunks(b" " * (1 << 20), 1024)
book(d + "/bomb.epub", [page(b"<p>First chapter</p>"), (comp, crc, size, 8)])
# Honest and small: 130 KB of the same sentence, and one 200 KB word.
book(d + "/repetitive.epub", [page(b"<p>" + b"All work and no play. " * 6000 + b"</p>")])
book(d + "/longword.epub", [page(b"<p>" + b"a" * 200000 + b"</p>")])
# One short page: nothing to turn.
book(d + "/short.epub", [page(b"<p>Only a line.</p>")])
EOF

ls -l "$dir"/*.epub | awk '{print "  " $5, $9}'
if "$tool" ebook --html "$dir/bomb.epub" >"$dir/bomb.html" 2>"$dir/bomb.err"; then
    echo "FAIL: a book with a chapter that inflates more than 1024 times opened ($(grep -c 'page_marker' "$dir/bomb.html") chapters)"
    fail=1
fi
for b in repetitive longword; do
    size=$(stat -c %s "$dir/$b.epub")
    if ! "$tool" ebook --html "$dir/$b.epub" >"$dir/$b.html" 2>"$dir/$b.err"; then
        echo "FAIL: the $size-byte $b.epub was refused: $(cat "$dir/$b.err")"
        fail=1
    fi
done
grep -q "All work and no play. All work" "$dir/repetitive.html" || { echo "FAIL: repetitive.epub's text is missing"; fail=1; }

# The benchmark cannot time a book with nothing to turn: it says so and fails.
if VPDF_HEADLESS=1 "$tool" ebook-window "$dir/short.epub" --turns 5 >"$dir/turns.out" 2>"$dir/turns.err"; then
    echo "FAIL: the page-turn benchmark reported a book it could not turn: $(tr '\n' ' ' <"$dir/turns.out")"
    fail=1
fi
grep -q "no turn timed" "$dir/turns.err" || { echo "FAIL: no reason given: $(cat "$dir/turns.err")"; fail=1; }
exit $fail
