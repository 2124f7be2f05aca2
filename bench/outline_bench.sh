#!/bin/bash
# Outline benchmark: the bookmarks tree of a generated document of 100,000
# pages with an outline of 11,000 entries (bench/make_outline_doc.py), each
# entry resolved to its page, as the sidebar gets it. Two measurements:
#
# - the whole tool run (`vpdftool outline --summary`: load, reading every
#   page dictionary, the tree) against `mutool show FILE outline` (MuPDF's
#   own outline with its page numbers), CPU time, medians of RUNS runs;
# - the tree alone (GetOutline, after the pages are read), the median of
#   the tool's own "outline-seconds" over the same runs. Target: 0.2 s.
#
# Also prints how many page objects the lookups compared: one or two per
# entry when each finds its page through the index.
#
# usage: bench/outline_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"

pages=${PAGES:-100000}
entries=${CHAPTERS:-1000}
python3 "$src/bench/make_outline_doc.py" "$work/outline.pdf" "$pages" "$entries"

header
pair "outline, $pages pages" \
    "'$bin/vpdftool' outline '$work/outline.pdf' --summary" \
    "mutool show '$work/outline.pdf' outline"
whole=$ratio

secs=()
for i in $(seq "$runs"); do
    out=$("$bin/vpdftool" outline "$work/outline.pdf" --summary) || { echo "vpdftool outline failed"; exit 2; }
    secs+=("$(sed -n 's/^outline-seconds: //p' <<<"$out")")
done
tree=$(printf '%s\n' "${secs[@]}" | median)
echo "$out" | grep -E '^(entries|pages|load-seconds|structure-seconds|pages-compared):'
echo "tree of $(sed -n 's/^entries: //p' <<<"$out") entries over $pages pages: $tree s (median of $runs; limit 0.2 s)"
echo "whole run against mutool show outline: ratio $whole"
awk "BEGIN { exit !($tree > 0.2) }" && exit 1
exit 0
