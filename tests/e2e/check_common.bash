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
