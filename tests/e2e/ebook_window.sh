#!/bin/bash
# The ebook window headless on pandoc-made books: a long EPUB laid out at
# 600x800 and resized to 400x600 keeps the reading position on the page
# shown, a page beyond the count shows the last one, two-page mode, and the
# start-page thumbnail of a book with a cover image is a 212x150 PNG.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
export VPDF_HEADLESS=1 FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"

python3 - "$dir" <<'PY'
import random, struct, sys, zlib
d = sys.argv[1]
random.seed(7)
words = "reading position page book window layout formatter chapter thread batch".split()
with open(d + "/long.md", "w") as f:
    f.write("% Long Book\n% Some Author\n\n")
    for ch in range(20):
        f.write("# Chapter %d\n\n" % (ch + 1))
        for p in range(25):
            f.write(" ".join(random.choice(words) for _ in range(80)) + "\n\n")
# A 300x400 PNG cover: red above, blue below.
rows = b"".join(b"\0" + (b"\xff\0\0" if y < 200 else b"\0\0\xff") * 300 for y in range(400))
def chunk(t, data):
    return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 300, 400, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(d + "/cover.png", "wb").write(png)
PY
pandoc "$dir/long.md" -o "$dir/long.epub"
pandoc "$dir/long.md" --epub-cover-image="$dir/cover.png" -o "$dir/cover.epub"

field() { grep "^$1:" <<<"$2" | cut -d' ' -f2; }

out=$("$tool" ebook-window "$dir/long.epub" --size 600x800 --page 30 --resize 400x600) || fail=1
check "$(field page "$out")" "30" "page 30 shown"
check "$(field holds "$out")" "yes" "after the resize the page shown holds the reading position"
pages=$(field pages "$out")
resized=$(field resized-pages "$out")
[ "${resized:-0}" -gt "${pages:-0}" ] || { echo "FAIL: smaller pages, more of them: $pages -> $resized"; fail=1; }

out=$("$tool" ebook-window "$dir/long.epub" --size 600x800 --page 100000) || fail=1
check "$(field page "$out")" "$(field pages "$out")" "a page above the count shows the last"
out=$("$tool" ebook-window "$dir/long.epub" --size 800x600 --facing --page 100000) || fail=1
check "$(field page "$out")" "$(( $(field pages "$out") - 1 ))" "two pages: the last two"

out=$("$tool" ebook-window "$dir/cover.epub" --thumbnail "$dir/thumb.png" --capture "$dir/win.png") || fail=1
size=$(python3 -c 'import struct,sys;d=open(sys.argv[1],"rb").read(24);print("%dx%d"%struct.unpack(">II",d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "none")' "$dir/thumb.png")
check "$size" "212x150" "cover thumbnail is a 212x150 PNG"
[ -s "$dir/win.png" ] || { echo "FAIL: no window capture"; fail=1; }
exit $fail
