#!/bin/bash
# The user's registry keeps the trusted roots, so a hive someone else
# controls is never read as the user's trust store: a document signed under
# a root in the user's hive verifies (certificate_status 1) while the hive is
# the user's and private; once the hive belongs to another user (as when
# another user replaced it in a folder left open), or others may write it,
# `vpdftool verify` says why it does not read it and the signer is no longer
# trusted. A write makes the open registry folder 0700 again.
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
exit $fail
