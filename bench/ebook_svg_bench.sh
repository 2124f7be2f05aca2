#!/bin/bash
# Heavy SVG pages of books (tests/ebook/gen_heavy_books.py), opened and laid
# out by vpdftool ebook-layout --count (the book read, its SVG page drawn,
# the page formatted), against mutool draw of the same page as a standalone
# SVG at the same width (-w 1200). mutool reads no picture from outside an
# SVG file, so its copy has the pictures written in as data: URIs; and it
# decodes a picture again at every use, so its copy keeps only as many uses
# as decodings are the least that page needs:
#   svguse    one 8000 x 8000 picture used 300 times; mutool: 1 use
#   svgmany   40 different such pictures, 4 uses each, of which the drawing
#             decodes the 4 its decoded-pixel bound allows; mutool: those 4
#             pictures once each
#   svgshared 200 SVG pages that each draw the same 4096 x 4096 picture once:
#             the book keeps the picture the first page decoded for the
#             others; mutool: one page (one decoding)
# Then, once and for information, mutool on the whole 300-use page within
# MUTOOL_LIMIT seconds (default 60).
#
# Targets: the 300-use book within 2 s of CPU, each page within 1.5 times
# mutool's decodings, and the 200 pages of one picture within SHARED_LIMIT
# (default 20) times mutool's one page. Exits 1 when one is missed.
#
# usage: bench/ebook_svg_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
export FONTCONFIG_FILE="$src/tests/mui/fonts.conf" VPDF_HEADLESS=1
python3 "$src/tests/ebook/gen_heavy_books.py" "$work" svguse.epub svgmany.epub svgshared.epub || exit 2

# standalone BOOK USES OUT [PAGE]: the book's SVG page (page.svg) with its
# pictures written in and only its first USES uses (every use when USES is
# "all").
standalone() {
    python3 - "$@" <<'EOF'
import base64, re, sys, zipfile
book, uses, out = sys.argv[1:4]
z = zipfile.ZipFile(book)
svg = z.read("EPUB/" + (sys.argv[4] if len(sys.argv) > 4 else "page.svg")).decode()
def inline(m):
    data = base64.b64encode(z.read("EPUB/" + m.group(1))).decode()
    return 'xlink:href="data:image/png;base64,%s"' % data
svg = re.sub(r'xlink:href="(pic\d+\.png)"', inline, svg)
if uses != "all":
    n = int(uses)
    kept = [0]
    def keep(m):
        kept[0] += 1
        return m.group(0) if kept[0] <= n else ""
    svg = re.sub(r'<use [^>]*/>', keep, svg)
open(out, "w").write(svg)
EOF
}
standalone "$work/svguse.epub" 1 "$work/use1.svg"
standalone "$work/svgmany.epub" 4 "$work/many4.svg"
standalone "$work/svguse.epub" all "$work/useall.svg"
standalone "$work/svgshared.epub" all "$work/shared1.svg" page0.svg

fail=0
header
pair "svguse: 300 uses / 1 decoding" "$bin/vpdftool ebook-layout $work/svguse.epub --count" \
    "mutool draw -q -o $work/m.png -w 1200 $work/use1.svg"
over 1.5 && { echo "MISSED: the 300-use page takes more than 1.5 times one decoding"; fail=1; }
read -r ours_cpu _ < <(once "$bin/vpdftool ebook-layout $work/svguse.epub --count")
awk "BEGIN { exit !($ours_cpu > 2) }" && { echo "MISSED: the 300-use book takes ${ours_cpu} s (target 2 s)"; fail=1; }
pair "svgmany: 40 pictures / 4 decodings" "$bin/vpdftool ebook-layout $work/svgmany.epub --count" \
    "mutool draw -q -o $work/m.png -w 1200 $work/many4.svg"
over 1.5 && { echo "MISSED: the 40-picture page takes more than 1.5 times 4 decodings"; fail=1; }
pair "svgshared: 200 pages / 1 page" "$bin/vpdftool ebook-layout $work/svgshared.epub --count" \
    "mutool draw -q -o $work/m.png -w 1200 $work/shared1.svg"
over "${SHARED_LIMIT:-20}" && { echo "MISSED: 200 pages of one picture take more than ${SHARED_LIMIT:-20} times one page"; fail=1; }

limit=${MUTOOL_LIMIT:-60}
start=$(date +%s.%N)
if timeout "$limit" mutool draw -q -o "$work/m.png" -w 1200 "$work/useall.svg" >/dev/null 2>&1; then
    whole=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f s", b - a }')
else
    whole="more than $limit s"
fi
echo "for information: mutool on the whole 300-use page: $whole (wall); vpdftool ebook-layout: ${ours_cpu} s CPU"
exit $fail
