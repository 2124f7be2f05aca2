#!/bin/bash
# TeX synchronisation on the LaTeX sample (tests/fixtures/tex, made by
# pdflatex -synctex=1): forward search of a line of the second source file
# gives the page and rectangle `synctex view` gives (within 1 pt), inverse
# search gives the file and line of `synctex edit` (both compared when the
# synctex tool is installed, else against the known answers); an unknown
# source gives code 5, a PDF without sync file code 1, one that declares
# no source code 2; an uncompressed .synctex answers the same. The inverse-search command runs as an argument
# vector: a recording script receives exactly the arguments of the template,
# and a source name holding ; $(...) ` and quotes runs nothing else.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
fx="$VPDF_SRC/tests/fixtures/tex"
doc="$dir/doc"
mkdir -p "$doc"
cp "$fx/sample.pdf" "$fx/sample.synctex.gz" "$fx/sample.tex" "$fx/chap1.tex" "$doc/"
pdf="$doc/sample.pdf"
have_synctex=0
command -v synctex >/dev/null && have_synctex=1

# within A B: |A - B| <= 1
within() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 1) }'; }

forward_check() {  # PDF SOURCE LINE WANT_PAGE WANT_H WANT_TOP WANT_W WANT_BOTTOM
    local out page x y w h
    out=$("$tool" fwdsearch "$1" "$2" "$3")
    check "$(sed -n 's/^result: //p' <<<"$out")" 0 "forward search result for $2:$3"
    page=$(sed -n 's/^page: //p' <<<"$out")
    check "$page" "$4" "forward search page for $2:$3"
    read -r x y w h < <(sed -n 's/^rect: //p' <<<"$out" | head -1)
    # Edges: left, top, right, bottom.
    within "$x" "$5" && within "$y" "$6" && within "$((x + w))" "$(awk "BEGIN { print $5 + $7 }")" &&
        within "$((y + h))" "$8" || {
        echo "FAIL: rectangle $x $y $w $h for $2:$3, want h=$5 top=$6 W=$7 bottom=$8"
        fail=1
    }
}

# The answer pdflatex's own tool gives, or the one recorded from it.
if [ $have_synctex = 1 ]; then
    view=$(cd "$doc" && synctex view -i 3:0:chap1.tex -o sample.pdf)
    vpage=$(sed -n 's/^Page://p' <<<"$view" | head -1)
    vh=$(sed -n 's/^h://p' <<<"$view" | head -1)
    vv=$(sed -n 's/^v://p' <<<"$view" | head -1)
    vW=$(sed -n 's/^W://p' <<<"$view" | head -1)
    vH=$(sed -n 's/^H://p' <<<"$view" | head -1)
    vtop=$(awk "BEGIN { print $vv - $vH }")
else
    vpage=2 vh=133.768356 vv=158.522720 vW=343.711060 vtop=149.667043
fi
forward_check "$pdf" chap1.tex 3 "$vpage" "$vh" "$vtop" "$vW" "$vv"
forward_check "$pdf" "$doc/chap1.tex" 3 "$vpage" "$vh" "$vtop" "$vW" "$vv"

"$tool" fwdsearch "$pdf" nosuch.tex 3 >"$dir/out"
check "$?" 5 "unknown source file"
check "$(cat "$dir/out")" "result: 5" "unknown source output"

# Inverse search against synctex edit.
for point in "1 200 160" "1 150 210" "2 150 150" "2 300 210"; do
    read -r p x y <<<"$point"
    out=$("$tool" invsearch "$pdf" "$p" "$x" "$y")
    check "$(sed -n 's/^result: //p' <<<"$out")" 0 "inverse search result at $point"
    file=$(realpath -m "$(sed -n 's/^file: //p' <<<"$out")")
    line=$(sed -n 's/^line: //p' <<<"$out")
    if [ $have_synctex = 1 ]; then
        edit=$(cd "$doc" && synctex edit -o "$p:$x:$y:sample.pdf")
        check "$file" "$(cd "$doc" && realpath -m "$(sed -n 's/^Input://p' <<<"$edit" | head -1)")" "file at $point"
        check "$line" "$(sed -n 's/^Line://p' <<<"$edit" | head -1)" "line at $point"
    fi
