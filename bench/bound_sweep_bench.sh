#!/bin/bash
# The long memory-bound sweep: the test's sweep (tests/e2e/bound_sweep.py:
# every command that loads a page, vpdftool's and the viewer's -print-to, on
# a form asking for rebuilt appearances and on the same form signed) at
# every STEP KB from 64 KB to 1 MB and every 16 STEP KB on to 4 MB, where the
# test takes a fixed list. Every run must succeed or fail with a message; a
# signal, a hang or a silent failure is listed and the script exits 1.
# usage: bench/bound_sweep_bench.sh [BUILD_DIR] (STEP=2 JOBS=3 by default)
set -u
. "$(dirname "$0")/bench_common.bash"
step=${STEP:-2}
jobs=${JOBS:-3}
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg" LC_ALL=C.UTF-8 TZ=UTC
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" HOME="$work"
python3 "$src/tests/e2e/bound_sweep.py" fixtures "$work/fx" "$bin" || exit 1
bounds="$(seq -s ' ' 64 "$step" 1024) $(seq -s ' ' 1040 $((16 * step)) 4096)"
start=$(date +%s)
python3 "$src/tests/e2e/bound_sweep.py" run "$bin" "$jobs" "$work/fx/form.pdf" "$work/fx/signed.pdf" -- $bounds
status=$?
echo "bounds: $(echo $bounds | wc -w); seconds: $(($(date +%s) - start))"
exit $status
