#!/bin/bash
# Book layout benchmark: a 1 MB EPUB that pandoc makes from a long text this
# script writes (chapters of paragraphs of made-up words, with emphasis,
# links and lists) is laid out into 600x800 pages by the HTML formatter
# (vpdftool ebook-layout --count: every page formatted, nothing printed)
# against mutool draw laying out and extracting the text of the same EPUB at
# the same page size (-W 600 -H 800, text output to /dev/null) in the same
# run. Each measurement is the best of RUNS runs; fonts are pinned by the
# tests' fonts.conf.
#
# Prints both times and the ratio; exits 1 when the formatter takes more
# than 1.0 times mutool's time.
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

# best time (s) of a command over the runs
measure() {
    local best="" t i
    for i in $(seq "$runs"); do
        /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>&1 || return 1
        read -r t <"$work/time"
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    echo "$best"
}

pages=$("$bin/vpdftool" ebook-layout "$work/book.epub" --size 600x800 --count | sed -n 's/^pages: //p')
ours=$(measure "$bin/vpdftool" ebook-layout "$work/book.epub" --size 600x800 --count) || { echo "layout failed"; exit 1; }
theirs=$(measure mutool draw -q -W 600 -H 800 -F txt -o /dev/null "$work/book.epub") || { echo "mutool failed"; exit 1; }
ratio=$(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")
printf 'epub: %s bytes, %s pages at 600x800\n' "$(stat -c %s "$work/book.epub")" "$pages"
printf 'formatter: %ss  mutool: %ss  ratio: %s (limit 1.00)\n' "$ours" "$theirs" "$ratio"
awk "BEGIN { exit !($ratio > 1.00) }" && exit 1
exit 0
