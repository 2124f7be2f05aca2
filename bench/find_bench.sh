#!/bin/bash
# Find benchmark: every match of a word across a 1,000-page document with a
# cold page text cache (a fresh process each run), through the viewer's text
# search (vpdftool find --all: the PageTextStore filled by THREADS threads,
# then TextFinder from the first page to the last), against
# `pdftotext FILE - | grep -c WORD` on the same file in the same run. Each
# measurement is the best of RUNS runs (wall-clock time).
#
# The document is plain running text written by make_text_pdf.py. Prints
# the times (and mutool's text extraction alone, for information), the ratio with THREADS threads and, for information, with one;
# exits 1 when the ratio is above the goal of 0.5.
#
# usage: bench/find_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-3}
pages=${PAGES:-1000}
threads=${THREADS:-$(n=$(nproc); [ "$n" -gt 4 ] && n=4; echo "$n")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pdf="$work/text.pdf"
python3 "$src/bench/make_text_pdf.py" "$pdf" "$pages" || exit 1

best() {  # best wall-clock seconds of a shell command over the runs
    local b="" t i
    for i in $(seq "$runs"); do
        /usr/bin/time -f '%e' -o "$work/time" bash -c "$1" >/dev/null 2>&1 || return 1
        t=$(cat "$work/time")
        if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
    done
    echo "$b"
}

ours_n=$("$bin/vpdftool" find "$pdf" needle --all --threads "$threads" | grep -c '^page:')
theirs_n=$(pdftotext "$pdf" - | grep -o needle | wc -l)
if [ "$ours_n" != "$theirs_n" ]; then
    echo "match counts differ: $ours_n found, pdftotext's text holds $theirs_n"
    exit 1
fi
ours=$(best "'$bin/vpdftool' find '$pdf' needle --all --threads $threads") || { echo "find failed"; exit 1; }
one=$(best "'$bin/vpdftool' find '$pdf' needle --all") || { echo "find failed"; exit 1; }
theirs=$(best "pdftotext '$pdf' - | grep -c needle") || { echo "pdftotext failed"; exit 1; }
# The text extraction of the PDF library underneath alone, for information.
floor=$(best "mutool draw -q -F txt -o /dev/null '$pdf'") || floor="n/a"
ratio=$(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")
ratio1=$(awk "BEGIN { printf \"%.2f\", $one / $theirs }")
echo "pages: $pages, matches: $ours_n"
echo "find, $threads threads: $ours s; find, 1 thread: $one s; pdftotext | grep -c: $theirs s"
echo "time ratio (find / pdftotext, $threads threads): $ratio (goal 0.50)"
echo "time ratio (find / pdftotext, 1 thread, for information): $ratio1"
echo "mutool draw -F txt (the library's own text extraction, for information): $floor s"
awk "BEGIN { exit !($ratio > 0.50) }" && exit 1
exit 0
