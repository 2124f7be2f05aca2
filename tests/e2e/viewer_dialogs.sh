#!/bin/bash
# The viewer's dialogs opened by their commands and dumped by the driver, in
# English, Simplified and Traditional Chinese: titles and texts translated,
# the go-to-page edit taking digits only with the page count beside it, the
# zoom list, the options without the colour-scheme row (default colours) and
# with the inverse-search row (TeX enhancements on), the password edit
# limited to 32 characters; the association offer at start-up answered "No"
# with "Don't ask me again" ticked is kept in the settings.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"

make_pdf "$dir/doc.pdf" "Dialogs" 612x792 612x792 612x792
frame=class=VELLORAN_PDF_FRAME
dlg=class=#32770

# A first run writes the settings file.
run_viewer 'quit'
check "$code" 0 "first start"

set_setting() {  # set_setting KEY VALUE
    sed -i "/^$1 =/d" "$settings"
    printf '%s = %s\n' "$1" "$2" >>"$settings"
}
set_setting ShowToolbar false
set_setting EnableTeXEnhancements true
set_setting InverseSearchCmdLine 'gvim "%f" +%l'

# open ID COMMAND: the dialog of template ID opened by the frame's command
# and dumped to $dir/$lang-ID.txt, then closed with Escape.
open() {
    printf 'expect-dialog %s\ncommand %s %s\nwait-window %s\nwait-idle\ndump %s %s\nkey escape\nwait-gone %s\n' \
        "$1" "$frame" "$2" "$dlg" "$dir/$lang-$1.txt" "$dlg" "$dlg"
}

# The line of the control with this id in a dialog dump.
control() { grep " id=$2 " "$1" | head -1; }

for lang in en cn tw; do
    set_setting UiLanguage "$lang"
    run_viewer "wait-window $frame
wait-idle
$(open 129 434)
$(open 137 435)
$(open 138 457)
$(open 136 552)
$(open 134 553)
quit" "$dir/doc.pdf"
    check "$code" 0 "$lang: dialogs opened and closed (err: $(cat "$dir/err"))"
done

# Texts per language: title of each dialog and one text inside it.
expect_text() {  # expect_text FILE TEXT WHAT
    grep -qF -- "$2" "$1" || { echo "FAIL: $3: '$2' not in the dump"; sed 's/^/  /' "$1"; fail=1; }
}
expect_text "$dir/en-129.txt" 'title="Go to page"' "en go to page title"
expect_text "$dir/en-129.txt" 'title="(of 3)"' "en page count"
expect_text "$dir/en-137.txt" 'title="Hint: Use the F3 key for finding again"' "en find hint"
expect_text "$dir/en-138.txt" 'title="Zoom factor"' "en zoom title"
expect_text "$dir/en-136.txt" 'title="VelloranPDF Options"' "en options title"
expect_text "$dir/en-134.txt" 'title="Change Language"' "en language title"
expect_text "$dir/cn-129.txt" 'title="转到页面"' "cn go to page title"
expect_text "$dir/cn-129.txt" 'title="（共 3 页）"' "cn page count"
expect_text "$dir/cn-137.txt" 'title="提示：按 F3 键可再次查找"' "cn find hint"
expect_text "$dir/cn-138.txt" 'title="缩放比例"' "cn zoom title"
expect_text "$dir/cn-138.txt" '"适合页面"' "cn zoom list"
expect_text "$dir/cn-136.txt" 'title="VelloranPDF 选项"' "cn options title"
expect_text "$dir/cn-136.txt" 'title="记住打开过的文件(&O)"' "cn options check box"
expect_text "$dir/cn-134.txt" 'title="更改语言"' "cn language title"
expect_text "$dir/tw-129.txt" 'title="移至頁面"' "tw go to page title"
expect_text "$dir/tw-137.txt" 'title="尋找"' "tw find title"
expect_text "$dir/tw-138.txt" 'title="縮放比例"' "tw zoom title"
expect_text "$dir/tw-136.txt" 'title="VelloranPDF 選項"' "tw options title"
expect_text "$dir/tw-136.txt" 'title="設定反向搜尋命令列"' "tw inverse-search group"
expect_text "$dir/tw-134.txt" 'title="變更語言"' "tw language title"
# The language names are not translated, and the current one is selected.
expect_text "$dir/tw-134.txt" 'sel=2 items=["English","Chinese Simplified (简体中文)","Chinese Traditional (繁體中文)"]' \
    "language list"

