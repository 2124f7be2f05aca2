#!/bin/bash
# vpdftool dirwalk against `find DIR -type f`: over a tree with files on
# several levels, odd names (blanks, CJK, a backslash, wildcard characters,
# bytes that are not UTF-8), a hard link, symbolic links to files and folders
# inside and outside the tree (and one that loops back up), a dangling link,
# a fifo, a socket, a folder that cannot be read and one that can be read
# but not searched, the walker lists exactly
# the regular files find lists, and nothing outside the tree.
#
# Run as root, the walk and find both run as "nobody" when possible, so that
# the unreadable folder really cannot be read.
set -eu
tool="$VPDF_BIN/vpdftool"
umask 022

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
tree="$work/tree"
outside="$work/outside"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir -p "$tree/one/two/three" "$tree/empty" "$outside/sub"
echo top >"$tree/top.pdf"
echo mid >"$tree/one/mid.txt"
echo deep >"$tree/one/two/three/deep.bin"
echo dot >"$tree/.hidden"
echo sp >"$tree/one/with space.pdf"
echo cjk >"$tree/one/电子签章.pdf"
echo bs >"$tree/one/back\\slash"
echo wild >"$tree/one/two/star*and?.pdf"
echo bad >"$tree/one/two/"$'bad\xff\xfename'
echo bad2 >"$tree/"$'trunc\xe4\xb8'
ln "$tree/top.pdf" "$tree/one/hard.pdf"
echo secret >"$outside/secret.txt"
echo deeper >"$outside/sub/deeper.txt"

ln -s ../top.pdf "$tree/one/link-to-file"
ln -s "$outside/secret.txt" "$tree/link-out-file"
ln -s "$outside" "$tree/one/link-out-dir"
ln -s ../two "$tree/one/two/loop"
ln -s .. "$tree/one/two/three/up"
ln -s nowhere "$tree/dangling"
mkfifo "$tree/one/fifo"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$tree/one/two/sock"
mkdir "$tree/locked" "$tree/listonly"
echo locked >"$tree/locked/inside.txt"
echo listed >"$tree/listonly/named.txt"
mkdir "$tree/listonly/below"
echo below >"$tree/listonly/below/unreached.txt"
chmod 000 "$tree/locked"
chmod 444 "$tree/listonly"

run=()
if [ "$(id -u)" = 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" help >/dev/null 2>&1; then
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
unprivileged=0
if [ ${#run[@]} -gt 0 ] || [ "$(id -u)" != 0 ]; then
    unprivileged=1
fi

# compare START: walk START from the current folder and compare with find.
compare() {
    local start=$1 name=$2
    "${run[@]}" find "$start" -type f 2>/dev/null | LC_ALL=C sort >"$work/$name.find" || true
    if ! "${run[@]}" "$tool" dirwalk "$start" >"$work/$name.raw" 2>"$work/$name.err"; then
        fail "$name: dirwalk failed: $(cat "$work/$name.err")"
        return
    fi
    if grep -av '^path: ' "$work/$name.raw" >/dev/null; then
        fail "$name: a line without 'path: '"
    fi
    sed 's/^path: //' "$work/$name.raw" | LC_ALL=C sort >"$work/$name.walk"
    if ! cmp -s "$work/$name.find" "$work/$name.walk"; then
        fail "$name: walk differs from find"
        diff "$work/$name.find" "$work/$name.walk" | cat -v
    fi
    if [ "$(sort -u "$work/$name.walk" | wc -l)" != "$(wc -l <"$work/$name.walk")" ]; then
        fail "$name: a file was returned twice"
    fi
    if grep -aq -e secret -e deeper "$work/$name.walk"; then
        fail "$name: the walk left the tree"
    fi
    if [ $unprivileged = 1 ] && grep -aq inside.txt "$work/$name.walk"; then
        fail "$name: listed a file of the unreadable folder"
    fi
}

compare "$tree" absolute
compare "$tree/" trailing
(cd "$work" && compare tree relative)

# The tree has at least 12 regular files (14 when the locked folders can be
# read); a smaller count means the oracle itself went wrong.
n=$(wc -l <"$work/absolute.find")
if [ "$n" -lt 12 ]; then
    fail "find listed only $n files"
fi
for f in "$tree/one/two/"$'bad\xff\xfename' "$tree/"$'trunc\xe4\xb8' "$tree/one/电子签章.pdf" "$tree/one/hard.pdf"; do
    grep -aqxF "$f" "$work/absolute.walk" || fail "missing $(printf %q "$f")"
done

# Errors: a folder that cannot be listed, and a wrong argument count.
if "$tool" dirwalk "$work/missing" >"$work/out" 2>"$work/err"; then
    fail "dirwalk of a missing folder succeeded"
elif [ ! -s "$work/err" ] || [ -s "$work/out" ]; then
    fail "dirwalk of a missing folder: no error text, or output"
fi
set +e
"$tool" dirwalk >/dev/null 2>&1
[ $? = 2 ] || fail "dirwalk without a folder did not exit 2"
set -e

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "dirwalk: walk equals find (as ${run[*]:-$(id -un)})"
