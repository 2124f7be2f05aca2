#!/bin/bash
# Makes the documents signed outside the program (make_verdict_fixtures.sh)
# once for a test run, into $VPDF_FIXTURES/verdicts, for the scripts that
# check them (signed_fixtures.bash). Written beside it and moved into place
# when whole, so no script reads a half-made set.
set -eu
. "$VPDF_SRC/tests/e2e/signed_fixtures.bash"
: "${VPDF_FIXTURES:?}"
mkdir -p "$VPDF_FIXTURES"
tmp=$(mktemp -d "$VPDF_FIXTURES/.verdicts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The generator's signing tool keeps what it learns in a registry and home
# of this run's own.
export HOME="$tmp/home" VPDF_REGISTRY="$tmp/reg" VPDF_SYSTEM_ROOTS=0
if ! signed_fixtures_make verdicts "$tmp/set" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    echo "FAIL: the verdict fixtures could not be made"
    exit 1
fi
touch "$tmp/set/.complete"
rm -rf "$VPDF_FIXTURES/verdicts"
mv "$tmp/set" "$VPDF_FIXTURES/verdicts"
