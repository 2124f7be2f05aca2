#!/bin/bash
# Writers killed by strace's fault injection (SIGKILL instead of the Nth
# fsync, or instead of the rename): the target keeps its old bytes, and the
# temporary file the kill left beside it is gone after the next successful
# write of the same target. Writers: `sign` (onto another file and onto its
# own source: one temporary file per target, never one of a temporary file),
# the registry hive (`reg-set`, also kept as a link into another folder),
# the software key store (`certs import`), GDI+'s Image::Save (`imgsave`),
# the settings rewrite and the viewer's built-in "PDF" printer.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
command -v strace >/dev/null || { echo "FAIL: strace is missing (scripts/install-deps.sh installs it)"; exit 1; }
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" \
    XDG_CONFIG_HOME="$dir/home/config" VPDF_REGISTRY="$dir/reg" VPDF_KEYSTORE="$dir/keys" VPDF_PIN=123456
mkdir -p "$HOME" "$dir/reg"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$dir/fx" >/dev/null
cd "$dir"
mkdir sign self img set
if ! strace -f -o /dev/null -e trace=none true 2>/dev/null; then
    echo "FAIL: strace cannot trace here (ptrace refused)"
    exit 1
fi

# Temporary files of the rewrites under a folder: names starting with "."
# and ending in ".tmp".
leftovers() { find "$@" -name '.*.tmp' 2>/dev/null | sort; }

# killed NAME FAULT COMMAND...: COMMAND run under strace with FAULT (an
# inject expression) must be killed by it.
killed() {
    local name=$1 fault=$2
    shift 2
    (strace -f -qq -o /dev/null -e inject="$fault" "$@" >run.out 2>&1; exit $?) 2>/dev/null
    local rc=$?
    if [ "$rc" != 137 ]; then
        echo "FAIL: $name: not killed at $fault (exit code $rc): $(head -3 run.out)"
        fail=1
        return 1
    fi
    # The sweep only takes files last changed before the sweeping process
    # started; a clock tick apart is enough.
    sleep 0.05
}

# cycle NAME TARGET FOLDER COMPLETE COMMAND...: for each fault, TARGET
# (its state before copied aside) keeps its bytes or passes the check
# COMPLETE when the command is killed, and the next run without a fault
# writes a TARGET that passes COMPLETE and leaves no temporary file in
# FOLDER. At least one of the kills must have left a temporary file there.
cycle() {
    local name=$1 target=$2 folder=$3 complete=$4
    shift 4
    local fault left=0
    for fault in fsync:signal=KILL fsync:signal=KILL:when=2 rename,renameat,renameat2:signal=KILL; do
        cp -a "$target" before.bin 2>/dev/null || rm -f before.bin
        killed "$name" "$fault" "$@" || continue
        if [ -e before.bin ] && ! cmp -s before.bin "$target" && ! "$complete" "$target"; then
            echo "FAIL: $name: killed at $fault, $target is torn"
            fail=1
        fi
        [ -n "$(leftovers "$folder")" ] && left=1
        if ! "$@" >run.out 2>&1; then
            echo "FAIL: $name: the run after $fault failed: $(head -3 run.out)"
            fail=1
            continue
        fi
        "$complete" "$target" || { echo "FAIL: $name: after $fault, $target is not complete"; fail=1; }
        check "$(leftovers "$folder")" "" "$name: temporary files after the run that followed $fault"
    done
    [ "$left" = 1 ] || { echo "FAIL: $name: no kill left a temporary file (none came while writing?)"; fail=1; }
    echo "$name: done"
}

signed_pdf() { pdfsig "$1" 2>&1 | grep -q 'Signature is Valid.' && qpdf --check "$1" >/dev/null 2>&1; }
rsa=(--key pki/signer.key --cert pki/signer.pem)
seal=(--page 1 --rect 100,100,144,144 --image fx/seal.png)
cp fx/objstm.pdf sign/signed.pdf
cycle "sign onto another file" sign/signed.pdf sign signed_pdf \
    "$tool" sign fx/plain.pdf sign/signed.pdf "${rsa[@]}" --subfilter 1 "${seal[@]}"
