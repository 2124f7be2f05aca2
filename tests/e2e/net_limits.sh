#!/bin/bash
# Every network request ends, and takes no more than its purpose needs,
# against small misbehaving servers on 127.0.0.1
# (tests/fixtures/http/hostile_server.py, each ending by itself):
# - a timestamp server that accepts and never answers: ts-request fails with
#   0xa0071112 ("Request timestamp failed.") once the transfer stalls, and a
#   signing that asked for that timestamp fails the same way and leaves the
#   file byte-identical; one that drips its answer fast enough not to stall
#   is ended by the overall limit (30 s unless VPDF_HTTP_TIMEOUT_MS says
#   otherwise);
# - answers without end (no length, chunked, a declared terabyte) fail with
#   63 past their cap: http-get, http-post, ts-request, the LEI lookup
#   ("Request LEI service failed!" and 0x0000003F) and the viewer's update
#   check (error 0x2efd); an answer of exactly the cap is taken, one byte more is not;
# - one byte every few seconds is a stalled transfer (28): http-get, the LEI
#   lookup (0x0000001C) and the update check (error 0x2ee2);
# - a server that sends 64 KiB at once and then nothing is given up at the
#   first look 10 s or more after its last byte (not the several seconds
#   more that an averaged speed takes): the trace's record of how long the
#   transfer had been quiet, at that look and at the one before, read on
#   the clock the program decides by, so that a busy machine that lets it
#   look late fails nothing (the time a person waits is measured by
#   bench/net_stall_bench.sh).
set -u
tool="$VPDF_BIN/vpdftool"
app="$VPDF_BIN/velloranpdf"
. "$(dirname "$0")/check_common.bash"
servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null
      chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
export VPDF_HEADLESS=1 LC_ALL=C.UTF-8 HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
env_dir="$dir/env"
bash "$VPDF_SRC/tests/fixtures/tokens/make_signing_env.sh" "$env_dir" "$tool" >/dev/null 2>&1 ||
    { echo "FAIL: signing environment"; exit 1; }
export VPDF_REGISTRY="$env_dir/registry" VPDF_SYSTEM_ROOTS=0 VPDF_KEYSTORE="$env_dir/keys" \
    SOFTHSM2_CONF="$env_dir/token/softhsm2.conf"
python3 "$VPDF_SRC/tests/signing/make_signing_fixtures.py" "$dir/fx" >/dev/null || { echo "FAIL: fixtures"; exit 1; }
cd "$dir"
cat env/pki/server.pem env/pki/inter.pem >chain.pem
head -c 300 /dev/urandom >data.bin

# serve NAME ARGS...: a hostile server (MODE and options) as port_NAME.
serve() {
    local name=$1 p=
    shift
    python3 "$VPDF_SRC/tests/fixtures/http/hostile_server.py" "$@" --lifetime 300 >"$name.log" 2>&1 &
    servers+=($!)
    for _ in $(seq 100); do
        p=$(sed -n 's/^port: //p' "$name.log")
        [ -n "$p" ] && break
        sleep 0.1
    done
    [ -n "$p" ] || { echo "FAIL: server $name did not start: $(cat "$name.log")"; exit 1; }
    eval "port_$name=$p"
}
serve mute mute
serve flood flood
serve chunked chunked
serve huge huge
serve drip drip --interval 3
serve stop stop
serve fastdrip drip --interval 0.2
serve tlsflood flood --tls chain.pem env/pki/server.key
serve tlsdrip drip --interval 3 --tls chain.pem env/pki/server.key
local_url() { echo "http://127.0.0.1:$(eval echo "\$port_$1")/"; }
tls_url() { echo "https://localhost:$(eval echo "\$port_$1")"; }

# bounded SECONDS OUT COMMAND...: runs the command with its output in OUT;
# one still running after SECONDS is a failure of its own.
bounded() {
    local secs=$1 outfile=$2 rc=0
    shift 2
    timeout -k 5 "$secs" "$@" >"$outfile" 2>&1 || rc=$?
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        echo "FAIL: still running after $secs s: ${*:1:3}"
        fail=1
    fi
}
value() { sed -n "s/^$1: //p" "$2" | head -1; }

