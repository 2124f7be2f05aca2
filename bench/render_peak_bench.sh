#!/bin/bash
# Peak memory and time of single renders against mutool draw on the same
# page at the same resolution, both writing a PNG (or, for whole documents,
# drawing every page and writing nothing):
#   - the first page of each real manual (render_real_docs.bash) at 150 dpi:
#     the median of the peaks is the figure a reader meets on everyday files;
#   - a page of 7,800 x 7,800 pixels (300 dpi) showing every glyph of a big
#     font: GNU Unifont when installed (fonts-unifont, or UNIFONT=file.otf),
#     else Droid Sans Fallback, embedded whole;
#   - a document of broken and non-embedded fonts (make_bad_fonts_pdf.py),
#     every page at 150 dpi, so that substitution and its fallbacks show;
#   - every page at 72 dpi of the installed manuals and of a long document
#     (below).
# Times are CPU seconds, medians of RUNS alternating runs (default 5), peaks
# the largest resident size.
#
# Exits 1 when a render takes more than 1.5 times mutool's CPU time or more
# than twice its peak memory, when the median peak of the first pages is
# more than 1.3 times mutool's, or when a manual or the long document drawn
# whole takes more than 1.5 times mutool's peak. On a small page most of a
# process's peak is what it maps before it reads the document: vpdftool is
# therefore linked as the viewer is (the C++ runtime inside, libcrypto and
# the image and script libraries bound on first use), which took its start
# from 12.4 to 9.6 MB.
# Measured here (a loaded 8-core machine): first pages median 1.07 (1.23
# before the code was ordered, 1.28 before that link), every glyph of Droid
# Sans Fallback 0.78, broken fonts 1.24.
# Every page of the 60 PDFs of Debian's documentation at 72 dpi (bash, FHS,
# gnuplot, policy, the installation guide in 19 languages, TeX Live's
# manuals, ...): peak over mutool's median 1.29, 90th percentile 1.42, max
# 1.52 (the largest of three runs; RUNS=1: 1.29, 1.40, 1.48), CPU median
# 0.92; mutool's peaks 9 to 28 MB. Before the code that drawing runs was
# laid out together (cmake/CodeOrder.cmake) and the relocation table given
# back after start, the same machine measured 1.54, 1.65, 1.75 (RUNS=1; CPU
# 0.88). A drawing's resident code went from 3.2 MB to 0.8 MB; what remains
# above mutool is cairo, pixman and X11 mapped at start (1.6 MB, where
# mutool maps libcrypto's 1.4 MB), the bitmap's fourth byte (0.5 MB), the
# document read into memory, the cached runs of the last pages, and the
# heap's huge pages (up to 2 MB), which save this machine's page faults a
# fifth to a half of a drawing's CPU time.
# The long document, texnegar-doc.pdf, took 2.65 times mutool's peak (69.6
# against 26.2 MB; RUNS=3) and now 1.22 (32.0 MB); the 60 manuals went from
# median 1.25, 90th percentile 1.38, max 1.53 to 1.23, 1.30, 1.37 (the set
# with texlive-lang-arabic installed). What had grown: a recorded page kept
# every text object with room for 36 glyphs (LuaTeX's justified Persian
# puts one or two in each: 4 MB a page, eight pages cached), the look for
# inline images kept up to 16 MB of a form's content (forms decoding to
# 9 to 44 MB: a 21 MB spike while the copy grew), and blocks of 2 to 3 MB
# (a 1024 x 768 picture) were mapped as 4 MB of huge pages.
#
# usage: bench/render_peak_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
export VPDF_SRC=$src
. "$src/tests/e2e/render_real_docs.bash"

fail=0
check() {
    local mem
    mem=$(awk "BEGIN { printf \"%.2f\", $ours_peak / $peer_peak }")
    echo "    memory ratio $mem"
    over 1.5 && { echo "    over 1.5 times mutool's time"; fail=1; }
    awk "BEGIN { exit !($mem > 2.0) }" && { echo "    over twice mutool's memory"; fail=1; }
}

# pair with the peer's peak kept too.
pair_peaks() {
    local name=$1 ot om pt pm on pn
    read -r ot om pt pm on pn < <(measure "$2" "$3") || { echo "$name: a command failed: $2 / $3" >&2; exit 2; }
    ratio=$(quotient "$ot" "$pt")
    net_ratio=$(quotient "$on" "$pn")
    ours_peak=$om
    peer_peak=$pm
    printf '%-34s %9s %9s %10s %10s %6s %9s\n' "$name" "$ot" "$pt" "$om" "$pm" "$ratio" "$net_ratio"
}

header
mapfile -t docs < <(real_docs "$work")
ours_peaks=() peer_peaks=()
for f in "${docs[@]}"; do
    pair_peaks "$(basename "$f") p.1, 150 dpi" \
        "'$bin/vpdftool' render '$f' 1 $(awk 'BEGIN { print 150 / 72 }') 0 '$work/o.png'" \
        "mutool draw -q -r 150 -o '$work/m.png' '$f' 1"
    ours_peaks+=("$ours_peak")
    peer_peaks+=("$peer_peak")
