#!/bin/bash
# The lock writers of one file take turns on, writer by writer: `sign`, the
# registry (`reg-set`, `certs import`), the settings save (`prefs-roundtrip`)
# and the built-in PDF printer, with the lock failing the ways file systems
# fail it (injected with strace, NFS's rule emulated by a preloaded library):
# - a holder held before its rename (as a stopped one): the waiter refuses
#   after the wait, naming "vpdftool, process N", the holder's change lands
#   whole when it resumes, and no temporary file is left;
# - flock failing with ENOLCK, EINVAL or EOPNOTSUPP: every writer saves,
#   unlocked, with a warning, and leaves no temporary file;
# - NFS (an exclusive lock only through a descriptor open for writing, made
#   of record locks): five signers at once keep five signatures, locked;
#   twelve reg-set at once keep twelve values, locked (and locally too);
# - the folder's sync failing after the rename: `reg-set`, `wf-sign` and
#   `wf-remove` say so as `sign`, the settings and the printer do;
# - the settings: every save leaves the file 0600 in a 0700 data folder, also
#   one with nothing to write, which says so ("saved: unchanged").
# (The forked helper that shares a writer's lock, and the holder at work
# that is waited for longer, are unit tests: FileLocks.*.)
set -u
tool="$VPDF_BIN/vpdftool"
shim="$VPDF_BIN/../lib/libvpdf_nfs_locks.so"
. "$(dirname "$0")/check_common.bash"
command -v strace >/dev/null || { echo "FAIL: strace is missing (scripts/install-deps.sh installs it)"; exit 1; }
strace -f -o /dev/null -e trace=none true 2>/dev/null || { echo "FAIL: strace cannot trace here"; exit 1; }
[ -f "$shim" ] || { echo "FAIL: $shim missing"; exit 1; }
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" \
    XDG_CONFIG_HOME="$dir/home/config"
mkdir -p "$HOME"
chmod 755 "$HOME"
writers_signing_env
settings_dir="$XDG_DATA_HOME/VelloranPDF.Zol"
settings="$settings_dir/VelloranPDF_Settings.txt"
mkdir -p "$settings_dir" prn
export VPDF_PRINT_DIR="$dir/prn"

# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, or fails WHAT.
wait_for() {
    local end=$((SECONDS + $1)) what=$2
    shift 2
    until "$@"; do
        [ $SECONDS -lt $end ] || { echo "FAIL: $what: not within the deadline"; fail=1; return 1; }
        sleep 0.05
    done
}
zoom() {  # a settings text a save rewrites
    printf 'ZoomLevels = 5 400 100\n' >"$settings"
}

# ---- A holder held before its rename, as a stopped one ----
# Each row: the holder, its rename held back 4 s by strace (the process is
# stopped meanwhile), and a waiter given a wait of 1.5 s.
# held NAME WAITER_OUT PREPARE HOLDER... -- WAITER...
held() {
    local name=$1 out=$2
    shift 2
    local -a holder=() waiter=()
    while [ "$1" != -- ]; do holder+=("$1"); shift; done
    shift
    waiter=("$@")
    strace -f -qq -o /dev/null -e trace=rename -e inject=rename:delay_enter=4000000 "${holder[@]}" >held.out 2>&1 &
    local tracer=$!
    wait_for 20 "$name: the holder took its temporary file" \
        bash -c '[ -n "$(find "$0" -maxdepth 1 -name ".*.tmp" 2>/dev/null)" ]' "$(dirname "$out")" || return
    VPDF_LOCK_WAIT_MS=1500 "${waiter[@]}" >"$out" 2>&1
    local rc=$?
    # The process named is the holder (strace's child), still held.
    local named
    named=$(grep -o 'vpdftool, process [0-9]*' "$out" | head -1 | grep -o '[0-9]*$')
    check "$(ps -o ppid= -p "${named:-0}" 2>/dev/null | tr -d ' ')" "$tracer" \
        "$name: the refusal names the holder ($(tail -1 "$out"))"
    wait_all 30 $tracer
    check "$rc ${codes[0]}" "1 0" "$name: exit codes of the waiter and the holder ($(tail -2 "$out"))"
}

mkdir stop
cp fx/plain.pdf stop/f.pdf
held "sign waits for sign" stop/waiter.out \
    "$tool" sign stop/f.pdf stop/f.pdf "${rsa[@]}" -- "$tool" sign stop/f.pdf stop/f.pdf "${rsa[@]}"
