#!/bin/bash
# What a page run draws, rendered with `vpdftool render` and compared with
# what `mutool draw` (or pdftocairo) makes of the same file
# (tests/fixtures/annots/make_drawing_cases.py):
# - an annotation appearance that names its colour space through its own
#   resources is drawn (a red box where mutool draws it);
# - an annotation flagged NoRotate on a turned page stays upright at its
#   corner (a widget on a /Rotate 90 page, a note icon on a /Rotate 270 page);
# - a checked check box without an appearance, in a form that asks for
#   appearances, shows its check in its own colour;
# - a rebuilt text field draws the characters beyond Latin-1 of its value
#   ("Załącznik", not "Za??cznik"; Chinese with the CJK substitute);
# - a page that passes a limit part way (an unusable image, forms or
#   patterns nested past the limit, a Type 3 glyph that draws itself) is
#   drawn up to there, with the error reported, instead of failing whole; an
#   image XObject of an unusable size is skipped and the rest drawn.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export FONTCONFIG_FILE="$VPDF_SRC/tests/platform/fixtures/fonts.conf"
fx="$work/fx"
python3 "$VPDF_SRC/tests/fixtures/annots/make_drawing_cases.py" "$fx" >/dev/null || exit 1

# boxes PNG: "NAME COUNT X0 Y0 X1 Y1" lines (red, green, blue, dark).
boxes() { python3 "$VPDF_SRC/tests/e2e/pixel_boxes.py" "$1"; }
# box FILE NAME: "COUNT X0 Y0 X1 Y1" of that colour.
box() { grep "^$2 " "$1" | cut -d' ' -f2-; }

# render NAME: ours into $work/NAME.png and its boxes into $work/NAME.box;
# false (with the error recorded) when vpdftool fails.
render() {
    if ! "$tool" render "$fx/$1.pdf" 1 1 0 "$work/$1.png" >/dev/null 2>"$work/$1.err"; then
        bad "$1: vpdftool render failed: $(tail -n 2 "$work/$1.err")"
        return 1
    fi
    boxes "$work/$1.png" >"$work/$1.box"
}
# reference NAME: mutool's rendering and boxes ($work/NAME.mu.box).
reference() {
    mutool draw -q -r 72 -o "$work/$1.mu.png" "$fx/$1.pdf" 1 2>/dev/null
    boxes "$work/$1.mu.png" >"$work/$1.mu.box"
}
# near WHAT TOLERANCE "C X0 Y0 X1 Y1" "C X0 Y0 X1 Y1": both boxes exist and
# each edge is within TOLERANCE pixels.
near() {
    local what=$1 tol=$2 a b i
    read -r -a a <<<"$3"
    read -r -a b <<<"$4"
    if [ "${a[0]}" = 0 ] || [ "${b[0]}" = 0 ]; then
        bad "$what: ours ${a[*]}, reference ${b[*]} (one is missing)"
        return
    fi
    for i in 1 2 3 4; do
        local d=$((a[i] - b[i]))
        if [ "${d#-}" -gt "$tol" ]; then
            bad "$what: ours at ${a[*]:1}, reference at ${b[*]:1}"
            return
        fi
    done
}

# The named colour space of an appearance's own resources.
if render cs-appearance; then
    reference cs-appearance
    near "appearance with /Cs1 cs: red box" 0 "$(box "$work/cs-appearance.box" red)" \
        "$(box "$work/cs-appearance.mu.box" red)"
fi

# NoRotate: the widget upright at its corner, red left of green.
if render norotate; then
    reference norotate
    near "NoRotate widget, red half" 1 "$(box "$work/norotate.box" red)" "$(box "$work/norotate.mu.box" red)"
    near "NoRotate widget, green half" 1 "$(box "$work/norotate.box" green)" "$(box "$work/norotate.mu.box" green)"
fi
# The note icon stays upright at its corner: ours and mutool's icons differ
# in drawing, not in place.
if render norotate-note; then
    reference norotate-note
    read -r n x0 y0 x1 y1 <<<"$(box "$work/norotate-note.box" red)"
    read -r mn mx0 my0 mx1 my1 <<<"$(box "$work/norotate-note.mu.box" dark)"
    if [ "$n" = 0 ] || [ "$mn" = 0 ]; then
        bad "NoRotate note: no icon (ours $n red pixels, mutool $mn)"
    else
        dx=$(((x0 + x1) - (mx0 + mx1))) dy=$(((y0 + y1) - (my0 + my1)))
        check "NoRotate note: our icon at $x0,$y0-$x1,$y1, mutool's at $mx0,$my0-$mx1,$my1" \
            test "${dx#-}" -le 8 -a "${dy#-}" -le 8
    fi
