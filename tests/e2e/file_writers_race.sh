#!/bin/bash
# Writers of one file at the same time, and failures at and after the
# rename, made deterministic with strace (renames delayed, errors injected):
# - six `sign f.pdf f.pdf` at once, each rename held back: all exit 0 and
#   the file holds six valid signatures (each signer waits for the one
#   before and signs the file it wrote); no temporary file is left;
# - two viewer signing saves (`wf-sign`) of one file at once: the first
#   signs, the second refuses with "changed on disk" naming the writer it
#   waited for, and the first one's signature is there;
# - the folder's sync failing after the rename (EIO): `sign`, the settings
#   save and the PDF printer report the change as made (exit 0, the new
#   file in place) with a warning;
# - a write of the PDF printer's document failing with ENOSPC: the message
#   names the cause and the file, and no document is left under the name;
# - an extended attribute that cannot be kept (fsetxattr EIO), and another
#   user's group-writable file (two users made here; as root only): refused
#   with a message, the file byte-identical with its owner.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
command -v strace >/dev/null || { echo "FAIL: strace is missing (scripts/install-deps.sh installs it)"; exit 1; }
strace -f -o /dev/null -e trace=none true 2>/dev/null || { echo "FAIL: strace cannot trace here"; exit 1; }
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" \
    XDG_CONFIG_HOME="$dir/home/config"
mkdir -p "$HOME"
writers_signing_env

# Six signers of one file, renames held back 0.3 s each.
mkdir six
cp fx/plain.pdf six/f.pdf
pids=()
for i in 1 2 3 4 5 6; do
    strace -f -qq -o /dev/null -e trace=rename -e inject=rename:delay_enter=300000 \
        "$tool" sign six/f.pdf six/f.pdf "${rsa[@]}" >six/out$i 2>&1 &
    pids+=($!)
done
wait_all 120 "${pids[@]}"
check "${codes[*]}" "0 0 0 0 0 0" "six signers: exit codes ($(cat six/out* | grep -v '^[a-z0-9-]*: ' | head -3))"
check "$(signatures six/f.pdf)" 6 "six signers: signatures in the file"
check "$(valid six/f.pdf)" 6 "six signers: valid signatures"
qpdf --check six/f.pdf >/dev/null 2>&1 || { echo "FAIL: six signers: qpdf --check"; fail=1; }
check "$(leftovers six)" "" "six signers: temporary files"

# Two viewer signing saves: both load the file, the first holds it while
# its rename is held back 1.5 s; the second starts meanwhile.
mkdir wf
cp fx/plain.pdf wf/f.pdf
wf=(wf-sign wf/f.pdf --subject "CN=Velloran Test SM2 Signer" --alg SM2)
VPDF_PIN=1234 strace -f -qq -o /dev/null -e trace=rename -e inject=rename:delay_enter=1500000 \
    "$tool" "${wf[@]}" >wf/out1 2>&1 &
first=$!
# The second starts once the first has its temporary file.
for _ in $(seq 100); do [ -n "$(leftovers wf)" ] && break; sleep 0.05; done
VPDF_PIN=1234 "$tool" "${wf[@]}" >wf/out2 2>&1 &
second=$!
wait_all 120 $first $second
check "${codes[*]}" "0 1" "two viewer signers: exit codes ($(tail -2 wf/out2))"
grep -q 'changed on disk since it was opened (vpdftool, process [0-9]* wrote it meanwhile)' wf/out2 ||
    { echo "FAIL: two viewer signers: the refusal does not name the other writer: $(tail -2 wf/out2)"; fail=1; }
check "$(signatures wf/f.pdf)" 1 "two viewer signers: the first one's signature"
check "$(leftovers wf)" "" "two viewer signers: temporary files"

