#!/bin/bash
# JPEG XR images in the viewer's window under Xvfb with a window manager: the
# page of the fixture (see jxr_pdf.py) shows its left-red, right-blue
# picture wherever the page, a form or an annotation draws it and behind a
# FlateDecode filter, read back from the screen; the two damaged images
# draw nothing and the viewer says why on stderr.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert openbox python3 JxrEncApp
program_session
fail=0

app="$VPDF_BIN/velloranpdf"
fx="$(dirname "$0")/jxr_pdf.py"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0
unset VPDF_HEADLESS
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

convert -size 64x48 xc:red \( -size 32x48 xc:blue \) -geometry +32+0 -composite -type TrueColor "bmp3:$dir/in.bmp"
JxrEncApp -i "$dir/in.bmp" -o "$dir/in.jxr" -q 1 >/dev/null
python3 "$fx" make "$dir/in.jxr" "$dir/jxr.pdf"

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 50 50 1000 760\nEnableSidebar = 0\n' \
    >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$app" "$dir/jxr.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^jxr.pdf - VelloranPDF\$")
read -r cx cy cw ch <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"

want="page red blue
damaged white white
form red blue
annotation red blue
filters red blue
cut white white"
# The page is drawn by the render thread: wait until the cells read as they
# should, or until 30 s have gone.
got=
end=$((SECONDS + 30))
while :; do
    capture_screen -crop "${cw}x${ch}+${cx}+${cy}" +repage -depth 8 "$dir/shot.ppm"
    got=$(python3 "$fx" check "$dir/shot.ppm")
    [ "$got" = "$want" ] || [ $SECONDS -ge $end ] && break
    sleep 0.25
done
convert "$dir/shot.ppm" "$artifacts/pdf_jxr_x11.png"
check "$(echo "$got" | tr '\n' ';')" "$(echo "$want" | tr '\n' ';')" "the cells of the page on the screen"
grep -q "JPEG-XR image 6: JPEG-XR codec is not available" "$dir/err.txt" ||
    { echo "FAIL: no warning for the damaged image"; fail=1; }
grep -q "JPEG-XR image 12: JPEG-XR codec failed to decode the image" "$dir/err.txt" ||
    { echo "FAIL: no warning for the image whose pixels are cut off"; fail=1; }
kill "$pid" 2>/dev/null || true
exit $fail
