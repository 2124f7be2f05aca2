#!/bin/bash
# A long run of the random damage that the revision unit test tries with
# one fixed seed: files whose cross-reference tables, trailers and
# startxref lines are damaged at random, each revision end opened both from
# the sections read once and by MuPDF from scratch; wherever the first makes
# a revision, both must read alike.
#   bench/revision_sections_random.sh [BUILD_DIR] [CASES] [SEED]
# Exits 1 when any case reads otherwise, and keeps that file (in
# VPDF_RANDOM_KEEP, default /tmp).
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
case "$build" in /*) ;; *) build=$src/$build ;; esac
VPDF_HEADLESS=1 VPDF_RANDOM_CASES=${2:-20000} VPDF_RANDOM_SEED=${3:-$RANDOM} \
    VPDF_RANDOM_KEEP=${VPDF_RANDOM_KEEP:-/tmp} "$build/bin/engines_tests" --gtest_filter='RevisionOpen.FromTheSectionsReadsAsFromScratchOnRandomDamage'
