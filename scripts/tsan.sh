#!/usr/bin/env bash
# Builds the display-model, render-cache and page text cache tests with
# clang and ThreadSanitizer into build-tsan/ and runs them; any data race,
# lock-order inversion or deadlock the render thread or the page text
# cache's helper threads can reach fails the run. Line tables are all a
# report's stacks need, and -O1 all the sanitizer asks for: the tree builds
# during the test run, so it is kept short.
#   ./scripts/tsan.sh                 configure (once), build, run
#   VPDF_TSAN_JOBS=3 ./scripts/tsan.sh   fewer parallel compiles
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${VPDF_TSAN_BUILD_DIR:-build-tsan}
JOBS=${VPDF_TSAN_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DVPDF_TSAN=ON \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target shell_tsan_tests features_tsan_tests
cd "$BUILD_DIR"
# Headless, the C locale's metric paper, and the first report fails the test.
export VPDF_HEADLESS=1 LC_ALL=C.UTF-8 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
exec ctest --output-on-failure -L '^tsan$'
