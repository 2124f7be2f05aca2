#!/bin/bash
# Copy (vpdftool seltext) and find (vpdftool find) under the engine's
# memory limit, swept from a bound where the document does not open to one
# where everything fits, on 30 pages of 40 lines. Every run is whole or
# says it is not:
# - seltext exits 0 with all 1,200 lines in order, or exits non-zero with a
#   message (the memory limit, or the document not opened) and no text;
# - find exits 0 with the match on page 30 and no word of the limit, or 2
#   with "the memory limit was reached before the search ended", or fails
#   with a message (the document not opened); never "not found" (the text
#   is there) and never 0 with a match elsewhere.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export LC_ALL=C.UTF-8
python3 - "$work" <<'EOF' || exit 1
import os, sys
sys.path.insert(0, os.path.join(os.environ["VPDF_SRC"], "tests/e2e"))
import minipdf
pages = 30
kids = " ".join("%d 0 R" % (4 + 2 * i) for i in range(pages))
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
want = []
for p in range(1, pages + 1):
    lines = ["Line %d of page %d" % (l, p) for l in range(1, 41)]
    want += lines
    content = "".join("BT /F1 10 Tf 50 %d Td (%s) Tj ET\n" % (770 - 18 * i, t) for i, t in enumerate(lines))
    objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                " /Contents %d 0 R >>" % (5 + 2 * (p - 1)))
    objs.append(minipdf.stream(content))
minipdf.write(os.path.join(sys.argv[1], "big.pdf"), objs)
open(os.path.join(sys.argv[1], "want"), "w").write("\n".join(want) + "\n")
EOF
doc="$work/big.pdf"

whole=0
cut=0
for kb in 256 384 448 512 576 608 640 672 704 768 896 1024 2048 8192; do
    export VPDF_MEMORY_LIMIT=${kb}K
    timeout 60 "$tool" seltext "$doc" >"$work/sel" 2>"$work/sel.err"
    rc=$?
    if [ "$rc" = 0 ]; then
        if cmp -s "$work/sel" "$work/want"; then
            whole=$((whole + 1))
        else
            bad "seltext at ${kb}K exited 0 with $(grep -c . "$work/sel") of 1200 lines"
        fi
    elif [ "$rc" -ge 124 ]; then
        bad "seltext at ${kb}K ended by signal or timeout ($rc)"
    elif ! grep -q -e 'memory limit was reached' -e 'cannot open' "$work/sel.err"; then
        bad "seltext at ${kb}K failed ($rc) without saying why: $(tail -1 "$work/sel.err")"
    elif grep -q 'Line' "$work/sel"; then
        bad "seltext at ${kb}K failed ($rc) but printed text"
    else
        cut=$((cut + 1))
    fi

    timeout 60 "$tool" find "$doc" "Line 39 of page 30" >"$work/find" 2>"$work/find.err"
    rc=$?
    case $rc in
    0)
        check "find at ${kb}K exited 0 but not with the match on page 30: $(head -1 "$work/find")" \
            grep -qx 'page: 30' "$work/find"
        if grep -q 'memory limit' "$work/find.err"; then
            bad "find at ${kb}K exited 0 after saying the limit was reached"
        fi
        ;;
    1)
        # 1 is "not found", a lie here, or a failure to open, which says so.
        check "find at ${kb}K said nothing was found: $(tail -1 "$work/find.err")" \
            grep -q 'cannot open' "$work/find.err"
        ;;
    2)
        check "find at ${kb}K exited 2 without the limit's message" \
            grep -qx 'find: the memory limit was reached before the search ended' "$work/find.err"
        ;;
    *)
        if [ "$rc" -ge 124 ]; then
            bad "find at ${kb}K ended by signal or timeout ($rc)"
        elif ! grep -q -e 'memory limit' -e 'cannot open' "$work/find.err"; then
            bad "find at ${kb}K failed ($rc) without saying why: $(tail -1 "$work/find.err")"
        fi
        ;;
    esac
done
unset VPDF_MEMORY_LIMIT
echo "seltext: $whole runs whole, $cut cut and said so"
# The sweep must span both sides of the bound, or it shows nothing.
check "no seltext run was whole" test "$whole" -gt 0
check "no seltext run was cut" test "$cut" -gt 0
end_checks
