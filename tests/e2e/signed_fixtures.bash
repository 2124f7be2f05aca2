# Sourced by the scripts that check documents signed outside the program.
# Making them (a PKI, many signatures with openssl and python) takes
# minutes on a busy two-core machine, so a test run makes each set once: the
# entries e2e.fixtures_revisions and e2e.fixtures_verdicts write it to
# $VPDF_FIXTURES/NAME before the scripts that need it start. A script run
# on its own (no such folder) makes the set itself.

# signed_fixtures_make NAME OUT: makes the set NAME into the folder OUT.
signed_fixtures_make() {
    case $1 in
        revisions) bash "$VPDF_SRC/tests/signing/make_revision_fixtures.sh" "$2" "$VPDF_BIN/vpdftool" ;;
        verdicts) bash "$VPDF_SRC/tests/signing/make_verdict_fixtures.sh" "$2" ;;
        *) echo "FAIL: no fixture set '$1'" >&2; return 1 ;;
    esac
}

# signed_fixtures NAME SCRATCH: prints the folder holding the set NAME: the
# shared one, or one made in SCRATCH (a folder of the caller's that is
# removed with it). The shared folder is only read: a script copies what it
# changes. Status 1 with what the generator printed when it fails.
signed_fixtures() {
    local name=$1 scratch=$2
    if [ -n "${VPDF_FIXTURES:-}" ] && [ -f "$VPDF_FIXTURES/$name/.complete" ]; then
        echo "$VPDF_FIXTURES/$name"
        return 0
    fi
    if ! signed_fixtures_make "$name" "$scratch/$name" >"$scratch/$name.log" 2>&1; then
        echo "FAIL: making the $name fixtures:" >&2
        sed 's/^/  /' "$scratch/$name.log" >&2
        return 1
    fi
    echo "$scratch/$name"
}
