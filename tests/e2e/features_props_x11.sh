#!/bin/bash
# The document properties window under Xvfb: Ctrl+D on a document shows
# "Document Properties"; its Copy command puts the rows on the clipboard
# with the values pdfinfo prints; Escape closes it.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip import openbox xprop python3 pdfinfo
viewer_session
export LC_ALL=C.UTF-8
start_openbox

python3 - "$dir/doc.pdf" <<'PY'
import sys
info = "<< /Title (Annual report) /Author (Ann Example) /Creator (Writer) /Producer (Maker 1.0) >>"
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", info,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
out = "%PDF-1.5\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += "xref\n0 6\n0000000000 65535 f \n" + "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size 6 /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(sys.argv[1], "w").write(out)
PY

"$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
# The title holds the document's own title too: "doc.pdf - [Annual report] - VelloranPDF".
wid=$(find_window --first --pid "$pid" "^doc.pdf - .*VelloranPDF\$")
activate_window "$wid"
sleep 0.5
xdotool key ctrl+d
props=$(find_window --first --pid "$pid" "^Document Properties\$")
check "$([ -n "$props" ] && echo shown)" "shown" "Ctrl+D shows the properties window"
sleep 0.5
capture_screen "$artifacts/features_props.png"
# The new window is active and has the keyboard.
xdotool key ctrl+c
copied=
wait_until 10 eval 'copied=$(xclip -o -selection clipboard 2>/dev/null | tr -d "\r"); [[ $copied == *Title:* ]]' || true
for pair in "Title:/Title:" "Author:/Author:" "Application:/Creator:" "PDF Producer:/Producer:" "Number of Pages:/Pages:"; do
    ours=${pair%%/*}
    theirs=${pair#*/}
    value=$(pdfinfo "$dir/doc.pdf" | sed -n "s/^$theirs *//p")
    check "$(printf '%s\n' "$copied" | grep -Fx "$ours $value" || true)" "$ours $value" "copied row $ours"
done
# Inches or centimetres by the locale's measurement system.
check "$(printf '%s\n' "$copied" | grep -cE '^Page Size: (8.50 x 11.00 in|21.59 x 27.94 cm) \(Letter\)$' || true)" "1" "page size row"
xdotool key Escape
check "$(window_gone --pid "$pid" '^Document Properties$' && echo closed)" "closed" "Escape closes it"
activate_window "$wid"
xdotool key alt+F4
wait_pid "$pid" 20 || true
pid=
exit $fail
