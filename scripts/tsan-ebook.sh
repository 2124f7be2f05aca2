#!/usr/bin/env bash
# Builds the ebook tests with clang and ThreadSanitizer into
# build-tsan-ebook/ and runs the ebook controller's tests: the loading and
# formatting threads hand pages to the UI thread while it resizes, navigates
# and stops runs. Any report fails the run.
# VPDF_JOBS sets the build's parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${VPDF_TSAN_EBOOK_BUILD_DIR:-build-tsan-ebook}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "${VPDF_JOBS:-$(nproc)}" --target ebook_tests

VPDF_HEADLESS=1 LC_ALL=C.UTF-8 \
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-ebook.supp" \
  "$BUILD_DIR/bin/ebook_tests" --gtest_filter='EbookController*:EbookFrame.LoadingThread'
