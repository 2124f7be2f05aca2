#!/bin/bash
# vpdftool http-get against "openssl s_server" on 127.0.0.1 with the test
# PKI, trust coming only from the ROOT store of a throwaway registry:
# - a server chaining to a ROOT certificate is accepted (name localhost);
# - the same server reached by its IP address fails the host-name check;
# - an unknown root fails, and the root the server itself sends is ignored
#   (the chain stays partial instead of ending in that root);
# - a root found among the CA certificates but not in ROOT is untrusted;
# - an expired server certificate fails;
# - a redirect from https to http is refused.
# Failures are libcurl's 60 (or 1 for the refused redirect) with the chain
# status in the trace.
set -eu
tool="$VPDF_BIN/vpdftool"
dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
fail=0
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null
cd "$dir"
export VPDF_SYSTEM_ROOTS=0 VPDF_TRACE_FLAGS=4

# serve NAME CERT KEY CHAIN: an s_server answering with the files in www/;
# sets port_NAME.
mkdir www
serve() {
    (cd www && exec openssl s_server -accept 127.0.0.1:0 -cert "../pki/$2" -key "../pki/$3" \
        -cert_chain "../$4" -HTTP >"../$1.out" 2>&1) &
    pids+=($!)
    local p=
    for _ in $(seq 100); do
        # The server's shell may not have created its log yet.
        p=$(sed -n 's/^ACCEPT 127.0.0.1://p' "$1.out" 2>/dev/null || true)
        [ -n "$p" ] && break
        sleep 0.1
    done
    [ -n "$p" ] || { echo "FAIL: s_server $1 did not start: $(cat "$1.out")"; exit 1; }
    eval "port_$1=$p"
}
cat pki/inter.pem pki/root.pem >chain-with-root.pem
cp pki/inter.pem chain.pem
serve good server.pem server.key chain-with-root.pem
serve expired expired.pem expired.key chain.pem
printf 'HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\n\r\nhello over tls' >www/hello
printf 'HTTP/1.0 302 Found\r\nLocation: http://localhost:%s/hello\r\n\r\n' "$port_good" >www/down

# registry NAME STORE...: a fresh registry with the root in those stores.
registry() {
    export VPDF_REGISTRY="$dir/reg-$1"
    shift
    for store in "$@"; do
        "$tool" http-store-add "$store" pki/root.pem >/dev/null
    done
}

# get URL RESULT [TRACE-LINE...]: the result, and lines the trace must hold.
get() {
    local url=$1 want=$2
    shift 2
    : >trace.log
    VPDF_TRACE="$dir/trace.log" "$tool" http-get "$url" --out body.bin >out.txt 2>err.txt || true
    local got
    got=$(sed -n 's/^result: //p' out.txt)
    [ "$got" = "$want" ] || { echo "FAIL: GET $url: result '$got', want $want $(cat err.txt)"; fail=1; }
    cut -f6 trace.log >lines.txt
    for line in "$@"; do
        grep -qxF "$line" lines.txt || { echo "FAIL: GET $url: trace lacks '$line':"; sed 's/^/  /' lines.txt; fail=1; }
    done
}
failed60="curl_easy_perform() failed[60]:SSL peer certificate or SSH remote key was not OK."
subject="Server cert subject=[/C=CN/O=Velloran Test/CN=localhost]"

registry none
get "https://localhost:$port_good/hello" 60 "$subject" \
    "Server supplied cert[2] subject=[/C=CN/O=Velloran Test/CN=Velloran Test Root]" \
    "Ignore the self signed certificate." "cert_verify_callback() X509StackToCertStore hResult:0x00000000" \
    "CertGetCertificateChain dwErrorStatus:0x00010000" "$failed60"

registry ca CA
get "https://localhost:$port_good/hello" 60 "CertGetCertificateChain dwErrorStatus:0x00000020" "$failed60"

registry root ROOT
get "https://localhost:$port_good/hello" 0 "$subject" "CertGetCertificateChain GetLastError():0x00000000" \
    "CertGetCertificateChain dwErrorStatus:0x00000000" "curl_easy_perform() success!" "response code:200"
[ "$(cat body.bin)" = "hello over tls" ] || { echo "FAIL: body '$(cat body.bin)'"; fail=1; }
get "https://127.0.0.1:$port_good/hello" 60 "CertGetCertificateChain dwErrorStatus:0x00000000" "$failed60"
get "https://localhost:$port_expired/hello" 60 \
    "Server cert subject=[/CN=Velloran Test Expired/C=CN/O=Velloran Test]" \
    "CertGetCertificateChain dwErrorStatus:0x00000001" "$failed60"
get "https://localhost:$port_good/down" 1 "curl_easy_perform() failed[1]:Unsupported protocol."

exit $fail
