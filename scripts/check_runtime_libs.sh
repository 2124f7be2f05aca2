#!/usr/bin/env bash
# Checks that every library the programs load by name when a feature first
# needs it (libcurl, libcups, libtiff, libxml2, minizip, libsynctex, libssl,
# libwebp, libjxr, ICU, chmlib) loads on this machine: a missing one does not stop
# the build or the start, only its feature, so nothing else would notice.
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
out=$("$tool" runtime-libs 2>/dev/null)
rc=$?
if [ -z "$out" ]; then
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
