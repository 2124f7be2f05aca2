#!/bin/bash
# Names handed over with -reuse-instance to a viewer in a real window (Xvfb
# with openbox): file names with quotes, brackets, commas, a line break and
# what a shell or a format would take for its own reach the running viewer
# as one name each, and each opens in a window titled with exactly that
# name. A name built to close the Open command and start a second one opens
# that file and nothing else (other.pdf beside it stays closed).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xprop openbox python3
viewer_session --run-dir
export LC_ALL=C.UTF-8
start_openbox

mkdir "$dir/docs"
# One page, no document title: a window's title is the file's name.
python3 - "$dir/docs/first.pdf" <<'EOF'
import sys
text = b"BT /F1 24 Tf 40 240 Td (Page 1) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
data, offs = b"%PDF-1.4\n", []
for i, o in enumerate(objs):
    offs.append(len(data))
    data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(data)
data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
data += b"".join(b"%010d 00000 n \n" % o for o in offs)
data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(data)
EOF
names=(
    'x.pdf", 0, 1, 0)][Open("other.pdf'
    'q"uote.pdf'
    '"".pdf'
    'a]b[c,d) (1).pdf'
    $'line\nbreak.pdf'
    'format %s %1 $(x); `y` '"'"'z'"'"'.pdf'
)
cp "$dir/docs/first.pdf" "$dir/docs/other.pdf"
for n in "${names[@]}"; do
    cp "$dir/docs/first.pdf" "$dir/docs/$n"
done

# has_title TITLE: a visible window of the viewer has exactly this title.
has_title() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && return 0
    done
    return 1
}

"$app" "$dir/docs/first.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
if ! find_window --wait 60 --pid "$pid" '^first.pdf - VelloranPDF$' >/dev/null; then
    echo "FAIL: the first instance showed no window within 60 s"
    printed
    exit 1
fi
for n in "${names[@]}"; do
    code=0
    timeout 60 "$app" -reuse-instance "$dir/docs/$n" >/dev/null 2>&1 || code=$?
    check "$code" 1 "exit code of the start that handed over '$n'"
    if ! wait_until 30 has_title "$n - VelloranPDF"; then
        echo "FAIL: no window for '$n' within 30 s; shown: $(shown_titles)"
        fail=1
    fi
done
check "$(has_title "other.pdf - VelloranPDF" && echo opened || echo closed)" closed \
    "other.pdf, named inside another name"
check "$(xdotool search --onlyvisible --pid "$pid" --name ' - VelloranPDF$' 2>/dev/null | wc -l)" \
    "$((${#names[@]} + 1))" "one window per document"
[ "$fail" = 0 ] || printed
exit "$fail"
