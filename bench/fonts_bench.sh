#!/bin/bash
# Font listing benchmark: vpdftool info --fonts against mutool info -F on
# a 1,080-page document (72 copies of a real manual that Debian installs;
# the generated ten-page fixture when it is missing). Times are CPU seconds,
# medians of RUNS alternating runs (default 5), peaks the largest resident
# size.
#
# Exits 1 when vpdftool takes more than 1.5 times mutool's time.
#
# usage: bench/fonts_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
export VPDF_SRC=$src
. "$src/tests/e2e/render_real_docs.bash"
mapfile -t docs < <(real_docs "$work")
copies=()
for i in $(seq 72); do copies+=("${docs[0]}"); done
qpdf --empty --pages "${copies[@]}" -- "$work/many.pdf"

header
pair "font list, $(qpdf --show-npages "$work/many.pdf") pages" \
    "'$bin/vpdftool' info '$work/many.pdf' --fonts" \
    "mutool info -F '$work/many.pdf'"
fail=0
over 1.5 && fail=1
exit $fail