done
ours_peak=$(printf '%s\n' "${ours_peaks[@]}" | median)
peer_peak=$(printf '%s\n' "${peer_peaks[@]}" | median)
ratio=0
echo "median peak of first pages: $ours_peak KB against $peer_peak KB"
check
awk "BEGIN { exit !($ours_peak > 1.3 * $peer_peak) }" && { echo "    median over 1.3 times mutool's"; fail=1; }

# Every page of each real manual at 72 dpi, drawn and discarded, against
# mutool drawing every page at 72 dpi with no output: the ratios of the
# peaks over the files (median, 90th percentile, largest). The files are
# the PDFs that Debian's documentation packages installed here
# (bash-doc, gnuplot-doc, debian-policy, installation-guide-amd64,
# maxima-doc, ...; none is required), or those named in REAL_PDFS
# (space-separated), else the three manuals above. CPU time is reported
# as the median ratio of the same runs.
if [ -n "${REAL_PDFS:-}" ]; then
    read -r -a many <<<"$REAL_PDFS"
else
    mapfile -t many < <(find /usr/share/doc -name '*.pdf' -o -name '*.pdf.gz' 2>/dev/null | sort | head -60)
    [ ${#many[@]} -gt 0 ] || many=("${docs[@]}")
fi
mem_ratios=() cpu_ratios=()
for f in "${many[@]}"; do
    case $f in
    *.gz)
        g="$work/$(basename "$f" .gz)"
        gzip -dc "$f" >"$g" 2>/dev/null || continue
        f=$g
        ;;
    esac
    pair_peaks "$(basename "$f"), all pages, 72 dpi" \
        "'$bin/vpdftool' render-all '$f' 72" \
        "mutool draw -q -r 72 '$f'"
    mem_ratios+=("$(awk "BEGIN { printf \"%.3f\", $ours_peak / $peer_peak }")")
    cpu_ratios+=("$ratio")
done
quantile() { sort -g | awk -v q="$1" '{ a[NR] = $1 } END { i = int(q * NR + 0.999); if (i < 1) i = 1; print a[i] }'; }
echo "peak memory / mutool's over ${#mem_ratios[@]} files at 72 dpi:" \
    "median $(printf '%s\n' "${mem_ratios[@]}" | median)," \
    "90th percentile $(printf '%s\n' "${mem_ratios[@]}" | quantile 0.9)," \
    "max $(printf '%s\n' "${mem_ratios[@]}" | quantile 1)"
echo "CPU time / mutool's: median $(printf '%s\n' "${cpu_ratios[@]}" | median)"
largest=$(printf '%s\n' "${mem_ratios[@]}" | quantile 1)
awk "BEGIN { exit !($largest > 1.5) }" && { echo "    a manual over 1.5 times mutool's memory"; fail=1; }

# A long document drawn page after page, against mutool doing the same:
# what the engine keeps per page (the pages, their recorded runs, the store)
# shows here where a short manual hides it. texnegar-doc.pdf (116 pages of
# LuaTeX, Persian samples set in justified text one or two glyphs to a text
# object, and sample pages placed as forms that decode to tens of
# megabytes) comes with Debian's texlive-lang-arabic, which
# scripts/install-deps.sh installs for the page-text tests; LONG_PDFS
# (space-separated) names others. Exits 1 when one takes more than 1.5 times
# mutool's peak.
if [ -n "${LONG_PDFS:-}" ]; then
    read -r -a long <<<"$LONG_PDFS"
else
    long=(/usr/share/doc/texlive-doc/latex/texnegar/texnegar-doc.pdf)
fi
for f in "${long[@]}"; do
    if [ ! -f "$f" ]; then
        echo "note: $f is not installed (apt-get install texlive-lang-arabic); long document skipped" >&2
        continue
    fi
    pair_peaks "$(basename "$f"), all pages, 72 dpi" \
        "'$bin/vpdftool' render-all '$f' 72" \
        "mutool draw -q -r 72 '$f'"
    check
    awk "BEGIN { exit !($ours_peak > 1.5 * $peer_peak) }" && { echo "    over 1.5 times mutool's memory"; fail=1; }
done

font=${UNIFONT:-/usr/share/fonts/opentype/unifont/unifont.otf}
[ -f "$font" ] || { font=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf; echo "note: GNU Unifont is not installed; using $font" >&2; }
python3 "$src/bench/make_glyph_grid_pdf.py" "$font" "$work/grid.pdf"
pair_peaks "every glyph of $(basename "$font"), 7800 px" \
    "'$bin/vpdftool' render '$work/grid.pdf' 1 $(awk 'BEGIN { print 300 / 72 }') 0 '$work/o.png'" \
    "mutool draw -q -r 300 -o '$work/m.png' '$work/grid.pdf' 1"
check

python3 "$src/bench/make_bad_fonts_pdf.py" "$work/bad.pdf"
pair_peaks "broken fonts, every page, 150 dpi" \
    "'$bin/vpdftool' render-all '$work/bad.pdf' 150" \
    "mutool draw -q -r 150 '$work/bad.pdf'"
check
exit $fail
