#!/bin/bash
# Makes the certificate authorities that the maintenance run (velloranpdf
# -importcert) works with, and writes what the program and its tests need:
#
#   rsa_ca_chains.xml      CERTIFICATE resource 5000: the current RSA roots as
#   sm2_ca_chains.xml      ready-made registry values of the machine's root
#                          store, and their intermediate CAs (with one root
#                          among them) as one PKCS#7 bundle; 5001 the same for
#                          SM2 (signed with SM3 and the ID 1234567812345678)
#   retired/rsa-N.pem      the retired CA certificates that the run removes,
#   retired/sm2-N.pem      N being their place in the program's lists
#   ../../signlib/CertMaintenanceLists.inc
#                          those lists: serial numbers, name pieces and, for
#                          roots, thumbprints, read from the certificates
#
# Only certificates leave this script. The private keys live in a temporary
# folder that is removed on exit, so nobody can issue under these CAs later.
# Running it again makes new keys, hence new thumbprints everywhere: commit
# all outputs together.
#   usage: make_ca_chains.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists="$here/../../signlib/CertMaintenanceLists.inc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
cd "$work"

org="VelloranPDF Project"
sm2id="distid:1234567812345678"
root_days=7300
ca_days=5475

# new_root ALG NAME SERIAL: NAME.pem and NAME.key, self-signed.
new_root() {
    local alg=$1 name=$2 serial=$3 cn=$4
    if [ "$alg" = rsa ]; then
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name.key" 2>/dev/null
        openssl req -new -x509 -key "$name.key" -sha256 -days "$root_days" -set_serial "0x$serial" \
            -subj "/C=CN/O=$org/CN=$cn" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$name.pem"
    else
        openssl genpkey -algorithm SM2 -out "$name.key" 2>/dev/null
        openssl req -new -x509 -key "$name.key" -sm3 -sigopt "$sm2id" -days "$root_days" -set_serial "0x$serial" \
            -subj "/C=CN/O=$org/CN=$cn" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$name.pem"
    fi
}

