#!/bin/bash
# EPUB and ZIP reading through vpdftool, against pandoc-made books, unzip and
# Python's zipfile as peers: the title and author pandoc wrote, one page
# marker per spine item, the entry list of an archive with UTF-8 and code
# page 437 names, encrypted items left out, images by path and the
# refusal of a ZIP bomb, a bad CRC and an unsupported method; a book with
# UTF-8 names that zip stored without the UTF-8 flag.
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

# A book with Japanese entry names packed by Info-ZIP's zip, which stores
# the UTF-8 names without the UTF-8 flag.
jp="$dir/jp"
mkdir -p "$jp/META-INF" "$jp/本文"
printf 'application/epub+zip' > "$jp/mimetype"
cat > "$jp/META-INF/container.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="本文/内容.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
EOF
cat > "$jp/本文/内容.opf" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>吾輩は猫である</dc:title><dc:identifier id="id">jp-1</dc:identifier><dc:language>ja</dc:language></metadata>
<manifest><item id="c1" href="第一章.xhtml" media-type="application/xhtml+xml"/><item id="p" href="挿絵.png" media-type="image/png"/></manifest>
<spine><itemref idref="c1"/></spine>
</package>
EOF
printf '<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><body><p>吾輩は猫である。名前はまだ無い。</p><img src="挿絵.png"/></body></html>\n' > "$jp/本文/第一章.xhtml"
cp "$z/pic.png" "$jp/本文/挿絵.png"
(cd "$jp" && LC_ALL=C.UTF-8 zip -X -q -0 ../jp.epub mimetype && LC_ALL=C.UTF-8 zip -X -q -r ../jp.epub META-INF 本文)
check "$(python3 -c 'import zipfile,sys;print(sum(i.flag_bits & 0x800 for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$dir/jp.epub")" \
    "0" "zip wrote no UTF-8 flag"
check "$("$tool" ebook --props "$dir/jp.epub" | grep '^title:')" "title: 吾輩は猫である" "unflagged UTF-8 names: the book opens"
html=$("$tool" ebook --html "$dir/jp.epub")
check "$(grep -o 'page_path="[^"]*"' <<<"$html")" 'page_path="本文/第一章.xhtml"' "unflagged UTF-8 names: spine item by its name"
grep -q '名前はまだ無い' <<<"$html" || { echo "FAIL: chapter of the unflagged book not read"; fail=1; }
"$tool" ebook --image 挿絵.png "$dir/jp.epub" | cmp -s - "$z/pic.png" || { echo "FAIL: image with an unflagged UTF-8 name"; fail=1; }
exit $fail
