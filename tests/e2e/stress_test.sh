#!/bin/bash
# The stress test without a display: the files a window walks through (a
# folder with a filter, file ranges and cycles; one file with cycles), the
# lines on standard output, several windows sharing a list (-n) and its
# shuffled form (-rand), and the exit with -exit-when-done.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
export VPDF_HEADLESS=1
unset DISPLAY
st="$dir/st"
mkdir -p "$st/sub"
for f in doc1 doc2 doc3 doc4 doc10; do make_pdf "$st/$f.pdf" "$f" 300x300 300x300 300x300 300x300 300x300; done
make_pdf "$st/sub/inner.pdf" "inner" 300x300 300x300
echo "not a pdf" >"$st/readme.txt"

run() {  # run ARGS...: stdout in $dir/out, exit code in $code
    set +e
    timeout 120 "$viewer" "$@" >"$dir/out" 2>"$dir/err"
    code=$?
    set -e
}

# A folder, the filter *.pdf, the files 1-3 and two cycles: the first three
# files met (natural order), once: the file index keeps counting.
run -stress-test "$st" "*.pdf" 1-3 2x -exit-when-done
check "$code" 0 "folder run's exit code"
check "$(cat "$dir/out")" "$st/doc1.pdf
$st/doc2.pdf
$st/doc3.pdf" "folder run's files"

# One file, pages 2-3, three cycles: the file three times.
run -stress-test "$st/doc4.pdf" 2-3 3x -exit-when-done
check "$code" 0 "file run's exit code"
check "$(grep -c "^$st/doc4.pdf$" "$dir/out")" 3 "file opened once per cycle"

# Three windows share the six files of the tree, each file once.
run -stress-test "$st" -n 3 -exit-when-done
check "$code" 0 "three windows' exit code"
check "$(head -1 "$dir/out")" "Scanning for files in directory $st" "scan line"
check "$(grep -c 'Found 6 files$' "$dir/out")" 1 "found line"
check "$(grep "^$st/" "$dir/out" | sort | tr '\n' ' ')" \
    "$st/doc1.pdf $st/doc10.pdf $st/doc2.pdf $st/doc3.pdf $st/doc4.pdf $st/sub/inner.pdf " "every file once"

run -stress-test "$st" -rand -exit-when-done
check "$code" 0 "shuffled run's exit code"
check "$(grep -c '^After randomization: 6 files$' "$dir/out")" 1 "randomization line"
check "$(grep -c "^$st/" "$dir/out")" 6 "shuffled files"

# A path that does not exist ends the test without opening anything.
run -stress-test "$dir/missing" -exit-when-done
check "$code:$(grep -c pdf "$dir/out" || true)" "0:0" "missing path"
exit $fail