# The overall limit of a POST, with the product's default: a drip fast
# enough never to stall ends after 30 s. It runs beside the other cases.
(
    start=$(date +%s)
    VPDF_TRACE="$dir/post30.trace" VPDF_TRACE_FLAGS=4 timeout -k 5 70 "$tool" ts-request \
        --url "$(local_url fastdrip)" --nid 64 --data data.bin --out post30.der >post30.out 2>&1
    echo "rc: $?" >>post30.out
    echo "seconds: $(($(date +%s) - start))" >>post30.out
) &
post30=$!

# A server that stops sending: given up 10 s after it stopped (the
# product's stall time), beside the other cases.
VPDF_TRACE="$dir/stop.trace" VPDF_TRACE_FLAGS=4 timeout -k 5 60 "$tool" http-get "$(local_url stop)" >stop.out 2>&1 &
stopped=$!

# A timestamp server that never answers: the stall ends the wait.
VPDF_TRACE="$dir/mute.trace" VPDF_TRACE_FLAGS=4 bounded 45 out.txt "$tool" ts-request --url "$(local_url mute)" \
    --nid 64 --data data.bin --out tok.der
check "$(value code out.txt)" "0xa0071112" "ts-request to a server that never answers"
grep -q 'curl_easy_perform() failed\[28\]' mute.trace || { echo "FAIL: no time-out in the trace"; fail=1; }

# The signing that asked for that timestamp: refused, the file untouched.
ts_key='Software\AppDataLow\Software\VelloranPDF.Zol\TimeStamp'
"$tool" reg-set HKCU "$ts_key" Enable sz true >/dev/null
"$tool" reg-set HKCU "$ts_key" URL sz "$(local_url mute)" >/dev/null
cp fx/a4_10.pdf signed.pdf
VPDF_PIN=1234 bounded 45 out.txt "$tool" wf-sign signed.pdf --subject "CN=Velloran Test SM2 Signer" --alg SM2
check "$(value code out.txt)" "0xa0071112" "signing with a timestamp server that never answers"
cmp -s fx/a4_10.pdf signed.pdf || { echo "FAIL: the failed signing changed the file"; fail=1; }
"$tool" reg-set HKCU "$ts_key" Enable sz false >/dev/null

# The overall limit, shortened for the test: a fast drip.
VPDF_HTTP_TIMEOUT_MS=2000 bounded 20 out.txt "$tool" http-get "$(local_url fastdrip)"
check "$(value result out.txt)" "28" "http-get of a fast drip with a 2 s limit"
VPDF_HTTP_TIMEOUT_MS=2000 bounded 20 out.txt "$tool" ts-request --url "$(local_url fastdrip)" --nid 64 \
    --data data.bin --out tok.der
check "$(value code out.txt)" "0xa0071112" "ts-request of a fast drip with a 2 s limit"

# Answers without end.
for name in flood chunked huge; do
    bounded 30 out.txt "$tool" http-get "$(local_url $name)"
    check "$(value result out.txt)|$(value size out.txt)" "63|" "http-get of an endless answer ($name)"
    bounded 30 out.txt "$tool" http-post "$(local_url $name)" data.bin
    check "$(value result out.txt)" "63" "http-post of an endless answer ($name)"
    VPDF_TRACE="$dir/$name.trace" VPDF_TRACE_FLAGS=4 bounded 30 out.txt "$tool" ts-request \
        --url "$(local_url $name)" --nid 64 --data data.bin --out tok.der
    check "$(value code out.txt)" "0xa0071112" "ts-request of an endless answer ($name)"
    grep -q 'curl_easy_perform() failed\[63\]' "$name.trace" ||
        { echo "FAIL: ts-request of an endless answer ($name): no size failure in the trace"; fail=1; }
done
grep -q 'response larger than 1048576 bytes' flood.trace ||
    { echo "FAIL: the trace does not say what was too large"; fail=1; }

# The cap itself: 1 MiB when the caller names no purpose.
python3 "$VPDF_SRC/tests/fixtures/http/test_server.py" >plain.log &
servers+=($!)
for _ in $(seq 100); do
    grep -q '^port: ' plain.log && break
    sleep 0.1
done
plain="http://127.0.0.1:$(sed -n 's/^port: //p' plain.log)"
bounded 30 out.txt "$tool" http-get "$plain/bytes/1048576"
check "$(value result out.txt)|$(value size out.txt)" "0|1048576" "an answer of exactly the cap"
bounded 30 out.txt "$tool" http-get "$plain/bytes/1048577"
check "$(value result out.txt)|$(value size out.txt)" "63|" "an answer one byte over the cap"

