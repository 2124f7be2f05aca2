#!/bin/bash
# A new default font size written into the settings file while a book is
# open lays the book out again at once, without a resize: the window's
# page changes on the screen (and the trace shows a second layout).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo xprop import convert compare openbox pandoc
program_session
fail=0
app="$VPDF_BIN/velloranpdf"
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_TRACE="$dir/trace.txt" VPDF_SYSTEM_ROOTS=0
unset VPDF_HEADLESS
settings="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nEbookUI [\n\tFontName = Georgia\n\tFontSize = 10\n]\n' >"$settings"

start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

printf '%% Reload\n\n# One\n\n' >"$dir/book.md"
for i in $(seq 1 40); do printf 'Line %d of a book whose font the settings change while it is open.\n\n' "$i"; done >>"$dir/book.md"
pandoc "$dir/book.md" -o "$dir/book.epub"

layouts() { grep -ac "EbookController: layout of" "$dir/trace.txt" 2>/dev/null || true; }

"$app" "$dir/book.epub" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" --wait 20 "book.epub") || true
if [ -z "$wid" ]; then
    echo "FAIL: the book's window never showed"
    exit 1
fi
for _ in $(seq 1 100); do
    [ "$(layouts)" -ge 1 ] && break
    sleep 0.1
done
sleep 1
first=$(layouts)
timeout 20 import -window "$wid" "$dir/before.png"

sed -i 's/FontSize = 10/FontSize = 20/' "$settings"
for _ in $(seq 1 100); do
    [ "$(layouts)" -gt "$first" ] && break
    sleep 0.1
done
check "$([ "$(layouts)" -gt "$first" ] && echo again || echo once)" again "a new layout after the font size changed"
sleep 1.5
timeout 20 import -window "$wid" "$dir/after.png"
changed=$(compare -metric AE "$dir/before.png" "$dir/after.png" null: 2>&1 || true)
[ "${changed%%.*}" -gt 2000 ] 2>/dev/null || { echo "FAIL: the page on the screen did not change ($changed pixels)"; fail=1; }
cp "$dir/after.png" "$artifacts/ebook_font_reload.png" 2>/dev/null || true
kill "$pid" 2>/dev/null || true
exit $fail