# Go to page: the current page selected, digits only.
edit=$(control "$dir/en-129.txt" 1000)
expect_text <(echo "$edit") 'title="1"' "go-to-page edit holds the current page"
expect_text <(echo "$edit") 'sel=0,1' "go-to-page text selected"
expect_text <(echo "$edit") 'number=1' "go-to-page edit takes digits only"
# The zoom list: 17 entries, the current zoom (fit page) selected.
expect_text <(control "$dir/en-138.txt" 1025) 'count=17 sel=0' "zoom list"
# Options: default colours take the colour-scheme row out; the inverse-search
# row is there with the command of the settings.
expect_text <(control "$dir/en-136.txt" 1027) 'visible=0' "colour-scheme row hidden"
expect_text <(control "$dir/en-136.txt" 1042) 'title="gvim \"%f\" +%l"' "inverse-search command"
expect_text <(control "$dir/en-136.txt" 1042) 'visible=1' "inverse-search row shown"
expect_text <(control "$dir/en-136.txt" 1028) 'enabled=0' "update box disabled"

# Without TeX enhancements the options are shorter by the inverse-search row.
dialog_height() { grep 'class="#32770"' "$1" | head -1 | sed -n 's/.* rect=[0-9-]*,\([0-9-]*\),[0-9-]*,\([0-9-]*\) .*/\2 \1/p' | awk '{print $1 - $2}'; }
set_setting EnableTeXEnhancements false
set_setting UiLanguage en
lang=noTeX
run_viewer "wait-window $frame
wait-idle
$(open 136 552)
quit" "$dir/doc.pdf"
check "$code" 0 "options without TeX enhancements"
expect_text <(control "$dir/noTeX-136.txt" 1042) 'visible=0' "inverse-search row hidden"
with=$(dialog_height "$dir/en-136.txt")
without=$(dialog_height "$dir/noTeX-136.txt")
if [ -z "$with" ] || [ -z "$without" ] || [ "$without" -ge "$with" ]; then
    echo "FAIL: the options are $without pixels high without the inverse-search row, $with with it"
    fail=1
fi

# The password prompt: a masked edit of at most 32 characters.
qpdf --encrypt secret owner-pw 256 -- "$dir/doc.pdf" "$dir/locked.pdf"
run_viewer "expect-dialog 130
wait-window $dlg
wait-idle
dump $dir/pwd.txt $dlg
type secret
key enter
wait-text $frame \"locked.pdf - [Dialogs] - VelloranPDF\"
quit" "$dir/locked.pdf"
check "$code" 0 "password typed (err: $(cat "$dir/err"))"
expect_text <(control "$dir/pwd.txt" 1007) 'limit=32' "password limit"
expect_text <(control "$dir/pwd.txt" 1007) 'password=1' "password masked"

# The association offer at start-up in Chinese, closed with Escape (No).
for lang in cn tw; do
    set_setting UiLanguage "$lang"
    set_setting AssociatedExtensions .pdf
    set_setting AssociateSilently false
    run_viewer "expect-dialog 131
wait-window $dlg
wait-idle
dump $dir/$lang-131.txt $dlg
key escape
wait-window $frame
quit" "$dir/doc.pdf"
    check "$code" 0 "$lang: association offer shown (err: $(cat "$dir/err"))"
done
expect_text "$dir/cn-131.txt" 'title="是否与 PDF 文件关联？"' "cn association title"
expect_text "$dir/cn-131.txt" 'title="不再询问(&D)"' "cn association check box"
expect_text "$dir/tw-131.txt" 'title="是否將 VelloranPDF 設為 PDF 檔案的預設應用程式？"' "tw association question"
set_setting UiLanguage en

# The association offer at start-up: "No" with "Don't ask me again".
set_setting AssociatedExtensions .pdf
set_setting AssociateSilently false
run_viewer "expect-dialog 131 check 1015 1 press 7
wait-window $frame
wait-idle
quit" "$dir/doc.pdf"
check "$code" 0 "association offer answered (err: $(cat "$dir/err"))"
check "$(setting AssociateSilently)" "true" "don't ask again kept"
check "$(setting AssociatedExtensions)" "" "no association chosen"
exit $fail
