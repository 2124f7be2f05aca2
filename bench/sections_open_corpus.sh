#!/bin/bash
# Every PDF below DIR (default /usr/share) opened whole as the viewer opens
# it (from its cross-reference sections where they read as MuPDF reads
# them) and as MuPDF opens it: the two documents must hold the same entries,
# trailer, flags and objects, and place each object's revision alike
# (engines_tests' RevisionOpen.WholeFilesFromTheSectionsReadAsMuPdfOpensThem,
# which in CI reads the project's own test files and two manuals).
#
# usage: bench/sections_open_corpus.sh [DIR [BUILD_DIR]]
set -u
dir=${1:-/usr/share}
build=${2:-build}
list=$(mktemp)
trap 'rm -f "$list"' EXIT
find "$dir" -name '*.pdf' -type f >"$list"
echo "$(wc -l <"$list") files below $dir"
VPDF_SECTIONS_FILES="$list" "$build/bin/engines_tests" --gtest_filter='RevisionOpen.WholeFiles*' 2>&1 |
    grep -E 'files opened|Failure|opened one way|starts|\[  (PASSED|FAILED)'
