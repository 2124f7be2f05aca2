#!/bin/bash
# The user's registry keeps the trusted roots, so a hive someone else
# controls is never read as the user's trust store: a document signed under
# a root in the user's hive verifies (certificate_status 1) while the hive is
# the user's and private; once the hive belongs to another user (as when
# another user replaced it in a folder left open), or others may write it,
# `vpdftool verify` says why it does not read it and the signer is no longer
# trusted; so is a hive reached through a link another user planted, or kept
# in a folder another user owns. A write makes the open registry folder 0700
# again.
# The hive of another user needs root (chown); without it that row is
# skipped and said so.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0
writers_signing_env
hive="$VPDF_REGISTRY/HKCU"
"$tool" sign fx/plain.pdf s.pdf "${rsa[@]}" >sign.out 2>&1 || { echo "FAIL: sign: $(tail -2 sign.out)"; exit 1; }
status() { "$tool" verify s.pdf 2>"$1" | grep -m1 '^certificate_status:' | cut -d' ' -f2; }

check "$(status own.err)" 1 "the user's own private hive: certificate status"
check "$(cat own.err)" "" "the user's own private hive: messages"

if [ "$(id -u)" -eq 0 ]; then
    chown 65534 "$hive"
    got=$(status other.err)
    [ "$got" != 1 ] || { echo "FAIL: another user's hive: its root is trusted"; fail=1; }
    grep -q "registry: $hive is not read: it belongs to nobody, not to root" other.err ||
        { echo "FAIL: another user's hive: no message: $(head -2 other.err)"; fail=1; }
    chown 0 "$hive"
else
    echo "SKIP: another user's hive: not root (chown)"
fi

chmod 666 "$hive"
got=$(status loose.err)
[ "$got" != 1 ] || { echo "FAIL: a hive others may write: its root is trusted"; fail=1; }
grep -q "registry: $hive is not read: other users may write it (mode 0666)" loose.err ||
    { echo "FAIL: a hive others may write: no message: $(head -2 loose.err)"; fail=1; }
# Nor is it written.
before=$(sha256sum <"$hive")
"$tool" reg-set HKCU 'Software\T' v sz x >loose-set.out 2>&1
check "$?" 1 "a hive others may write: reg-set exit code"
check "$(sha256sum <"$hive")" "$before" "a hive others may write: after reg-set"

# Made private again by the user: read, and a write closes the open folder.
chmod 600 "$hive"
chmod 777 "$VPDF_REGISTRY"
"$tool" reg-set HKCU 'Software\T' v sz x >set.out 2>&1
check "$?" 0 "reg-set in an open folder ($(tail -1 set.out))"
check "$(stat -c %a "$VPDF_REGISTRY" "$hive" | tr '\n' ' ')" "700 600 " "reg-set in an open folder: modes"
check "$(status again.err)" 1 "the hive made private again: certificate status"
# The way to the hive: a symbolic link at its name is followed when it is
# ours (a hive kept elsewhere, as dotfile managers keep it), not when another
# user planted it (while the folder was open), even to a hive of ours; nor
# is a hive read from a folder another user owns (he chooses what is under
# its name). Both need root (chown); without it those rows are skipped.
cp -p "$hive" "$dir/kept"
mv "$hive" "$hive.own"
ln -s "$dir/kept" "$hive"
check "$(status ownlink.err)" 1 "our own link to our hive: certificate status"
check "$(cat ownlink.err)" "" "our own link to our hive: messages"
if [ "$(id -u)" -eq 0 ]; then
    chown -h 65534 "$hive"
    got=$(status planted.err)
    [ "$got" != 1 ] || { echo "FAIL: a link another user planted: its hive is trusted"; fail=1; }
    grep -q "registry: $hive is not read: it is a symbolic link owned by nobody" planted.err ||
        { echo "FAIL: a link another user planted: no message: $(head -2 planted.err)"; fail=1; }
    rm "$hive"
    mv "$hive.own" "$hive"
    chown 65534 "$VPDF_REGISTRY"
    got=$(status folder.err)
    [ "$got" != 1 ] || { echo "FAIL: a folder of another user's: its hive is trusted"; fail=1; }
    grep -q "registry: $hive is not read: its folder $VPDF_REGISTRY belongs to nobody" folder.err ||
        { echo "FAIL: a folder of another user's: no message: $(head -2 folder.err)"; fail=1; }
    chown 0 "$VPDF_REGISTRY"
