#!/bin/bash
# Seals on a SoftHSM token through the signed SoftHSM module: vpdftool seals
# lists both seal records with their texts and writes images identical to the
# ones written to the token; a wrong PIN gives 0xa00718a0 and leaves nothing
# open, so the right PIN works next; SoftHSM's spare slot is no second key.
# vpdftool module-check trusts the module only with a signature over exactly
# its bytes by a code signer that chains to ROOT.
set -eu
tool="$VPDF_BIN/vpdftool"
fixtures="$VPDF_SRC/tests/fixtures/tokens"
. "$(dirname "$0")/check_common.bash"
export VPDF_REGISTRY="$dir/registry" VPDF_SYSTEM_ROOTS=0
mkdir -p "$VPDF_REGISTRY"
bash "$fixtures/make_codesign_pki.sh" "$dir/pki" >/dev/null
bash "$fixtures/make_seal_token.sh" "$dir/token" "$dir/pki" >/dev/null
export SOFTHSM2_CONF="$dir/token/softhsm2.conf"
module="$dir/token/libsofthsm2.so"
"$tool" add-cert ROOT "$dir/pki/root.pem" >/dev/null
cd "$dir"

expect() {  # expect DESCRIPTION PATTERN FILE: FILE has a line matching PATTERN
    if ! grep -qx -- "$2" "$3"; then
        echo "FAIL: $1: no line '$2' in:"
        sed 's/^/  /' "$3"
        fail=1
    fi
}

# One key, although SoftHSM shows two present slots.
"$tool" tokens --module "$module" >tokens.txt
expect "one token" "tokens: 1" tokens.txt
expect "token label" "label: vpdf" tokens.txt
present=$(pkcs11-tool --module "$module" -L 2>/dev/null | grep -c "token state:\|token label" || true)
[ "$present" -ge 2 ] || { echo "FAIL: SoftHSM was expected to show its spare slot"; fail=1; }

# A wrong PIN, then the right one.
if "$tool" seals --module "$module" --pin 000000 >wrong.txt 2>&1; then
    echo "FAIL: a wrong PIN was accepted"
    fail=1
fi
expect "wrong PIN code" "vpdftool: seals: 0xa00718a0" wrong.txt
mkdir images
if ! "$tool" seals --module "$module" --pin 123456 --dump-images images >seals.txt 2>&1; then
    echo "FAIL: seals after a wrong PIN: $(cat seals.txt)"
    fail=1
fi
expect "two seals" "seals: 2" seals.txt
expect "PNG record" "version: 0x10001" seals.txt
expect "GIF record" "version: 0x10000" seals.txt
expect "PNG user" "user: 张三" seals.txt
expect "PNG description" "description: Contract seal" seals.txt
expect "PNG dates" "dates: 45000.500000 46000.250000" seals.txt
expect "GIF user from GBK" "user: 李四" seals.txt
expect "GIF organization from GBK" "organization: 测试公司" seals.txt
expect "GIF description from GBK" "description: 财务专用章" seals.txt
expect "GIF subject gets blanks after commas" "subject: CN=Velloran Test Signer, O=Velloran Test, C=CN" seals.txt
expect "PNG image decoded" "image-size: 24 16" seals.txt
expect "GIF image decoded" "image-size: 16 16" seals.txt
cmp -s images/seal*.png token/seal1.png || { echo "FAIL: PNG image differs"; fail=1; }
cmp -s images/seal*.gif token/seal2.gif || { echo "FAIL: GIF image differs"; fail=1; }

# The code-signature check of the module.
check_module() {  # check_module DESCRIPTION EXPECTED(yes|no) FILE
    "$tool" module-check "$3" >check.txt 2>&1 || true
    expect "$1" "trusted: $2" check.txt
}
check_module "signed module" yes "$module"
cp "$module" bare.so
check_module "module without signature" no bare.so
cp "$module" other.so
cp "$module.p7s" other.so.p7s
printf 'x' >>other.so
check_module "signature over other bytes" no other.so
for signer in noeku stranger byleaf; do
    cp "$module" "$signer.so"
    bash "$fixtures/sign_p7s.sh" "$signer.so" "pki/$signer.pem" "pki/$signer.key" "pki/inter.pem"
    check_module "signed by $signer" no "$signer.so"
done
check_module "missing module" no "$dir/absent.so"

exit $fail
