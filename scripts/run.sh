#!/usr/bin/env bash
# Installs what is missing, builds, and opens the viewer with the given files.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

BUILD_DIR=${VPDF_BUILD_DIR:-build}
if [ ! -x "$BUILD_DIR/bin/velloranpdf" ]; then
  echo "The viewer was not built: see the build output above." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${VPDF_HEADLESS:-}" ]; then
  echo "No display: set DISPLAY to open the viewer." >&2
  exit 1
fi
exec "$BUILD_DIR/bin/velloranpdf" "$@"
