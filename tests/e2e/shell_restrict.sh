#!/bin/bash
# Opening links under the restrictions file, with a recording xdg-open first
# on PATH: without a file an http link starts it with the URL as its one
# argument and an ftp link starts nothing; a file granting only printing lets
# no link through, http included.
set -eu
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"

mkdir -p "$dir/bin" "$dir/policy"
record="$dir/record"
cat >"$dir/bin/xdg-open" <<REC
#!/bin/bash
{ echo "argc=\$#"; for a in "\$@"; do echo "arg=\$a"; done; } >>"$record"
REC
chmod 755 "$dir/bin/xdg-open"
export PATH="$dir/bin:$PATH"

open() {
    "$tool" open-link -folder "$dir/policy" "$@"
}

check "$(open 'ftp://example.org/file')" "opened: no" "ftp without a file"
[ ! -e "$record" ] || {
    echo "FAIL: ftp started xdg-open"
    fail=1
}
check "$(open 'http://example.org/a b;$(x)')" "opened: yes" "http without a file"
check "$(cat "$record" 2>/dev/null)" 'argc=1
arg=http://example.org/a b;$(x)' "xdg-open's arguments"

rm -f "$record"
# On one line the brackets are a value, not a block: no "Policies" block, so
# nothing is granted. Written as a block, printing alone is granted.
for policy in 'Policies [ PrinterAccess = 1 ]\n' 'Policies [\n\tPrinterAccess = 1\n]\n'; do
    printf "$policy" >"$dir/policy/VelloranPDF_Restrict.ini"
    check "$(open 'ftp://example.org/file')" "opened: no" "ftp with the file"
    check "$(open 'http://example.org/')" "opened: no" "http with the file"
done
check "$("$tool" restrict -folder "$dir/policy" | head -1)" "bits: 0x1000010" "bits of the file"
[ ! -e "$record" ] || {
    echo "FAIL: a link started xdg-open under the restrictions"
    fail=1
}

# "-restrict" without a file allows nothing.
rm "$dir/policy/VelloranPDF_Restrict.ini"
check "$("$tool" restrict -restrict -folder "$dir/policy" | head -1)" "bits: 0x1000000" "-restrict alone"
exit $fail
