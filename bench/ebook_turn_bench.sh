#!/bin/bash
# Page-turn benchmark of the ebook window: a pandoc-made EPUB (chapters of
# plain paragraphs with some emphasis) opens in its window, and the Right
# key turns 50 pages, each until the window is idle again, i.e. the new page
# is painted (vpdftool ebook-window --turns 50: the process's CPU time per
# turn, median). Peer: mutool draw -r 96 of one page of a PDF of the same
# text at the same size (mutool convert lays the same EPUB out at the page
# size in points, 12.5 pt like the window's default font). Two window sizes:
# the viewer's default 775x985 and full screen (command 417).
#
# The window is shown on an X display (Xvfb, when xvfb-run is installed; the
# painting is copied to the X server as in the program), else headless.
#
# Per size it prints our median CPU per turn, mutool's CPU for one page (the
# median of RUNS runs of a one-page draw, start-up included) and mutool's
# CPU per page when it draws every page in one run (start-up spread over
# the pages), and the ratio to the smaller of the two. Exits 1 when a turn
# costs more than 1.0 times that.
#
# usage: bench/ebook_turn_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
export FONTCONFIG_FILE="$src/tests/mui/fonts.conf"
turns=${TURNS:-50}

python3 - "$work/book.md" <<'EOF'
import random, sys
rnd = random.Random(2027)
words = ("the reading position page book window layout formatter chapter of and a to in is that it was for on are "
         "as with his they at be this from have or by one had not but what all were when we there can an your which "
         "their said if do will each about how up out them then she many some so these would other into has more "
         "her two like him see time could no make than first been its who now people my made over did down only "
         "way find use may water long little very after words called just where most know").split()
out = ["% The Turning Book", "% A. Writer", ""]
for ch in range(10):
    out.append("# Chapter %d\n" % (ch + 1))
    for p in range(30):
        ws = [rnd.choice(words) for _ in range(rnd.randint(60, 140))]
        ws[0] = ws[0].capitalize()
        ws[7] = "*%s*" % ws[7]
        ws[13] = "**%s**" % ws[13]
        out.append(" ".join(ws) + ".\n")
open(sys.argv[1], "w").write("\n".join(out))
EOF
pandoc "$work/book.md" -o "$work/book.epub" || { echo "pandoc failed"; exit 2; }

display=
if command -v xvfb-run >/dev/null 2>&1; then
    display=--x11
fi

# turns SIZE [--fullscreen]: "CPU-MS WxH" of our median turn and the
# client size it was measured at.
turns() {
    local outp
    if [ -n "$display" ]; then
        outp=$(xvfb-run -a -s "-screen 0 1280x1024x24" env -u VPDF_HEADLESS "$bin/vpdftool" ebook-window \
            "$work/book.epub" --size "$1" --x11 ${2:-} --turns "$turns" 2>/dev/null)
    else
        outp=$(VPDF_HEADLESS=1 "$bin/vpdftool" ebook-window "$work/book.epub" --size "$1" ${2:-} --turns "$turns" \
            2>/dev/null)
    fi
    local ms size
    ms=$(sed -n 's/^turn-cpu-ms: //p' <<<"$outp")
    size=$(sed -n 's/^fullscreen: //p' <<<"$outp")
    [ -n "$ms" ] || return 1
    echo "$ms ${size:-$1}"
}

# peer WxH: "ONE-PAGE-MS PER-PAGE-MS" of mutool on a PDF of the book at that
# size in pixels at 96 dpi.
peer() {
    local w=${1%x*} h=${1#*x} pdf="$work/book-$1.pdf" t all pages
    mutool convert -W "$(awk "BEGIN { print $w * 0.75 }")" -H "$(awk "BEGIN { print $h * 0.75 }")" -S 12.5 \
        -o "$pdf" "$work/book.epub" >/dev/null 2>&1 || return 1
    pages=$(mutool info "$pdf" 2>/dev/null | sed -n 's/^Pages: //p')
    local one=()
    for _ in $(seq "$runs"); do
        read -r t _ < <(once "mutool draw -q -r 96 -o /dev/null '$pdf' 5") || return 1
        one+=("$t")
    done
    read -r all _ < <(once "mutool draw -q -r 96 -o /dev/null '$pdf'") || return 1
    echo "$(printf '%s\n' "${one[@]}" | median | awk '{ printf "%.1f", $1 * 1000 }')" \
        "$(awk "BEGIN { printf \"%.1f\", $all * 1000 / $pages }")"
}

printf '%-24s %12s %14s %14s %6s\n' window turn-cpu-ms mutool-1pg-ms mutool-per-pg ratio
fail=0
for mode in default fullscreen; do
    if [ "$mode" = default ]; then
        read -r ours size < <(turns 775x985) || { echo "the page turns failed"; exit 2; }
    else
        read -r ours size < <(turns 775x985 --fullscreen) || { echo "the page turns failed"; exit 2; }
    fi
    read -r one per < <(peer "$size") || { echo "mutool failed"; exit 2; }
    ratio=$(awk "BEGIN { m = $one < $per ? $one : $per; printf \"%.2f\", $ours / m }")
    printf '%-24s %12s %14s %14s %6s\n' "$mode $size" "$ours" "$one" "$per" "$ratio"
    awk "BEGIN { exit !($ratio > 1.0) }" && fail=1
done
[ "$fail" = 0 ] || { echo "a page turn costs more than mutool's page (limit 1.00)"; exit 1; }
exit 0
