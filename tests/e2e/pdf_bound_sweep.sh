#!/bin/bash
# No memory limit crashes anything: every command that loads a page (17 of
# vpdftool's, its command-line printing, the viewer's -print-to and its
# window, headless) on a form asking for rebuilt appearances with an
# unsigned signature field, and on the same form signed, with the engine's
# memory limit (VPDF_MEMORY_LIMIT) at a fixed list of sizes from 64 KB to
# 4 MB, finer where loading the page runs out. Each run succeeds, or fails
# with a message; none dies of a signal or in the crash handler, hangs or
# fails without a word (tests/e2e/bound_sweep.py; a finer and wider sweep
# is bench/bound_sweep_bench.sh).
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg" LC_ALL=C.UTF-8 TZ=UTC
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" HOME="$work"
sweep="$VPDF_SRC/tests/e2e/bound_sweep.py"
python3 "$sweep" fixtures "$work/fx" "$VPDF_BIN"
jobs=$(nproc)
[ "$jobs" -gt 3 ] && jobs=3
bounds="64 128 256 384 512 $(seq -s ' ' 576 8 1024) 1536 2048 3072 4096"
python3 "$sweep" run "$VPDF_BIN" "$jobs" "$work/fx/form.pdf" "$work/fx/signed.pdf" -- $bounds || fail=1
exit $fail
