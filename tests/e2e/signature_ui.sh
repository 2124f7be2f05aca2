#!/bin/bash
# The signature UI through the automation driver, headless:
# - a document with three signatures (altered after signing, signer under
#   an untrusted root, valid): each signature's properties dialog shows the
#   headline, document and signer lines of its status; the viewer's banner
#   reads "At least one signature is invalid." and a click on its close
#   button hides it; a document with an unsigned field gets the unsigned
#   text;
# - LEI: a signer certificate naming an LEI offers "Show LEI...", which
#   fetches the record from a local HTTPS server (openssl s_server, trusted
#   through the ROOT store only) and shows the English alternative name and
#   address for the Chinese UI, with the numeric address line as text; an
#   untrusted server and an answer that is not JSON each give the failure
#   text with their code, and so does a server that never answers;
# - an unsupported SubFilter shows the validation status box; seal
#   signatures the seal form and the seal information;
# - the certificate signing dialogs: the personal store and an SM2 key
#   container, the same certificate listed twice and signing through the
#   container either way, the name that enables OK, the appearance texts;
# - the About dialog's texts.
set -u
tool="$VPDF_BIN/vpdftool"
viewer="$VPDF_BIN/velloranpdf"
. "$(dirname "$0")/check_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$dir/reg" VPDF_KEYSTORE="$dir/keys" TZ=UTC
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
bash "$VPDF_SRC/tests/signing/make_signature_ui_fixtures.sh" "$dir/fx" "$tool" || exit 1
cd "$dir/fx"
"$tool" http-store-add ROOT pki/root.pem >/dev/null
# line DUMP ID: the title of control ID in a driver dump.
line() { grep " id=$2 " "$1" | head -1 | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/'; }
visible() { grep " id=$2 " "$1" | head -1 | sed 's/.* visible=\([01]\).*/\1/'; }

# --- properties dialogs of the three signatures
cat >props.script <<'SCRIPT'
expect-dialog 143
wait-window "title=Signature Properties"
dump props.dump .
click ./id=2 5 5
SCRIPT
while IFS='|' read -r n head doc signer; do
    "$tool" sig-dialog three.pdf "$n" --script props.script >out.txt 2>err.txt || check "exit $?" "exit 0" "dialog $n"
    check "$(line props.dump 1210)" "$head" "headline of signature $n"
    check "$(line props.dump 1213)" "$doc" "document line of signature $n"
    check "$(line props.dump 1214)" "$signer" "signer line of signature $n"
    check "$(visible props.dump 1218)" "0" "no timestamp row for signature $n"
done <<'TABLE'
1|Signature is INVALID.|The document has been altered or corrupted since the signature was applied.|The signer's identity is valid.
2|There is an issue with the signature|The document has not been modified since this signature was applied.|The signer's identity is unknown because it has not been included in your list of trusted identities and none of its parent certificates are trusted identities.
3|Signature is VALID, signed by Velloran Test Signer.|The document has not been modified since this signature was applied.|The signer's identity is valid.
TABLE
check "$(line props.dump 1318)" "Not available" "no contact info"

# "Show Certificate..." opens the certificate viewer on the signer.
cat >cert.script <<'SCRIPT'
expect-dialog 143
expect-dialog 0
wait-window "title=Signature Properties"
click ./id=1308 5 5
wait-window "title=Certificate"
dump cert.dump .
click "title=Certificate/class=Button" 5 5
wait-gone "title=Certificate"
click "title=Signature Properties/id=2" 5 5
SCRIPT
VPDF_TRACE="$dir/cert-trace.txt" VPDF_TRACE_FLAGS=4 "$tool" sig-dialog three.pdf 2 --script cert.script >out.txt 2>err.txt ||
    check "exit $? $(cat err.txt)" "exit 0" "viewer"
check "$(grep -c 'Elsewhere Signer' cert.dump)" "1" "the viewer shows the signer"
check "$(grep -c 'ShowCertificateInfo - CryptUIDlgViewCertificate' "$dir/cert-trace.txt")" "1" \
    "the viewer opens through ShowCertificateInfo"

# --- an unsupported SubFilter: the short validation status box
python3 "$VPDF_SRC/tests/fixtures/sigcorpus/hole_sign.py" odd.pdf --key pki/signer.key --cert pki/signer.pem \
    --subfilter x.unknown.kind --mode detached
printf 'expect-dialog 142\nwait-window "title=Signature Validation Status"\ndump vs.dump .\nclick ./id=1 5 5\n' >vs.script
"$tool" sig-dialog odd.pdf 1 --script vs.script >out.txt 2>err.txt || check "exit $? $(cat err.txt)" "exit 0" "status box"
check "$(line vs.dump 1210)|$(line vs.dump 1213)|$(line vs.dump 1214)" \
    "Signature validity is UNKNOWN.|-The subfilter of the signature is not supported.|-The signer's identity has not yet been verified." \
    "status box lines"

# --- seal signatures: the seal form, its seal line and the seal information
"$tool" http-store-add ROOT pki/sm2root.pem >/dev/null
python3 "$VPDF_SRC/tests/fixtures/sigcorpus/make_ses.py" gb.pdf --pki pki --form gb
python3 "$VPDF_SRC/tests/fixtures/sigcorpus/make_ses.py" gm-ended.pdf --pki pki --form gm --valid-end 20200101000000Z
cat >seal.script <<'SCRIPT'
expect-dialog 144
expect-dialog 159
wait-window "title=Signature Properties"
dump props.dump .
click ./id=1223 5 5
wait-window "title=Seal Information"
dump seal.dump .
click ./id=1 5 5
wait-gone "title=Seal Information"
click "title=Signature Properties/id=2" 5 5
SCRIPT
while IFS='|' read -r f head sealline end; do
    "$tool" sig-dialog "$f" 1 --script seal.script >out.txt 2>err.txt || check "exit $? $(cat err.txt)" "exit 0" "$f"
    check "$(line props.dump 1210)|$(line props.dump 1215)" "$head|$sealline" "$f: headline and seal line"
    check "$(line props.dump 1222)|$(line seal.dump 1222)|$(line seal.dump 1128)|$(line seal.dump 1132)" \
        "Velloran Test Seal|Velloran Test Seal|Velloran|Velloran Test Seal Maker" "$f: seal name, vendor, maker"
    case "$(line seal.dump 1131)" in
    "$end"*) ;;
    *) check "$(line seal.dump 1131)" "$end..." "$f: valid end" ;;
    esac
