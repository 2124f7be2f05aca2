#!/bin/bash
# scripts/unreached.sh itself: run from another checkout on this build it
# refuses (exit 2, saying why) instead of reporting that nothing is
# unreached; so it does for a folder without a build; and over this build it
# lists a by-design rule that matches no function, and still counts.
set -u
. "$(dirname "$0")/check_common.bash"
build=$(cd "$VPDF_BIN/.." && pwd)

# Another checkout: the same script and list in a folder of their own.
mkdir -p "$dir/other/scripts"
cp "$VPDF_SRC/scripts/unreached.sh" "$VPDF_SRC/scripts/unreached-by-design.txt" "$dir/other/scripts/"
timeout 600 bash "$dir/other/scripts/unreached.sh" "$build" >"$dir/out" 2>"$dir/err"
check "$?" 2 "exit status for another checkout's build"
grep -q "not from this checkout" "$dir/err" || {
    echo "FAIL: no reason for refusing another checkout's build: $(cat "$dir/err")"
    fail=1
}
check "$(grep -c 'functions in' "$dir/out")" 0 "a count for a build that was not read"

mkdir -p "$dir/empty"
timeout 600 bash "$VPDF_SRC/scripts/unreached.sh" --summary "$dir/empty" >"$dir/out" 2>"$dir/err"
check "$?" 2 "exit status without a build"
check "$(cat "$dir/out")" "" "report without a build"

# This checkout's build, with a list holding one rule that matches nothing.
cp "$VPDF_SRC/scripts/unreached-by-design.txt" "$dir/design.txt"
echo 'src/base/NoSuchFile.cpp NoSuchFunction(* | a function that is gone' >>"$dir/design.txt"
rule=$(wc -l <"$dir/design.txt")
timeout 600 bash "$VPDF_SRC/scripts/unreached.sh" --summary --design "$dir/design.txt" "$build" >"$dir/out" 2>"$dir/err"
check "$?" 0 "exit status over this checkout's build: $(cat "$dir/err")"
grep -qx "unreached: by-design rule $rule matches nothing: src/base/NoSuchFile.cpp NoSuchFunction(\* | a function that is gone" \
    "$dir/out" || {
    echo "FAIL: the rule that matches nothing is not listed: $(cat "$dir/out")"
    fail=1
}
grep -Eq '^unreached: [0-9]+ functions in [0-9]+ files \([1-9][0-9]* more unreachable by design\)$' "$dir/out" || {
    echo "FAIL: no count of the build: $(cat "$dir/out")"
    fail=1
}
exit $fail