done
out=$("$tool" invsearch "$pdf" 2 150 150)
check "$(realpath -m "$(sed -n 's/^file: //p' <<<"$out")")" "$doc/chap1.tex" "file of the chapter line"
check "$(sed -n 's/^line: //p' <<<"$out")" 3 "line of the chapter line"

# An uncompressed .synctex beside the PDF gives the same answers.
mkdir "$dir/plain"
cp "$doc/sample.pdf" "$doc/chap1.tex" "$dir/plain/"
gunzip -c "$doc/sample.synctex.gz" >"$dir/plain/sample.synctex"
check "$("$tool" fwdsearch "$dir/plain/sample.pdf" chap1.tex 3)" "$("$tool" fwdsearch "$pdf" chap1.tex 3)" \
    ".synctex and .synctex.gz"
# Nothing beside the PDF.
mkdir "$dir/none"
cp "$doc/sample.pdf" "$dir/none/"
"$tool" fwdsearch "$dir/none/sample.pdf" chap1.tex 3 >/dev/null
check "$?" 1 "no synchronisation file"
# A damaged .synctex that declares no source file (the parser library reads
# through a null pointer on it) cannot be opened: both searches answer
# code 2 and the tool ends normally, the compressed spelling too.
mkdir "$dir/hostile"
cp "$doc/sample.pdf" "$dir/hostile/"
cp "$VPDF_SRC/tests/fuzz/corpus/synctex/no-input-line.synctex" "$dir/hostile/sample.synctex"
for spelling in plain gz; do
    [ $spelling = gz ] && gzip -n "$dir/hostile/sample.synctex"
    out=$("$tool" fwdsearch "$dir/hostile/sample.pdf" doc.tex 10)
    check "$?" 2 "forward search in a file without sources ($spelling)"
    check "$out" "result: 2" "forward search output without sources ($spelling)"
    "$tool" invsearch "$dir/hostile/sample.pdf" 1 100 100 >/dev/null
    check "$?" 2 "inverse search in a file without sources ($spelling)"
done

# The inverse-search command: a recorder in a folder whose name has a blank.
mkdir "$dir/rec dir"
rec="$dir/rec dir/rec.sh"
printf '#!/bin/sh\nfor a; do printf "[%%s]\\n" "$a"; done >"$REC_OUT"\n' >"$rec"
chmod +x "$rec"
mkdir "$dir/src"
name="a;b \$(touch pwned1) \`touch pwned2\` \"q\" 'x'.tex"
evil="$dir/src/$name"
: >"$evil"
export REC_OUT="$dir/rec.out"
template="\"$rec\" \"%f\" %l:%c \"say \\\"hi\\\" now\" 'single' 100%% %x"
(cd "$dir/src" && "$tool" invsearch-run "$template" "$evil" 7) >"$dir/run.out"
check "$?" 0 "the recorder ran"
printf '[%s]\n' "$evil" "7:0" 'say "hi" now' "'single'" "100%" "%x" >"$dir/want"
check "$(cat "$REC_OUT" 2>/dev/null)" "$(cat "$dir/want")" "arguments the recorder received"
check "$(ls "$dir" "$dir/src" | grep -c -x "pwned[12]")" 0 "commands hidden in the file name ran"
# A relative file name is made absolute before it reaches the editor.
(cd "$dir/src" && "$tool" invsearch-run "$template" "./$name" 7) >/dev/null
check "$(head -1 "$REC_OUT")" "[$evil]" "relative file name"
check "$(ls "$dir" "$dir/src" | grep -c -x "pwned[12]")" 0 "commands hidden in a relative file name ran"
# No program: nothing runs.
"$tool" invsearch-run '""' "$evil" 7 >/dev/null 2>&1
check "$?" 1 "empty command"
exit $fail