grep -q 'cannot write .*stop/f.pdf: another program is writing it (vpdftool, process [0-9]*)' stop/waiter.out ||
    { echo "FAIL: sign waits for sign: $(tail -2 stop/waiter.out)"; fail=1; }
check "$(valid stop/f.pdf)" 1 "sign waits for sign: the holder's signature"
check "$(leftovers stop)" "" "sign waits for sign: temporary files"

# The registry: one suspended change held every registry write before.
reg="$VPDF_REGISTRY"
cp -r "$reg" reg.before
held "certs import waits for reg-set" "$reg/waiter.out" \
    "$tool" reg-set HKCU 'Software\F9' v sz x -- "$tool" certs import env/pki/root.pem --store CA
grep -q 'registry: cannot write .*: another program is writing it (vpdftool, process [0-9]*)' "$reg/waiter.out" ||
    { echo "FAIL: certs import waits for reg-set: $(tail -2 "$reg/waiter.out")"; fail=1; }
rm -f "$reg/waiter.out"
check "$("$tool" reg-get HKCU 'Software\F9' v 2>&1 | grep -c 'x')" 1 "certs import waits for reg-set: the held value"
check "$(leftovers "$reg")" "" "certs import waits for reg-set: temporary files"
held "reg-set waits for reg-set" "$reg/waiter.out" \
    "$tool" reg-set HKCU 'Software\F9' w sz y -- "$tool" reg-set HKCU 'Software\F9' v sz z
check "$("$tool" reg-get HKCU 'Software\F9' v 2>&1 | grep -c 'x')" 1 "reg-set waits for reg-set: the value kept"
rm -f "$reg/waiter.out"
check "$(leftovers "$reg")" "" "reg-set waits for reg-set: temporary files"

zoom
held "the settings save waits for another" "$settings_dir/waiter.out" \
    "$tool" prefs-roundtrip -- "$tool" prefs-roundtrip
check "$(grep '^saved: ' "$settings_dir/waiter.out")" "saved: no" "the settings save waits for another"
grep -q 'the settings were not saved: .* cannot be written (another program is writing it (vpdftool, process [0-9]*))' \
    "$settings_dir/waiter.out" || { echo "FAIL: the settings save waits for another: $(tail -2 "$settings_dir/waiter.out")"; fail=1; }
rm -f "$settings_dir/waiter.out"
grep -q '^ZoomLevels = 100 400' "$settings" ||
    { echo "FAIL: the settings save waits for another: the holder's settings are not in place"; fail=1; }
check "$(leftovers "$settings_dir")" "" "the settings save waits for another: temporary files"

