#!/bin/bash
# A long run of the random revision bounds that e2e.revision_bounds_random
# tries with one fixed seed (see tests/signing/revision_bounds_random.py):
# the bounds, verdicts and removals vpdftool gives, against those computed
# from "%%EOF" and the /Prev chain by the script itself.
#   bench/revision_bounds_random.sh [BUILD_DIR] [CASES] [SEED]
# Prints the failing cases and the counts; exits 1 when any case fails.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
case "$build" in /*) ;; *) build=$src/$build ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 python3 "$src/tests/signing/revision_bounds_random.py" \
    --tool "$build/bin/vpdftool" --work "$work" --count "${2:-2000}" --seed "${3:-$RANDOM}"