# The folder's sync after the rename fails: the change is made and said so.
# (-P: only the calls on the folder itself.)
folder_eio() { strace -f -qq -o /dev/null -P "$1" -e trace=fsync -e inject=fsync:error=EIO "${@:2}"; }
mkdir sync
cp fx/plain.pdf sync/f.pdf
folder_eio "$dir/sync" "$tool" sign sync/f.pdf sync/f.pdf "${rsa[@]}" >sync/out 2>&1
check "$?" 0 "sign with the folder's sync failing: exit code ($(tail -2 sync/out))"
grep -q 'warning: .*sync/f.pdf is signed, but its folder could not be synced (Input/output error)' sync/out ||
    { echo "FAIL: sign with the folder's sync failing: no warning: $(tail -2 sync/out)"; fail=1; }
check "$(valid sync/f.pdf)" 1 "sign with the folder's sync failing: the signed file"
settings_dir="$XDG_DATA_HOME/VelloranPDF.Zol"
mkdir -p "$settings_dir"
printf 'ZoomLevels = 5 400 100\n' >"$settings_dir/VelloranPDF_Settings.txt"
folder_eio "$settings_dir" "$tool" prefs-roundtrip >sync/prefs 2>&1
check "$?" 0 "settings save with the folder's sync failing: exit code ($(tail -2 sync/prefs))"
grep -aq 'warning: the settings were saved to .*, but its folder could not be synced (Input/output error)' sync/prefs ||
    { echo "FAIL: settings save with the folder's sync failing: no warning: $(tail -2 sync/prefs)"; fail=1; }
check "$(grep '^saved: ' sync/prefs)" "saved: yes" "settings save with the folder's sync failing"
grep -q '^ZoomLevels = 100 400' "$settings_dir/VelloranPDF_Settings.txt" ||
    { echo "FAIL: settings save with the folder's sync failing: the new settings are not in place"; fail=1; }
mkdir prn
export VPDF_PRINT_DIR="$dir/prn"
print=("$VPDF_BIN/velloranpdf" -print-to PDF "$dir/fx/plain.pdf")
folder_eio "$dir/prn" "${print[@]}" >prn/out 2>&1
check "$?" 0 "PDF printer with the folder's sync failing: exit code ($(tail -2 prn/out))"
grep -q 'warning: .*prn/plain.pdf is written, but its folder could not be synced' prn/out ||
    { echo "FAIL: PDF printer with the folder's sync failing: no warning: $(tail -2 prn/out)"; fail=1; }
qpdf --check prn/plain.pdf >/dev/null 2>&1 || { echo "FAIL: PDF printer with the folder's sync failing: no document"; fail=1; }

