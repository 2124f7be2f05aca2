#!/bin/bash
# A signer killed with SIGKILL never leaves a torn document: at every moment
# the file holds its old bytes or the complete signed result.
# - killed while the signature waits for its timestamp (a local server that
#   accepts and never answers): the file is byte-identical, and what was
#   built beside it is private (0600);
# - killed before each file operation of a signing save in turn (a
#   preloaded library counts write, copy, sync, truncate and rename calls on
#   the document's files and kills at the Nth): the old bytes or a signature
#   pdfsig finds valid over the whole old file, qpdf-clean; the finished
#   file keeps its mode;
# - the same for the removal of the signature: the signed file or the file
#   cut back to before it.
set -u
tool="$VPDF_BIN/vpdftool"
shim="$VPDF_BIN/../lib/libvpdf_kill_at.so"
. "$(dirname "$0")/check_common.bash"
[ -f "$shim" ] || { echo "FAIL: $shim missing"; exit 1; }
env_dir="$dir/env"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" || exit 1
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf" VPDF_HEADLESS=1
"$tool" reg-set HKCU 'Software\AppDataLow\Software\VelloranPDF.Zol\x86P11Path' Path sz "$env_dir/token/libsofthsm2.so"
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null
cd "$dir"
orig=fx/a4_10.pdf
ts_key='Software\AppDataLow\Software\VelloranPDF.Zol\TimeStamp'

sign() {  # sign FILE [ENV...]: the RSA key of the token, its PIN answered
    local f=$1
    shift
    env VPDF_PIN=123456 "$@" "$tool" wf-sign "$f" --subject "CN=Velloran Test Signer," --alg RSA
}

# old_or_signed FILE WHAT: FILE is the original or a valid signature over
# all of it.
old_or_signed() {
    cmp -s "$1" "$orig" && return 0
    if cmp -s -n "$(stat -c%s "$orig")" "$orig" "$1" && pdfsig "$1" 2>&1 | grep -q 'Signature is Valid.' &&
        qpdf --check "$1" >/dev/null 2>&1; then
        return 0
    fi
    echo "FAIL: $2: the document is torn ($(stat -c%s "$1") bytes; $(pdfsig "$1" 2>&1 | grep -m1 -i 'signature\|error'))"
    fail=1
}

# 1. The timestamp never comes. The server accepts, holds the connection
# and ends by itself after 120 s.
python3 - "$dir/ts.port" "$dir/ts.log" <<'PY' &
import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
s.settimeout(0.2)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held = []
end = time.time() + 120
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    held.append(c)
    with open(sys.argv[2], "a") as f:
        f.write("accepted\n")
PY
server=$!
for _ in $(seq 1 100); do
    [ -s ts.port ] && break
    sleep 0.1
done
if [ ! -s ts.port ]; then
    echo "FAIL: the silent timestamp server did not start"
    fail=1
else
    "$tool" reg-set HKCU "$ts_key" Enable sz true
    "$tool" reg-set HKCU "$ts_key" URL sz "http://127.0.0.1:$(cat ts.port)/"
    cp "$orig" ts.pdf
    sign ts.pdf >ts.out 2>&1 &
    signer=$!
    for _ in $(seq 1 300); do
        [ -s ts.log ] && break
        kill -0 "$signer" 2>/dev/null || break
        sleep 0.1
    done
    if [ -s ts.log ]; then
        sleep 1
        kill -9 "$signer" 2>/dev/null
        wait "$signer" 2>/dev/null
        cmp -s ts.pdf "$orig" || { echo "FAIL: killed during the timestamp wait, the file changed ($(stat -c%s ts.pdf) bytes)"; fail=1; }
        for t in .ts.pdf.*; do
            [ -e "$t" ] || continue
            check "$(stat -c%a "$t")" "600" "mode of the unfinished file $t"
        done
    else
        kill -9 "$signer" 2>/dev/null
        wait "$signer" 2>/dev/null
        echo "FAIL: the signer never asked the timestamp server: $(head -3 ts.out)"
        fail=1
    fi
    "$tool" reg-set HKCU "$ts_key" Enable sz false
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null

# 2. Killed before each file operation of the signing save, until one run
# gets through untouched.
cp "$orig" ref.pdf
sign ref.pdf >ref.out 2>&1 || { echo "FAIL: signing without a kill: $(cat ref.out)"; exit 1; }
kills=0
for n in $(seq 1 60); do
    cp "$orig" k.pdf
    chmod 0640 k.pdf
    rm -f kill.log
    # (In a subshell of its own, whose report of the kill goes nowhere.)
    (sign k.pdf VPDF_KILL_MATCH=k.pdf VPDF_KILL_AT="$n" VPDF_KILL_LOG="$dir/kill.log" LD_PRELOAD="$shim" \
        >k.out 2>&1) 2>/dev/null
    rc=$?
    if [ ! -s kill.log ]; then
        check "$rc" 0 "signing after $kills kill points"
        old_or_signed k.pdf "signed through"
        cmp -s k.pdf "$orig" && { echo "FAIL: the unkilled run left the file unsigned"; fail=1; }
        check "$(stat -c%a k.pdf)" "640" "mode of the signed file"
        break
    fi
    kills=$n
    old_or_signed k.pdf "killed before $(cut -d' ' -f2- kill.log)"
done
echo "signing: killed at $kills points"
[ "$kills" -ge 3 ] || { echo "FAIL: only $kills kill points in a signing save"; fail=1; }

# 3. The removal of that signature, killed the same way: it cuts the file
# just after the original's "%%EOF".
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); open("cut.pdf", "wb").write(d[:d.rindex(b"%%EOF") + 5])' \
    "$orig"
kills=0
for n in $(seq 1 30); do
    cp ref.pdf r.pdf
    rm -f kill.log
    (env VPDF_KILL_MATCH=r.pdf VPDF_KILL_AT="$n" VPDF_KILL_LOG="$dir/kill.log" LD_PRELOAD="$shim" \
        "$tool" wf-remove r.pdf >r.out 2>&1; exit $?) 2>/dev/null
    rc=$?
    if [ ! -s kill.log ]; then
        check "$rc" 0 "removal after $kills kill points"
        cmp -s r.pdf cut.pdf || { echo "FAIL: the removal did not cut back to the original's %%EOF"; fail=1; }
        break
    fi
    kills=$n
    if ! cmp -s r.pdf ref.pdf && ! cmp -s r.pdf cut.pdf; then
        echo "FAIL: removal killed before $(cut -d' ' -f2- kill.log): the file is torn ($(stat -c%s r.pdf) bytes)"
        fail=1
    fi
done
echo "removal: killed at $kills points"
exit $fail
