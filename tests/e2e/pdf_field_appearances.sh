#!/bin/bash
# A text field of a form that asks for rebuilt appearances (NeedAppearances
# true) shows its value, not the stale appearance stream of the file, in
# every product path that draws a page: the engine's text, the rendered
# page for the screen and for printing, the printing device, and the
# viewer's command-line printing to its PDF printer. The frame drawn before
# the field's /Tx section stays; a check box keeps its own appearance; a
# saved copy is the original. With NeedAppearances false the file's
# appearance stands.
#
# The fixture (tests/fixtures/annots/make_stale_field.py): value "NEW
# VALUE" in blue, stale appearance "OLD APPEARANCE" in red inside a green
# frame, and a purple check box.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/annots/make_stale_field.py" "$work" >/dev/null || exit 1
stale="$work/stale-field.pdf"
kept="$work/kept-field.pdf"

# colours PNG WHAT RED BLUE: the red and blue text as expected ("0" none,
# "+" some), the green frame and the purple check box always there.
colours() {
    local png=$1 what=$2 red blue green purple
    read -r red blue green purple < <(python3 "$VPDF_SRC/tests/e2e/colour_counts.py" "$png")
    want() {  # N EXPECT NAME
        if [ "$2" = 0 ] && [ "$1" -ne 0 ]; then bad "$what: $1 $3 pixels, want none"; fi
        if [ "$2" = + ] && [ "$1" -lt 30 ]; then bad "$what: $1 $3 pixels, want some"; fi
    }
    want "$red" "$3" "red (stale appearance)"
    want "$blue" "$4" "blue (value)"
    want "$green" + "green (frame)"
    want "$purple" + "purple (check box)"
}

text=$("$tool" text "$stale" 1)
check "the text of the page is the value, not the stale appearance ($text)" test "$text" = "NEW VALUE"
text=$("$tool" text "$kept" 1)
check "without NeedAppearances the file's appearance stands ($text)" test "$text" = "OLD APPEARANCE"

for purpose in view print; do
    if "$tool" render "$stale" 1 1 0 "$work/stale-$purpose.png" --purpose "$purpose" >/dev/null; then
        colours "$work/stale-$purpose.png" "render for $purpose" 0 +
    else
        bad "render for $purpose"
    fi
done
if "$tool" render "$kept" 1 1 0 "$work/kept.png" >/dev/null; then
    colours "$work/kept.png" "render with NeedAppearances false" + 0
else
    bad "render of kept-field.pdf"
fi
# The printing device (GDI+ into a memory device context).
if "$tool" render-dc "$stale" 1 1 "$work/dc.png" >/dev/null; then
    colours "$work/dc.png" "render-dc" 0 +
else
    bad "render-dc"
fi

# The rebuilt appearance is drawn, never added to the document.
if "$tool" saveas "$stale" "$work/copy.pdf" >/dev/null; then
    check "a saved copy is the original byte for byte" cmp -s "$stale" "$work/copy.pdf"
else
    bad "saveas"
fi

# Printing from the viewer's command line to its PDF printer.
mkdir -p "$work/printed"
if XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" VPDF_REGISTRY="$work/reg" VPDF_HEADLESS=1 \
    VPDF_PRINT_DIR="$work/printed" "$VPDF_BIN/velloranpdf" -print-to PDF -silent "$stale"; then
    printed=$(pdftotext "$work/printed/stale-field.pdf" - 2>/dev/null | tr -d '\f' | sed '/^$/d')
    check "the printed page shows the value ($printed)" test "$printed" = "NEW VALUE"
else
    bad "printing to the PDF printer"
fi
exit $fail
