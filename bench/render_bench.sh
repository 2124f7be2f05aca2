#!/bin/bash
# Rendering benchmark: every page at 150 dpi through the engine (vpdftool
# render-all: the viewer's RenderPageBitmap, page after page, bitmaps
# discarded) against mutool draw -r 150 on the same pages in the same run
# (mutool renders and writes nothing, as render-all). Documents: three real
# manuals that Debian packages install and a 1,080-page document made of 72
# copies of the first, so that memory can be compared across page counts;
# then, when installed, the TeX Live guide (texlive-base) and the libtasn1
# manual (libtasn1-doc), whose many fonts make per-page preparation show.
# Times are CPU seconds, medians of RUNS alternating runs (default 5), peaks
# the largest resident size.
#
# Prints one line per document, the time ratio over all pages and how much
# the engine's peak grows from the first document to its 72-fold copy.
# Exits 1 when the engine takes more than 1.05 times mutool's time on all
# pages together, or when its peak grows by more than 10 % with the page
# count.
#
# usage: bench/render_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
export VPDF_SRC=$src
. "$src/tests/e2e/render_real_docs.bash"
mapfile -t docs < <(real_docs "$work")
many=$work/many-$(basename "${docs[0]}")
copies=()
for i in $(seq 72); do copies+=("${docs[0]}"); done
qpdf --empty --pages "${copies[@]}" -- "$many"
docs+=("$many")
for extra in /usr/share/doc/texlive-doc/texlive/texlive-en/texlive-en.pdf /usr/share/doc/libtasn1-doc/libtasn1.pdf; do
    if [ -f "$extra" ]; then
        docs+=("$extra")
    else
        echo "note: $extra is not installed" >&2
    fi
done

header
ours_t=0 theirs_t=0 first_peak=0 many_peak=0
for f in "${docs[@]}"; do
    pages=$(qpdf --show-npages "$f")
    read -r ot om mt mm _ < <(measure "'$bin/vpdftool' render-all '$f' 150" "mutool draw -q -r 150 '$f'") ||
        { echo "a renderer failed on $f"; exit 2; }
    ratio=$(awk "BEGIN { printf \"%.2f\", $ot / $mt }")
    printf '%-34s %9s %9s %10s %10s %6s\n' "$(basename "$f") ($pages p.)" "$ot" "$mt" "$om" "$mm" "$ratio"
    ours_t=$(awk "BEGIN { print $ours_t + $ot }")
    theirs_t=$(awk "BEGIN { print $theirs_t + $mt }")
    [ "$first_peak" -eq 0 ] && first_peak=$om
    [ "$f" = "$many" ] && many_peak=$om
done
ratio=$(awk "BEGIN { printf \"%.2f\", $ours_t / $theirs_t }")
growth=$(awk "BEGIN { printf \"%.2f\", $many_peak / $first_peak }")
echo "time ratio (engine / mutool, all pages): $ratio (limit 1.05)"
echo "engine peak, 1,080 pages / 15 pages: $growth (limit 1.10)"
fail=0
over 1.05 && fail=1
awk "BEGIN { exit !($growth > 1.10) }" && fail=1
exit $fail
