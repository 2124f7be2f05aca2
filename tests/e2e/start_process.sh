#!/bin/bash
# vpdftool start-process runs a command line the way the program starts
# external tools: split by the Windows rules into an argument vector, with no
# shell, in the current folder. A quoted argument full of shell syntax stays
# one argument and starts nothing else; the child's exit code comes back.
set -eu
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"

# The acceptance case: exactly the file "a;touch pwned", and no "pwned".
mkdir "$dir/touch"
out=$(cd "$dir/touch" && "$tool" start-process '/bin/touch "a;touch pwned"')
check "$out" "exit: 0" "touch's exit"
check "$(ls -A "$dir/touch")" "a;touch pwned" "files touch made"

# Quotes, backslashes, empty arguments and shell syntax arrive as written.
out=$(cd "$dir" && "$tool" start-process 'printf "[%s]" "a b" c\"d "" a\\"x y" $(id) `id` ;x "$HOME" *')
check "$out" '[a b][c"d][][a\x y][$(id)][`id`][;x][$HOME][*]exit: 0' "arguments printf received"

# The working folder is the current one; a bare name is searched in PATH.
out=$(cd "$dir/touch" && "$tool" start-process 'pwd')
check "$out" "$(cd "$dir/touch" && pwd -P)
exit: 0" "working folder"

# Exit codes, including a signal's.
check "$("$tool" start-process 'sh -c "exit 3"')" "exit: 3" "exit code"
check "$("$tool" start-process 'sh -c "kill -TERM $$"')" "exit: 143" "exit code after SIGTERM"

# A program that does not exist is an error of vpdftool itself.
set +e
err=$("$tool" start-process '/nonexistent/program arg' 2>&1 >/dev/null)
code=$?
set -e
check "$code" 1 "exit status for a missing program"
check "$err" "vpdftool: start-process: error 2" "error for a missing program"

exit $fail
