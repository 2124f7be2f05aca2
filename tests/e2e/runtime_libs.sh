#!/bin/bash
# The libraries loaded by name at run time: scripts/check_runtime_libs.sh
# passes here and names each library it finds missing; each feature run with
# its library hidden fails with a message naming the library and its
# package (a private mount namespace binds an empty file over the library,
# so the system's own loader finds a file that does not load); the same run
# with nothing hidden names nothing. The viewer puts the name in its trace.
# No source file but the loader's table names one of these sonames.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
build=$(dirname "$VPDF_BIN")

# Source files that load a library by a soname of their own, beside the table.
strays=$(grep -rlE '"lib(curl|cups|tiff|xml2|minizip|synctex|ssl|webp|jpegxr|jxrglue|icuuc|chm)\.so\.' \
    "$VPDF_SRC/platform" "$VPDF_SRC/src" "$VPDF_SRC/pdflib" "$VPDF_SRC/signlib" "$VPDF_SRC/tools" |
    grep -v '/platform/win/src/dynlibs\.cpp$')
check "$strays" "" "sonames written outside the loader's table"

out=$("$VPDF_SRC/scripts/check_runtime_libs.sh" "$build" 2>&1)
check "$?" "0" "check_runtime_libs.sh on this machine ($out)"

: >"$dir/empty"
# hide_cmd SONAME...: sets $hide to the command line that runs a command with
# each SONAME replaced by an empty file (for at most 120 s); "$@" follows it.
hide_cmd() {
    local binds=() path
    for so in "$@"; do
        path=$(/sbin/ldconfig -p | awk -v s="$so" '$1 == s { print $NF; exit }')
        [ -n "$path" ] || { echo "FAIL: $so is not in the loader's cache"; fail=1; return 1; }
        binds+=("$(readlink -f "$path")")
    done
    # unshare execs (no fork) and bash execs the command: a signal to
    # timeout reaches the command itself.
    hide=(timeout 120 unshare -rm bash -c
        'empty=$1; shift; while [ "$1" != "--" ]; do mount --bind "$empty" "$1" || exit 98; shift; done; shift; exec "$@"'
        hide "$dir/empty" "${binds[@]}" --)
}
# hidden SONAME -- COMMAND...
hidden() {
    hide_cmd "$1" || return 99
    shift 2
    "${hide[@]}" "$@"
}
if ! hidden libtiff.so.6 -- true 2>"$dir/err"; then
    echo "SKIP: a private mount namespace is not available here: $(cat "$dir/err")"
    exit 77
fi

# The script fails for one missing library (one that no other of them
# needs), naming it and its package.
out=$(hidden libsynctex.so.2 -- "$VPDF_SRC/scripts/check_runtime_libs.sh" "$build" 2>&1)
check "$?" "1" "check_runtime_libs.sh with libsynctex hidden: exit code"
check "$(grep '^does not load: ' <<<"$out")" "does not load: libsynctex (libsynctex.so.2), package libsynctex2, needed for SyncTeX" \
    "check_runtime_libs.sh with libsynctex hidden names it alone"
# One that the viewer binds on first use, with its package.
out=$(hidden libmujs.so.2 -- "$VPDF_SRC/scripts/check_runtime_libs.sh" "$build" 2>&1)
check "$?" "1" "check_runtime_libs.sh with libmujs hidden: exit code"
check "$(grep '^does not load: ' <<<"$out")" \
    "does not load: libmujs (libmujs.so.2), package libmujs2, needed for the viewer's documents and signatures" \
    "check_runtime_libs.sh with libmujs hidden names it"

# Inputs for the features.
img="$dir/img"
mkdir -p "$img"
convert -size 37x23 gradient:red-blue "$img/base.png"
convert "$img/base.png" "$img/base.tif"
cwebp -quiet "$img/base.png" -o "$img/base.webp"
convert "$img/base.png" "$img/base.bmp"
JxrEncApp -i "$img/base.bmp" -o "$img/base.jxr" >/dev/null 2>&1
python3 "$VPDF_SRC/tests/fixtures/gen_zips.py" "$dir/z" >/dev/null
cp "$VPDF_SRC/tests/fixtures/chm/proj.chm" "$dir/"
cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" "$VPDF_SRC/tests/fixtures/tex/sample.synctex.gz" "$dir/"

