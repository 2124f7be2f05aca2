#!/bin/bash
# The Open, Save As and Print dialogs speak the program's language: under
# Xvfb with openbox, the viewer started with -lang cn, tw and en opens each
# dialog from the keyboard (xdotool: Ctrl+S, Ctrl+O, Ctrl+P); the dialog
# shows on the display with its title in that language, and the automation
# driver's dump of it (the script only looks: it lets the file dialogs come
# up and leaves the print dialog open) gives the labels and buttons, which
# are in that language with no English left. Escape closes each dialog.
# Shots of the dialogs are kept under the build folder
# (artifacts/commdlg_lang_x11_*.png).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool
viewer_session --run-dir
start_openbox
fail=0
cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" "$dir/doc.pdf"

# The texts each dialog must show, per language: the title first.
declare -A want=(
    [cn.save]='另存为|查找范围:|向上|文件名:|保存类型:|保存(&S)|取消'
    [cn.open]='打开|查找范围:|向上|文件名:|文件类型:|打开(&O)|取消'
    [cn.print]='打印|选择打印机(&P):|页面范围|全部(&A)|当前页(&U)|页码(&G):|份数|份数(&C):|逐份打印(&O)|打印(&P)|取消|应用(&A)'
    [tw.save]='另存新檔|查詢:|上一層|檔案名稱:|存檔類型:|儲存(&S)|取消'
    [tw.open]='開啟|查詢:|上一層|檔案名稱:|檔案類型:|開啟(&O)|取消'
    [tw.print]='列印|選取印表機(&P):|頁面範圍|全部(&A)|目前頁面(&U)|頁數(&G):|份數|份數(&C):|自動分頁(&O)|列印(&P)|取消|套用(&A)'
    [en.save]='Save As|Look in:|Up|File name:|Save as type:|&Save|Cancel'
    [en.open]='Open|Look in:|Up|File name:|Files of type:|&Open|Cancel'
    [en.print]='Print|Select &printer:|Page range|&All|C&urrent page|Pa&ges:|Copies|Number of &copies:|C&ollate|&Print|Cancel|&Apply'
)
# English texts of the dialogs that must not be left in a translated one.
english='"(Save As|Open|Print|Look in:|Up|File name:|Save as type:|Files of type:|&Save|&Open|Cancel|General|Select &printer:|Page range|&All|Se&lection|C&urrent page|Pa&ges:|Copies|Number of &copies:|C&ollate|&Print|&Apply)"'

for lang in cn tw en; do
    # The script lets the file dialogs come up, leaves the print dialog
    # open, and dumps each dialog while it shows. Each dialog comes only
    # once this script has looked at the one before and pressed the keys,
    # which on a busy machine takes minutes: the program's waits are only a
    # backstop (the run's bound, VPDF_SCRIPT_TIMEOUT, below the test's), and
    # the deadlines that fail a check are this script's.
    cat >"$dir/look.script" <<EOF
expect-file save show
expect-file open show
expect-dialog 1549
wait-window class=#32770 240000
wait-idle
dump $dir/save.txt class=#32770
wait-gone class=#32770 240000
wait-window class=#32770 240000
wait-idle
dump $dir/open.txt class=#32770
wait-gone class=#32770 240000
wait-window class=#32770 240000
wait-idle
dump $dir/print.txt class=#32770
wait-gone class=#32770 240000
quit
EOF
    rm -f "$dir/save.txt" "$dir/open.txt" "$dir/print.txt"
    VPDF_SCRIPT="$dir/look.script" VPDF_SCRIPT_TIMEOUT=250 "$app" -lang "$lang" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --wait 60 --pid "$pid" "doc.pdf")
    for d in save:ctrl+s open:ctrl+o print:ctrl+p; do
        name=${d%%:*}
        IFS='|' read -r -a texts <<<"${want[$lang.$name]}"
        activate_window "$wid" || true
        xdotool key "${d#*:}"
        if ! dlg=$(find_window --wait 60 --pid "$pid" "^${texts[0]}\$" 2>&1); then
            echo "FAIL: $lang: no dialog titled '${texts[0]}' after ${d#*:} (windows: $(shown_titles))"
            capture_screen "$artifacts/commdlg_lang_x11_${lang}_$name.fail.png" || true
            fail=1
            break
        fi
        wait_until 60 test -s "$dir/$name.txt" ||
            { echo "FAIL: $lang $name dialog: the program wrote no dump of it within 60 s"; printed; fail=1; }
        capture_settled "$dlg" "$artifacts/commdlg_lang_x11_${lang}_$name.png" || true
        for t in "${texts[@]}"; do
            grep -qF "title=\"$t\"" "$dir/$name.txt" 2>/dev/null ||
                { echo "FAIL: $lang $name dialog: no '$t' in it"; fail=1; }
        done
        if [ "$name" = print ]; then
            declare -A general=([cn]=常规 [tw]=一般 [en]=General)
            grep -qF "tabs=[\"${general[$lang]}\"" "$dir/print.txt" 2>/dev/null ||
                { echo "FAIL: $lang print dialog: first tab is not '${general[$lang]}'"; fail=1; }
        fi
        if [ "$lang" != en ] && left=$(grep -oE "class=\"[^\"]*\" title=$english" "$dir/$name.txt"); then
            echo "FAIL: $lang $name dialog: English left: $(tr '\n' ' ' <<<"$left")"
            fail=1
        fi
        activate_window "$dlg" || true
        xdotool key Escape
        window_gone --pid "$pid" --wait 30 "^${texts[0]}\$" || { echo "FAIL: $lang $name dialog stayed after Escape"; fail=1; }
    done
    if ! wait_pid "$pid" 30; then
        echo "FAIL: $lang: the run did not end well; it printed:"
        printed
        fail=1
    fi
    pid=
done
exit $fail
