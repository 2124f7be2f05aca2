#!/bin/bash
# Find benchmark: every match of a word across a 1,000-page document with a
# cold page text cache (a fresh process each run), through the viewer's text
# search (vpdftool find --all: the PageTextStore filled by THREADS threads,
# then TextFinder from the first page to the last), against
# `pdftotext FILE - | grep -c WORD` on the same file in the same run. Each
# time is the median of RUNS (default 5) paired runs, wall-clock.
#
# The document is plain running text written by make_text_pdf.py. Prints
# the times (and mutool's text extraction alone, for information), the ratio with THREADS threads and, for information, with one;
# exits 1 when the ratio is above the goal of 0.5.
#
# usage: bench/find_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-5}
pages=${PAGES:-1000}
threads=${THREADS:-$(n=$(nproc); [ "$n" -gt 4 ] && n=4; echo "$n")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pdf="$work/text.pdf"
python3 "$src/bench/make_text_pdf.py" "$pdf" "$pages" || exit 1

once() {  # wall-clock seconds of a shell command
    /usr/bin/time -f '%e' -o "$work/time" bash -c "$1" >/dev/null 2>&1 || return 1
    cat "$work/time"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

ours_n=$("$bin/vpdftool" find "$pdf" needle --all --threads "$threads" | grep -c '^page:')
theirs_n=$(pdftotext "$pdf" - | grep -o needle | wc -l)
if [ "$ours_n" != "$theirs_n" ]; then
    echo "match counts differ: $ours_n found, pdftotext's text holds $theirs_n"
    exit 1
fi
# Paired runs: the commands take turns, so that load on the machine falls
# on all of them alike; each time is the median of its runs.
ot=() t1=() pt=()
for i in $(seq "$runs"); do
    t=$(once "'$bin/vpdftool' find '$pdf' needle --all --threads $threads") || { echo "find failed"; exit 1; }
    ot+=("$t")
    t=$(once "pdftotext '$pdf' - | grep -c needle") || { echo "pdftotext failed"; exit 1; }
    pt+=("$t")
    t=$(once "'$bin/vpdftool' find '$pdf' needle --all") || { echo "find failed"; exit 1; }
    t1+=("$t")
done
ours=$(printf '%s\n' "${ot[@]}" | median)
one=$(printf '%s\n' "${t1[@]}" | median)
theirs=$(printf '%s\n' "${pt[@]}" | median)
# The text extraction of the PDF library underneath alone, for information.
floor=$(once "mutool draw -q -F txt -o /dev/null '$pdf'") || floor="n/a"
ratio=$(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")
ratio1=$(awk "BEGIN { printf \"%.2f\", $one / $theirs }")
echo "pages: $pages, matches: $ours_n"
echo "find, $threads threads: $ours s; find, 1 thread: $one s; pdftotext | grep -c: $theirs s"
echo "time ratio (find / pdftotext, $threads threads): $ratio (goal 0.50)"
echo "time ratio (find / pdftotext, 1 thread, for information): $ratio1"
echo "mutool draw -F txt (the library's own text extraction, for information): $floor s"
# Peaks, for information: the same search over PAGES and MANY (default
# 5000) pages, beside mutool's text extraction of both. The page text cache
# is bounded by bytes, and each engine (the search's helpers read through
# copies of it) lets go of the objects it parsed that nothing holds; a file
# under 10 MB is held in memory whole, once per copy.
many=${MANY:-5000}
python3 "$src/bench/make_text_pdf.py" "$work/many.pdf" "$many" || exit 1
peak() {  # peak resident KB of a command
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || return 1
    cat "$work/peak"
}
p1=$(peak "$bin/vpdftool" find "$pdf" needle --all --threads "$threads")
p2=$(peak "$bin/vpdftool" find "$work/many.pdf" needle --all --threads "$threads")
q1=$(peak "$bin/vpdftool" find "$pdf" needle --all)
q2=$(peak "$bin/vpdftool" find "$work/many.pdf" needle --all)
m1=$(peak mutool draw -q -F txt -o /dev/null "$pdf")
m2=$(peak mutool draw -q -F txt -o /dev/null "$work/many.pdf")
echo "peak KB, $pages / $many pages: find, $threads threads: $p1 / $p2 ($(awk "BEGIN { printf \"%.2f\", $p2 / $p1 }")x);" \
    "find, 1 thread: $q1 / $q2 ($(awk "BEGIN { printf \"%.2f\", $q2 / $q1 }")x);" \
    "mutool draw -F txt: $m1 / $m2 ($(awk "BEGIN { printf \"%.2f\", $m2 / $m1 }")x)"
awk "BEGIN { exit !($ratio > 0.50) }" && exit 1
exit 0