# soname | library | package | exit code wanted with it hidden ("any" for any
# but 0) | the command. With nothing hidden each command must pass and name
# nothing.
while IFS='|' read -r soname name package want cmd; do
    [ -n "$soname" ] || continue
    read -r -a words <<<"$cmd"
    "$tool" "${words[@]}" >/dev/null 2>"$dir/err"
    rc=$?
    check "$rc" "0" "$cmd with $name present: exit code ($(head -c 300 "$dir/err"))"
    grep -q 'this needs' "$dir/err" && { echo "FAIL: $cmd with $name present names a library: $(cat "$dir/err")"; fail=1; }
    hidden "$soname" -- "$tool" "${words[@]}" >/dev/null 2>"$dir/err"
    rc=$?
    if [ "$want" = any ]; then
        [ "$rc" -ne 0 ] || { echo "FAIL: $cmd with $name hidden succeeded"; fail=1; }
    else
        check "$rc" "$want" "$cmd with $name hidden: exit code"
    fi
    grep -qF "this needs $name (package $package), which is not installed" "$dir/err" ||
        { echo "FAIL: $cmd with $name hidden does not name $name and $package: $(cat "$dir/err")"; fail=1; }
done <<EOF
libtiff.so.6|libtiff|libtiff6|any|imgdecode $img/base.tif
libwebp.so.7|libwebp|libwebp7|any|imgdecode $img/base.webp
libjpegxr.so.0|libjpegxr|libjxr0|any|imgdecode $img/base.jxr
libminizip.so.1|libminizip|libminizip1|any|ebook --props $dir/z/book.epub
libchm.so.1|libchm|libchm1|any|chm --props $dir/proj.chm
libsynctex.so.2|libsynctex|libsynctex2|2|fwdsearch $dir/sample.pdf sample.tex 10
libcups.so.2|libcups|libcups2|0|printers
EOF

# A download: with libcurl hidden the request fails at once, named; with
# libssl hidden libcurl itself does not load, and the reason names libssl.
for lib in libcurl.so.4 libssl.so.3; do
    hidden "$lib" -- "$tool" http-get "http://127.0.0.1:9/" >/dev/null 2>"$dir/err"
    check "$?" "1" "http-get with $lib hidden: exit code"
    grep -qF "this needs libcurl (package libcurl4), which is not installed" "$dir/err" ||
        { echo "FAIL: http-get with $lib hidden does not name libcurl: $(cat "$dir/err")"; fail=1; }
    grep -qF "$lib" "$dir/err" || { echo "FAIL: http-get with $lib hidden does not name $lib: $(cat "$dir/err")"; fail=1; }
done

# The viewer, opening a book without libminizip: its trace and its stderr
# name the library and the package, and it fails only that document.
home="$dir/home"
mkdir -p "$home"
# Without timeout in front: unshare and bash exec, so $! is the viewer.
hide_cmd libminizip.so.1
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" VPDF_REGISTRY="$home/reg" VPDF_HEADLESS=1 \
    VPDF_TRACE="$dir/trace.txt" "${hide[@]:2}" "$VPDF_BIN/velloranpdf" "$dir/z/book.epub" >/dev/null 2>"$dir/err" &
viewer=$!
needs="this needs libminizip (package libminizip1), which is not installed"
for _ in $(seq 100); do
    grep -qF "$needs" "$dir/trace.txt" 2>/dev/null && break
    sleep 0.2
done
kill "$viewer" 2>/dev/null
for _ in $(seq 50); do
    kill -0 "$viewer" 2>/dev/null || break
    sleep 0.1
done
kill -KILL "$viewer" 2>/dev/null
wait "$viewer" 2>/dev/null
grep -qF "$needs" "$dir/trace.txt" 2>/dev/null ||
    { echo "FAIL: the viewer's trace does not name libminizip within 20 s: $(tail -5 "$dir/trace.txt" 2>/dev/null)"; fail=1; }
grep -qF "libminizip.so.1 could not be loaded" "$dir/err" && grep -qF "$needs" "$dir/err" ||
    { echo "FAIL: the viewer's stderr does not name libminizip: $(cat "$dir/err")"; fail=1; }

# The libraries the viewer binds on first use (libcrypto, the PDF engine's
# image and script libraries) are not on its load list; it still needs them
# all, but only when it calls them. One of them missing: the first page
# shows and the thread that loads them once the page is on screen names it
# with its package, and ends nothing. libcrypto is needed at once (the
# trusted store is built after the first page): the viewer ends with the
# dynamic loader's own message, the package after it, and its exit code, as
# a missing library did at the start. libjpeg is not needed by a document
# without JPEG images: the viewer goes on (tests/e2e/lazy_binding_x11.sh
# takes the reader further).
loaded=$(ldd "$VPDF_BIN/velloranpdf")
for so in libcrypto.so.3 libmujs.so libgumbo.so.1 libopenjp2.so.7 libjbig2dec.so.0 libjpeg.so.62; do
    grep -q "^[[:space:]]*$so" <<<"$loaded" && { echo "FAIL: the viewer loads $so at its start"; fail=1; }