done <<'TABLE'
gb.pdf|Signature is VALID, signed by Velloran Test SM2 Signer.|The signer's seal is valid.|20
gm-ended.pdf|There is an issue with the signature|The seal is not valid at the time of signing.|2020/01/01 00:00:00
TABLE

# --- the banner in the viewer
cat >banner.script <<'SCRIPT'
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump banner.dump
click class=VELLORAN_PDF_FRAME/id=1158/id=1159 8 8
wait-idle
dump closed.dump
SCRIPT
VPDF_SCRIPT=banner.script timeout 120 "$viewer" three.pdf 2>err.txt || check "exit $?" "exit 0" "viewer: $(cat err.txt)"
check "$(line banner.dump 1158)" "At least one signature is invalid." "banner text"
check "$(visible banner.dump 1158)" "1" "banner shown"
check "$(visible closed.dump 1158)" "0" "banner closed"
VPDF_SCRIPT=banner.script timeout 120 "$viewer" field.pdf 2>err.txt || check "exit $?" "exit 0" "viewer: $(cat err.txt)"
check "$(line banner.dump 1158)" "At lease one signature field requires signing." "unsigned field banner"
VPDF_SCRIPT=banner.script timeout 120 "$viewer" fx/plain.pdf 2>/dev/null
check "$(grep -c ' id=1158 .*visible=1' banner.dump)" "0" "no banner without signatures"
# A long document's signature fields are read once its first page is on
# screen; the banner and the unsigned field's text come all the same.
qpdf --empty --pages $(for _ in $(seq 100); do printf 'fx/plain.pdf 1 '; done) -- long.pdf
"$tool" sign long.pdf long-signed.pdf --key pki/signer.key --cert pki/signer.pem --subfilter 1 --page 90 \
    --rect 60,600,120,60 --reason "Late" --location "Test Lab" >/dev/null
VPDF_TRACE="$dir/long-trace.txt" VPDF_TRACE_FLAGS=15 VPDF_SCRIPT=banner.script timeout 120 "$viewer" long-signed.pdf 2>err.txt ||
    check "exit $?" "exit 0" "viewer: $(cat err.txt)"
