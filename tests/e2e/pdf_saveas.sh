#!/bin/bash
# vpdftool saveas with a side file: qpdf finds the copy clean, the copy
# begins with every byte of the original (an incremental update), a second
# copy from the same open document is clean and identical, the marks are
# markup annotations qpdf sees, and an encrypted document takes them too.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work" >/dev/null || exit 1
in="$work/marks.pdf"
cat >"$in.kdm" <<'KDM'
# marks

[@meta]
version = 3.2.3.6

[highlight]
page = 1
rect = 72 80 200 16
color = #ffff00
opacity = 0.501961

[strikeout]
page = 2
rect = 72 80 200 16
color = #ff0000
opacity = 1
KDM

out=$("$tool" saveas "$in" "$work/out.pdf" --side "$in.kdm" --again "$work/out2.pdf")
check "saveas runs" test $? -eq 0
check "marks can be saved" grep -qx 'can-save-marks: yes' <<<"$out"
for f in out out2; do
    check "qpdf --check $f" qpdf --check "$work/$f.pdf" >/dev/null
    check "$f is an incremental update" cmp -s -n "$(stat -c%s "$in")" "$in" "$work/$f.pdf"
done
check "second save equals the first" cmp -s "$work/out.pdf" "$work/out2.pdf"
# The objects as text (qpdf's QDF form, decrypted).
qdf() { qpdf --qdf --object-streams=disable --decrypt "$1" -; }
q=$(qdf "$work/out.pdf" | tr -d '\r')
check "highlight written" grep -q '/Subtype /Highlight' <<<"$q"
check "strike-out written" grep -q '/Subtype /StrikeOut' <<<"$q"
check "appearance form" grep -q '/Subtype /Form' <<<"$q"
check "highlight appearance content" grep -q '^q /DeviceRGB cs /GS gs 1.000000 1.000000 0.000000 rg 0 0 200.000000 16.000000 re f Q$' <<<"$q"
flat=$(tr -s ' \n' '  ' <<<"$q")
check "turned page form matrix" grep -q '/Matrix \[ 0 1 -1 0 0 0 \]' <<<"$flat"

# Without marks the copy is byte-identical.
"$tool" saveas "$in" "$work/plain.pdf" >/dev/null
check "plain copy is identical" cmp -s "$in" "$work/plain.pdf"

# An encrypted document: annotations without appearance, file still clean.
qpdf --encrypt "" owner 256 -- "$in" "$work/enc.pdf"
cp "$in.kdm" "$work/enc.pdf.kdm"
check "encrypted saveas" "$tool" saveas "$work/enc.pdf" "$work/enc-out.pdf" --side "$work/enc.pdf.kdm" >/dev/null
check "qpdf --check encrypted copy" qpdf --check "$work/enc-out.pdf" >/dev/null
check "encrypted copy is an incremental update" cmp -s -n "$(stat -c%s "$work/enc.pdf")" "$work/enc.pdf" "$work/enc-out.pdf"
q=$(qdf "$work/enc-out.pdf" | tr -d '\r')
check "encrypted copy has the annotation" grep -q '/Subtype /Highlight' <<<"$q"
check "encrypted copy has no appearance" grep -q '/AP << >>' <<<"$(tr -s ' \n' '  ' <<<"$q")"
exit $fail