# ---- flock fails: saved unlocked, with a warning, nothing left behind ----
unlocked_warning='but without a lock against other writers'
for err in ENOLCK EINVAL EOPNOTSUPP; do
    nolock=(strace -f -qq -o /dev/null -e trace=flock -e inject=flock:error=$err)
    mkdir "nl$err"
    cp fx/plain.pdf "nl$err/f.pdf"
    "${nolock[@]}" "$tool" sign "nl$err/f.pdf" "nl$err/f.pdf" "${rsa[@]}" >"nl$err/sign" 2>&1
    check "$?" 0 "sign with flock failing ($err): exit code ($(tail -1 "nl$err/sign"))"
    grep -q "vpdftool: sign: warning: .*nl$err/f.pdf is signed, $unlocked_warning" "nl$err/sign" ||
        { echo "FAIL: sign with flock failing ($err): no warning: $(tail -2 "nl$err/sign")"; fail=1; }
    check "$(valid "nl$err/f.pdf")" 1 "sign with flock failing ($err): the signature"
    zoom
    "${nolock[@]}" "$tool" prefs-roundtrip >"nl$err/prefs" 2>&1
    check "$(grep '^saved: ' "nl$err/prefs")" "saved: yes" "the settings with flock failing ($err)"
    grep -q "warning: the settings were saved to .*, $unlocked_warning" "nl$err/prefs" ||
        { echo "FAIL: the settings with flock failing ($err): no warning: $(tail -2 "nl$err/prefs")"; fail=1; }
    "${nolock[@]}" "$tool" reg-set HKCU 'Software\F9' "$err" sz x >"nl$err/reg" 2>&1
    check "$?" 0 "reg-set with flock failing ($err): exit code ($(tail -1 "nl$err/reg"))"
    grep -q "warning: .*HKCU is saved, $unlocked_warning" "nl$err/reg" ||
        { echo "FAIL: reg-set with flock failing ($err): no warning: $(tail -2 "nl$err/reg")"; fail=1; }
    check "$("$tool" reg-get HKCU 'Software\F9' "$err" 2>&1 | grep -c x)" 1 "reg-set with flock failing ($err): the value"
    rm -f prn/*.pdf
    "${nolock[@]}" "$VPDF_BIN/velloranpdf" -print-to PDF "$dir/fx/plain.pdf" >"nl$err/print" 2>&1
    check "$?" 0 "the PDF printer with flock failing ($err): exit code ($(tail -1 "nl$err/print"))"
    qpdf --check prn/plain.pdf >/dev/null 2>&1 || { echo "FAIL: the PDF printer with flock failing ($err): no document"; fail=1; }
    check "$(leftovers "nl$err" "$settings_dir" "$reg" prn)" "" "writers with flock failing ($err): temporary files"
done

# ---- NFS: exclusive locks only through a descriptor open for writing ----
mkdir nfs
cp fx/plain.pdf nfs/f.pdf
export VPDF_NFS_LOCKS_LOG="$dir/nfs/refused"
pids=()
for i in 1 2 3 4 5; do
    strace -f -qq -o /dev/null -E LD_PRELOAD="$shim" -e trace=rename -e inject=rename:delay_enter=300000 \
        "$tool" sign nfs/f.pdf nfs/f.pdf "${rsa[@]}" >nfs/out$i 2>&1 &
    pids+=($!)
done
wait_all 120 "${pids[@]}"
check "${codes[*]}" "0 0 0 0 0" "five signers on NFS: exit codes ($(cat nfs/out* | grep -v '^[a-z0-9-]*: ' | head -3))"
check "$(signatures nfs/f.pdf)" 5 "five signers on NFS: signatures in the file"
check "$(valid nfs/f.pdf)" 5 "five signers on NFS: valid signatures"
check "$(cat nfs/out* | grep -c "$unlocked_warning")" 0 "five signers on NFS: unlocked writes"
[ -s nfs/refused ] || { echo "FAIL: five signers on NFS: the emulation refused no lock"; fail=1; }
check "$(leftovers nfs)" "" "five signers on NFS: temporary files"
# The registry: twelve reg-set at once, each its own value, into the hive
# that is there and into a new one, on NFS and (the twin) locally: every
# value kept, and no write said to be unlocked (NFS grants the hive file's
# own lock, through a descriptor open for writing).
# twelve NAME HIVE_FOLDER PRELOAD: runs them, with each rename held back a
# little so that they overlap. With a preload (NFS), the renames that refuse
# to replace a file fail as NFS fails them (EINVAL): the first writers of a
# new hive then fall back to a hard link, which refuses just as well.
twelve() {
    local name=$1 folder=$2 preload=$3 i
    mkdir -p "$name"
    local -a pids=() renames=(-e inject=rename,renameat2:delay_enter=50000)
    [ -n "$preload" ] && renames=(-e inject=rename,link:delay_enter=50000 -e inject=renameat2:error=EINVAL)
    for i in $(seq 1 12); do
        VPDF_REGISTRY="$folder" strace -f -qq -o /dev/null ${preload:+-E LD_PRELOAD="$preload"} \
            -e trace=rename,renameat2,link "${renames[@]}" \
            "$tool" reg-set HKCU 'Software\Twelve' "v$i" sz "x$i" >"$name/out$i" 2>&1 &
        pids+=($!)
    done
    wait_all 120 "${pids[@]}"
    check "${codes[*]}" "0 0 0 0 0 0 0 0 0 0 0 0" "$name: exit codes ($(cat "$name"/out* | head -3))"
    local kept=0
    for i in $(seq 1 12); do
        VPDF_REGISTRY="$folder" "$tool" reg-get HKCU 'Software\Twelve' "v$i" 2>/dev/null | grep -qx "value: x$i" &&
            kept=$((kept + 1))
    done
    check "$kept" 12 "$name: values kept"
    check "$(cat "$name"/out* | grep -c "$unlocked_warning")" 0 "$name: writes said to be unlocked"
    check "$(leftovers "$folder")" "" "$name: temporary files"
}
: >nfs/refused
twelve reg-nfs "$reg" "$shim"
[ -s nfs/refused ] || { echo "FAIL: reg-nfs: the emulation refused no lock"; fail=1; }
twelve reg-nfs-new "$dir/reg-nfs-new" "$shim"
unset VPDF_NFS_LOCKS_LOG
twelve reg-local "$reg" ""
twelve reg-local-new "$dir/reg-local-new" ""

# ---- The folder's sync fails after the rename: said alike by every writer ----
folder_eio() { strace -f -qq -o /dev/null -P "$1" -e trace=fsync -e inject=fsync:error=EIO "${@:2}"; }
synced_warning='but its folder could not be synced (Input/output error): the change may not survive a power cut'
folder_eio "$reg" "$tool" reg-set HKCU 'Software\F9' sync sz x >reg-sync.out 2>&1
check "$?" 0 "reg-set with the folder's sync failing: exit code ($(tail -1 reg-sync.out))"
grep -q "warning: .*HKCU is saved, $synced_warning" reg-sync.out ||
    { echo "FAIL: reg-set with the folder's sync failing: no warning: $(tail -2 reg-sync.out)"; fail=1; }
mkdir wf
cp fx/plain.pdf wf/f.pdf
VPDF_PIN=1234 folder_eio "$dir/wf" "$tool" wf-sign wf/f.pdf --subject "CN=Velloran Test SM2 Signer" --alg SM2 \
    >wf/sign 2>&1
check "$?" 0 "wf-sign with the folder's sync failing: exit code ($(tail -1 wf/sign))"
grep -q "warning: .*wf/f.pdf is signed, $synced_warning" wf/sign ||
    { echo "FAIL: wf-sign with the folder's sync failing: no warning: $(tail -2 wf/sign)"; fail=1; }
check "$(signatures wf/f.pdf)" 1 "wf-sign with the folder's sync failing: the signature"
folder_eio "$dir/wf" "$tool" wf-remove wf/f.pdf >wf/remove 2>&1
check "$?" 0 "wf-remove with the folder's sync failing: exit code ($(tail -1 wf/remove))"
grep -q "warning: .*wf/f.pdf is cut back to its earlier revision, $synced_warning" wf/remove ||
    { echo "FAIL: wf-remove with the folder's sync failing: no warning: $(tail -2 wf/remove)"; fail=1; }
check "$(signatures wf/f.pdf)" 0 "wf-remove with the folder's sync failing: signatures left"

# ---- The settings stay private ----
# A folder any user may write, a file any user may write: what anyone may
# have put there is neither read nor saved over, and the user is told why.
zoom
chmod 666 "$settings"
chmod 777 "$settings_dir"
before=$(sha256sum <"$settings")
"$tool" prefs-roundtrip >private.out 2>&1
check "$(grep '^saved: ' private.out)" "saved: no" "the settings in an open folder"
grep -q "the settings are not read: .*other users may write its folder" private.out ||
    { echo "FAIL: the settings in an open folder: not said: $(head -2 private.out)"; fail=1; }
check "$(sha256sum <"$settings")" "$before" "the settings in an open folder: the file"
# The file any user may read in a folder any user may read: saved and made
# private.
chmod 644 "$settings"
chmod 755 "$settings_dir"
"$tool" prefs-roundtrip >private.out 2>&1
check "$(grep '^saved: ' private.out)" "saved: yes" "the settings save in a readable folder"
check "$(stat -c '%a' "$settings" "$settings_dir" | tr '\n' ' ')" "600 700 " "the settings save in a readable folder: modes"
# Nothing to write: the mode is fixed all the same, and the save says it
# wrote nothing.
chmod 644 "$settings"
chmod 755 "$settings_dir"
before=$(stat -c %i "$settings")
"$tool" prefs-roundtrip >same.out 2>&1
check "$?" 0 "the settings save with nothing to write: exit code"
check "$(grep '^saved: ' same.out)" "saved: unchanged" "the settings save with nothing to write"
check "$(stat -c '%a' "$settings" "$settings_dir" | tr '\n' ' ')" "600 700 " "the settings save with nothing to write: modes"
check "$(stat -c %i "$settings")" "$before" "the settings save with nothing to write: the file is not rewritten"
# Only the program's own folder: the one above it keeps its mode.
check "$(stat -c %a "$HOME")" 755 "the settings save: the mode of the home folder"
exit $fail