# The PDF printer's document on a full disk: its first write to the
# temporary file fails (counted on the thread that writes it; the document
# is written in one call).
rm -f prn/*.pdf
strace -f -qq -y -o prn/writes.log -e trace=write "${print[@]}" >/dev/null 2>&1
rm -f prn/*.pdf
writer=$(grep -m1 '/prn/\.plain\.pdf\.' prn/writes.log | cut -d' ' -f1)
nth=$(grep "^$writer " prn/writes.log | grep -n '/prn/\.plain\.pdf\.' | head -1 | cut -d: -f1)
if [ -z "$nth" ]; then
    echo "FAIL: PDF printer: no write to its temporary file was seen: $(head -3 prn/writes.log)"
    fail=1
else
    strace -qq -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=$nth "${print[@]}" >prn/full 2>&1
    grep -q "cannot write $dir/prn/plain.pdf: No space left on device" prn/full ||
        { echo "FAIL: PDF printer on a full disk: the message names no cause or file: $(tail -3 prn/full)"; fail=1; }
    check "$(ls prn | grep -c '\.pdf$')" 0 "PDF printer on a full disk: documents"
    check "$(leftovers prn)" "" "PDF printer on a full disk: temporary files"
fi

# An attribute the new file cannot take.
mkdir attr
cp fx/plain.pdf attr/f.pdf
if python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.origin", b"https://example.org/f.pdf")' attr/f.pdf \
    2>/dev/null; then
    cp attr/f.pdf attr/before.pdf
    strace -f -qq -o /dev/null -e trace=fsetxattr -e inject=fsetxattr:error=EIO \
        "$tool" sign attr/f.pdf attr/f.pdf "${rsa[@]}" >attr/out 2>&1
    check "$?" 1 "sign when an attribute cannot be kept: exit code"
    grep -q 'its extended attribute user.origin cannot be kept on a new file (Input/output error)' attr/out ||
        { echo "FAIL: sign when an attribute cannot be kept: $(tail -2 attr/out)"; fail=1; }
    cmp -s attr/f.pdf attr/before.pdf || { echo "FAIL: sign when an attribute cannot be kept: the file changed"; fail=1; }
    check "$(leftovers attr)" "" "sign when an attribute cannot be kept: temporary files"
else
    skip_case "the file system of $dir takes no user attributes: the attribute case is not run"
fi

# Another user's group-writable file in a group-writable folder.
if [ "$(id -u)" != 0 ] || ! command -v useradd >/dev/null; then
    skip_case "the other user's file needs root and useradd"
    end_checks
fi
a=vpdfw$$a b=vpdfw$$b g=vpdfw$$g
groupadd "$g" && useradd -M -N -g "$g" -d / -s /bin/false "$a" && useradd -M -N -g "$g" -d / -s /bin/false "$b" ||
    { echo "SKIP: users cannot be made here"; exit 77; }
trap 'userdel "$a" 2>/dev/null; userdel "$b" 2>/dev/null; groupdel "$g" 2>/dev/null; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
shared=$(mktemp -d /tmp/vpdf-shared-XXXXXX)
trap 'userdel "$a" 2>/dev/null; userdel "$b" 2>/dev/null; groupdel "$g" 2>/dev/null; rm -rf "$shared"; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
cp fx/plain.pdf "$shared/f.pdf"
cp env/pki/signer.key env/pki/signer.pem "$shared/"
chown -R "$b:$g" "$shared"
chmod 2775 "$shared"
chmod 664 "$shared/f.pdf" "$shared/signer.key" "$shared/signer.pem"
cp "$shared/f.pdf" owner-before.pdf
as_a() { setpriv --reuid="$a" --regid="$g" --init-groups env HOME=/tmp "$@"; }
if ! as_a test -x "$tool"; then
    skip_case "$a cannot run $tool (the build folder is not open to other users)"
    end_checks
fi
as_a "$tool" sign "$shared/f.pdf" "$shared/f.pdf" --key "$shared/signer.key" --cert "$shared/signer.pem" \
    --subfilter 1 --page 1 --rect 100,100,144,144 >owner.out 2>&1
check "$?" 1 "signing another user's file: exit code"
grep -q "cannot write $shared/f.pdf: it belongs to $b, and a new file in its place would belong to you" owner.out ||
    { echo "FAIL: signing another user's file: $(tail -2 owner.out)"; fail=1; }
cmp -s "$shared/f.pdf" owner-before.pdf || { echo "FAIL: signing another user's file changed it"; fail=1; }
check "$(stat -c '%U %a' "$shared/f.pdf")" "$b 664" "signing another user's file: owner and mode"
check "$(leftovers "$shared")" "" "signing another user's file: temporary files"
# Its owner signs it.
setpriv --reuid="$b" --regid="$g" --init-groups env HOME=/tmp "$tool" sign "$shared/f.pdf" "$shared/f.pdf" \
    --key "$shared/signer.key" --cert "$shared/signer.pem" --subfilter 1 --page 1 --rect 100,100,144,144 >owner.out 2>&1
check "$?" 0 "the owner signs the file: exit code ($(tail -1 owner.out))"
check "$(stat -c '%U %G %a' "$shared/f.pdf")" "$b $g 664" "the owner signs the file: owner, group and mode"
end_checks
