#!/bin/bash
# The signing workflow's pieces through vpdftool, checked against the
# system's own tools: the seal rectangle of a 472-pixel PNG at 300 dpi, the
# cross-page shares and page choices and a refused split, the zone texts and
# a signing time (checked against date), the text appearance PNG (size and
# ink, read by ImageMagick), the seal cursor of a transparent 600-pixel PNG
# (size, hot spot, transparent corners), the timestamp dialog answered with
# the box unchecked and no URL (the registry read back by reg-get) and the
# module list merge.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
export VPDF_HEADLESS=1 VPDF_REGISTRY="$dir/reg"
fx="$dir/fx"
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$fx" || exit 1
field() { grep -m1 "^$2: " <<<"$1" | sed "s/^$2: //"; }

# The fixture says 11811 pixels per metre, as ImageMagick reads it.
check "$(identify -format '%wx%h %[fx:round(resolution.x*100)]' "$fx/seal472.png")" "472x472 11811" "seal fixture"
out=$("$tool" seal-rect "$fx/seal472.png" 300 400)
check "$(field "$out" rect)" "243.36 343.36 356.64 456.64" "seal rectangle"
check "$(field "$out" width)" "113.28" "seal width"

out=$("$tool" crosspage "$fx/a4_10.pdf" --layout right --pages 1-5 --first 0.3 --last 0.2 --image "$fx/seal472.png")
check "$(grep '^share: ' <<<"$out" | sed 's/share: //' | tr '\n' ' ')" "0.3000 0.1667 0.1667 0.1667 0.2000 " \
    "right-edge shares"
out=$("$tool" crosspage "$fx/a4_10.pdf" --layout left --pages 1-5 --first 0.3 --last 0.2 --image "$fx/seal472.png")
check "$(grep '^share: ' <<<"$out" | sed 's/share: //' | tr '\n' ' ')" "0.2000 0.1667 0.1667 0.1667 0.3000 " \
    "left-edge shares"
out=$("$tool" crosspage "$fx/a4_10.pdf" --layout right --pages 2-8 --both-sides --image "$fx/seal472.png")
check "$(grep '^page: ' <<<"$out" | sed 's/page: //' | tr '\n' ' ')" "3 5 7 " "both sides"
if "$tool" crosspage "$fx/a4_10.pdf" --layout right --pages 1-5 --first 0.6 --last 0.5 --image "$fx/seal472.png" \
    >"$dir/out" 2>"$dir/err"; then
    check "exit 0" "exit 1" "shares above the whole seal"
fi
check "$(cat "$dir/err")" "vpdftool: crosspage: 0x80070057" "refused shares"
# The piece on the page turned by 90 degrees sits on its top edge in PDF
# space; on the page whose MediaBox starts at (100, 200) it is shifted.
out=$("$tool" crosspage "$fx/mixed.pdf" --layout right --pages 2-3 --image "$fx/seal472.png")
check "$(grep '^pdfrect: ' <<<"$out" | sed 's/pdfrect: //' | tr '\n' '|')" \
    "240.86 785.36 354.14 842.00|638.36 564.36 695.00 677.64|" "rotated and shifted pages"

check "$(field "$("$tool" tz -28800)" offset)" "+08'00'" "UTC+8"
check "$(field "$("$tool" tz -20700)" offset)" "+05'45'" "UTC+5:45"
out=$("$tool" tz -31500)
check "$(field "$out" offset) $(field "$out" table)" "+08'45' no" "computed offset"
check "$(field "$(TZ=Asia/Shanghai "$tool" signing-time 1704135845)" time)" \
    "$(TZ=Asia/Shanghai date -d @1704135845 '+%Y/%m/%d %H:%M:%S') +08'00'" "signing time in Shanghai"

"$tool" render-text --width 192 --height 96 --out "$dir/t.png" --text1 "张三" --text2 "李四" >/dev/null ||
    check "failed" "ok" "render-text"
check "$(identify -format '%wx%h' "$dir/t.png")" "192x96" "text image size"
for half in 96x96+0+0 96x96+96+0; do
    ink=$(convert "$dir/t.png" -crop "$half" -colorspace Gray -threshold 50% -negate -format '%[fx:int(mean*w*h)]' info:)
    [ "$ink" -gt 40 ] || check "$ink dark pixels" "more than 40" "glyphs in $half"
done

out=$("$tool" seal-cursor "$fx/seal600.png" 1 "$dir/c.png")
check "$(field "$out" width)x$(field "$out" height) $(field "$out" hotspot)" "144x144 72 72" "seal cursor"
check "$(convert "$dir/c.png" -format '%[fx:p{0,0}.a] %[fx:p{143,143}.a] %[fx:p{72,72}.a]' info:)" "0 0 1" \
    "cursor transparency"

key='Software\AppDataLow\Software\VelloranPDF.Zol\TimeStamp'
"$tool" ts-dialog --check 1400 0 --press 1 >"$dir/out" || check "failed" "ok" "timestamp dialog"
check "$(field "$(cat "$dir/out")" result)" "1" "timestamp dialog result"
check "$("$tool" reg-get HKCU "$key" Enable)" "type: sz
value: false" "TimeStamp Enable"
check "$("$tool" reg-get HKCU "$key" URL)" "type: sz
value: " "TimeStamp URL"

p11='Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path'
check "$(field "$("$tool" p11paths)" paths)" "UKEY_NORV_NORVKey.dll" "default module"
while IFS='>' read -r stored merged; do
    "$tool" reg-set HKCU "$p11" Path sz "$stored"
    check "$(field "$("$tool" p11paths)" paths)" "$merged" "merge of $stored"
done <<'TABLE'
/opt/a/x.so|/opt/b/UKEY_NORV_NORVKey.dll>/opt/a/x.so|/opt/b/UKEY_NORV_NORVKey.dll
/opt/b/UKEY_NORV_NORVKey.dll|/opt/a/x.so>/opt/b/UKEY_NORV_NORVKey.dll|/opt/a/x.so|UKEY_NORV_NORVKey.dll
C:\Keys\ukey_norv_norvkey.dll>C:\Keys\ukey_norv_norvkey.dll
TABLE
check "$("$tool" p11paths | grep -A1 '^module: C:' | sed -n 2p)" "loadable: no" "Windows entry skipped"
exit $fail
