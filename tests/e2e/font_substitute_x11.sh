#!/bin/bash
# The viewer's window shows fonts that are not embedded and that no
# installed font matches as the font substitution chooses them: a symbolic
# font without an Encoding draws bullets (the same as the built-in Symbol
# bullets beside it), with the warning that says so; with an Encoding the
# same font draws letters; a font with the FixedPitch flag draws with the
# monospaced substitute, as the same face embedded beside it does; a
# horizontal Japanese font draws with Droid Sans Fallback, the horizontal
# face of the CJK fallback.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert openbox python3
program_session
fail=0
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0 FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
# Installed: Liberation, and Droid Sans Fallback for the reference of the CJK line.
export VPDF_FONT_DIRS=/usr/share/fonts/truetype/liberation2:/usr/share/fonts/truetype/droid
unset VPDF_HEADLESS
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

python3 "$VPDF_SRC/tests/fixtures/fonts_pdf/make_substitute_pdf.py" "$dir"
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 50 700 900\nShowToolbar = false\n' \
    >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
"$VPDF_BIN/velloranpdf" "$dir/substitute.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^substitute.pdf - VelloranPDF\$")
read -r x y w h <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^  Width/{w=$NF} /^  Height/{h=$NF} END{print x, y, w, h}')"

# Until the page is drawn: its seven lines of text show in the window.
drawn() {
    capture_screen -crop "${w}x${h}+$x+$y" +repage "$dir/shot.png"
    python3 "$VPDF_SRC/tests/e2e/text_bands.py" "$dir/shot.png" 0:1 1:2 3:4 5:6 >"$dir/bands.txt"
    grep -qx 'bands: 7' "$dir/bands.txt"
}
wait_until 30 drawn || true
cp "$dir/shot.png" "$artifacts/font_substitute.png"
got() { sed -n "s/^$1: //p" "$dir/bands.txt"; }
check "$(head -1 "$dir/bands.txt")" "bands: 7" "the page's lines in the window"
check "$(got 0:1)" same "the broken symbolic font draws bullets"
check "$([ "$(got 1:2)" != same ] && echo letters)" letters "the symbolic font with an Encoding draws letters"
check "$(got 3:4)" same "FixedPitch gets the monospaced substitute"
check "$(got 5:6)" same "a horizontal Japanese font gets the horizontal CJK fallback face"
check "$(grep -cxF "warning: using bullet-substitute font for 'BrokenSymbol' (5 0 R)" "$dir/err.txt" || true)" 1 \
    "the bullet warning, once"
[ "$fail" = 0 ] || { cat "$dir/bands.txt"; printed; exit 1; }
echo "ok: substituted fonts in the viewer"
