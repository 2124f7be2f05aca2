#!/bin/bash
# The trace file as VPDF_TRACE and VPDF_TRACE_FLAGS select it, through
# vpdftool trace-logf: with the informational flag a 600-byte debug-log text
# arrives cut to its first 511 bytes, in one line of a file only the user can
# read; without that flag, or without VPDF_TRACE, nothing is written.
set -eu
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"

# Flags 4 (decimal) and 0x4 (hex): one line, sixth field is the text.
for flags in 4 0x4 0xF; do
    log="$dir/on-$flags.log"
    VPDF_TRACE="$log" VPDF_TRACE_FLAGS="$flags" "$tool" trace-logf 600 >/dev/null
    check "$(wc -l <"$log")" 1 "line count with flags $flags"
    check "$(cut -f4,5 "$log")" "$(printf 'debug-log\t10')" "module and number with flags $flags"
    text=$(cut -f6 "$log")
    check "${#text}" 511 "logged length with flags $flags"
    check "$text" "$(head -c 511 /dev/zero | tr '\0' x)" "logged text with flags $flags"
    check "$(stat -c %a "$log")" 600 "file mode"
done

# Lengths around the cut.
for len in 0 510 511 512; do
    log="$dir/len-$len.log"
    VPDF_TRACE="$log" VPDF_TRACE_FLAGS=4 "$tool" trace-logf "$len" >/dev/null
    text=$(cut -f6 "$log")
    want=$((len < 511 ? len : 511))
    check "${#text}" "$want" "logged length of a $len-byte text"
done

# A second run appends.
log="$dir/on-4.log"
VPDF_TRACE="$log" VPDF_TRACE_FLAGS=4 "$tool" trace-logf 3 >/dev/null
check "$(wc -l <"$log")" 2 "lines after a second run"
check "$(tail -n 1 "$log" | cut -f6)" xxy "appended text"

# Flag 4 off: nothing written (the file may exist, but stays empty).
for flags in 0 2 0x8 0xB; do
    log="$dir/off-$flags.log"
    VPDF_TRACE="$log" VPDF_TRACE_FLAGS="$flags" "$tool" trace-logf 600 >/dev/null
    check "$(cat "$log" 2>/dev/null | wc -c)" 0 "bytes written with flags $flags"
done

# No trace file named: nothing anywhere, and the command still succeeds.
(cd "$dir" && env -u VPDF_TRACE VPDF_TRACE_FLAGS=4 "$tool" trace-logf 600 >/dev/null)
check "$(ls "$dir" | grep -vc '\.log$' || true)" 0 "stray files without VPDF_TRACE"

# Bad arguments.
for args in "" "x" "-1" "1 2"; do
    set +e
    # shellcheck disable=SC2086
    "$tool" trace-logf $args >/dev/null 2>&1
    code=$?
    set -e
    if [ "$code" -eq 0 ]; then
        echo "FAIL: trace-logf '$args' succeeded"
        fail=1
    fi
done

exit $fail
