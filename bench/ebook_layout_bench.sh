#!/bin/bash
# Book layout benchmark: books are laid out into 600x800 pages by the HTML
# formatter (vpdftool ebook-layout --count: every page formatted, nothing
# printed) against mutool draw laying out and extracting the text of the
# same book at the same page size (-W 600 -H 800, text output to /dev/null)
# in the same run. The books: a 1 MB EPUB that pandoc makes from a long text
# this script writes (chapters of paragraphs of made-up words, with
# emphasis, links and lists), an EPUB and an FB2 of bash's NEWS file, and
# the real EPUBs of Debian's packages when
# they are installed (debian-policy, developers-reference, and the
# live-manual-epub manuals mutool opens). Each measurement is the CPU time
# (user + system) of the best of RUNS runs; fonts are pinned by the tests'
# fonts.conf.
#
# Prints both times and the ratio of each book, then the median and the
# largest ratio; exits 1 when the median ratio is above 1.0.
#
# usage: bench/ebook_layout_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FONTCONFIG_FILE="$src/tests/mui/fonts.conf" VPDF_HEADLESS=1

python3 - "$work/book.md" <<'EOF'
import random, sys
rnd = random.Random(1851)
syll = "ba be bi bo bu da de di do du fa fe fi fo ka ke ki ko la le li lo lu ma me mi mo mu na ne ni no " \
       "pa pe pi po ra re ri ro sa se si so ta te ti to va ve vi vo an en in on ar er ir or al el il ol".split()
def word():
    return "".join(rnd.choice(syll) for _ in range(rnd.choice((1, 1, 2, 2, 2, 3, 3, 4))))
out = ["% The Long Book", "% A. Writer", ""]
size = 0
ch = 0
while size < 1_800_000:
    ch += 1
    out.append(f"# Chapter {ch}\n")
    for p in range(40):
        ws = [word() for _ in range(rnd.randint(30, 160))]
        ws[0] = ws[0].capitalize()
        if len(ws) > 20:
            ws[5] = f"*{ws[5]}*"
            ws[11] = f"**{ws[11]}**"
            ws[17] = f"[{ws[17]}](#chapter-{rnd.randint(1, ch)})"
        para = " ".join(ws) + "."
        out.append(para + "\n")
        size += len(para)
    out.append("- " + " ".join(word() for _ in range(8)) + "\n- " + " ".join(word() for _ in range(12)) + "\n")
open(sys.argv[1], "w").write("\n".join(out))
EOF
pandoc "$work/book.md" -o "$work/book.epub" || { echo "pandoc failed"; exit 1; }

# best CPU time (s) of a command over the runs
measure() {
    local best="" t i
    for i in $(seq "$runs"); do
        /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1 || return 1
        t=$(awk '{ printf "%.2f", $1 + $2 }' "$work/time")
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    echo "$best"
}

books=("$work/book.epub")
# Small books, where starting the program weighs most: bash's NEWS (a
# Debian text file of 110 kB) made into an EPUB and an FB2 by pandoc.
if [ -f /usr/share/doc/bash/NEWS.gz ]; then
    zcat /usr/share/doc/bash/NEWS.gz >"$work/news.txt"
    for t in epub fb2; do
        pandoc -f markdown "$work/news.txt" -o "$work/news.$t" 2>/dev/null && books+=("$work/news.$t")
    done
fi
for f in /usr/share/doc/debian-policy/policy.epub /usr/share/developers-reference/developers-reference.epub \
    /usr/share/doc/live-manual/epub/live-manual.en.epub /usr/share/doc/live-manual/epub/live-manual.de.epub; do
    if [ -f "$f" ]; then books+=("$f"); else echo "skip: $f not measured: its package is not installed"; fi
done

: >"$work/ratios"
for b in "${books[@]}"; do
    pages=$("$bin/vpdftool" ebook-layout "$b" --size 600x800 --count | sed -n 's/^pages: //p')
    theirs=$(measure mutool draw -q -W 600 -H 800 -F txt -o /dev/null "$b") ||
        { echo "$(basename "$b"): mutool cannot lay it out, left out"; continue; }
    ours=$(measure "$bin/vpdftool" ebook-layout "$b" --size 600x800 --count) || { echo "$b: layout failed"; exit 1; }
    ratio=$(awk "BEGIN { printf \"%.2f\", $ours / ($theirs > 0 ? $theirs : 0.01) }")
    echo "$ratio" >>"$work/ratios"
    printf '%s: %s bytes, %s pages; formatter %ss, mutool %ss CPU, ratio %s\n' "$(basename "$b")" \
        "$(stat -c %s "$b")" "$pages" "$ours" "$theirs" "$ratio"
done
sort -n "$work/ratios" | awk '{ r[NR] = $1 } END {
    med = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "books: %d, median ratio: %.2f, max: %.2f (limit 1.00)\n", NR, med, r[NR]
    exit !(med <= 1.00) }'
