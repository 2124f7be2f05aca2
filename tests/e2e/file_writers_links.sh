#!/bin/bash
# Writers and the symbolic links they follow: `sign` and `saveas` (the
# viewer's Save As) into a shared sticky folder S (mode 1777, as the
# system's temporary folder), whatever fs.protected_symlinks says:
# - a link another user planted there (to a file of ours in a folder only we
#   may write), also one in the folders of the path and a dangling one, is
#   refused with a message naming the link and its owner, and nothing is
#   written: our file keeps its bytes, no file is made where it points, and
#   no temporary file is left;
# - our own link there, and a link of the folder's owner, are followed (the
#   kernel's rule: the link's owner is the writer or the folder's owner);
# - a dangling link of our own, in a folder of ours, is followed only to
#   make the file in that folder or below it, never elsewhere.
# Links of other users need root (they are made as "nobody" with setpriv);
# without it those rows are skipped and said so, the others run.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0
writers_signing_env
chmod 755 "$dir"
root=0
[ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && root=1
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

mkdir -m 700 private
printf 'PRIVATE\n' >private/bashrc
mkdir S
chmod 1777 S
pdf=fx/plain.pdf

# refused NAME TARGET OWNER LINK_SHOWN CHECKED_FILE: sign and saveas into
# TARGET both fail, name the link LINK_SHOWN and its owner OWNER, leave
# CHECKED_FILE as it was (or absent), and leave no temporary file.
refused() {
    local name=$1 target=$2 owner=$3 link=$4 file=$5
    local before=absent
    [ -e "$file" ] && before=$(sha256sum <"$file")
    "$tool" sign "$pdf" "$target" "${rsa[@]}" >"$name.sign" 2>&1
    check "$?" 1 "$name: exit code of sign"
    grep -q "sign: cannot write $target: $link is a symbolic link owned by $owner in the shared folder" "$name.sign" ||
        { echo "FAIL: $name: sign does not name the link and its owner: $(tail -2 "$name.sign")"; fail=1; }
    "$tool" saveas "$pdf" "$target" >"$name.saveas" 2>&1
    check "$?" 1 "$name: exit code of saveas"
    grep -q "refused: $link is a symbolic link owned by $owner in the shared folder" "$name.saveas" ||
        { echo "FAIL: $name: saveas does not name the link and its owner: $(tail -2 "$name.saveas")"; fail=1; }
    local after=absent
    [ -e "$file" ] && after=$(sha256sum <"$file")
    check "$after" "$before" "$name: $file"
    check "$(leftovers S private)" "" "$name: temporary files"
}

if [ $root = 1 ]; then
    # A link to a file of ours, one to a folder of ours on the path, and one
    # to a file we do not have yet.
    as_nobody ln -s "$dir/private/bashrc" S/out.pdf
    refused "planted link" S/out.pdf nobody S/out.pdf private/bashrc
    check "$(readlink S/out.pdf)" "$dir/private/bashrc" "planted link: the link stays"
    as_nobody ln -s "$dir/private" S/d
    refused "planted folder link" S/d/out.pdf nobody S/d private/out.pdf
    as_nobody ln -s "$dir/private/new.pdf" S/new.pdf
    refused "planted dangling link" S/new.pdf nobody S/new.pdf private/new.pdf

    # The folder's owner may link: a sticky folder of nobody's, a link of
    # nobody's in it, followed to our file.
    mkdir S2
    chmod 1777 S2
    chown 65534:65534 S2
    printf 'x\n' >private/owners.pdf
    as_nobody ln -s "$dir/private/owners.pdf" S2/out.pdf
    "$tool" saveas "$pdf" S2/out.pdf >owner.out 2>&1
    check "$?" 0 "the folder owner's link: saveas ($(tail -1 owner.out))"
    cmp -s "$pdf" private/owners.pdf || { echo "FAIL: the folder owner's link: the file it names is not the copy"; fail=1; }
    check "$(readlink S2/out.pdf)" "$dir/private/owners.pdf" "the folder owner's link: the link stays"
else
    echo "SKIP: links of another user: not root (setpriv makes them as nobody)"
fi

# Our own link in the shared folder: followed by both, and stays a link.
printf 'x\n' >private/mine.pdf
ln -s "$dir/private/mine.pdf" S/mine.pdf
"$tool" saveas "$pdf" S/mine.pdf >mine.saveas 2>&1
check "$?" 0 "our own link: saveas ($(tail -1 mine.saveas))"
cmp -s "$pdf" private/mine.pdf || { echo "FAIL: our own link: saveas did not write the file it names"; fail=1; }
"$tool" sign "$pdf" S/mine.pdf "${rsa[@]}" >mine.sign 2>&1
check "$?" 0 "our own link: sign ($(tail -1 mine.sign))"
check "$(valid private/mine.pdf)" 1 "our own link: the signature in the file it names"
check "$(readlink S/mine.pdf)" "$dir/private/mine.pdf" "our own link: the link stays"

# Dangling links of our own, in a folder of ours: one to a file below the
# folder is made there; one to a file elsewhere is refused, and nothing is
# made.
mkdir -p W/sub elsewhere
ln -s sub/later.pdf W/later.pdf
"$tool" saveas "$pdf" W/later.pdf >later.out 2>&1
check "$?" 0 "our dangling link below its folder ($(tail -1 later.out))"
cmp -s "$pdf" W/sub/later.pdf || { echo "FAIL: our dangling link below its folder: the file is not made"; fail=1; }
ln -s "$dir/elsewhere/new.pdf" W/away.pdf
"$tool" saveas "$pdf" W/away.pdf >away.out 2>&1
check "$?" 1 "our dangling link elsewhere: exit code"
grep -q "refused: W/away.pdf is a symbolic link to $dir/elsewhere/new.pdf, which does not exist: no new file is made through it outside W" away.out ||
    { echo "FAIL: our dangling link elsewhere: no message: $(tail -2 away.out)"; fail=1; }
check "$(ls -A elsewhere)" "" "our dangling link elsewhere: files made"
check "$(leftovers W elsewhere S)" "" "temporary files"
exit $fail