check "$(line banner.dump 1158)|$(visible banner.dump 1158)" "Signed and all signature are valid.|1" "long document's banner"
check "$(grep -o 'first page painted\|the rest of the document read (100 pages)' "$dir/long-trace.txt" | tr '\n' '|')" \
    "first page painted|the rest of the document read (100 pages)|" "long document: first page first, the rest after"
# Checking the signature reads the whole file: the first page does not wait
# for it, though the document has no outline to show beside it.
check "$(grep -o 'first page painted\|VerifyPdfSignature' "$dir/long-trace.txt" | head -1)" "first page painted" \
    "long signed document: first page painted before its signature is checked"
qpdf --empty --pages $(for _ in $(seq 99); do printf 'fx/plain.pdf 1 '; done) field.pdf 1 -- long-field.pdf
VPDF_SCRIPT=banner.script timeout 120 "$viewer" long-field.pdf 2>err.txt || check "exit $?" "exit 0" "viewer: $(cat err.txt)"
check "$(line banner.dump 1158)" "At lease one signature field requires signing." "long document's unsigned field"

# --- LEI over HTTPS
lei=5493001KJTIIGC8Y1R12
mkdir -p www/good/api/v1/lei-records www/bad/api/v1/lei-records
{
    printf 'HTTP/1.0 200 ok\r\nContent-Type: application/vnd.api+json\r\n\r\n'
    cat <<'JSON'
{"data":{"type":"lei-records","id":"5493001KJTIIGC8Y1R12","attributes":{"lei":"5493001KJTIIGC8Y1R12",
"entity":{"legalName":{"name":"テスト株式会社","language":"ja"},
"otherNames":[{"name":"Test Trading","language":"en","type":"TRADING_OR_OPERATING_NAME"},
{"name":"Test Kabushiki Kaisha","language":"en","type":"ALTERNATIVE_LANGUAGE_LEGAL_NAME"}],
"legalAddress":{"language":"ja","addressLines":["丸の内1-2-3",42],"city":"千代田区","region":"JP-13","country":"JP"},
"otherAddresses":[{"fieldType":"OtherAddress","language":"en","type":"ALTERNATIVE_LANGUAGE_LEGAL_ADDRESS",
"addressLines":["1-2-3 Marunouchi",42],"city":"Chiyoda-ku","region":"JP-13","country":"JP"}],
"registeredAs":"0100-01-000001"}}}}
JSON
} >"www/good/api/v1/lei-records/$lei"
printf 'HTTP/1.0 200 ok\r\nContent-Type: text/html\r\n\r\n<html>not json</html>' >"www/bad/api/v1/lei-records/$lei"
openssl req -x509 -newkey rsa:2048 -nodes -keyout pki/self.key -out pki/self.pem -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost" 2>/dev/null
# serve NAME CERT KEY CHAIN FOLDER: sets port_NAME.
serve() {
    (cd "www/$5" && exec openssl s_server -accept 127.0.0.1:0 -cert "../../pki/$2" -key "../../pki/$3" \
        ${4:+-cert_chain "../../pki/$4"} -HTTP >"../../$1.out" 2>&1) &
    pids+=($!)
    local p=
    for _ in $(seq 100); do
        p=$(sed -n 's/^ACCEPT 127.0.0.1://p' "$1.out" 2>/dev/null || true)
        [ -n "$p" ] && break
        sleep 0.1
    done
    [ -n "$p" ] || { echo "FAIL: s_server $1 did not start"; exit 1; }
    eval "port_$1=$p"
}
serve good server.pem server.key inter.pem good
serve self self.pem self.key "" good
serve bad server.pem server.key inter.pem bad
key='Software\VelloranPDF.Zol'
"$tool" reg-set HKCU "$key" LEIServiceURL sz "https://localhost:$port_good" >/dev/null
cat >lei.script <<'SCRIPT'
expect-dialog 143
expect-dialog 158
wait-window "title=Signature Properties"
dump props.dump .
click ./id=1220 5 5
wait-window "title=Global Legal Entity Identifier"
dump lei.dump .
click ./id=1 5 5
wait-gone "title=Global Legal Entity Identifier"
click "title=Signature Properties/id=2" 5 5
SCRIPT
"$tool" sig-dialog lei.pdf 1 --script lei.script >out.txt 2>err.txt || check "exit $? $(cat err.txt)" "exit 0" "LEI run"
check "$(visible props.dump 1220) $(visible props.dump 1211) $(visible props.dump 1318)" "1 1 0" "Show LEI row"
cat >leicn.script <<'SCRIPT'
expect-dialog 158
wait-window class=#32770
dump lei.dump .
click ./id=1 5 5
SCRIPT
rm -f lei.dump
"$tool" lei-lookup "$lei" --lang cn --script leicn.script >out.txt 2>err.txt || check "exit $? $(cat err.txt)" "exit 0" "LEI (cn)"
check "$(line lei.dump 1114)" "$lei" "LEI"
check "$(line lei.dump 1115)" "Test Kabushiki Kaisha" "legal name in English for Chinese"
check "$(line lei.dump 1116)" "0100-01-000001" "registration id"
check "$(line lei.dump 1117)|$(line lei.dump 1118)|$(line lei.dump 1119)" "JP|JP-13|Chiyoda-ku" "country, region, city"
check "$(line lei.dump 1120)" "1-2-3 Marunouchi" "address lines (numbers count only in the legal address)"
# Failures: the message box carries the text and the code (the trace the
# whole text).
for case in "self|0x0000003C" "bad|0x8007000D"; do
    name=${case%%|*} code=${case#*|}
    port=$(eval echo "\$port_$name")
    "$tool" reg-set HKCU "$key" LEIServiceURL sz "https://localhost:$port" >/dev/null
    printf 'expect-msgbox ok "%s"\nwait-answered 30000\n' "$code" >fail.script
    rm -f trace.log
    VPDF_TRACE=trace.log VPDF_TRACE_FLAGS=4 "$tool" lei-lookup "$lei" --script fail.script >out.txt 2>err.txt
    check "exit $?" "exit 1" "LEI failure $name (a failed lookup exits 1)"
    check "$(grep -c "Request LEI service failed!" trace.log 2>/dev/null)" "1" "LEI failure text ($name)"
    check "$(grep -c "$code" trace.log 2>/dev/null)" "1" "LEI failure code ($name)"
    check "$(cat out.txt)" "result: 0" "LEI failure result ($name)"
done

# A server that accepts and never answers: the lookup ends at its time-out.
python3 - "$dir/fx/mute.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
conn, _ = s.accept()
time.sleep(30)
PY
pids+=($!)
for _ in $(seq 100); do [ -s mute.port ] && break; sleep 0.1; done
"$tool" reg-set HKCU "$key" LEIServiceURL sz "https://localhost:$(cat mute.port)" >/dev/null
printf 'expect-msgbox ok "0x0000001C"\nwait-answered 30000\n' >fail.script
"$tool" lei-lookup "$lei" --timeout-ms 1500 --script fail.script >out.txt 2>err.txt
check "exit $?" "exit 1" "LEI time-out (a failed lookup exits 1)"

# --- certificate signing dialogs
soft="VelloranPDF Software Key Provider"
"$tool" certs provider-add "$soft" soft >/dev/null
VPDF_PIN=123456 "$tool" certs import pki/signer.pem --key pki/signer.key --container rsa --store MY >/dev/null
VPDF_PIN=123456 "$tool" certs import pki/sm2signer.pem --key pki/sm2signer.key --container sm2 >/dev/null
"$tool" certs import pki/sm2signer.pem --store MY --link sm2 >/dev/null
# sign KIND TEMPLATE ACTIONS...: the dialog answered with the actions, then
# dumped (sign.dump) and confirmed with OK when that is enabled.
sign() {
    local kind=$1 id=$2
    shift 2
    printf 'expect-dialog %s %s\nwait-window "title=Sign Document"\nwait-idle\ndump sign.dump .\n' "$id" "$*" >s.script
    printf 'click ./id=%s 5 5\n' "${OKBUTTON:-1}" >>s.script
    "$tool" cert-sign-dialog "$kind" --csp "$soft" --script s.script >out.txt 2>err.txt ||
        check "exit $? $(cat err.txt)" "exit 0" "$kind dialog"
}
field() { grep -m1 "^$1: " out.txt | sed "s/^$1: //"; }
"$tool" reg-set HKCU 'Software\AppDataLow\Software\VelloranPDF.Zol\SignInfo' Reason sz "Approved" >/dev/null
sign invisible 147 select 1321 0
items=$(grep ' id=1321 ' sign.dump | sed 's/.*items=//')
check "$items" '["Velloran Test Signer","Velloran Test SM2 Signer","Velloran Test SM2 Signer"]' "certificate list"
check "$(field handle_type) $(field cert)" "1 Velloran Test Signer" "store certificate"
check "$(field reason)" "Approved" "stored reason"
check "$(line sign.dump 1319)" "$(openssl x509 -in pki/signer.pem -noout -subject -nameopt RFC2253 |
    sed 's/^subject=//; s/,/, /g')" "subject shown"
