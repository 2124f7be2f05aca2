#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan into
# build-fuzz/ and runs each for VPDF_FUZZ_SECONDS (default 60).
#   ./scripts/fuzz.sh              all targets
#   ./scripts/fuzz.sh settings     only fuzz.settings
# VPDF_FUZZ_JOBS (default: the number of cores) targets run at a time;
# VPDF_BUILD_JOBS (default: the number of cores) compilers run at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
SECONDS_EACH=${VPDF_FUZZ_SECONDS:-60}
JOBS=${VPDF_FUZZ_JOBS:-$(nproc)}
BUILD_JOBS=${VPDF_BUILD_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DVPDF_FUZZ=ON -DVPDF_FUZZ_SECONDS="$SECONDS_EACH" \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" >/dev/null
cmake --build build-fuzz --parallel "$BUILD_JOBS" --target fuzz_targets
cd build-fuzz
if [ $# -gt 0 ]; then
  exec ctest --output-on-failure -L '^fuzz$' --parallel "$JOBS" -R "fuzz\\.($(IFS='|'; echo "$*"))\$"
fi
exec ctest --output-on-failure -L '^fuzz$' --parallel "$JOBS"
