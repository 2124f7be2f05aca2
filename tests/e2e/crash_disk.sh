#!/bin/bash
# The crash report on a disk that cannot take it: crash.txt and crash.dmp
# are each written beside the old one and put in place only whole, so a full
# disk leaves the files of an earlier crash as they were (never an empty or
# cut one), and the crash message names only the files this crash wrote.
# The disk is a small tmpfs in a mount namespace of the script's own;
# where none can be made the script is not run (77).
set -u
crasher="$VPDF_BIN/crasher"
if [ -z "${VPDF_CRASH_DISK_NS:-}" ]; then
    # Root, or a user namespace, may mount a tmpfs that no one else sees.
    for how in "-m" "-rm"; do
        if unshare $how true 2>/dev/null; then
            VPDF_CRASH_DISK_NS=1 exec unshare $how bash "$0" "$@"
        fi
    done
    echo "SKIP: no mount namespace for a small disk (unshare -m and -rm refused)"
    exit 77
fi
work=$(mktemp -d)
trap 'umount "$work/disk" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
disk="$work/disk"
mkdir "$disk"
mount -t tmpfs -o size=1m,mode=700 tmpfs "$disk" || { echo "SKIP: cannot mount a tmpfs"; exit 77; }
data="$disk/data"

# crash NAME ARGS...: a crash with its files in $data, message in NAME.err;
# exit code 1 within the deadline. LIMIT (KiB) limits the size of files.
crash() {
    local name=$1
    shift
    (
        [ -z "${LIMIT:-}" ] || ulimit -f "$LIMIT"
        VPDF_DATA_DIR="$data" exec timeout -k 5 60 "$crasher" "$@"
    ) >"$work/$name.out" 2>"$work/$name.err"
    local rc=$?
    [ $rc -eq 1 ] || fail "$name: exit code $rc"
    grep -q '^VelloranPDF detected a crash$' "$work/$name.err" || fail "$name: no crash message"
    ls -a "$data" 2>/dev/null | grep -q '\.tmp\|XXXXXX\|crash\.txt\.' && fail "$name: files left: $(ls -a "$data")"
}
# names NAME: the paths the message names (the lines after its first).
names() { sed -n '/^The log file path:$/,$p' "$work/$1.err" | tail -n +2 | grep -v '^$'; }
# fill_leaving PAGES: fills the disk up to that many free 4 KiB pages.
fill_leaving() {
    rm -f "$disk/fill"
    local free
    free=$(stat -f -c '%a' "$disk")
    [ "$free" -gt "$1" ] && dd if=/dev/zero of="$disk/fill" bs=4096 count=$((free - $1)) status=none
}

# The files of an earlier crash.
crash first --write0x10
cp "$data/crash.txt" "$work/old.txt" && cp "$data/crash.dmp" "$work/old.dmp" || fail "first: no files"
[ "$(names first)" = "$data/crash.txt"$'\n'"$data/crash.dmp" ] || fail "first: message names $(names first)"

# A full disk: both stay as they were, and the message names neither.
fill_leaving 0
crash full --read0x10
cmp -s "$data/crash.txt" "$work/old.txt" || fail "full: crash.txt changed ($(stat -c %s "$data/crash.txt") bytes)"
cmp -s "$data/crash.dmp" "$work/old.dmp" || fail "full: crash.dmp changed ($(stat -c %s "$data/crash.dmp") bytes)"
[ -z "$(names full)" ] || fail "full: message names $(names full)"

# Room for the report but not the dump: the new report, the old dump, and
# the message names the report alone.
fill_leaving 1
crash nearly --read0x10
grep -aq '^Fault reading address 0*10'$'\r''$' "$data/crash.txt" || fail "nearly: crash.txt is not the new report"
cmp -s "$data/crash.dmp" "$work/old.dmp" || fail "nearly: crash.dmp changed ($(stat -c %s "$data/crash.dmp") bytes)"
[ "$(names nearly)" = "$data/crash.txt" ] || fail "nearly: message names $(names nearly)"

# A folder that cannot be written: nothing is named.
rm -f "$disk/fill" "$data"/crash.*
mount -o remount,ro "$disk"
crash readonly --write0x10
[ ! -e "$data/crash.txt" ] && [ ! -e "$data/crash.dmp" ] || fail "readonly: files appeared"
[ -z "$(names readonly)" ] || fail "readonly: message names $(names readonly)"
mount -o remount,rw "$disk"

# A file size limit (the writes fail instead of ending the process): the
# old files stay, nothing is named, and the crash still ends with code 1.
crash first2 --write0x10
cp "$data/crash.txt" "$work/old.txt" && cp "$data/crash.dmp" "$work/old.dmp"
LIMIT=1 crash limit --read0x10
cmp -s "$data/crash.txt" "$work/old.txt" || fail "limit: crash.txt changed"
cmp -s "$data/crash.dmp" "$work/old.dmp" || fail "limit: crash.dmp changed"
[ -z "$(names limit)" ] || fail "limit: message names $(names limit)"

[ $failures -eq 0 ] || exit 1
echo "crash_disk: ok"
