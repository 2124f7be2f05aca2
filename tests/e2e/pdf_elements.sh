#!/bin/bash
# vpdftool elements over the generated link fixture: every destination and
# action type gives its destination kind, page, rectangle and value; broken
# destinations give the fallbacks (page 0, rectangle -999.9); annotations
# without a usable action give no link; an embedded file exports byte for
# byte (checked against qpdf); deep and cyclic name trees and broken files
# never crash.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"

python3 "$VPDF_SRC/tests/fixtures/pdf/make_fixtures.py" "$work" || exit 1
fx="$work"
unset_rect="-999.9 -999.9 -999.9 -999.9"

# One line per element: kind|page|rect|value[|name], "U" for the unset
# rectangle, as links_table.txt writes them.
summarise() {
    awk -v unset="$unset_rect" '
        function flush() {
            if (kind != "") {
                line = kind "|" page "|" (rect == unset ? "U" : rect) "|" value
                if (name != "") line = line "|" name
                print line
            }
            kind = ""; page = ""; rect = ""; value = ""; name = ""
        }
        /^kind: / { flush(); next }
        /^dest-kind: / { kind = substr($0, 12) }
        /^dest-page: / { page = substr($0, 12) }
        /^dest-rect: / { rect = substr($0, 12) }
        /^value: / { value = substr($0, 8) }
        /^dest-name: / { name = substr($0, 12) }
        END { flush() }'
}

"$tool" elements "$fx/links.pdf" 1 >"$work/out" 2>/dev/null
check "elements exit code" test $? -eq 0
summarise <"$work/out" >"$work/got"
sed -e "s|@PATH@|$fx/links.pdf|" -e "s/|$unset_rect|/|U|/" "$fx/links_table.txt" >"$work/want"
if ! diff "$work/want" "$work/got" >"$work/diff"; then
    echo "FAIL: link table differs (want < > got)"
    cat "$work/diff"
    fail=1
fi
check "one element per link, no more" test "$(grep -c '^kind: Link$' "$work/out")" -eq "$(wc -l <"$fx/links_table.txt")"

# Element bounds are in display coordinates: the first link's Rect
# [10 700 50 720] on a 792-high page.
check "first link bounds" test "$(sed -n 's/^rect: //p' "$work/out" | head -1)" = "10 72 40 20"

# The embedded PDF a launch link opens exports as the bytes qpdf shows for
# object 40, and opens through the file:num:gen notation.
mkdir "$work/exp"
"$tool" elements "$fx/links.pdf" 1 --export "$work/exp" >/dev/null 2>&1
exported=$(grep -l '^%PDF' "$work/exp"/element-* 2>/dev/null | head -1)
check "embedded pdf exported" test -n "$exported"
if [ -n "$exported" ]; then
    qpdf --show-object=40 --filtered-stream-data "$fx/links.pdf" >"$work/obj40"
    check "export matches qpdf" cmp -s "$exported" "$work/obj40"
fi
check "embedded pdf opens" test "$("$tool" info "$fx/links.pdf:40:0" | sed -n 's/^pages: //p')" = 1

# A name tree 300 levels deep: the name is beyond the depth limit, so the
# link has no page, and nothing crashes.
"$tool" elements "$fx/links_deep.pdf" 1 >"$work/deep" 2>/dev/null
check "deep tree exit code" test $? -eq 0
check "deep tree fallback" grep -qx 'dest-page: 0' "$work/deep"

# Page numbers out of range are refused.
"$tool" elements "$fx/links.pdf" 9 >/dev/null 2>&1
check "page out of range" test $? -eq 1

# The links found in a page's text are listed as page-elements lists them,
# whether or not the page was loaded before: the same rectangles and values.
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work/pages" >/dev/null || exit 1
links_of() {  # the Link elements of "$@" as "rect|value" lines, sorted
    "$tool" "$@" 2>/dev/null | awk '
        /^kind: / { if (k == "Link") print r "|" v; k = substr($0, 7); r = ""; v = "" }
        /^rect: / { r = substr($0, 7) }
        /^value: / { v = substr($0, 8) }
        END { if (k == "Link") print r "|" v }' | sort
}
links_of elements "$work/pages/text.pdf" 1 >"$work/elements"
links_of page-elements "$work/pages/text.pdf" 1 >"$work/page-elements"
check "text links found" grep -q 'www.example.com' "$work/page-elements"
check "elements agrees with page-elements" cmp -s "$work/elements" "$work/page-elements"

# Every fixture, broken ones included, and every page: any exit code but a
# crash (128 + signal) or the hang guard (124).
for f in "$fx"/*.pdf; do
    for p in 1 2 3; do
        timeout 30 "$tool" elements "$f" $p >/dev/null 2>&1
        rc=$?
        if [ $rc -eq 124 ] || [ $rc -ge 128 ]; then
            echo "FAIL: $f page $p ended with $rc"
            fail=1
        fi
    done
done

exit $fail
