#!/bin/bash
# Opening links under the restrictions file, with a recording xdg-open first
# on PATH: without a file an http link starts it with the URL as its one
# argument and an ftp link starts nothing; a file granting only printing lets
# no link through, http included. A file: URI is never handed over as a URL:
# without a document it opens nothing (a script named by its absolute path
# included); as a link of a document it is turned into its path and given
# the launch rules (relative to the document, a perceived type links may
# launch), and xdg-open gets the path. An empty or relative PATH entry never
# finds the xdg-open of the folder the program runs in.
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

# file: URIs.
mkdir -p "$dir/docs/sub"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$dir" >"$dir/docs/payload.sh"
chmod 755 "$dir/docs/payload.sh"
touch "$dir/docs/sub/my song.mp3" "$dir/docs/notes.mp3"
rm -f "$record"
for uri in "file://$dir/docs/payload.sh" "FILE://localhost$dir/docs/payload.sh" "file:$dir/docs/payload.sh" \
    "file:///$dir/docs/notes.mp3"; do
    check "$(open "$uri")" "opened: no" "$uri without a document"
done
# URI | what a link of docs/doc.pdf opens ("-": nothing)
while IFS='|' read -r uri want; do
    rm -f "$record"
    got=$(open -doc "$dir/docs/doc.pdf" "$uri" | grep '^opened:')
    if [ "$want" = - ]; then
        check "$got" "opened: no" "$uri as a link"
        [ ! -e "$record" ] || { echo "FAIL: $uri as a link started xdg-open: $(cat "$record")"; fail=1; }
    else
        check "$got" "opened: yes" "$uri as a link"
        check "$(cat "$record" 2>/dev/null)" "argc=1
arg=$dir/docs/$want" "xdg-open's arguments for $uri"
    fi
done <<CASES
file:sub/my%20song.mp3|sub/my song.mp3
file:sub/my%20song.mp3#t=3|sub/my song.mp3
file://localhost/sub/x.mp3|-
file:payload.sh|-
file://$dir/docs/notes.mp3|-
file://otherhost/notes.mp3|-
file:notes%00.mp3|-
CASES
[ ! -e "$dir/ran" ] || { echo "FAIL: the script ran"; fail=1; }

rm -f "$record"
# On one line the brackets are a value, not a block: no "Policies" block, so
# nothing is granted. Written as a block, printing alone is granted.
for policy in 'Policies [ PrinterAccess = 1 ]\n' 'Policies [\n\tPrinterAccess = 1\n]\n'; do
    printf "$policy" >"$dir/policy/VelloranPDF_Restrict.ini"
    check "$(open 'ftp://example.org/file')" "opened: no" "ftp with the file"
    check "$(open 'http://example.org/')" "opened: no" "http with the file"
    check "$(open -doc "$dir/docs/doc.pdf" 'file:notes.mp3' | tail -1)" "opened: no" "file: with the file"
done
check "$("$tool" restrict -folder "$dir/policy" | head -1)" "bits: 0x1000010" "bits of the file"
[ ! -e "$record" ] || {
    echo "FAIL: a link started xdg-open under the restrictions"
    fail=1
}

# "-restrict" without a file allows nothing.
rm "$dir/policy/VelloranPDF_Restrict.ini"
check "$("$tool" restrict -restrict -folder "$dir/policy" | head -1)" "bits: 0x1000000" "-restrict alone"

# The folder the viewer runs in (a document's folder) holds an xdg-open of
# its own, also in a folder below it: an empty, "." or relative PATH entry
# never finds it; the recorder in the first absolute folder gets the URL.
mkdir -p "$dir/here/bin"
for planted in "$dir/here/xdg-open" "$dir/here/bin/xdg-open"; do
    printf '#!/bin/sh\ntouch "%s/planted-ran"\n' "$dir" >"$planted"
    chmod 755 "$planted"
done
for entries in ":$dir/bin:/usr/bin:/bin" ".:$dir/bin:/usr/bin:/bin" "bin:$dir/bin:/usr/bin:/bin"; do
    rm -f "$record"
    check "$(cd "$dir/here" && PATH="$entries" "$tool" open-link -folder "$dir/here" 'http://example.org/p')" \
        "opened: yes" "http with PATH=$entries"
    check "$(cat "$record" 2>/dev/null)" 'argc=1
arg=http://example.org/p' "xdg-open's arguments with PATH=$entries"
done
[ ! -e "$dir/planted-ran" ] || { echo "FAIL: the xdg-open of the current folder ran"; fail=1; }
exit $fail
