#!/bin/bash
# The ebook window's controls built headless from the program's definition
# text at 800x600 and captured as PNG: the progress bar is the 12-pixel
# control right above the status line at the bottom, the bar its bottom 5
# rows, half of it in the filled colour; the arrows sit left and right of
# the pages. The picture is kept under the build folder
# (artifacts/mui_window.png) for a person to look at.
set -eu
if ! command -v identify >/dev/null 2>&1; then
    echo "skip: ImageMagick is not installed"
    exit 77
fi
app="$VPDF_BIN/mui_window_app"
artifacts="$VPDF_BIN/../artifacts"
mkdir -p "$artifacts"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
fail=0

VPDF_HEADLESS=1 "$app" --png "$dir/w.png" >"$dir/out.txt"
cp "$dir/w.png" "$artifacts/mui_window.png"

# field WHAT N: the Nth number of the program's line for WHAT.
field() { awk -v w="$1" -v n="$2" '$1 == w { print $(n + 1) }' "$dir/out.txt"; }
px() { convert "$dir/w.png" -format "%[hex:p{$1,$2}]" info:; }
check() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: got '$2', want '$3'"
        fail=1
    fi
}

read -r w h < <(identify -format '%w %h\n' "$dir/w.png")
check "picture size" "$w $h" "800 600"
# Status line at the bottom, the progress bar above it, both full width.
sy=$(field status 2); sh=$(field status 4)
check "status bottom" "$((sy + sh))" 600
check "progress place" "$(field progress 1) $(field progress 2) $(field progress 3) $(field progress 4)" \
    "0 $((sy - 12)) 800 12"
py=$(field progress 2)
bar=$((py + 12 - 3))  # the middle row of the 5-pixel bar
check "filled half of the bar" "$(px 100 $bar)" 64C7EF
check "rest of the bar" "$(px 700 $bar)" F0F0F0
check "above the bar (window background)" "$(px 100 $((py + 3)))" FBF0D9
check "status line background" "$(px 20 $((sy + sh / 2)))" F0F0F0
# The status text is centred in its line.
read -r tw tx < <(convert "$dir/w.png" -crop "800x${sh}+0+${sy}" +repage -fuzz 10% -trim -format '%w %X\n' info:)
centre=$(( ${tx#+} + tw / 2 ))
if [ "$tw" -lt 20 ] || [ "$centre" -lt 398 ] || [ "$centre" -gt 402 ]; then
    echo "FAIL: status text ${tw} wide centred at ${centre}, want about 400"
    fail=1
fi
# The arrows: grey triangles at the left and right edges, half-way down.
check "prev arrow" "$(field prev 1) $(field prev 3)" "0 26"
check "next arrow" "$(field next 1) $(field next 3)" "774 26"
mid=$(( $(field next 4) / 2 ))
check "next arrow drawn" "$(px 785 $mid)" 808080
check "beside the arrow" "$(px 795 $((mid - 20)))" FBF0D9

if [ $fail -ne 0 ]; then
    sed 's/^/  /' "$dir/out.txt"
    exit 1
fi
echo "ok: ebook window definition at 800x600"