for row in 1 2; do
    sign invisible 147 select 1321 $row
    check "$(field handle_type) $(field cert)" "2 Velloran Test SM2 Signer" "row $row signs through the container"
done
sign name 148 select 1321 0 text 1322 "\"Zhang San\""
check "$(field signer_name) $(field handle_type)" "Zhang San 1" "signer name"
OKBUTTON=2 sign name 148 select 1321 0 text 1322 "\"Zhang\"" text 1322 "\"\""
check "$(grep ' id=1 ' sign.dump | sed 's/.* enabled=\([01]\).*/\1/')" "0" "OK off without a name"
sign dn 149 select 1321 0
check "$(field left)" "Velloran Test Signer" "left appearance text"
case "$(field right)" in
"Digitally signed by: Velloran Test Signer|DN: "*"|Date: 20"[0-9][0-9].*) ;;
*) check "$(field right)" "Digitally signed by: ...|DN: ...|Date: ..." "right appearance text" ;;
esac

# The entry points behind the dialogs sign the document in place: an
# invisible signature, then a typed name in a rectangle of page 1.
cp fx/plain.pdf certsigned.pdf
printf 'expect-pin 123456\nexpect-dialog 147 select 1321 0\nwait-window "title=Sign Document"\nwait-idle\nclick ./id=1 5 5\n' >cs.script
"$tool" cert-sign invisible certsigned.pdf --csp "$soft" --script cs.script >out.txt 2>err.txt ||
    check "exit $? $(cat err.txt)" "exit 0" "invisible signing"