# Onto its own source: each successful run appends a signature to it.
cp fx/plain.pdf self/self.pdf
cycle "sign onto its source" self/self.pdf self signed_pdf \
    "$tool" sign self/self.pdf self/self.pdf "${rsa[@]}" --subfilter 1 "${seal[@]}"

# The registry hive, a plain file and then a link into a dotfiles folder.
has_value() { "$tool" reg-get HKCU 'Software\Injected' v 2>/dev/null | grep -q 'kill-proof'; }
"$tool" reg-set HKCU 'Software\Injected' v sz first >/dev/null
cycle "registry hive" reg/HKCU reg has_value "$tool" reg-set HKCU 'Software\Injected' v sz kill-proof
mkdir dotfiles
mv reg/HKCU dotfiles/HKCU
ln -s ../dotfiles/HKCU reg/HKCU
cycle "registry hive kept as a link" dotfiles/HKCU dotfiles has_value \
    "$tool" reg-set HKCU 'Software\Injected' v sz kill-proof
[ -L reg/HKCU ] || { echo "FAIL: the hive's link was replaced"; fail=1; }
check "$(stat -c %a dotfiles/HKCU)" 600 "the linked hive's mode"
check "$(leftovers reg)" "" "temporary files beside the hive's link"

# The software key store: the container's files are private.
private_key() { [ "$(stat -c %a "$1")" = 600 ]; }
"$tool" certs import pki/signer.pem --key pki/signer.key --container injected >/dev/null ||
    echo "FAIL: certs import: $(head -3 run.out)"
cycle "key store" keys/injected/sig.p8 keys private_key \
    "$tool" certs import pki/signer.pem --key pki/signer.key --container injected

# GDI+ Image::Save and the settings rewrite, against references written
# without a fault.
same_as_ref() { cmp -s "$1" "$1.ref"; }
"$tool" imgsave fx/seal.png img/saved.png.ref >/dev/null
cp fx/plain.pdf img/saved.png
cycle "GDI+ Image::Save" img/saved.png img same_as_ref "$tool" imgsave fx/seal.png img/saved.png
settings="$VPDF_SRC/tests/fixtures/settings/roundtrip.txt"
"$tool" settings-roundtrip "$settings" set/settings.txt.ref >/dev/null
cp fx/plain.pdf set/settings.txt
cycle "settings rewrite" set/settings.txt set same_as_ref "$tool" settings-roundtrip "$settings" set/settings.txt

# The "PDF" printer never replaces a file: killed, it leaves no document
# under the name; the next print takes the name and sweeps the leftover.
# The viewer writes its settings first: the fault goes to the printer's own
# first sync, counted in a run just before.
mkdir prn
export VPDF_PRINT_DIR="$dir/prn"
cp fx/plain.pdf doc.pdf
print=("$VPDF_BIN/velloranpdf" -print-to PDF -silent "$dir/doc.pdf")
"${print[@]}" >/dev/null 2>&1
rm -f prn/*.pdf
strace -f -qq -y -o fsyncs.log -e trace=fsync "${print[@]}" >/dev/null 2>&1
first=$(grep -n '/prn/\.doc\.pdf\.' fsyncs.log | head -1 | cut -d: -f1)
[ -n "$first" ] || { echo "FAIL: PDF printer: no sync of its temporary file: $(head -5 fsyncs.log)"; fail=1; first=1; }
for fault in "fsync:signal=KILL:when=$first" renameat2:signal=KILL; do
    rm -f prn/*.pdf
    killed "PDF printer" "$fault" "${print[@]}" || continue
    check "$(ls prn)" "" "PDF printer: documents after $fault"
    [ -n "$(leftovers prn)" ] || { echo "FAIL: PDF printer: $fault left no temporary file"; fail=1; }
    "${print[@]}" >run.out 2>&1 || {
        echo "FAIL: PDF printer: the print after $fault failed"
        fail=1
    }
    qpdf --check prn/doc.pdf >/dev/null 2>&1 || { echo "FAIL: PDF printer: no whole document after $fault"; fail=1; }
    check "$(leftovers prn)" "" "PDF printer: temporary files after the print that followed $fault"
done
echo "PDF printer: done"
exit $fail
