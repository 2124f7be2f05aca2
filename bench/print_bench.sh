#!/bin/bash
# Printing benchmark: the viewer's command-line printing to the built-in PDF
# printer (velloranpdf -print-to PDF, headless: the printer DC drawing
# through the GDI+ device into cairo's PDF) against pdftocairo -pdf, the
# vector print path of poppler, on the same pages: two documents made by
# tests/fixtures/pdf/make_print_doc.py (pages within A4 paper, text in
# Helvetica, Times and an embedded TrueType font, paths): 100 pages of text,
# and 20 image-heavy pages with two 1600 x 1200 JPEG photographs each; and
# 50 pages of a letter in the subset TrueType fonts of office suites' PDF
# export (tests/fixtures/pdf/make_symbolic_truetype_pdf.py; skipped when
# fontTools is missing). Times are
# CPU seconds, medians of RUNS alternating runs (default 5), peaks the
# largest resident size.
#
# For each document it prints the time ratio and the output size ratio,
# whether pdftotext of the printed file equals that of the original, and
# the largest RMSE over the first, middle and last pages between mutool
# draw at 150 dpi of the original and of the page printed at its own size
# (within 1 %, or within pdftocairo's own copy where that is further away)
# ("noscale": the page's corner at the paper's, as pdftocairo keeps it;
# both renders cut to the pixels they share, as the A4 sheet and the page
# differ by a fraction of a point). Then a real document whose pages hold
# transparency groups and soft-masked images: pages 2-10 of the dvipdfmx
# manual's TUG 2005 slides (texlive-base; skipped with a note when it is
# not installed), against pdftocairo -pdf -f 2 -l 10, with the checks
# below on every page (text by words, RMSE within 1 % or within
# pdftocairo's own copy, which is 2-15 % away by this measure). Then the
# viewer's
# peak memory printing 50 and 500 pages of a 500-page text document, and
# its pages per second there (make_text_pdf.py).
#
# Beside pdftocairo, each document is also measured against mutool convert
# -o (MuPDF's own writer of a document's pages to a new PDF): time and peak
# memory, with the goal of 1.5 times either.
#
# Exits 1 when printing takes more than 1.0 times pdftocairo's time, or
# more than 1.5 times mutool convert's time or peak memory, its
# output is more than 1.5 times pdftocairo's, the text differs, a page is
# more than 1 % RMSE away from the original, or the peak memory grows by
# more than 10 % from 50 to 500 pages.
#
# usage: bench/print_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"

python3 "$src/tests/fixtures/pdf/make_print_doc.py" "$work/text.pdf" 100
python3 "$src/tests/fixtures/pdf/make_print_doc.py" "$work/images.pdf" 20 2 1600
python3 "$src/bench/make_text_pdf.py" "$work/long.pdf" 500
# 50 pages of a letter in subset TrueType fonts as office suites' PDF export
# writes them (symbolic, codes from 0, tagged "true"); its generator needs
# fontTools, which Debian installs for its own python3.
docs="text images"
for py in python3 /usr/bin/python3; do
    if $py -c 'import fontTools' 2>/dev/null; then
        $py "$src/tests/fixtures/pdf/make_symbolic_truetype_pdf.py" "$work/letter.pdf" --pages 50 && docs="$docs letter"
        break
    fi
done

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" VPDF_REGISTRY="$work/reg"
export VPDF_HEADLESS=1 VPDF_PRINT_DIR="$work/printed" CUPS_SERVER="$work/no-cups.sock"
mkdir -p "$HOME" "$VPDF_PRINT_DIR"
# print DOC [SETTINGS]: the command that prints DOC to the PDF printer,
# whose folder is emptied first (it never replaces a file).
print() {
    echo "rm -f '$VPDF_PRINT_DIR'/*; '$bin/velloranpdf' -print-to PDF ${2:+-print-settings $2} -silent '$1'"
}

