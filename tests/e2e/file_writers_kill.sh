#!/bin/bash
# Every file vpdftool and the viewer's own writers put out is replaced whole:
# killed with SIGKILL before any of its file operations (a preloaded library
# counts write, copy, sync, truncate and rename calls on the target's files
# and kills at the Nth), the target holds its old bytes or the complete new
# file, never a torn one. Writers: `sign` onto an existing file (and onto
# its own source), `render`'s PNG, `p7`, `tsq`, `tsstamp`, the image outputs
# of `tga` and `imgdecode`, GDI+'s Image::Save (`imgsave`, as the thumbnail
# cache saves), `settings-roundtrip`, and the built-in "PDF" printer of the
# viewer (-print-to), whose new file is complete whenever it has its name.
# A symbolic link planted where the settings rewrite used to build its file
# is not followed: the file it names keeps its bytes.
set -u
tool="$VPDF_BIN/vpdftool"
shim="$VPDF_BIN/../lib/libvpdf_kill_at.so"
. "$(dirname "$0")/check_common.bash"
[ -f "$shim" ] || { echo "FAIL: $shim missing"; exit 1; }
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" \
    XDG_CONFIG_HOME="$dir/home/config" VPDF_REGISTRY="$dir/home/reg"
mkdir -p "$HOME"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$dir/fx" >/dev/null
cd "$dir"
mkdir w
printf '%%PDF-1.7 byte ranges\n\000\377' >data.bin
cp fx/seal.png picture.png

# sweep NAME TARGET OLD COMPLETE COMMAND...: runs COMMAND killed before its
# 1st, 2nd, ... file operation on TARGET's files (more sparsely later on,
# then every one of the last three), TARGET holding OLD's bytes (or absent
# for OLD "-") before each run; after each, TARGET must be OLD again or pass
# the check COMPLETE. The run that is not killed must succeed with a
# complete TARGET.
sweep() {
    local name=$1 target=$2 old=$3 complete=$4
    shift 4
    local n=1 step killed=0 last=0 first_whole=0 lo hi mid
    run_at() {  # run_at N COMMAND...: 0 when killed, 1 when not
        local at=$1
        shift
        if [ "$old" = - ]; then rm -f "$target"; else cp "$old" "$target"; fi
        rm -f kill.log
        (env VPDF_KILL_MATCH="$(basename "$target")" VPDF_KILL_AT="$at" VPDF_KILL_LOG="$dir/kill.log" \
            LD_PRELOAD="$shim" "$@" >run.out 2>&1; exit $?) 2>/dev/null
        local rc=$?
        if [ -s kill.log ]; then
            if { [ "$old" = - ] && [ ! -e "$target" ]; } || { [ "$old" != - ] && cmp -s "$target" "$old"; } ||
                "$complete" "$target"; then
                return 0
            fi
            echo "FAIL: $name: killed before $(cut -d' ' -f2- kill.log): $target is torn ($(stat -c%s "$target" 2>/dev/null) bytes)"
            fail=1
            return 0
        fi
        if [ "$rc" != 0 ] || ! "$complete" "$target"; then
            echo "FAIL: $name: the run without a kill (exit code $rc): $(head -3 run.out)"
            fail=1
        fi
        return 1
    }
    local -a cmd=("$@")
    while [ "$n" -le 4000 ]; do
        if run_at "$n" "${cmd[@]}"; then
            killed=$((killed + 1))
            last=$n
        else
            first_whole=$n
            break
        fi
        step=$((n < 6 ? 1 : n / 3))
        n=$((n + step))
    done
    if [ "$first_whole" = 0 ]; then
        echo "FAIL: $name: still killed at point $n"
        fail=1
        return
    fi
    # The last operations (the sync and the rename come last): the count
    # found between the last kill and the first whole run, then the three
    # points before it.
    lo=$last hi=$first_whole
    while [ $((hi - lo)) -gt 1 ]; do
        mid=$(((lo + hi) / 2))
        if run_at "$mid" "${cmd[@]}"; then lo=$mid; else hi=$mid; fi
    done
    for n in $((lo - 2)) $((lo - 1)); do
        [ "$n" -gt "$last" ] && run_at "$n" "${cmd[@]}" >/dev/null
    done
    echo "$name: $lo file operations, killed at $killed points and the last three"
    [ "$killed" -ge 1 ] || { echo "FAIL: $name: no file operation on $target"; fail=1; }
}

