#!/bin/bash
# EPUB and ZIP reading through vpdftool, against pandoc-made books, unzip and
# Python's zipfile as peers: the title and author pandoc wrote, one page
# marker per spine item, the entry list of an archive with UTF-8 and code
# page 437 names, encrypted items left out, images by path and the
# refusal of a ZIP bomb, a bad CRC and an unsupported method.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"

printf '%% The Title\n%% Some Author\n\n# One\n\nx\n\n# Two\n\ny\n\n# Three\n\nz\n' > "$dir/b.md"
pandoc "$dir/b.md" -o "$dir/b.epub"
pandoc "$dir/b.md" -t epub2 -o "$dir/b2.epub"
for book in b.epub b2.epub; do
    props=$("$tool" ebook --props "$dir/$book")
    check "$(grep '^title:' <<<"$props")" "title: The Title" "$book title"
    check "$(grep '^author:' <<<"$props")" "author: Some Author" "$book author"
    markers=$("$tool" ebook --html "$dir/$book" | grep -o 'page_marker' | wc -l)
    itemrefs=$(unzip -p "$dir/$book" '*.opf' | grep -o '<itemref' | wc -l)
    check "$markers" "$itemrefs" "$book page markers against the spine"
done

python3 "$VPDF_SRC/tests/fixtures/gen_zips.py" "$dir/z" >/dev/null
z="$dir/z"
check "$("$tool" zip --list "$z/names.zip")" \
    "$(python3 -c 'import zipfile,sys;[print("name: "+i.filename) for i in zipfile.ZipFile(sys.argv[1]).infolist()]' "$z/names.zip")" \
    "entry names against zipfile"
check "$("$tool" zip --list --filter 8 "$z/names.zip" | wc -l)" "5" "method filter 8 leaves out the bzip2 entry"
check "$("$tool" zip --cat 'Résumé.txt' "$z/names.zip")" "resume" "code page 437 name read ignoring case"
check "$("$tool" zip --cat 'книга/глава.xhtml' "$z/names.zip")" "<p>текст</p>" "UTF-8 name read"
"$tool" zip --cat packed.bz2entry "$z/names.zip" >/dev/null 2>&1 && { echo "FAIL: bzip2 entry read"; fail=1; }
"$tool" zip --cat bomb.txt "$z/bomb.zip" >/dev/null 2>&1 && { echo "FAIL: ZIP bomb read"; fail=1; }
"$tool" zip --cat a.txt "$z/badcrc.zip" >/dev/null 2>&1 && { echo "FAIL: entry with a bad CRC read"; fail=1; }
cp "$z/bomb.zip" "$dir/bomb.epub"
"$tool" ebook --html "$dir/bomb.epub" >/dev/null 2>&1 && { echo "FAIL: bomb.epub loaded"; fail=1; }

props=$("$tool" ebook --props "$z/book.epub")
check "$(grep -E '^(title|author|righttoleft|toc):' <<<"$props")" "title: Book & Title
author: First Creator
righttoleft: yes
toc: OEBPS/nav.xhtml" "book.epub properties"
html=$("$tool" ebook --html "$z/book.epub")
check "$(grep -o 'page_path="[^"]*"' <<<"$html" | tr '\n' ' ')" \
    'page_path="OEBPS/text/ch1.xhtml" page_path="OEBPS/text/ch 2.xhtml" page_path="OEBPS/text/ch3.xhtml" ' \
    "spine without the encrypted and the missing item"
grep -q 'Первая глава' <<<"$html" || { echo "FAIL: UTF-16BE chapter not decoded"; fail=1; }
grep -q 'Вторая глава' <<<"$html" || { echo "FAIL: windows-1251 chapter not decoded"; fail=1; }
grep -q 'encrypted bytes' <<<"$html" && { echo "FAIL: encrypted item in the text"; fail=1; }
"$tool" ebook --image pic.png "$z/book.epub" | cmp -s - "$z/pic.png" || { echo "FAIL: image by suffix"; fail=1; }
"$tool" ebook --props "$z/allenc.epub" >/dev/null 2>&1 && { echo "FAIL: all-encrypted EPUB loaded"; fail=1; }
exit $fail
