#!/bin/bash
# vpdftool settings-roundtrip on hand-written settings files: the rewritten
# text must match the expected bytes (mark, CRLF, field order, unknown keys
# copied through at their depth, the unsaved block kept, escapes and
# colours), the expected text must be a fixed point of a second save, and
# text without the UTF-8 mark is read in the ANSI code page (1252 here).
set -eu
tool="$VPDF_BIN/vpdftool"
fixtures="$VPDF_SRC/tests/fixtures/settings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VPDF_ACP=1252

for name in roundtrip ansi; do
    "$tool" settings-roundtrip "$fixtures/$name.txt" "$work/$name.out" >/dev/null
    cmp "$fixtures/$name.expected.txt" "$work/$name.out"
    "$tool" settings-roundtrip "$fixtures/$name.expected.txt" "$work/$name.again" >/dev/null
    cmp "$fixtures/$name.expected.txt" "$work/$name.again"
done

# Rewriting a file in place replaces it whole.
cp "$fixtures/roundtrip.txt" "$work/inplace.txt"
"$tool" settings-roundtrip "$work/inplace.txt" "$work/inplace.txt" >/dev/null
cmp "$fixtures/roundtrip.expected.txt" "$work/inplace.txt"

# An empty file gives the defaults, with the mark first.
: >"$work/empty.txt"
"$tool" settings-roundtrip "$work/empty.txt" "$work/empty.out" >/dev/null
[ "$(head -c 3 "$work/empty.out" | od -An -tx1 | tr -d ' ')" = efbbbf ]
grep -q $'^ZoomLevels = 10 12.5 25 50 100 400\r$' "$work/empty.out"

# Errors: a missing input and a bad argument count fail with a message.
if "$tool" settings-roundtrip "$work/missing.txt" "$work/x.out" 2>"$work/err"; then
    echo "missing input accepted" >&2
    exit 1
fi
[ -s "$work/err" ] && [ ! -e "$work/x.out" ]
if "$tool" settings-roundtrip "$work/empty.txt" 2>/dev/null; then
    echo "one argument accepted" >&2
    exit 1
fi
echo "settings round trip: ok"