done
while IFS='|' read -r so name package want; do
    rm -rf "$home" "$dir/trace.txt"
    mkdir -p "$home"
    hide_cmd "$so"
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" VPDF_REGISTRY="$home/reg" VPDF_HEADLESS=1 \
        VPDF_TRACE="$dir/trace.txt" "${hide[@]:2}" "$VPDF_BIN/velloranpdf" "$dir/sample.pdf" >/dev/null 2>"$dir/err" &
    viewer=$!
    needs="$so could not be loaded (.*): this needs $name (package $package), which is not installed"
    # Up to 30 s for the trace to name it (and, where the viewer ends, for
    # the end); one second more where it must go on.
    for _ in $(seq 150); do
        if grep -q "$needs" "$dir/trace.txt" 2>/dev/null; then
            [ "$want" != running ] || { sleep 1; break; }
            kill -0 "$viewer" 2>/dev/null || break
        fi
        sleep 0.2
    done
    rc=running
    if ! kill -0 "$viewer" 2>/dev/null; then
        rc=0
        wait "$viewer" || rc=$?
    else
        kill "$viewer" 2>/dev/null
        wait "$viewer" 2>/dev/null
    fi
    check "$rc" "$want" "the viewer with $so hidden: exit code ($(head -c 300 "$dir/err"))"
    grep -q "first page painted" "$dir/trace.txt" 2>/dev/null ||
        { echo "FAIL: the viewer with $so hidden did not show the first page: $(tail -3 "$dir/trace.txt" 2>/dev/null)"; fail=1; }
    grep -q "$needs" "$dir/trace.txt" 2>/dev/null ||
        { echo "FAIL: the viewer's trace with $so hidden does not name it and $package: $(grep -F "$so" "$dir/trace.txt")"; fail=1; }
    if [ "$want" = 127 ]; then
        grep -q "^velloranpdf: error while loading shared libraries: .*$so.*: this needs $name (package $package), which is not installed\$" "$dir/err" ||
            { echo "FAIL: the viewer with $so hidden does not name it and $package: $(cat "$dir/err")"; fail=1; }
    fi
done <<EOF
libcrypto.so.3|libcrypto|libssl3|127
libjpeg.so.62|libjpeg|libjpeg62-turbo|running
EOF

# vpdftool binds the window and drawing libraries on first use as well: a
# signature check maps none of them, and runs with all of them missing; a
# drawing with FreeType missing ends with the loader's message and its
# package; the runtime check names a missing one with what needs it.
drawing="libX11.so.6 libXext.so.6 libXrender.so.1 libXcursor.so.1 libXfixes.so.3 libXss.so.1 libXi.so.6
libcairo.so.2 libfontconfig.so.1 libfreetype.so.6 libharfbuzz.so.0 libpng16.so.16"
loaded=$(ldd "$tool")
for so in $drawing; do
    grep -q "^[[:space:]]*$so" <<<"$loaded" && { echo "FAIL: vpdftool loads $so at its start"; fail=1; }
done
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
"$tool" sign "$dir/sample.pdf" "$dir/signed.pdf" --key "$dir/pki/signer.key" --cert "$dir/pki/signer.pem" \
    --subfilter 1 --page 1 --rect 100,100,144,144 >/dev/null 2>"$dir/err" ||
    { echo "FAIL: vpdftool sign: $(cat "$dir/err")"; fail=1; }
# shellcheck disable=SC2086
hide_cmd $drawing
out=$("${hide[@]}" "$tool" verify "$dir/signed.pdf" --trust "$dir/pki/root.pem" 2>"$dir/err")
check "$?" "0" "vpdftool verify with the drawing libraries hidden: exit code ($(head -c 300 "$dir/err"))"
check "$(grep '^verdict: ' <<<"$out")" "verdict: 1" "vpdftool verify with the drawing libraries hidden"
check "$(grep -c 'this needs' "$dir/err")" "0" "vpdftool verify with the drawing libraries hidden names none"
hidden libfreetype.so.6 -- "$tool" render "$dir/sample.pdf" 1 1 0 "$dir/page.png" >/dev/null 2>"$dir/err"
check "$?" "127" "vpdftool render with libfreetype hidden: exit code"
grep -q "^vpdftool: error while loading shared libraries: .*libfreetype.so.6.*: this needs libfreetype (package libfreetype6), which is not installed\$" "$dir/err" ||
    { echo "FAIL: vpdftool render with libfreetype hidden does not name it and libfreetype6: $(cat "$dir/err")"; fail=1; }
out=$(hidden libcairo.so.2 -- "$VPDF_SRC/scripts/check_runtime_libs.sh" "$build" 2>&1)
check "$?" "1" "check_runtime_libs.sh with libcairo hidden: exit code"
check "$(grep '^does not load: ' <<<"$out")" \
    "does not load: libcairo (libcairo.so.2), package libcairo2, needed for vpdftool's drawings and windows" \
    "check_runtime_libs.sh with libcairo hidden names it"

exit $fail
