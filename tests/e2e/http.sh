#!/bin/bash
# vpdftool http-get and http-post against a local Python HTTP server: ten
# redirects are followed and an eleventh fails with 47; a 404 is 55 with no
# body; an empty 200 is a success of size 0; only http and https are spoken
# (file:// and a redirect to it are refused); a timestamp query POSTed to an
# "openssl ts -reply" responder comes back as a granted reply; the trace
# shows the client's log lines.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail=0
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
cd "$dir"

python3 "$VPDF_SRC/tests/fixtures/http/test_server.py" --tsa-config pki/tsa.cnf >port.txt &
server=$!
for _ in $(seq 100); do
    grep -q '^port: ' port.txt && break
    sleep 0.1
done
port=$(sed -n 's/^port: //p' port.txt)
[ -n "$port" ] || { echo "FAIL: the test server did not start"; exit 1; }
base="http://127.0.0.1:$port"

value() { sed -n "s/^$1: //p" out.txt; }
# get URL RESULT [SIZE]: http-get gives that result (and body size).
get() {
    "$tool" http-get "$1" --out body.bin >out.txt 2>err.txt || true
    [ "$(value result)" = "$2" ] || { echo "FAIL: GET $1: result '$(value result)', want $2"; fail=1; }
    if [ $# -gt 2 ]; then
        [ "$(value size)" = "$3" ] || { echo "FAIL: GET $1: size '$(value size)', want $3"; fail=1; }
    elif [ -n "$(value size)" ]; then
        echo "FAIL: GET $1 handed a body over"
        fail=1
    fi
}

get "$base/redirect/10" 0 4
[ "$(cat body.bin)" = done ] || { echo "FAIL: body after ten redirects '$(cat body.bin)'"; fail=1; }
get "$base/redirect/11" 47
get "$base/status/404" 55
get "$base/status/500" 55
get "$base/empty" 0 0
get "$base/text" 0 26
get "file:///etc/hostname" 1
get "$base/to?file:///etc/hostname" 1
get "http://127.0.0.1:1/" 7

# The log lines, as the trace shows them.
VPDF_TRACE="$dir/trace.log" VPDF_TRACE_FLAGS=4 "$tool" http-get "$base/status/404" >/dev/null || true
VPDF_TRACE="$dir/trace.log" VPDF_TRACE_FLAGS=4 "$tool" http-get "$base/redirect/11" >/dev/null || true
cut -f6 trace.log >lines.txt
for line in "curl_easy_perform() success!" "response code:404" \
    "curl_easy_perform() failed[47]:Number of redirects hit maximum amount."; do
    grep -qxF "$line" lines.txt || { echo "FAIL: trace lacks '$line': $(cat lines.txt)"; fail=1; }
done

# A timestamp query to the test TSA.
openssl ts -query -data pki/root.pem -sha256 -cert -out q.tsq 2>/dev/null
if "$tool" http-post "$base/tsa" q.tsq --out r.tsr >out.txt 2>err.txt; then
    [ "$(value size)" = "$(stat -c %s r.tsr)" ] || { echo "FAIL: POST size '$(value size)'"; fail=1; }
    openssl ts -reply -in r.tsr -text 2>/dev/null | grep -qx 'Status: Granted.' ||
        { echo "FAIL: the timestamp reply is not granted"; fail=1; }
    openssl ts -verify -in r.tsr -queryfile q.tsq -CAfile pki/root.pem >/dev/null 2>&1 ||
        { echo "FAIL: the timestamp reply does not verify against its query"; fail=1; }
else
    echo "FAIL: POST to the TSA: $(cat out.txt) $(cat err.txt)"
    fail=1
fi
# The POST follows no redirect.
"$tool" http-post "$base/to?/tsa" q.tsq >out.txt 2>&1 || true
[ "$(value result)" = 55 ] || { echo "FAIL: POST to a redirect: result '$(value result)', want 55"; fail=1; }

exit $fail
