#!/bin/bash
# The registry's hive files across processes, through vpdftool reg-set and
# reg-get: a value written by one process is read by the next, in both hives;
# and a process that may not write the machine hive's folder gets "access
# denied" (error 5) and leaves the hive byte for byte as it was. As root the
# refused writer runs as "nobody" (setpriv); otherwise the folder loses its
# write permission.
set -eu
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"

export VPDF_REGISTRY="$dir/reg"
key='Software\AppDataLow\Software\VelloranPDF.Zol\SignInfo'
"$tool" reg-set HKCU "$key" Reason sz 'Approved "as is" \ ü'
check "$("$tool" reg-get HKCU "$key" reason)" 'type: sz
value: Approved "as is" \ ü' "HKCU value read back by another process"
"$tool" reg-set HKLM 'SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\AB' Blob binary 0a0b0c
"$tool" reg-set HKLM 'Software\Classes\.pdf' PerceivedType sz document
check "$("$tool" reg-get HKCR .PDF PerceivedType)" 'type: sz
value: document' "HKCR sees the machine's classes"
"$tool" reg-set HKCU 'SOFTWARE\MICROSOFT\SystemCertificates\ROOT\CERTIFICATES\ab' Blob dword 0x10
check "$("$tool" reg-get HKLM 'SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\AB' Blob)" 'type: binary
value: 0a0b0c' "HKLM value untouched by an HKCU write"
check "$(stat -c %a "$dir/reg" "$dir/reg/HKCU" "$dir/reg/HKLM" | tr '\n' ' ')" "700 600 644 " "modes"
grep -qx '"Reason"=sz:"Approved \\"as is\\" \\\\ ü"' "$dir/reg/HKCU" || {
    echo "FAIL: HKCU file text"
    cat "$dir/reg/HKCU"
    fail=1
}

# The refused writer.
before=$(sha256sum <"$dir/reg/HKLM")
chmod 755 "$dir" "$dir/reg"
if [ "$(id -u)" -eq 0 ]; then
    cp "$tool" "$dir/vpdftool"
    chmod 755 "$dir/vpdftool"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env VPDF_REGISTRY="$VPDF_REGISTRY" HOME="$dir")
    writer=("${as_other[@]}" "$dir/vpdftool")
else
    chmod 555 "$dir/reg"
    writer=("$tool")
fi
set +e
err=$("${writer[@]}" reg-set HKLM 'SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\AB' Blob binary ff 2>&1)
code=$?
set -e
check "$code" 1 "exit status of the refused write"
check "$err" 'vpdftool: reg-set: HKLM\SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\AB: error 5' \
    "error of the refused write"
set +e
err=$("${writer[@]}" reg-set HKLM 'SOFTWARE\New' v dword 1 2>&1)
set -e
check "$err" 'vpdftool: reg-set: HKLM\SOFTWARE\New: error 5' "error of a refused new key"
check "$(sha256sum <"$dir/reg/HKLM")" "$before" "HKLM after the refused writes"
check "$(ls -A "$dir/reg" | tr '\n' ' ')" "HKCU HKLM " "files in the hive folder"
# Reading the machine hive stays possible.
check "$("${writer[@]}" reg-get HKLM 'Software\Classes\.pdf' PerceivedType)" 'type: sz
value: document' "reading HKLM without write permission"

exit $fail
