#!/bin/bash
# The settings file of the data folder through vpdftool prefs-roundtrip (a
# load and a save, as a start and an exit make them): a first start writes
# the comment line after the mark, an empty line and the window background,
# readable by its owner only in a private folder; a hand-written file keeps
# its unknown keys at their depth and gets its zoom levels normalised; an
# unchanged file is not rewritten.
set -eu
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"

export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
settings="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

"$tool" prefs-roundtrip >"$dir/out"
check "$(grep '^path: ' "$dir/out")" "path: $settings" "settings path"
check "$(head -c 3 "$settings" | od -An -tx1 | tr -d ' ')" "efbbbf" "mark"
check "$(tail -c +4 "$settings" | head -n 3 | tr -d '\r')" "# The following content is the preserved settings for VelloranPDF and previous loaded PDF files

MainWindowBackground = #80fff200" "first lines"
check "$(stat -c %a "$settings" "$XDG_DATA_HOME/VelloranPDF.Zol" | tr '\n' ' ')" "600 700 " "modes"

# A hand-written file.
printf 'ZoomLevels = 5 400 100 8000\nFutureTop = keep me\nFixedPageUI [\n\tTextColor = #102030\n\tFutureInner = a  b\n]\nFileStates [\n\t[\n\t\tFilePath = /docs/a.pdf\n\t\tZoom = 125\n\t]\n]\n' >"$settings"
chmod 644 "$settings"
"$tool" prefs-roundtrip >"$dir/out"
check "$(grep '^zoom-levels: ' "$dir/out")" "zoom-levels: 100 400" "zoom levels read"
text=$(tr -d '\r' <"$settings")
for line in 'ZoomLevels = 100 400' 'FutureTop = keep me' $'\tFutureInner = a  b' $'\tTextColor = #102030' \
    $'\t\tFilePath = /docs/a.pdf' $'\t\tZoom = 125'; do
    grep -qxF "$line" <<<"$text" || {
        echo "FAIL: line '$line' missing"
        fail=1
    }
done
# FutureInner stays inside its block, FutureTop at the top level.
check "$(awk '/^FixedPageUI \[/{b=1} b&&/^\]/{b=0} b&&/FutureInner/{print "in"}' <<<"$text")" "in" "inner key depth"
check "$(stat -c %a "$settings")" "600" "mode after a rewrite"

# An unchanged file is left alone (same inode: no rename happened).
before=$(stat -c %i "$settings")
"$tool" prefs-roundtrip >/dev/null
check "$(stat -c %i "$settings")" "$before" "unchanged file not rewritten"
exit $fail
