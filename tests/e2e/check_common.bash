# Sourced by the end-to-end scripts that compare what a program gave with
# what it should give: $dir is a temporary folder, removed at exit even where
# a step took the write bits away; $fail becomes 1 at the first failed check
# and the script ends with `exit $fail` (or end_checks, when a case may be
# skipped: skip_case.bash).
. "$(dirname "${BASH_SOURCE[0]}")/skip_case.bash"
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail=0

# check GOT WANT WHAT: notes a failure when GOT differs from WANT.
check() {
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

# wait_all SECONDS PID...: each exit code into codes[], within the deadline.
wait_all() {
    local limit=$1 pid
    shift
    codes=()
    local end=$((SECONDS + limit))
    for pid in "$@"; do
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "FAIL: process $pid still runs after ${limit}s"
            fail=1
            kill -KILL "$pid" 2>/dev/null
        fi
        wait "$pid"
        codes+=($?)
    done
}

# writers_signing_env: for the tests of several writers of one file, a
# signing environment (registry, key store, token) in $dir/env, the signing
# fixtures in $dir/fx, the working folder $dir, $rsa the options that sign
# with the software key, and leftovers/signatures/valid to count what a run
# left behind and the signatures pdfsig finds (all, and valid).
writers_signing_env() {
    env_dir="$dir/env"
    bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" >/dev/null || exit 1
    export VPDF_REGISTRY="$env_dir/registry" VPDF_KEYSTORE="$env_dir/keys" SOFTHSM2_CONF="$env_dir/token/softhsm2.conf"
    python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$dir/fx" >/dev/null
    cd "$dir"
    rsa=(--key env/pki/signer.key --cert env/pki/signer.pem --subfilter 1 --page 1 --rect 100,100,144,144)
}
leftovers() { find "$@" -name '.*.tmp' 2>/dev/null; }
signatures() { pdfsig "$1" 2>/dev/null | grep -c '^Signature #'; }
valid() { pdfsig "$1" 2>&1 | grep -c 'Signature is Valid.'; }
