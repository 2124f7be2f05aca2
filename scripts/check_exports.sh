#!/usr/bin/env bash
# Checks that the programs export only what they mean to. Whatever a program
# exports, a library it loads later binds to in place of its own: the C++
# runtime linked into the programs must not stand in for the shared one that
# ICU or a PKCS#11 module brings. Two kinds of export are meant:
#   - pthread_create, which the programs take over so that every thread,
#     also a library's, runs with a stack for reporting a crash;
#   - the programs' copies of libraries' variables (stdout, environ, ...),
#     which the dynamic loader makes (copy relocations) and the libraries
#     use in place of their own.
# Exits 0 when these and nothing else are exported; else 1, naming each
# symbol (or the missing pthread_create); 2 when the check cannot run.
#
# usage: scripts/check_exports.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
for tool in nm readelf; do
    command -v "$tool" >/dev/null || { echo "check_exports: $tool is not installed" >&2; exit 2; }
done
rc=0
for program in velloranpdf vpdftool; do
    bin=$build/bin/$program
    [ -x "$bin" ] || { echo "check_exports: $bin is not built" >&2; exit 2; }
    # The copies by address: a variable's other names (__environ beside
    # environ) share its copy.
    copies=$(readelf -rW "$bin" | awk '$3 ~ /_COPY$/ { print $1 }' | sed 's/^0*//')
    exported=$(nm -D --defined-only --format=posix "$bin" | awk '{ print $1, $3 }')
    [ -n "$exported" ] || { echo "check_exports: nm read no exports of $bin" >&2; exit 2; }
    unmeant=$(awk -v copies="$copies" 'BEGIN { n = split(copies, c, "\n"); for (i = 1; i <= n; i++) copy[c[i]] = 1 }
        { name = $1; sub(/@.*/, "", name); addr = $2; sub(/^0*/, "", addr) }
        name != "pthread_create" && !(addr in copy) { print name }' <<<"$exported" | sort -u)
    if ! awk '{ print $1 }' <<<"$exported" | grep -qx pthread_create; then
        echo "check_exports: $program does not export pthread_create: the threads libraries start would run" \
            "without a stack for reporting a crash" >&2
        rc=1
    fi
    if [ -n "$unmeant" ]; then
        echo "check_exports: $program exports $(printf '%s\n' "$unmeant" | wc -l) symbols it does not mean to:" >&2
        printf '%s\n' "$unmeant" | c++filt | sed 's/^/  /' >&2
        rc=1
    fi
done
[ "$rc" -ne 0 ] || echo "check_exports: the programs export only pthread_create and their copies of libraries' variables"
exit "$rc"
