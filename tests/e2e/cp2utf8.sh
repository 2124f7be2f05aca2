#!/bin/bash
# vpdftool cp2utf8 must turn text in a Windows code page into the same UTF-8
# bytes as iconv, for the Chinese double-byte code pages and for 1252.
set -eu

tool="$VPDF_BIN/vpdftool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "cp2utf8: $*" >&2
    exit 1
}

# Writes a UTF-8 sample, encodes it with iconv into code page $1 and checks
# that converting it back with the tool gives exactly what iconv gives.
check() {
    local cp=$1 sample=$2
    printf '%s' "$sample" >"$work/sample.utf8"
    iconv -f UTF-8 -t "CP$cp" <"$work/sample.utf8" >"$work/in.$cp" || fail "iconv cannot encode the CP$cp sample"
    iconv -f "CP$cp" -t UTF-8 <"$work/in.$cp" >"$work/expected.$cp"
    "$tool" cp2utf8 "$cp" <"$work/in.$cp" >"$work/out.$cp" || fail "vpdftool failed for CP$cp"
    cmp "$work/expected.$cp" "$work/out.$cp" || fail "CP$cp output differs from iconv"
    # The sample itself survives the round trip.
    cmp "$work/sample.utf8" "$work/out.$cp" || fail "CP$cp round trip lost text"
}

check 936 $'简体中文测试：GBK 编码，包括标点。\r\nSecond line, ASCII 123.\n数学 ≥ ≤ ±\n'
check 950 $'繁體中文測試：Big5 編碼，包括標點。\r\nSecond line.\n'
check 1252 $'Caf\u00e9 costs 5 \u20ac \u2014 na\u00efve \u201cquotes\u201d.\n'

# An empty input gives an empty output.
"$tool" cp2utf8 936 </dev/null >"$work/empty" || fail "empty input failed"
[ ! -s "$work/empty" ] || fail "empty input gave output"

# Bad arguments are a usage error (2); an unknown code page is a failure (1).
set +e
"$tool" cp2utf8 </dev/null >/dev/null 2>&1
[ $? -eq 2 ] || fail "missing code page is not a usage error"
"$tool" cp2utf8 abc </dev/null >/dev/null 2>&1
[ $? -eq 2 ] || fail "non-numeric code page is not a usage error"
"$tool" cp2utf8 936 extra </dev/null >/dev/null 2>&1
[ $? -eq 2 ] || fail "extra argument is not a usage error"
"$tool" cp2utf8 12345 </dev/null >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "unknown code page does not fail"
set -e
grep -q "12345" "$work/err" || fail "unknown code page error does not name it"

echo "cp2utf8: ok"
