#!/bin/bash
# The programs export only what they mean to (scripts/check_exports.sh):
# pthread_create and their copies of libraries' variables, none of the C++
# runtime linked into them.
set -u
out=$("$VPDF_SRC/scripts/check_exports.sh" "$(dirname "$VPDF_BIN")" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || { echo "FAIL: check_exports.sh exited $rc"; exit 1; }
echo ok
