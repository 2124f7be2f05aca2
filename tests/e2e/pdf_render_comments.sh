#!/bin/bash
# Comments and form fields that come without an appearance, drawn by
# vpdftool render against mutool draw. Shape and ink comments (square,
# circle, line with every ending, polygon, polyline, ink) are drawn as MuPDF
# builds them: the same pixels (within 1 % for antialiased edges under
# opacity), on screen and in print, on an upright and a turned page, for the
# generated comments and for those ghostscript writes from pdfmarks. Text
# fields that pdflatex's hyperref writes without appearances show their MK
# border and background where mutool draws them.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$work/fx" >/dev/null || exit 1

# same FILE PAGE DPI ROTATION PURPOSE: ours against mutool's, the pixels
# that differ by more than 1 % counted.
same() {
    local f=$1 p=$2 dpi=$3 rot=$4 purpose=$5 zoom ae
    zoom=$(awk -v d="$dpi" 'BEGIN { printf "%.17g", d / 72 }')
    if ! "$tool" render "$f" "$p" "$zoom" "$rot" "$work/ours.png" --purpose "$purpose" >/dev/null 2>&1; then
        bad "render $(basename "$f") page $p"
        return
    fi
    mutool draw -q -r "$dpi" -R "$rot" -o "$work/ref.png" "$f" "$p" 2>/dev/null
    ae=$(compare -metric AE -fuzz 1% "$work/ours.png" "$work/ref.png" null: 2>&1)
    [ "$ae" = 0 ] || bad "$(basename "$f") page $p at $dpi dpi turned $rot for $purpose: $ae pixels differ from mutool"
}

# The pixel at X,Y (at 72 dpi, from the top) as rrggbb.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | sed -n 2p | grep -o '#[0-9A-F]\{6\}' | tr -d '#'; }

for purpose in view print; do
    for rot in 0 90; do
        same "$work/fx/comments.pdf" 1 150 $rot $purpose
        same "$work/fx/comments.pdf" 2 150 $rot $purpose
    done
done

# Page 3: a hidden square is not drawn, one without the print flag only on
# screen, and one with an appearance of its own keeps it.
for purpose in view print; do
    "$tool" render "$work/fx/comments.pdf" 3 1 0 "$work/p3.png" --purpose $purpose >/dev/null 2>&1
    [ "$(pixel "$work/p3.png" 50 142)" = FFFFFF ] || bad "hidden square drawn for $purpose"
    want=FFFFFF
    [ $purpose = view ] && want=0000FF
    [ "$(pixel "$work/p3.png" 200 142)" = $want ] || bad "screen-only square for $purpose: $(pixel "$work/p3.png" 200 142), not $want"
    [ "$(pixel "$work/p3.png" 400 142)" = 009900 ] || bad "own appearance replaced for $purpose: $(pixel "$work/p3.png" 400 142)"
done

# Comments another program writes: ghostscript turns pdfmarks into
# annotations without appearances.
cat >"$work/marks.ps" <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont
72 720 moveto (Comments written through pdfmark) show
[ /Rect [72 600 172 680] /Subtype /Square /C [1 0 0] /IC [1 1 0.6] /Border [0 0 3] /Contents (Square) /F 4 /ANN pdfmark
[ /Rect [200 600 300 680] /Subtype /Circle /C [0 0 1] /Contents (Circle) /F 4 /ANN pdfmark
[ /Rect [72 500 300 560] /Subtype /Line /L [80 510 290 550] /C [0 0.5 0] /LE [/None /ClosedArrow] /F 4 /ANN pdfmark
[ /Rect [320 500 450 600] /Subtype /Polygon /Vertices [330 510 440 520 400 590] /C [0.5 0 0.5] /F 4 /ANN pdfmark
[ /Rect [72 380 300 460] /Subtype /PolyLine /Vertices [80 390 140 450 200 390 290 450] /C [0 0 0] /F 4 /ANN pdfmark
[ /Rect [320 360 500 460] /Subtype /Ink /InkList [[330 370 380 450 430 370 490 450]] /C [1 1 0] /Border [0 0 4] /F 4 /ANN pdfmark
showpage
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$work/marks.ps" >/dev/null 2>&1 ||
    bad "ghostscript failed"
if [ -s "$work/gs.pdf" ]; then
    grep -aq "/AP" "$work/gs.pdf" && bad "ghostscript wrote appearances: the case is not tested"
    same "$work/gs.pdf" 1 96 0 view
    same "$work/gs.pdf" 1 96 0 print
    # The yellow ink stroke is there (halfway along its first segment; the
    # page is A4).
    "$tool" render "$work/gs.pdf" 1 1 0 "$work/gs.png" >/dev/null 2>&1
    [ "$(pixel "$work/gs.png" 355 432)" = FFFF00 ] || bad "ink comment not drawn: $(pixel "$work/gs.png" 355 432)"
fi

# A form from pdflatex's hyperref: text fields with MK border and background
# and no appearance (NeedAppearances). Their frames are MuPDF's; only the
# value's own layout (inside the frame) may differ.
mkdir -p "$work/tex"
cat >"$work/tex/form.tex" <<'TEX'
\documentclass{article}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\TextField[name=name,width=6cm]{Name}\par\bigskip
\TextField[name=city,width=6cm,value={Nantes}]{City}
\end{Form}
\end{document}
TEX
# (Debian's texlive-latex-base lacks the ZapfDingbats metrics hyperref
# loads for check marks; pdflatex reports that and writes the form all the
# same.)
(cd "$work/tex" && pdflatex -interaction=nonstopmode form.tex >/dev/null 2>&1)
form=$work/tex/form.pdf
if [ -s "$form" ]; then
    grep -aq "/AP" "$form" && bad "hyperref wrote appearances: the case is not tested"
    "$tool" render "$form" 1 1 0 "$work/form.png" >/dev/null 2>&1 || bad "render form"
    mutool draw -q -r 72 -o "$work/formref.png" "$form" 1 2>/dev/null
    # Each field's rectangle (one pixel around it), the value's inside blanked.
    mapfile -t rects < <(qpdf --json=2 --json-key=qpdf "$form" | python3 -c '
import json, sys
for v in json.load(sys.stdin)["qpdf"][1].values():
    d = v.get("value") if isinstance(v, dict) else None
    if isinstance(d, dict) and d.get("/FT") == "/Tx":
        x0, y0, x1, y1 = d["/Rect"]
        print(int(x0) - 1, int(792 - y1) - 1, int(x1 - x0) + 3, int(y1 - y0) + 3)')
    [ ${#rects[@]} = 2 ] || bad "expected two text fields, found ${#rects[@]}"
    for r in "${rects[@]}"; do
        read -r x y w h <<<"$r"
        for img in form formref; do
            convert "$work/$img.png" -crop "${w}x${h}+$x+$y" +repage -fill white \
                -draw "rectangle 3,3 $((w - 4)),$((h - 4))" "$work/$img-field.png"
        done
        ae=$(compare -metric AE -fuzz 1% "$work/form-field.png" "$work/formref-field.png" null: 2>&1)
        [ "$ae" = 0 ] || bad "text field frame at $r: $ae pixels differ from mutool"
    done
else
    bad "pdflatex could not make the form"
fi
exit $fail
