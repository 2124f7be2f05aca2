#!/bin/bash
# Annotations and form fields without an appearance whose kind this program
# does not build itself are drawn as MuPDF builds them, against mutool draw:
# a filled combo box, a list box, a push button with a caption and MK
# colours, an /Approved stamp, a caret, a redaction mark and an unsigned
# signature field (tests/fixtures/annots/make_builtin_appearances.py, one
# per page). On screen and for printing (vpdftool render), and in the
# viewer's command-line printing to its PDF printer, each shows about as
# many changed pixels as mutool's, in the same place. What MuPDF built is
# never written: a saved copy is the original byte for byte.
#
# Tolerances: the count of changed (not white) pixels within 15 % of
# mutool's and their bounding box within 3 pixels (at 144 dpi) of mutool's;
# text glyphs may come from another font file than mutool's own.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
python3 "$VPDF_SRC/tests/fixtures/annots/make_builtin_appearances.py" "$work" >"$work/kinds" || exit 1
in="$work/builtin-appearances.pdf"
kinds=$(sed 1d "$work/kinds")

# changed PNG: "COUNT X0 Y0 X1 Y1" of the page's part above the grey rule
# each page carries near its bottom (page points 0 to 180 from the top).
changed() {
    local h
    h=$(identify -format '%h' "$1")
    convert "$1" -crop "x$((h * 180 / 200))+0+0" +repage "$1.top.png"
    python3 "$VPDF_SRC/tests/e2e/changed_pixels.py" "$1.top.png"
}

# like WHAT OURS REF: the changed pixels of OURS match those of mutool's
# image (REF: what changed prints for it) in amount and place.
like() {
    local what=$1 n x0 y0 x1 y1 rn rx0 ry0 rx1 ry1 d
    read -r n x0 y0 x1 y1 < <(changed "$2")
    read -r rn rx0 ry0 rx1 ry1 <<<"$3"
    if [ "$rn" -lt 100 ]; then
        bad "$what: mutool draws only $rn pixels; the case is not tested"
        return
    fi
    if [ "$n" -eq 0 ]; then
        bad "$what: nothing drawn (mutool: $rn pixels)"
        return
    fi
    if [ $((n * 100)) -lt $((rn * 85)) ] || [ $((n * 100)) -gt $((rn * 115)) ]; then
        bad "$what: $n changed pixels, mutool $rn"
    fi
    for d in $((x0 - rx0)) $((y0 - ry0)) $((x1 - rx1)) $((y1 - ry1)); do
        if [ "${d#-}" -gt 3 ]; then
            bad "$what: drawn at $x0,$y0-$x1,$y1, mutool at $rx0,$ry0-$rx1,$ry1"
            break
        fi
    done
}

while read -r name page; do
    mutool draw -q -r 144 -o "$work/ref-$name.png" "$in" "$page" 2>/dev/null || bad "mutool draw $name"
    changed "$work/ref-$name.png" >"$work/ref-$name.txt"
    for purpose in view print; do
        if "$tool" render "$in" "$page" 2 0 "$work/$name-$purpose.png" --purpose "$purpose" >/dev/null 2>&1; then
            like "$name for $purpose" "$work/$name-$purpose.png" "$(cat "$work/ref-$name.txt")"
        else
            bad "render $name for $purpose"
        fi
    done
done <<<"$kinds"

# Printing from the viewer's command line to its PDF printer: each printed
# sheet, drawn by mutool, shows the kind as mutool shows it on the original.
# The printer puts each landscape page unscaled in the middle of the
# portrait sheet, turned by a quarter: the page is cut out of the sheet and
# turned back.
mkdir -p "$work/printed"
if XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" VPDF_REGISTRY="$work/reg" VPDF_HEADLESS=1 \
    VPDF_PRINT_DIR="$work/printed" "$VPDF_BIN/velloranpdf" -print-to PDF -silent "$in"; then
    printed="$work/printed/builtin-appearances.pdf"
    while read -r name page; do
        if ! mutool draw -q -r 144 -o "$work/sheet-$name.png" "$printed" "$page" 2>/dev/null; then
            bad "mutool draw of printed page $page"
            continue
        fi
        read -r sw sh < <(identify -format '%w %h\n' "$work/sheet-$name.png")
        convert "$work/sheet-$name.png" -crop "400x600+$(((sw - 400) / 2))+$(((sh - 600) / 2))" +repage -rotate 90 \
            "$work/printed-$name.png"
        like "$name printed" "$work/printed-$name.png" "$(cat "$work/ref-$name.txt")"
    done <<<"$kinds"
else
    bad "printing to the PDF printer"
fi

# Nothing MuPDF built is saved with the document.
if "$tool" saveas "$in" "$work/copy.pdf" >/dev/null; then
    check "a saved copy is the original byte for byte" cmp -s "$in" "$work/copy.pdf"
else
    bad "saveas"
fi
exit $fail