cp certsigned.pdf certsigned1.pdf
printf 'expect-pin 123456\nexpect-dialog 148 select 1321 0 text 1322 "\\"Li Si\\""\nwait-window "title=Sign Document"\nwait-idle\nclick ./id=1 5 5\n' >cs.script
"$tool" cert-sign name certsigned.pdf --page 1 --rect 100,100,150,50 --csp "$soft" --script cs.script >out.txt 2>err.txt ||
    check "exit $? $(cat err.txt)" "exit 0" "name signing"
check "$(pdfsig certsigned.pdf 2>&1 | grep -c 'Signature is Valid')" "2" "signed through the entry points"
cmp -s -n "$(stat -c%s certsigned1.pdf)" certsigned1.pdf certsigned.pdf || check "changed" "prefix" "first revision kept"
# Cancel: nothing written.
cp certsigned.pdf before.pdf
printf 'expect-dialog 147\nwait-window "title=Sign Document"\nwait-idle\nclick ./id=2 5 5\n' >cs.script
"$tool" cert-sign invisible certsigned.pdf --csp "$soft" --script cs.script >out.txt 2>err.txt
check "$(grep -o 'result: 0x[0-9A-F]*' out.txt)" "result: 0x800704C7" "cancelled signing"
cmp -s before.pdf certsigned.pdf || check "changed" "unchanged" "cancel leaves the file"

# --- About
printf 'expect-dialog 156\nwait-window "title=About VelloranPDF"\ndump about.dump .\nclick ./id=2 5 5\n' >about.script
"$tool" about-dialog --script about.script >out.txt 2>err.txt || check "exit $? $(cat err.txt)" "exit 0" "About"
check "$(line about.dump 1305)|$(line about.dump 1306)|$(line about.dump 1302)$(line about.dump 1307)" \
    "VelloranPDF|Zol-Specific Edition|v 3.2.3.6" "About texts"
check "$(grep ' id=1165 ' about.dump | sed 's/.*rect=\([0-9,]*\) .*/\1/' | awk -F, '{print $3-$1 "x" $4-$2}')" "64x64" \
    "About icon size"

exit $fail