# rmse DOC PRINTED PAGE: RMSE (0..1) of the printed page against the original.
rmse() {
    mutool draw -q -r 150 -o "$work/o.png" "$1" "$3" 2>/dev/null
    mutool draw -q -r 150 -o "$work/s.png" "$2" "$3" 2>/dev/null
    # Both cut to the pixels they share (the sheet and the page differ by
    # a fraction of a point).
    local w h
    read -r w h < <(identify -format '%w %h\n' "$work/o.png" "$work/s.png" |
        awk 'NR == 1 { w = $1; h = $2 } NR == 2 { print ($1 < w ? $1 : w), ($2 < h ? $2 : h) }')
    convert "$work/o.png" -crop "${w}x$h+0+0" +repage "$work/o2.png"
    convert "$work/s.png" -crop "${w}x$h+0+0" +repage "$work/p.png"
    compare -metric RMSE "$work/o2.png" "$work/p.png" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p'
}

fail=0
# against_mutool NAME OURS PEER: the print against mutool convert: both
# times and peaks and their ratios (time, memory); fails either above 1.5.
against_mutool() {
    local ot om pt pm on pn
    read -r ot om pt pm on pn < <(measure "$2" "$3") || { echo "$1: a command failed: $2 / $3" >&2; exit 2; }
    local tr mr
    tr=$(quotient "$ot" "$pt")
    mr=$(quotient "$om" "$pm")
    printf '%-34s %9s %9s %10s %10s %6s %9s  memory %s\n' "$1" "$ot" "$pt" "$om" "$pm" "$tr" \
        "$(quotient "$on" "$pn")" "$mr"
    summary+=("$1: time ${tr}x, peak memory ${mr}x mutool convert (goal 1.5)")
    awk "BEGIN { exit !($tr > 1.5 || $mr > 1.5) }" && fail=1
    return 0
}
header
summary=()
for doc in $docs; do
    f=$work/$doc.pdf
    pages=$(qpdf --show-npages "$f")
    pair "$doc ($pages p.)" "$(print "$f")" "pdftocairo -pdf '$f' '$work/peer.pdf'"
    over 1.0 && fail=1
    time_ratio=$ratio
    against_mutool "$doc, mutool convert" "$(print "$f")" "mutool convert -o '$work/mu.pdf' '$f'"
    bash -c "$(print "$f")"
    printed="$VPDF_PRINT_DIR/$doc.pdf"
    size_ratio=$(awk "BEGIN { printf \"%.2f\", $(stat -c %s "$printed") / $(stat -c %s "$work/peer.pdf") }")
    awk "BEGIN { exit !($size_ratio > 1.5) }" && fail=1
    text=same
    cmp -s <(pdftotext "$f" -) <(pdftotext "$printed" -) || { text=different; fail=1; }
    bash -c "$(print "$f" noscale)"
    # The limit is 1 %, or pdftocairo's own distance where that is more
    # (glyphs that the original places at widths rounded apart from their
    # fonts' advances land a fraction of a pixel away in any font output).
    worst=0
    worst_peer=0
    for page in 1 $(((pages + 1) / 2)) "$pages"; do
        r=$(rmse "$f" "$printed" "$page")
        q=$(rmse "$f" "$work/peer.pdf" "$page")
        worst=$(awk -v a="$worst" -v b="${r:-1}" 'BEGIN { print (b > a ? b : a) }')
        worst_peer=$(awk -v a="$worst_peer" -v b="${q:-0}" 'BEGIN { print (b > a ? b : a) }')
    done
    awk -v r="$worst" -v q="$worst_peer" 'BEGIN { exit !(r > 0.01 && r > q) }' && fail=1
    summary+=("$doc: time ${time_ratio}x, size ${size_ratio}x (limit 1.5), text $text, worst RMSE $worst (pdftocairo $worst_peer; limit 0.01 or pdftocairo's)")
done

