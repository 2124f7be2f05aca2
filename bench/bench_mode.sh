#!/bin/bash
# The viewer's -bench mode on a 1,000-page document (make_long_doc.py):
# loading the document and rendering its first page at zoom 1.0
# (`velloranpdf -bench FILE 1`, headless, no window) against
# `mutool draw -r 72 -o /dev/null FILE 1` on the same file, alternating in
# one run. Times are CPU seconds, medians of RUNS runs (default 5).
#
# (The mode always ends with exit code 1, so its status is not looked at.)
# Exits 1 when the viewer takes more than 1.2 times mutool's time.
#
# usage: bench/bench_mode.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
python3 "$src/bench/make_long_doc.py" "$work/long.pdf" 1000 >/dev/null
export VPDF_HEADLESS=1 XDG_CONFIG_HOME="$work/cfg" XDG_DATA_HOME="$work/data" VPDF_REGISTRY="$work/reg"
header
pair "first page load+render, 1000 pages" \
    "'$bin/velloranpdf' -bench '$work/long.pdf' 1; true" \
    "mutool draw -r 72 -o /dev/null '$work/long.pdf' 1"
echo "goal: at most 1.20"
over 1.2 && exit 1
exit 0
