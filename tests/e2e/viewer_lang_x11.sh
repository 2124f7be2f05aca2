#!/bin/bash
# The "-lang" option as a user types it, under Xvfb with openbox (menu bars
# compared on screen, settings read back):
# - the usual ways of writing a language are taken: "-lang zh-CN" shows the
#   menu bar of "-lang cn" (not the English one) and stores UiLanguage = cn;
#   "zh_TW" shows that of "tw";
# - an unknown code ("xx", "zh-XX", "de") is refused: exit 1 before any
#   window, the codes the program has on stderr, and the settings file left
#   byte for byte as it was (no UiLanguage = xx in it).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool python3 convert
viewer_session --run-dir
start_openbox
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
fail=0

python3 - "$dir/doc.pdf" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
from make_page_fixtures import pages_doc, text_ops
open(sys.argv[1], "wb").write(pdf(pages_doc([("/MediaBox [0 0 612 792]", text_ops(["One page"]))])))
EOF
printf 'WindowState = 1\nWindowPos = 40 40 820 600\nShowToolbar = true\nUiLanguage = en\n' >"$settings"

setting() {
    tr -d '\r' <"$settings" | sed -n "s/^$1 = //p" | head -1
}

# menu_bar LANG: the viewer started with -lang LANG; prints a digest of its
# menu bar as shown (artifacts/viewer_lang_x11_LANG.png) and the UiLanguage
# it stored when it quit.
menu_bar() {
    "$app" -lang "$1" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" doc.pdf)
    activate_window "$wid" || true
    capture_settled "$wid" "$dir/$1.png" || true
    cp "$dir/$1.png" "$artifacts/viewer_lang_x11_$1.png" 2>/dev/null || true
    xdotool key ctrl+q
    wait_pid "$pid" 20 || true
    pid=
    echo "$(convert "$dir/$1.png" -crop 360x22+0+2 +repage -depth 8 rgb:- | md5sum | cut -c1-32) $(setting UiLanguage)"
}

en=$(menu_bar en)
cn=$(menu_bar cn)
tw=$(menu_bar tw)
check "${en#* }|${cn#* }|${tw#* }" "en|cn|tw" "UiLanguage stored for -lang en, cn and tw"
[ "${cn% *}" != "${en% *}" ] && [ "${tw% *}" != "${en% *}" ] ||
    check "menu bars alike" "menu bars differ" "the Chinese menu bars against the English one"
check "$(menu_bar zh-CN)" "$cn" "-lang zh-CN: menu bar and stored language"
check "$(menu_bar zh_TW)" "$tw" "-lang zh_TW: menu bar and stored language"
check "$(menu_bar en-GB)" "$en" "-lang en-GB: menu bar and stored language"

# Unknown codes.
cp "$settings" "$dir/settings.before"
for code in xx zh-XX de; do
    rc=0
    timeout -k 5 20 "$app" -lang "$code" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" || rc=$?
    check "$rc" "1" "exit code for -lang $code"
    grep -q "unknown language \"$code\"" "$dir/err.txt" && grep -q 'en, cn, tw' "$dir/err.txt" ||
        check "$(cat "$dir/err.txt")" "the unknown code and the list of codes" "what -lang $code says"
    cmp -s "$settings" "$dir/settings.before" ||
        check "$(setting UiLanguage)" "(settings unchanged)" "the settings after -lang $code"
done
exit $fail
