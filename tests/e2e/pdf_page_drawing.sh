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
# - a page that passes a limit part way (an inline image or image XObject
#   of an unusable size, forms or patterns nested past the limit, a Type 3
#   glyph that draws itself) is drawn whole but for the part past the limit,
#   with that reported, instead of failing or stopping there;
# - a shading, shading pattern or colour space whose function nests too
#   deeply (a calculator function 200,000 levels deep, which overflows the
#   stack of MuPDF's parser; stitching 1,000 deep) is left out with a
#   warning and the rest of the page drawn; functions that nest a little
#   are drawn.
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

# Pages that pass a limit part way: the blue square drawn before and the
# green one after are drawn, and the hostile part reported. An inline image
# or image XObject MuPDF refuses is skipped (in the page, in a form, in an
# appearance: the red squares on both sides of it are drawn); forms,
# patterns and Type 3 glyphs are drawn down to the nesting limit, with what
# comes after them (red: where mutool draws it).
# name | red pixels at least | the report
while IFS='|' read -r name red report; do
    render "$name" || continue
    read -r nblue _ <<<"$(box "$work/$name.box" blue)"
    read -r ngreen _ <<<"$(box "$work/$name.box" green)"
    read -r nred _ <<<"$(box "$work/$name.box" red)"
    check "$name: the blue square before the limit is drawn ($nblue pixels)" [ "$nblue" -ge 1500 ]
    check "$name: the green square after it is drawn ($ngreen pixels)" [ "$ngreen" -ge 1500 ]
    check "$name: $nred red pixels drawn, want $red" [ "$nred" -ge "$red" ]
    check "$name: reported as '$report'" grep -q -- "$report" "$work/$name.err"
done <<'EOF_CASES'
inline-huge|0|inline image declares an unusable size (100000 x 100000); it is not drawn
inline-long|0|inline image declares an unusable size (100000 x 100000); it is not drawn
inline-ahx|0|inline image declares an unusable size
inline-flate|0|inline image declares an unusable size
inline-budget|0|inline image declares more pixels than the memory budget holds
inline-depth|0|inline image declares an unusable sample depth
inline-form|1750|inline image declares an unusable size
inline-appearance|2350|inline image declares an unusable size
height-2g|0|image 10 declares an unusable size
deep-forms|1750|content nested too deeply
type3-self|0|recursive type3 font
pattern-self|1000|content nested too deeply
function-calc-deep|0|function 11 nests too deeply; what uses it is not drawn
function-calc-pattern|0|function 11 nests too deeply; what uses it is not drawn
function-calc-tint|0|function 11 nests too deeply; what uses it is not drawn
function-stitch-deep|0|function 11 nests too deeply; what uses it is not drawn
EOF_CASES

# A calculator function 20 levels deep in stitching functions 3 deep: the
# red of the shading is drawn, with nothing refused.
if render function-calc-ok; then
    read -r nred _ <<<"$(box "$work/function-calc-ok.box" red)"
    check "function-calc-ok: the shading is drawn ($nred red pixels)" [ "$nred" -ge 6000 ]
    check "function-calc-ok: nothing refused" test -z "$(grep 'nests too deeply' "$work/function-calc-ok.err")"
fi

# As mutool draws them: the nested content before the limit, and a small
# inline image whose data looks like content on a page whose next inline
# image is cut (as mutool draws the page without that one).
render inline-mixed
for name in deep-forms pattern-self inline-mixed; do
    [ -s "$work/$name.box" ] || continue
    ref=$name
    [ "$name" = inline-mixed ] && ref=inline-mixed-ref
    reference "$ref"
    for colour in red green blue dark; do
        read -r n _ <<<"$(box "$work/$ref.mu.box" "$colour")"
        [ "$n" = 0 ] && continue
        near "$name: $colour" 0 "$(box "$work/$name.box" "$colour")" "$(box "$work/$ref.mu.box" "$colour")"
    done
done

# Printing goes through the page directly (no recording): the same pages.
for name in height-2g deep-forms inline-huge pattern-self; do
    if "$tool" render "$fx/$name.pdf" 1 1 0 "$work/$name-print.png" --purpose print >/dev/null 2>&1; then
        boxes "$work/$name-print.png" >"$work/$name-print.box"
        read -r blue _ <<<"$(box "$work/$name-print.box" blue)"
        read -r green _ <<<"$(box "$work/$name-print.box" green)"
        check "$name printed: the blue square is drawn ($blue pixels)" [ "$blue" -ge 1500 ]
        check "$name printed: the green square is drawn ($green pixels)" [ "$green" -ge 1500 ]
    else
        bad "$name: render for printing failed"
    fi
done

[ "$fail" = 0 ] || exit 1
echo "ok: page drawing"