fi

# The check of a check box without an appearance: red (its default
# appearance), inside the widget (100..160 x 40..100 on the bitmap), where
# mutool draws it (in black).
if render checkbox; then
    reference checkbox
    read -r n x0 y0 x1 y1 <<<"$(box "$work/checkbox.box" red)"
    read -r mn mx0 my0 mx1 my1 <<<"$(box "$work/checkbox.mu.box" dark)"
    if [ "$n" -lt 200 ] || [ "$mn" -lt 200 ]; then
        bad "check box: $n red pixels drawn (mutool $mn dark ones), want a check"
    else
        check "check box: the check lies inside the widget ($x0,$y0-$x1,$y1)" \
            test "$x0" -ge 100 -a "$x1" -le 160 -a "$y0" -ge 40 -a "$y1" -le 100
        dx=$(((x0 + x1) - (mx0 + mx1))) dy=$(((y0 + y1) - (my0 + my1)))
        check "check box: ours at $x0,$y0-$x1,$y1, mutool's at $mx0,$my0-$mx1,$my1" \
            test "${dx#-}" -le 12 -a "${dy#-}" -le 12
    fi
fi

# A rebuilt text field with characters beyond Latin-1: the text read back,
# and its ink where the same text drawn by page content has it ("?" for ł
# and ą would be wider and lose the ogonek below the line).
text=$("$tool" text "$fx/textfield-utf16.pdf" 1 2>/dev/null)
check "text field value read back as '$text'" [ "$text" = "Załącznik" ]
if render textfield-utf16; then
    reference textfield-ref
    near "text field 'Załącznik'" 2 "$(box "$work/textfield-utf16.box" dark)" "$(box "$work/textfield-ref.mu.box" dark)"
fi

# Characters the Latin substitute lacks come from the CJK substitute: the
# value is read back, and the two ideographs are drawn ("??" in their place
# leaves about half the ink on a narrower line).
text=$("$tool" text "$fx/textfield-cjk.pdf" 1 2>/dev/null)
check "text field value read back as '$text'" [ "$text" = "附件 A1" ]
if render textfield-cjk; then
    read -r n x0 _ x1 _ <<<"$(box "$work/textfield-cjk.box" dark)"
    if [ "$n" = 0 ]; then
        bad "text field '附件 A1': nothing drawn"
    else
        check "text field '附件 A1': $n dark pixels from $x0 to $x1" test "$n" -ge 220 -a $((x1 - x0)) -ge 55
    fi
fi

# Pages that pass a limit part way: the blue square drawn before is kept and
# the failure reported; an image XObject of an unusable size is skipped and
# the green square after it drawn as well.
for name in inline-huge height-2g deep-forms type3-self pattern-self; do
    render "$name" || continue
    read -r blue _ <<<"$(box "$work/$name.box" blue)"
    check "$name: the blue square before the failure is drawn ($blue pixels)" [ "$blue" -ge 1500 ]
    check "$name: the failure is reported" [ -s "$work/$name.err" ]
done
read -r green _ <<<"$(box "$work/height-2g.box" green)"
check "height-2g: the square after the skipped image is drawn ($green pixels)" [ "${green:-0}" -ge 1500 ]
check "height-2g: the image is reported" grep -q "image 10 declares an unusable size" "$work/height-2g.err"

# Printing goes through the page directly (no recording): the same pages.
for name in height-2g deep-forms; do
    if "$tool" render "$fx/$name.pdf" 1 1 0 "$work/$name-print.png" --purpose print >/dev/null 2>&1; then
        read -r blue _ <<<"$(boxes "$work/$name-print.png" | grep '^blue ' | cut -d' ' -f2-)"
        check "$name printed: the blue square is drawn ($blue pixels)" [ "$blue" -ge 1500 ]
    else
        bad "$name: render for printing failed"
    fi
done

[ "$fail" = 0 ] || exit 1
echo "ok: page drawing"