else
    echo "SKIP: a link and a folder of another user: not root (chown)"
    rm "$hive"
    mv "$hive.own" "$hive"
fi
# Writable by its group: read when that group is the owner's own (root's
# group root), not when other users have it as their first group as well
# (nobody's nogroup is also that of system users), though none is listed as
# its member. The second needs root and such a user; else it is skipped.
chmod 660 "$hive"
check "$(status group.err)" 1 "a hive its owner's own group may write: certificate status"
check "$(cat group.err)" "" "a hive its owner's own group may write: messages"
chmod 600 "$hive"
sharer=$(awk -F: '$4 == 65534 && $3 != 65534 {print $1; exit}' /etc/passwd)
if [ "$(id -u)" -eq 0 ] && [ -n "$sharer" ]; then
    as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups env VPDF_REGISTRY="$dir/nobody" "$@"; }
    chmod 711 "$dir"
    mkdir "$dir/nobody"
    chown 65534:65534 "$dir/nobody"
    as_nobody "$tool" reg-set HKCU 'Software\T' v sz x >nobody-set.out 2>&1
    check "$?" 0 "nobody's hive: reg-set ($(tail -1 nobody-set.out))"
    chmod 660 "$dir/nobody/HKCU"
    as_nobody "$tool" reg-get HKCU 'Software\T' v >nobody-get.out 2>&1
    check "$?" 1 "a hive the group of nobody and $sharer may write: reg-get exit code"
    grep -q "registry: $dir/nobody/HKCU is not read: other users may write it (mode 0660)" nobody-get.out ||
        { echo "FAIL: a hive the group of nobody and $sharer may write: no message: $(head -2 nobody-get.out)"; fail=1; }
else
    echo "SKIP: a hive writable by a group other users have as theirs: needs root and a user whose group is nobody's"
fi
# Not a regular file at the hive's name (a fifo): answered at once, never
# waited on, and nothing of it trusted.
mv "$hive" "$hive.file"
mkfifo "$hive"
timeout 20 "$tool" verify s.pdf >fifo.out 2>fifo.err
code=$?
[ "$code" != 124 ] || { echo "FAIL: a fifo as the hive: verify waits on it"; fail=1; }
grep -q '^certificate_status: 1$' fifo.out && { echo "FAIL: a fifo as the hive: its root is trusted"; fail=1; }
rm "$hive"
mv "$hive.file" "$hive"
# The registry folder reached through a link in a shared sticky folder: the
# user's own link is followed; one another user planted there is not, and
# says so (root only: chown).
mkdir -m 1777 "$dir/S"
ln -s "$VPDF_REGISTRY" "$dir/S/reg"
got=$(VPDF_REGISTRY="$dir/S/reg" status sharedown.err)
check "$got" 1 "our own link to the registry folder in a shared folder: certificate status"
if [ "$(id -u)" -eq 0 ]; then
    chown -h 65534 "$dir/S/reg"
    got=$(VPDF_REGISTRY="$dir/S/reg" status sharedplanted.err)
    [ "$got" != 1 ] || { echo "FAIL: a planted link to the registry folder: its hive is trusted"; fail=1; }
    grep -q "registry: $dir/S/reg is a symbolic link owned by nobody in the shared folder $dir/S" sharedplanted.err ||
        { echo "FAIL: a planted link to the registry folder: no message: $(head -2 sharedplanted.err)"; fail=1; }
else
    echo "SKIP: a link another user planted on the way to the registry: not root (chown)"
fi
exit $fail