# A real document with transparency: pages 2-10 of a slide deck whose
# backgrounds, bars and text shadows are translucent groups of soft-masked
# images and text. Its pages are landscape, so the printer turns them onto
# the portrait sheet; the checks turn them upright again (qpdf --rotate),
# and print at the page's own size on A3, which holds the whole page.
tug=/usr/share/doc/texlive-doc/dvipdfmx/tug2005.pdf
# words FILE [PDFTOTEXT OPTIONS]: the words pdftotext reads, one a line, sorted.
words() { pdftotext "${@:2}" "$1" - 2>/dev/null | tr -s '[:space:]' '\n' | sort; }
if [ -r "$tug" ]; then
    pair "tug2005 (p. 2-10)" "$(print "$tug" 2-10)" "pdftocairo -pdf -f 2 -l 10 '$tug' '$work/peer.pdf'"
    over 1.0 && fail=1
    time_ratio=$ratio
    against_mutool "tug2005, mutool convert" "$(print "$tug" 2-10)" "mutool convert -o '$work/mu.pdf' '$tug' 2-10"
    bash -c "$(print "$tug" 2-10)"
    printed="$VPDF_PRINT_DIR/tug2005.pdf"
    size_ratio=$(awk "BEGIN { printf \"%.2f\", $(stat -c %s "$printed") / $(stat -c %s "$work/peer.pdf") }")
    awk "BEGIN { exit !($size_ratio > 1.5) }" && fail=1
    # Text: pdftotext's layout of a turned page differs, so the words are
    # compared. The original holds words it clips out of sight, which a
    # printed document leaves out; pdftocairo's copy misses more. Fails
    # when a printed word is not the original's or more words are missing
    # than from pdftocairo's copy.
    words "$tug" -f 2 -l 10 >"$work/tug.words"
    missing=$(comm -23 "$work/tug.words" <(words "$printed") | wc -l)
    extra=$(comm -13 "$work/tug.words" <(words "$printed") | wc -l)
    peer_missing=$(comm -23 "$work/tug.words" <(words "$work/peer.pdf") | wc -l)
    [ "$extra" -gt 0 ] || [ "$missing" -gt "$peer_missing" ] && fail=1
    bash -c "$(print "$tug" 2-10,noscale,paper=A3)"
    qpdf --rotate=+90 "$VPDF_PRINT_DIR/tug2005.pdf" "$work/upright.pdf" 2>/dev/null
    # RMSE of each page upright (the page lies at the A3 sheet's upper-right
    # corner then), and of pdftocairo's copy; no page may be further from
    # the original than 1 % or than pdftocairo's copy of it.
    worst=0
    worst_peer=0
    for i in $(seq 1 9); do
        mutool draw -q -r 150 -o "$work/o.png" "$tug" $((i + 1)) 2>/dev/null
        mutool draw -q -r 150 -o "$work/s.png" "$work/upright.pdf" "$i" 2>/dev/null
        mutool draw -q -r 150 -o "$work/q.png" "$work/peer.pdf" "$i" 2>/dev/null
        size=$(identify -format '%wx%h' "$work/o.png")
        convert "$work/s.png" -gravity NorthEast -crop "$size+0+0" +repage "$work/p.png"
        r=$(compare -metric RMSE "$work/o.png" "$work/p.png" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
        q=$(compare -metric RMSE "$work/o.png" "$work/q.png" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
        awk -v r="${r:-1}" -v q="${q:-0}" 'BEGIN { exit !(r > 0.01 && r > q) }' && fail=1
        worst=$(awk -v a="$worst" -v b="${r:-1}" 'BEGIN { print (b > a ? b : a) }')
        worst_peer=$(awk -v a="$worst_peer" -v b="${q:-0}" 'BEGIN { print (b > a ? b : a) }')
    done
    summary+=("tug2005: time ${time_ratio}x, size ${size_ratio}x (limit 1.5), words missing $missing (pdftocairo $peer_missing), extra $extra, worst RMSE $worst (pdftocairo $worst_peer; limit 0.01 or pdftocairo's)")
else
    summary+=("tug2005: skipped, $tug is not installed (texlive-base)")
fi
printf '%s\n' "${summary[@]}"

# Memory against the page count, and the speed of a long print.
read -r t50 m50 < <(once "$(print "$work/long.pdf" 1-50)")
read -r t500 m500 < <(once "$(print "$work/long.pdf")")
read -r tmu mmu < <(once "mutool convert -o '$work/mu.pdf' '$work/long.pdf'")
echo "500 pages: $t500 s CPU and $m500 KB; mutool convert $tmu s and $mmu KB" \
    "(time $(quotient "$t500" "$tmu")x, memory $(quotient "$m500" "$mmu")x)"
growth=$(awk "BEGIN { printf \"%.2f\", $m500 / $m50 }")
echo "peak memory, 500 / 50 pages: $m500 / $m50 KB = $growth (limit 1.10); 500 pages in $t500 s CPU" \
    "($(awk "BEGIN { printf \"%.0f\", 500 / ($t500 > 0 ? $t500 : 0.01) }") pages/s)"
awk "BEGIN { exit !($growth > 1.10) }" && fail=1
exit $fail
