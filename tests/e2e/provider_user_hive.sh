#!/bin/bash
# Key providers in the user's own registry hive, as an ordinary user (as root
# the steps run as the unprivileged uids 65534 and 65533 through setpriv,
# otherwise as this user with two homes):
# - the README's steps for signing with a USB key, word for word (its SoftHSM
#   variant of the module for the key), end in a seal signature from the
#   token that pdfsig accepts;
# - "certs provider-add" writes the user's hive; with --machine it is refused
#   with its reason and the machine hive stays as it was;
# - two users each keep their own "My Key";
# - a user's provider comes before the machine's and hides a machine
#   provider of the same name.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
chmod 755 "$dir"

# The key as whoever issued it made it: a SoftHSM token with seal records,
# the signer's key and certificate under CKA_ID 01.
bash "$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
bash "$VPDF_SRC/tests/fixtures/tokens/make_seal_token.sh" "$dir/token" >/dev/null
export SOFTHSM2_CONF=$dir/token/softhsm2.conf
openssl pkcs8 -topk8 -nocrypt -in "$dir/pki/signer.key" -outform DER -out "$dir/signer.p8"
openssl x509 -in "$dir/pki/signer.pem" -outform DER -out "$dir/signer.der"
for object in "$dir/signer.p8 --type privkey --usage-sign" "$dir/signer.der --type cert"; do
    # shellcheck disable=SC2086
    pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --token-label vpdf --login --pin 123456 \
        --write-object $object --id 01 --label signer >/dev/null 2>&1 || {
        echo "FAIL: writing the signer to the token"
        exit 1
    }
done
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null

# The users: their homes, the tool where they may run it.
mkdir -p "$dir/bin" "$dir/home1/work/build/bin" "$dir/home2/work/build/bin"
cp "$tool" "$dir/bin/vpdftool"
chmod 755 "$dir/bin" "$dir/bin/vpdftool"
ln -s "$dir/bin/vpdftool" "$dir/home1/work/build/bin/vpdftool"
ln -s "$dir/bin/vpdftool" "$dir/home2/work/build/bin/vpdftool"
cp "$dir/pki/signer.pem" "$dir/home1/work/"
cp "$dir/fx/a4_10.pdf" "$dir/home1/work/doc.pdf"
base_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 VPDF_SYSTEM_ROOTS=0 VPDF_HEADLESS=1
    SOFTHSM2_CONF="$SOFTHSM2_CONF")
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$dir/home1" "$dir/token"
    chown -R 65533:65533 "$dir/home2"
    user1=(setpriv --reuid=65534 --regid=65534 --clear-groups "${base_env[@]}" HOME="$dir/home1")
    user2=(setpriv --reuid=65533 --regid=65533 --clear-groups "${base_env[@]}" HOME="$dir/home2")
else
    user1=("${base_env[@]}" HOME="$dir/home1")
    user2=("${base_env[@]}" HOME="$dir/home2")
fi
# as USER SCRIPT: runs the bash script in USER's work folder, bounded in time.
as() {
    local who=$1
    shift
    if [ "$who" = 1 ]; then
        (cd "$dir/home1/work" && timeout 120 "${user1[@]}" bash -c "$1")
    else
        (cd "$dir/home2/work" && timeout 120 "${user2[@]}" bash -c "$1")
    fi
}

# The README's shell blocks of its USB-key section, in order. (Key names
# keep the case the hive first gave them: "Software" from the README's own
# lines.)
python3 - "$VPDF_SRC/README.md" "$dir/readme" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text.split("## Signing with a USB key (PKCS#11)", 1)[1].split("\n## ", 1)[0]
blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
for i, b in enumerate(blocks):
    open("%s%d.sh" % (sys.argv[2], i + 1), "w", encoding="utf-8").write("set -e\n" + b)
