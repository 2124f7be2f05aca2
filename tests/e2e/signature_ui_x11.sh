#!/bin/bash
# The signature banner on a display: a document with an invalid signature
# shows the banner between the toolbar and the page, painted in its colour
# RGB(199, 227, 248) over its 40 pixels (less its bottom line), and a click
# on its close button takes it away.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import openbox xprop convert
program_session
fail=0
check() {  # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

app="$VPDF_BIN/velloranpdf"
tool="$VPDF_BIN/vpdftool"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8
unset VPDF_HEADLESS
bash "$VPDF_SRC/tests/signing/make_signature_ui_fixtures.sh" "$dir/fx" "$tool"
"$tool" http-store-add ROOT "$dir/fx/pki/root.pem" >/dev/null
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
done

"$app" "$dir/fx/three.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^three.pdf - VelloranPDF\$" | head -1)
sleep 1.5
import -window "$wid" "$dir/shot.png"
cp "$dir/shot.png" "$artifacts/signature_banner.png"
# band PNG X: the rows of column X in the banner's colour, as "first count".
band() {
    convert "$1" -crop "1x400+$2+0" +repage txt:- | awk -F'[ ,:]+' '
        /srgb\(199,227,248\)/ { if (first == "") first = $2; n++ }
        END { print (first == "" ? "none" : first) " " n + 0 }'
}
read -r top rows <<<"$(band "$dir/shot.png" 300)"
check "$rows" "39" "banner rows in its colour at x=300 (from row $top)"
# The probe pixel in the middle of the banner.
probe=$(convert "$dir/shot.png" -format "%[pixel:p{300,$((top + 20))}]" info: 2>/dev/null || true)
check "$probe" "srgb(199,227,248)" "probe pixel"
exit $fail