# One byte every three seconds: stalled (the product's 10 s).
bounded 40 out.txt "$tool" http-get "$(local_url drip)"
check "$(value result out.txt)" "28" "http-get of a slow drip"

# The LEI lookup.
lei_key='Software\VelloranPDF.Zol'
lei=5493001KJTIIGC8Y1R12
# lookup SERVER CODE [ENV...]: the lookup shows the failure box with CODE.
lookup() {
    local server=$1 code=$2
    shift 2
    "$tool" reg-set HKCU "$lei_key" LEIServiceURL sz "$(tls_url "$server")" >/dev/null
    printf 'expect-msgbox ok "%s"\nwait-answered 60000\n' "$code" >lei.script
    rm -f lei.trace
    env "$@" VPDF_TRACE="$dir/lei.trace" VPDF_TRACE_FLAGS=4 timeout -k 5 40 "$tool" lei-lookup "$lei" \
        --script lei.script >out.txt 2>&1
    local rc=$?
    # A failed lookup exits 1.
    [ "$rc" -eq 1 ] || { echo "FAIL: LEI lookup ($server): exit $rc: $(tail -3 out.txt)"; fail=1; }
    check "$(value result out.txt)" "0" "LEI lookup result ($server)"
    check "$(grep -c "Request LEI service failed!" lei.trace 2>/dev/null)" "1" "LEI failure text ($server)"
}
lookup tlsflood 0x0000003F
lookup tlsdrip 0x0000001C VPDF_HTTP_STALL_S=2

# The update check, asked for through the viewer's command.
# update SERVER TEXT [ENV...]: the check ends with the warning TEXT.
update() {
    local server=$1 text=$2
    shift 2
    "$tool" reg-set HKCU 'Software\VelloranPDF.Zol' UpdateCheckUrl sz "$(tls_url "$server")/latest.txt" >/dev/null
    printf '%s\n' "expect-msgbox ok \"$text\"" "wait-window class=VELLORAN_PDF_FRAME" \
        "command class=VELLORAN_PDF_FRAME 554" "wait-answered 60000" "quit" >update.script
    env "$@" VPDF_SCRIPT="$dir/update.script" timeout -k 5 60 "$app" >out.txt 2>&1 ||
        { echo "FAIL: update check ($server): exit $?: $(tail -3 out.txt)"; fail=1; }
}
update tlsflood "Can't connect to the Internet (error 0x2efd)."
update tlsdrip "Can't connect to the Internet (error 0x2ee2)." VPDF_HTTP_STALL_S=2

wait $stopped
check "$(value result stop.out)" "28" "http-get of a server that stops sending"
# The program's record: the limit it went by (the product's 10 s); quiet for
# less than that at the look before it gave up, and for that long when it
# did, less the few milliseconds over which the answer's last bytes may have
# come in pieces (the limit counts bytes a second, not the last byte).
stall=$(grep -o 'for [0-9]* s (no byte for [0-9]* ms, [0-9-]* ms at the look before' stop.trace 2>/dev/null | head -1)
read -r limit quiet before < <(sed 's/^for \([0-9]*\) s (no byte for \([0-9]*\) ms, \([0-9-]*\) ms.*/\1 \2 \3/' <<<"$stall")
if [ -z "${before:-}" ]; then
    echo "FAIL: a server that stopped sending: no stall in the trace: $(grep -i 'stall\|failed' stop.trace 2>/dev/null)"
    fail=1
elif [ "$limit" -ne 10 ] || [ "$quiet" -lt 9500 ] || [ "$before" -ge 10000 ]; then
    echo "FAIL: a server that stopped sending was given up after $quiet ms without a byte (at the look before" \
        "$before ms) by a limit of $limit s, not at the first look 10 s after its last byte"
    fail=1
fi

wait $post30
check "$(value rc post30.out)|$(value code post30.out)" "1|0xa0071112" "ts-request of a fast drip (30 s limit)"
secs=$(value seconds post30.out)
[ "${secs:-0}" -ge 25 ] ||
    { echo "FAIL: the fast drip ended after ${secs:-?} s, before the overall limit: $(cat post30.out)"; fail=1; }
grep -q 'curl_easy_perform() failed\[28\]' post30.trace || { echo "FAIL: no time-out in the 30 s trace"; fail=1; }
exit $fail
