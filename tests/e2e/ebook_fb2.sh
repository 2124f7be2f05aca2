#!/bin/bash
# FB2 reading through vpdftool with pandoc, zip, iconv and 7-Zip as peers:
# the program pandoc names, zipped books with a shortcut file (read) and
# with a second book (refused), the same Russian text as UTF-8 and as
# windows-1251 giving the same text, and a Deflate64 archive giving the same
# text as the plain file.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
cd "$dir"

printf '%% T\n%% A\n\n# One\n\nx\n\n# Two\n\ny\n' > b.md
pandoc b.md -t fb2 -o b.fb2
props=$("$tool" ebook --props b.fb2)
check "$(grep '^creator:' <<<"$props")" "creator: pandoc" "FB2 creator"
check "$(grep '^title:' <<<"$props")" "title: T" "FB2 title"
check "$(grep '^author:' <<<"$props")" "author: A" "FB2 author"

printf '[InternetShortcut]\nURL=http://example.invalid/\n' > x.url
cp b.fb2 c.fb2
zip -q b.fb2.zip b.fb2
zip -q b2.fb2.zip b.fb2 x.url
zip -q bad.fb2.zip b.fb2 c.fb2
printf 'not a book' > y.txt
zip -q foreign.fb2z b.fb2 y.txt
plain=$("$tool" ebook --html b.fb2)
check "$("$tool" ebook --html b.fb2.zip)" "$plain" "one-entry archive"
check "$("$tool" ebook --html b2.fb2.zip)" "$plain" "archive with a shortcut file"
"$tool" ebook --html bad.fb2.zip >/dev/null 2>&1 && { echo "FAIL: archive with two books loaded"; fail=1; }
"$tool" ebook --html foreign.fb2z >/dev/null 2>&1 && { echo "FAIL: archive with a foreign entry loaded"; fail=1; }

printf '%% Война и мир\n%% Лев Толстой\n\n# Глава первая\n\nЕх bien, mon prince. Генуя и Лукка — поместья фамилии Бонапарте.\n' > ru.md
pandoc ru.md -t fb2 -o ru.fb2
sed 's/encoding="UTF-8"/encoding="windows-1251"/' ru.fb2 | iconv -f UTF-8 -t CP1251 > ru1251.fb2
ru=$("$tool" ebook --html ru.fb2)
grep -q 'Генуя' <<<"$ru" || { echo "FAIL: Russian text missing"; fail=1; }
check "$("$tool" ebook --html ru1251.fb2)" "$ru" "windows-1251 FB2 against UTF-8"
check "$("$tool" ebook --props ru1251.fb2 | grep '^author:')" "author: Лев Толстой" "windows-1251 author"

7z a -tzip -mm=Deflate64 d64.fb2.zip ru.fb2 >/dev/null
check "$(python3 -c 'import zipfile,sys;print(zipfile.ZipFile(sys.argv[1]).infolist()[0].compress_type)' d64.fb2.zip)" \
    "9" "7-Zip wrote Deflate64"
check "$("$tool" ebook --html d64.fb2.zip)" "$ru" "Deflate64 FB2 against the plain file"
# A larger Deflate64 entry: long matches and distances beyond 32 KiB.
head -c 45000 /dev/urandom > blk
cat blk blk blk > rep.bin
head -c 300000 /dev/zero >> rep.bin
7z a -tzip -mm=Deflate64 d64.zip rep.bin >/dev/null
"$tool" zip --cat rep.bin d64.zip | cmp -s - rep.bin || { echo "FAIL: Deflate64 entry differs"; fail=1; }
exit $fail
