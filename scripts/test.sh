#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The exit code is
# the tests' verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

BUILD_DIR=${VPDF_BUILD_DIR:-build}
cd "$BUILD_DIR"
# Tests see a fixed, headless environment whatever the caller's desktop is.
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8
# The tests start python3 some 700 times: they get the system's, which
# install-deps.sh equips with the modules they import, rather than a version
# manager's shim ahead of it in PATH that costs most of a second a start.
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
    mkdir -p test-path
    ln -sf /usr/bin/python3 test-path/python3
    export PATH="$PWD/test-path:$PATH"
fi
rc=0
# The report names each test that was not run and the reason it printed:
# a tool this script should have installed (or a window test that gives no
# reason) fails the run; what the machine does not offer is listed as
# skipped.
junit="$PWD/Testing/junit.xml"
rm -f "$junit"
ctest --output-on-failure --parallel "$(nproc)" --output-junit "$junit" "$@" || rc=$?
cd - >/dev/null
if [ -f "$junit" ]; then
    python3 ./scripts/window_skips.py "$junit" || rc=1
else
    echo "FAIL: ctest wrote no report ($junit): the window tests' skips cannot be checked"
    rc=1
fi
# The libraries the programs load by name at run time: each must load.
./scripts/check_runtime_libs.sh "$BUILD_DIR" || rc=1
# A report, not a verdict: the functions the viewer cannot reach from main.
./scripts/unreached.sh "$BUILD_DIR" || true
# The failed checks last, where a reader of a long log looks first: the
# first failing lines of each failed test, at most a few per test.
if [ "$rc" != 0 ] && [ -f "$BUILD_DIR/Testing/Temporary/LastTest.log" ]; then
    python3 ./scripts/failed_digest.py "$BUILD_DIR/Testing/Temporary/LastTest.log" || true
fi
exit "$rc"