# Checks of a complete result.
signed_pdf() {  # the source's bytes followed by a signature pdfsig finds valid
    cmp -s -n "$(stat -c%s fx/plain.pdf)" fx/plain.pdf "$1" && pdfsig "$1" 2>&1 | grep -q 'Signature is Valid.' &&
        qpdf --check "$1" >/dev/null 2>&1
}
same_as_ref() { cmp -s "$1" "$1.ref"; }
signed_data() { openssl cms -verify -binary -inform DER -in "$1" -content data.bin -CAfile pki/root.pem -out /dev/null 2>/dev/null; }
ts_query() { openssl ts -query -in "$1" -text >/dev/null 2>&1; }
printed_pdf() {  # every page of the printed document
    qpdf --check "$1" >/dev/null 2>&1 && pdfinfo "$1" 2>/dev/null | grep -q "^Pages: *$(pdfinfo fx/plain.pdf | sed -n 's/^Pages: *//p')\$"
}

rsa=(--key pki/signer.key --cert pki/signer.pem)
seal=(--page 1 --rect 100,100,144,144 --image fx/seal.png)
cp fx/objstm.pdf old-target.pdf
sweep "sign onto another file" w/signed.pdf old-target.pdf signed_pdf \
    "$tool" sign fx/plain.pdf w/signed.pdf "${rsa[@]}" --subfilter 1 "${seal[@]}"
sweep "sign onto its source" w/self.pdf fx/plain.pdf signed_pdf \
    "$tool" sign w/self.pdf w/self.pdf "${rsa[@]}" --subfilter 1 "${seal[@]}"

# The deterministic ones against a reference written without a kill.
"$tool" render fx/plain.pdf 1 1 0 w/page.png.ref >/dev/null
sweep "render PNG" w/page.png old-target.pdf same_as_ref "$tool" render fx/plain.pdf 1 1 0 w/page.png
tga="$VPDF_SRC/tests/fuzz/corpus/tga/rle.tga"
"$tool" tga "$tga" w/pixels.rgba.ref >/dev/null
sweep "tga pixels" w/pixels.rgba old-target.pdf same_as_ref "$tool" tga "$tga" w/pixels.rgba
"$tool" imgdecode picture.png w/decoded.rgba.ref >/dev/null
sweep "imgdecode pixels" w/decoded.rgba old-target.pdf same_as_ref "$tool" imgdecode picture.png w/decoded.rgba
"$tool" imgsave picture.png w/saved.png.ref >/dev/null
sweep "GDI+ Image::Save" w/saved.png old-target.pdf same_as_ref "$tool" imgsave picture.png w/saved.png
settings="$VPDF_SRC/tests/fixtures/settings/roundtrip.txt"
"$tool" settings-roundtrip "$settings" w/settings.txt.ref >/dev/null
sweep "settings-roundtrip" w/settings.txt old-target.pdf same_as_ref "$tool" settings-roundtrip "$settings" w/settings.txt

# Signatures, requests and stamps: checked by openssl.
sweep "p7" w/sig.p7 old-target.pdf signed_data \
    "$tool" p7 "${rsa[@]}" --digest sha256 --in data.bin --out w/sig.p7
sweep "tsq" w/query.tsq old-target.pdf ts_query "$tool" tsq --digest sha256 --in data.bin --out w/query.tsq
"$tool" p7 "${rsa[@]}" --digest sha256 --in data.bin --out plain.p7 >/dev/null
sweep "tsstamp" w/stamped.p7 old-target.pdf signed_data \
    "$tool" tsstamp plain.p7 w/stamped.p7 --tsa-cert pki/tsa.pem --tsa-key pki/tsa.key --time 1700000000

# The viewer's built-in "PDF" printer: the document's name in the printer's
# folder holds nothing or the whole printed document.
mkdir -p prn
export VPDF_PRINT_DIR="$dir/prn"
cp fx/plain.pdf doc.pdf
sweep "PDF printer" prn/doc.pdf - printed_pdf "$VPDF_BIN/velloranpdf" -print-to PDF -silent "$dir/doc.pdf"
unset VPDF_PRINT_DIR

# A link planted at the name the settings rewrite once used for its
# temporary file: followed, it would overwrite the file it names.
printf 'keep me\n' >victim.txt
cp old-target.pdf w/linked.txt
ln -s ../victim.txt w/linked.txt.tmp
"$tool" settings-roundtrip "$settings" w/linked.txt >/dev/null || { echo "FAIL: settings-roundtrip beside a planted link"; fail=1; }
check "$(cat victim.txt)" "keep me" "the file a planted link names"
[ -L w/linked.txt.tmp ] || { echo "FAIL: the planted link went"; fail=1; }
cmp -s w/linked.txt w/settings.txt.ref || { echo "FAIL: the settings beside a planted link were not written"; fail=1; }
exit $fail