# new_ca ALG NAME SERIAL CN ISSUER [KEYNAME]: an intermediate CA issued by
# ISSUER; KEYNAME reuses another CA's key (the same CA certified twice).
new_ca() {
    local alg=$1 name=$2 serial=$3 cn=$4 issuer=$5 key=${6:-$2}
    printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n' >ext.cnf
    if [ "$alg" = rsa ]; then
        [ -f "$key.key" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$key.key" 2>/dev/null
        openssl req -new -key "$key.key" -sha256 -subj "/C=CN/O=$org/CN=$cn" -out "$name.csr"
        openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -sha256 -days "$ca_days" \
            -set_serial "0x$serial" -extfile ext.cnf -out "$name.pem" 2>/dev/null
    else
        [ -f "$key.key" ] || openssl genpkey -algorithm SM2 -out "$key.key" 2>/dev/null
        openssl req -new -key "$key.key" -sm3 -sigopt "$sm2id" -subj "/C=CN/O=$org/CN=$cn" -out "$name.csr"
        openssl x509 -req -in "$name.csr" -vfyopt "$sm2id" -CA "$issuer.pem" -CAkey "$issuer.key" -sm3 \
            -sigopt "$sm2id" -days "$ca_days" -set_serial "0x$serial" -extfile ext.cnf -out "$name.pem" 2>/dev/null
    fi
    if [ "$alg" = rsa ]; then
        openssl verify -CAfile "$issuer.pem" "$name.pem" >/dev/null
    else
        openssl verify -vfyopt "$sm2id" -CAfile "$issuer.pem" "$name.pem" >/dev/null
    fi
}

# ---- the current chains ------------------------------------------------------

new_root rsa R1 52100001 "VelloranPDF RSA Root CA R1"
new_root rsa R2 52100002 "VelloranPDF RSA Root CA R2"
new_root rsa R3 52100003 "VelloranPDF RSA Root CA R3"
new_ca rsa R1S 5210010001 "VelloranPDF RSA Signing CA R1" R1
new_ca rsa R1E 5210010002 "VelloranPDF RSA Seal CA R1" R1
new_ca rsa R2S 5210020001 "VelloranPDF RSA Signing CA R2" R2
new_ca rsa R2E 5210020002 "VelloranPDF RSA Seal CA R2" R2
new_ca rsa R3S 5210030001 "VelloranPDF RSA Signing CA R3" R3
new_ca rsa R3T 5210030002 "VelloranPDF RSA Timestamp CA R3" R3

new_root sm2 S1 53200001 "VelloranPDF SM2 Root CA S1"
new_root sm2 S2 53200002 "VelloranPDF SM2 Root CA S2"
new_root sm2 S3 53200003 "VelloranPDF SM2 Root CA S3"
new_root sm2 S4 53200004 "VelloranPDF SM2 Root CA S4"
new_ca sm2 S1S 5320010001 "VelloranPDF SM2 Signing CA S1" S1
new_ca sm2 S1E 5320010002 "VelloranPDF SM2 Seal CA S1" S1
new_ca sm2 S2S 5320020001 "VelloranPDF SM2 Signing CA S2" S2
new_ca sm2 S2E 5320020002 "VelloranPDF SM2 Seal CA S2" S2
new_ca sm2 S3S 5320030001 "VelloranPDF SM2 Signing CA S3" S3
new_ca sm2 S4S 5320040001 "VelloranPDF SM2 Signing CA S4" S4

# ---- the retired CAs ---------------------------------------------------------
# List order (I intermediate, R root) - RSA: I R I R I R I I R; SM2: I I R I R
# I I R. The RSA list names the legacy signing CA twice: once as issued by its
# first root and once as cross-certified by the last one.

new_root rsa LR1 41100001 "VelloranPDF Legacy RSA Root CA 2016"
new_root rsa LR2 41100002 "VelloranPDF Legacy RSA Root CA 2018"
new_root rsa LR3 41100003 "VelloranPDF RSA Test Root CA"
new_root rsa LR4 41100004 "VelloranPDF Legacy RSA Root CA 2020"
new_ca rsa LI1 1A2B3C4D "VelloranPDF Legacy RSA Signing CA" LR1
new_ca rsa LI3 2B3C4D5E6F "VelloranPDF Legacy RSA Seal CA" LR2
new_ca rsa LI5 3C4D5E6F "VelloranPDF RSA Test Signing CA" LR3
new_ca rsa LI7 4D5E6F7A "VelloranPDF Legacy RSA Timestamp CA" LR4
new_ca rsa LI8 1A2B3C4D "VelloranPDF Legacy RSA Signing CA" LR4 LI1

new_root sm2 LS1 42200001 "VelloranPDF Legacy SM2 Root CA 2017"
new_root sm2 LS2 42200002 "VelloranPDF SM2 Test Root CA"
new_root sm2 LS3 42200003 "VelloranPDF Legacy SM2 Root CA 2020"
new_ca sm2 LJ1 5E6F7A8B "VelloranPDF Legacy SM2 Signing CA" LS1
new_ca sm2 LJ2 6F7A8B9C0D "VelloranPDF Legacy SM2 Seal CA" LS1
new_ca sm2 LJ4 7A8B9C0D "VelloranPDF SM2 Test Signing CA" LS2
new_ca sm2 LJ6 0B1C2D3E4F "VelloranPDF Legacy SM2 Timestamp CA" LS3
new_ca sm2 LJ7 1C2D3E4F "VelloranPDF Legacy SM2 Device CA" LS3

cat R1S.pem R1E.pem R1.pem R2S.pem R2E.pem R3S.pem R3T.pem >rsa-bundle.pem
cat S1S.pem S1E.pem S2S.pem S1.pem S2E.pem S3S.pem S4S.pem >sm2-bundle.pem
for alg in rsa sm2; do
    openssl crl2pkcs7 -nocrl -certfile "$alg-bundle.pem" -outform DER -out "$alg-bundle.p7b"
done
for f in *.pem; do
    openssl x509 -in "$f" -outform DER -out "${f%.pem}.der"
done

mkdir -p "$here/retired"
rm -f "$here"/retired/*.pem
i=1
for n in LI1 LR1 LI3 LR2 LI5 LR3 LI7 LI8 LR4; do
    openssl x509 -in "$n.pem" -out "$here/retired/rsa-$i.pem"
    i=$((i + 1))
done
i=1
for n in LJ1 LJ2 LS1 LJ4 LS2 LJ6 LJ7 LS3; do
    openssl x509 -in "$n.pem" -out "$here/retired/sm2-$i.pem"
    i=$((i + 1))
done

python3 - "$here" "$lists" <<'EOF'
import base64, hashlib, struct, sys
from xml.sax.saxutils import escape, quoteattr
here, lists = sys.argv[1], sys.argv[2]
ORG = "VelloranPDF Project"

def der(name):
    return open(name + ".der", "rb").read()

def blob(d):
    # Serialized certificate: SHA-1 (3), MD5 (4), then the certificate (32).
    out = b""
    for pid, data in ((3, hashlib.sha1(d).digest()), (4, hashlib.md5(d).digest()), (32, d)):
        out += struct.pack("<III", pid, 1, len(data)) + data
    return out

def cn_of(name):
    # The subject's common name as the generator set it.
    import subprocess
    s = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", name + ".der", "-noout", "-subject",
                        "-nameopt", "sname,sep_comma_plus,utf8"], capture_output=True, text=True).stdout
    return s.split("CN=")[1].strip()

def dn(cn):
    return "CN=%s, O=%s, C=CN" % (cn, ORG)

def serial_of(name):
    import subprocess
    s = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", name + ".der", "-noout", "-serial"],
                       capture_output=True, text=True).stdout
    return s.strip().split("=")[1]

def xml(roots, bundle, title):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- %s. Made by make_ca_chains.sh; do not edit. -->" % title,
             "<root>", "  <RootCACertificate>"]
    for r in roots:
        d = der(r)
        lines += ["    <Certificate SerialNum=%s SubjectDN=%s>" % (quoteattr(serial_of(r)), quoteattr(dn(cn_of(r)))),
                  "      <ImportPath>SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates</ImportPath>",
                  "      <EntryPoint>%s</EntryPoint>" % hashlib.sha1(d).hexdigest().upper(),
                  "      <Content>%s</Content>" % base64.b64encode(blob(d)).decode(),
                  "    </Certificate>"]
    lines += ["  </RootCACertificate>",
              "  <P7bContent>%s</P7bContent>" % base64.b64encode(open(bundle, "rb").read()).decode(),
              "</root>", ""]
    return "\n".join(lines)

open(here + "/rsa_ca_chains.xml", "w").write(xml(["R1", "R2", "R3"], "rsa-bundle.p7b",
                                                  "VelloranPDF RSA certificate authorities"))
open(here + "/sm2_ca_chains.xml", "w").write(xml(["S1", "S2", "S3", "S4"], "sm2-bundle.p7b",
                                                  "VelloranPDF SM2 certificate authorities"))

issuers = {"LI1": "LR1", "LI3": "LR2", "LI5": "LR3", "LI7": "LR4", "LI8": "LR4",
           "LJ1": "LS1", "LJ2": "LS1", "LJ4": "LS2", "LJ6": "LS3", "LJ7": "LS3"}

def entry(n, lower=False):
    serial = serial_of(n)
    if lower:
        serial = serial.lower()
    subject = dn(cn_of(n))
    if n in issuers:
        return '    {nullptr, L"%s", L"%s", L"%s"},' % (serial, subject, dn(cn_of(issuers[n])))
    thumb = hashlib.sha1(der(n)).hexdigest().upper()
    return '    {L"%s", L"%s", L"%s", L"%s"},' % (thumb, serial, subject, subject)

out = ["// The retired certificate authorities that the maintenance run removes, in",
       "// the order it removes them. Made by resources/certificates/make_ca_chains.sh",
       "// together with the certificates in resources/certificates/retired; do not",
       "// edit. An entry with a thumbprint is a root, one without an intermediate CA.",
       "",
       "static const DiscardEntry kRsaDiscardList[] = {"]
out += [entry(n, lower=(n == "LI5")) for n in ["LI1", "LR1", "LI3", "LR2", "LI5", "LR3", "LI7", "LI8", "LR4"]]
out += ["};", "", "static const DiscardEntry kSm2DiscardList[] = {"]
out += [entry(n, lower=(n == "LJ4")) for n in ["LJ1", "LJ2", "LS1", "LJ4", "LS2", "LJ6", "LJ7", "LS3"]]
out += ["};", ""]
open(lists, "w").write("\n".join(out))
EOF
echo "wrote $here/rsa_ca_chains.xml, $here/sm2_ca_chains.xml, $here/retired/ and $lists"
