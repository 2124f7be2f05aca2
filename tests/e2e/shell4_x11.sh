#!/bin/bash
# The viewer's menu bar and toolbar under Xvfb, used with the keyboard as a
# person would: Alt+F opens the File menu, Down and Return run its first
# command (Open, whose file dialog comes up); a screenshot of the toolbar
# shows its light grey.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert python3
viewer_session

python3 - "$dir/doc.pdf" <<'PY'
import sys
content = "0.2 0.4 0.8 rg 0 0 612 792 re f"
objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
]
out = "%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
x = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "w").write(out)
PY
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 100 800 600\n' >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

"$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^doc.pdf - VelloranPDF\$")
activate_window "$wid"
read -r cx cy cw ch <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"

# The toolbar's row: the grey right of its last button, below the menu bar
# (looked at until it is drawn).
grey_rows() {
    capture_screen "$dir/shot.png"
    grey=0
    for y in $(seq 2 2 78); do
        c=$(convert "$dir/shot.png" -crop "1x1+$((cx + cw - 12))+$((cy + y))" -depth 8 txt:- |
            grep -o '#[0-9A-F]\{6\}' | head -1)
        [ "$c" = "#DEDEDE" ] && grey=$((grey + 1))
    done
    [ "$grey" -ge 8 ]
}
wait_until 20 grey_rows || true
convert "$dir/shot.png" -crop "${cw}x80+$cx+$cy" "$artifacts/shell4_toolbar.png"
check "$([ "$grey" -ge 8 ] && echo grey)" grey "the toolbar's background is RGB(222, 222, 222) ($grey rows)"

# Alt+F opens File with its first item highlighted: Return runs it.
xdotool key alt+f
wait_popup "$pid" || true
xdotool key Return
dialog=$(find_window --first --pid "$pid" "^Open\$") || true
check "$([ -n "$dialog" ] && echo open)" open "Alt+F, Return runs Open"
if [ -n "$dialog" ]; then
    activate_window "$dialog" || true
    xdotool key Escape
    window_gone --pid "$pid" "^Open\$" || true
fi
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 10 2>/dev/null || true
pid=
exit $fail