PY
[ -f "$dir/readme3.sh" ] || {
    echo "FAIL: the README's USB-key section has fewer than three shell blocks"
    exit 1
}
softhsm=/usr/lib/softhsm/libsofthsm2.so
# Block 1 as written (OpenSC's module), then with SoftHSM's, as its comment
# says; block 2 as written; block 3 for the SoftHSM copy, which holds the key.
sed "s|^module=[^ ]*|module=$softhsm|" "$dir/readme1.sh" >"$dir/readme1-softhsm.sh"
sed "s|opensc-pkcs11\.so|libsofthsm2.so|g" "$dir/readme3.sh" >"$dir/readme3-softhsm.sh"
chmod 644 "$dir"/readme*.sh
for step in readme1.sh readme1-softhsm.sh readme2.sh readme3-softhsm.sh; do
    if ! out=$(as 1 "$(cat "$dir/$step")" 2>&1); then
        echo "FAIL: README step $step as an ordinary user: $out"
        fail=1
    fi
done
if ! out=$(as 1 "VPDF_PIN=123456 build/bin/vpdftool seal-sign doc.pdf --at 300,400" 2>&1); then
    echo "FAIL: seal signing after the README's steps: $out"
    fail=1
fi
pdfsig "$dir/home1/work/doc.pdf" 2>&1 | grep -q 'Signature is Valid.' || {
    echo "FAIL: pdfsig of the document signed after the README's steps"
    fail=1
}
check "$(as 1 'build/bin/vpdftool certs providers' 2>&1 | grep -A3 '^provider: My Key$')" "provider: My Key
type: 1
registered: user
module: $dir/home1/.local/lib/velloranpdf/libsofthsm2.so" "user 1's provider"
grep -qi '^\[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\My Key\]$' \
    "$dir/home1/.config/VelloranPDF.Zol/registry/HKCU" || {
    echo "FAIL: the provider is not in user 1's hive"
    fail=1
}

# Machine-wide only when asked, and refused with its reason when not
# permitted; the machine hive is not touched.
machine=/etc/VelloranPDF.Zol/registry/HKLM
before=$(sha256sum "$machine" 2>/dev/null || echo none)
out=$(as 2 'build/bin/vpdftool certs provider-add "My Key" soft --machine' 2>&1)
code=$?
check "$code" 1 "exit status of a refused machine-wide provider"
check "$out" "vpdftool: certs provider-add: this user may not write the machine-wide registry; without --machine \
the provider goes to your own" "message of a refused machine-wide provider"
check "$(sha256sum "$machine" 2>/dev/null || echo none)" "$before" "machine hive after the refused write"

# A second user's "My Key" is his own.
as 2 'build/bin/vpdftool certs provider-add "My Key" pkcs11 /opt/other/module.so' || {
    echo "FAIL: provider-add as user 2"
    fail=1
}
check "$(as 2 'build/bin/vpdftool certs providers' 2>&1 | grep -A3 '^provider: My Key$' | tail -2)" \
    "registered: user
module: /opt/other/module.so" "user 2's provider"
check "$(as 1 'build/bin/vpdftool certs providers' 2>&1 | grep -A3 '^provider: My Key$' | tail -1)" \
    "module: $dir/home1/.local/lib/velloranpdf/libsofthsm2.so" "user 1's provider after user 2's"

# In one shared registry folder (the tests' set-up), this user may write the
# machine hive: the user's providers come first and hide the machine's of
# the same name (names ignore case).
export VPDF_REGISTRY=$dir/shared
"$tool" certs provider-add "Shared Key" pkcs11 /opt/machine/a.so --machine
"$tool" certs provider-add "Machine Only" soft --machine
"$tool" certs provider-add "shared key" pkcs11 /opt/user/b.so
"$tool" certs provider-add "User Only" soft
check "$("$tool" certs providers | grep -E '^(provider|registered|module):' | tr '\n' ';')" \
    "provider: shared key;registered: user;module: /opt/user/b.so;provider: User Only;registered: user;\
provider: Machine Only;registered: machine;" "user providers first, the machine's of the same name hidden"
grep -q 'a\.so' "$dir/shared/HKLM" || {
    echo "FAIL: the machine-wide provider is not in the machine hive"
    fail=1
}

exit $fail
