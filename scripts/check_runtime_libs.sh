#!/usr/bin/env bash
# Checks that every library the programs load by name when a feature first
# needs it (libcurl, libcups, libtiff, libxml2, minizip, libsynctex, libssl,
# libwebp, libjxr, ICU, chmlib) loads on this machine: a missing one does not stop
# the build or the start, only its feature, so nothing else would notice. The
# same holds for the libraries the viewer binds on first use.
#
# Asks `vpdftool runtime-libs`, which goes through the same table as the
# programs' own loaders. Exits 0 when all load; else 1, naming each library
# that does not load and the Debian package that brings it; 2 when the
# check cannot run.
#
# usage: scripts/check_runtime_libs.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
tool=$build/bin/vpdftool
if [ ! -x "$tool" ]; then
    echo "check_runtime_libs: $tool is not built" >&2
    exit 2
fi

# Records of "key: value" lines, one blank line between them.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
out=$("$tool" runtime-libs 2>"$errors")
rc=$?
if [ -z "$out" ]; then
    # The libraries the viewer binds on first use (libcrypto, the PDF
    # engine's image and script libraries: cmake/LazyLibraries.cmake) are not
    # on its load list either: it starts without them and ends at the first
    # call that needs one. A vpdftool linked the usual way does not start
    # without one, and the dynamic loader's message names it.
    so=$(sed -n 's/.*error while loading shared libraries: \([^:]*\):.*/\1/p' "$errors" | head -1)
    if [ -n "$so" ]; then
        so=$(basename "$so")
        package=$(awk -v s="$so" '$1 == s { print $2 }' "$build/velloranpdf_lazy_libraries.txt" 2>/dev/null)
        echo "does not load: ${so%%.so*} ($so), package ${package:-unknown}, needed for the viewer's documents and signatures" >&2
        echo "check_runtime_libs: a library the programs need does not load: $(head -1 "$errors")" >&2
        exit 1
    fi
    echo "check_runtime_libs: vpdftool runtime-libs printed nothing (exit $rc)" >&2
    exit 2
fi
report=$(printf '%s\n\n' "$out" | awk '
    /^library: / { name = substr($0, 10) }
    /^soname: / { soname = substr($0, 9) }
    /^package: / { package = substr($0, 10) }
    /^feature: / { feature = substr($0, 10) }
    /^loads: / { loads = substr($0, 8) }
    /^$/ && name != "" {
        total++
        if (loads != "yes") {
            printf "does not load: %s (%s), package %s, needed for %s\n", name, soname, package, feature
        }
        name = ""; loads = ""
    }
    END { printf "checked: %d\n", total }')
missing=$(printf '%s\n' "$report" | grep '^does not load: ')
checked=$(printf '%s\n' "$report" | sed -n 's/^checked: //p')
# The libraries bound on first use are on no program's load list, so
# vpdftool starts without them as the viewer does: the loader is asked for
# each one here. vpdftool also binds the window and drawing libraries on
# first use (the viewer loads those at its start): each library once, with
# what needs it.
declare -A seen
for prog in velloranpdf vpdftool; do
    lazy_list="$build/${prog}_lazy_libraries.txt"
    [ -f "$lazy_list" ] || continue
    case $prog in
    velloranpdf) feature="the viewer's documents and signatures" ;;
    *) feature="vpdftool's drawings and windows" ;;
    esac
    while read -r so package; do
        [ -n "$so" ] && [ -z "${seen[$so]:-}" ] || continue
        seen[$so]=1
        checked=$((checked + 1))
        if ! python3 -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1])' "$so" 2>/dev/null; then
            line="does not load: ${so%%.so*} ($so), package ${package:-unknown}, needed for $feature"
            missing=$(printf '%s\n%s' "$missing" "$line" | sed '/^$/d')
        fi
    done <"$lazy_list"
done
if [ -n "$missing" ]; then
    printf '%s\n' "$missing" >&2
    echo "check_runtime_libs: $(printf '%s\n' "$missing" | wc -l) of $checked libraries loaded at run time do not load" >&2
    exit 1
fi
if [ "$rc" -ne 0 ]; then
    echo "check_runtime_libs: vpdftool runtime-libs failed (exit $rc) though every library loads" >&2
    exit 2
fi
echo "check_runtime_libs: all $checked libraries loaded at run time load"
exit 0
