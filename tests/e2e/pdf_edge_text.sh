#!/bin/bash
# Text at a page's edges (tests/fixtures/pdf/make_edge_text.py): a glyph
# counts as on the page when its own outline reaches onto it, not its
# line's height. vpdftool text, seltext (what Select All copies) and find
# agree with mutool's text of the page: "BELOWPAGE", 9 points below the
# bottom edge, and the other wholly outside words are in none of them;
# the words that reach onto the page at each edge are, from the first glyph
# that does to the last.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_edge_text.py" "$work" >/dev/null || exit 1
doc="$work/edge-text.pdf"
words() { tr -s ' \n\f' '\n\n\n' | sed '/^$/d' | tr '\n' ' ' | sed 's/ $//'; }

want=$(mutool draw -q -F txt -o - "$doc" 1 2>/dev/null | words)
check "mutool shows the words that reach onto the page ($want)" test "$want" = "ONPAGE LOWEDGE TOPEDGE EFTEDGE RIG"
got=$("$tool" text "$doc" 1 | words)
check "vpdftool text ($got) as mutool ($want)" test "$got" = "$want"
got=$("$tool" seltext "$doc" 2>/dev/null | words)
check "vpdftool seltext ($got) as mutool ($want)" test "$got" = "$want"
for word in BELOWPAGE ABOVEPAGE LEFTOUT RIGHTOUT; do
    if "$tool" find "$doc" "$word" >"$work/find.txt" 2>&1; then
        bad "vpdftool find $word found a word wholly beside the page: $(tr '\n' ' ' <"$work/find.txt")"
    fi
done
for word in LOWEDGE TOPEDGE EFTEDGE RIG; do
    "$tool" find "$doc" "$word" >/dev/null 2>&1 || bad "vpdftool find $word found nothing"
done
exit $fail
