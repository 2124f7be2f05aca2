# Sourced by the end-to-end scripts that compare what a program gave with
# what it should give: $dir is a temporary folder, removed at exit even where
# a step took the write bits away; $fail becomes 1 at the first failed check
# and the script ends with `exit $fail`.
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
