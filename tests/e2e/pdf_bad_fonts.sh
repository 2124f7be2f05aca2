#!/bin/bash
# A document whose fonts are broken in every common way (cut, random,
# mislabelled, empty and garbage programs, a broken symbolic font, names
# nobody has installed, Windows names, the four CJK collections), each page
# with font dictionaries of its own: every page renders, and every line of
# the first and the last page draws something (a substitute, or bullets for
# the broken symbolic font).
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/bench/make_bad_fonts_pdf.py" "$work/bad.pdf" 3 || exit 1

"$tool" render-all "$work/bad.pdf" 72 >"$work/all.txt" 2>/dev/null
check "render-all of the broken fonts" grep -qx 'failed: 0' "$work/all.txt"

# The text lines sit at y = 800, 760, ... (page units from the bottom of an
# 842-point page); each 12-point band above a baseline must hold ink.
for p in 1 3; do
    if ! "$tool" render "$work/bad.pdf" "$p" 1 0 "$work/p$p.png" >/dev/null 2>&1; then
        bad "render of page $p"
        continue
    fi
    for line in $(seq 0 17); do
        top=$((842 - 800 + 40 * line - 10))
        min=$(convert "$work/p$p.png" -crop "560x12+40+$top" +repage -format '%[fx:minima.intensity]' info:)
        if [ "$(awk -v m="$min" 'BEGIN { print (m < 0.5) }')" != 1 ]; then
            bad "page $p line $line draws nothing (darkest $min)"
        fi
    done
done

exit $fail
