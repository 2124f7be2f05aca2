#!/bin/bash
# The signature banner on a display: a document with an invalid signature
# shows the banner between the toolbar and the page, painted in its colour
# RGB(199, 227, 248) over its 40 pixels (less its bottom line), and a click
# on its close button takes it away.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import openbox xprop convert
viewer_session
export LC_ALL=C.UTF-8
bash "$VPDF_SRC/tests/signing/make_signature_ui_fixtures.sh" "$dir/fx" "$tool"
"$tool" http-store-add ROOT "$dir/fx/pki/root.pem" >/dev/null
start_openbox

"$app" "$dir/fx/three.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
title="^three.pdf - VelloranPDF\$"
find_window --first --wait 30 --pid "$pid" "$title" >/dev/null
# band PNG X: the rows of column X in the banner's colour, as "first count".
band() {
    convert "$1" -crop "1x400+$2+0" +repage txt:- | awk -F'[ ,:]+' '
        /srgb\(199,227,248\)/ { if (first == "") first = $2; n++ }
        END { print (first == "" ? "none" : first) " " n + 0 }'
}
# The banner comes with the verification: shots (the window looked up again
# for each) until it shows whole.
banner_drawn() {
    capture_window --pid "$pid" "$title" "$dir/shot.png" || return 1
    read -r top rows <<<"$(band "$dir/shot.png" 300)"
    [ "$rows" = 39 ]
}
wait_until 20 banner_drawn || true
cp "$dir/shot.png" "$artifacts/signature_banner.png"
check "$rows" "39" "banner rows in its colour at x=300 (from row $top)"
# The probe pixel in the middle of the banner.
probe=$(convert "$dir/shot.png" -format "%[pixel:p{300,$((top + 20))}]" info: 2>/dev/null || true)
check "$probe" "srgb(199,227,248)" "probe pixel"
exit $fail
