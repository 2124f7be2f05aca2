#!/bin/bash
# How the programs link the libraries that draw document data: cairo,
# pixman, fontconfig and expat are loaded from the system's shared objects
# (so its security updates reach them), and no copy of them is linked into
# the programs. Xlib and XCB come shared too, and only from there: libcairo
# loads the shared Xlib itself, and a second, static Xlib in the program
# would be a second Display implementation in one process.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"

build=$(dirname "$VPDF_BIN")
for prog in velloranpdf vpdftool; do
    bin="$VPDF_BIN/$prog"
    # A library bound on first use (cmake/LazyLibraries.cmake) is on no load
    # list: it is loaded by its soname, from the system, at its first call,
    # with the libraries it needs itself.
    lazy=$(awk '{ print $1 }' "$build/${prog}_lazy_libraries.txt" 2>/dev/null)
    loaded=$(ldd "$bin"
        for so in $lazy; do
            path=$(/sbin/ldconfig -p | awk -v s="$so" '$1 == s { print $NF; exit }')
            [ -n "$path" ] && printf '\t%s => %s\n' "$so" "$path" && ldd "$path"
        done)
    # The names the generated stubs of those libraries define (each jumps to
    # the library's function): not copies.
    stubs=$(find "$build" -name "${prog}_lazy_stubs.S" -print -quit)
    for so in libcairo.so.2 libpixman-1.so.0 libfontconfig.so.1 libexpat.so.1 libX11.so.6 libxcb.so.1; do
        grep -q "^[[:space:]]*$so => /" <<<"$loaded" || { echo "FAIL: $prog does not load $so shared"; fail=1; }
    done
    # One function of each library, defined in the program's own symbol
    # table only if a static copy was linked in.
    readelf -sW "$bin" >"$dir/syms" || { echo "FAIL: readelf cannot read $prog"; fail=1; continue; }
    if ! grep -q ' main$' "$dir/syms"; then
        skip_case "$prog has no symbol table (a stripped build): its static copies are not looked for"
        continue
    fi
    for fn in cairo_create pixman_image_create_bits FcInit XML_ParserCreate XOpenDisplay xcb_connect \
        XauGetBestAuthByAddr XdmcpWrap XextAddDisplay XRenderQueryExtension; do
        [ -n "$stubs" ] && grep -qxF "$(printf '\t.globl %s' "$fn")" "$stubs" && continue
        awk -v f="$fn" '$8 == f && $7 != "UND" { found = 1 } END { exit !found }' "$dir/syms" &&
            { echo "FAIL: $prog has its own copy of $fn"; fail=1; }
    done
done

end_checks
