#!/bin/bash
# Revocation as of the signing time. Alice and Carol signed 30 days ago with
# a signature timestamp (their authority's token dated then); the reader
# passes today's CRLs, issued after the signing time, which are the evidence
# to expect: their own validity counts as of now, and a revocation date
# against the time the timestamp gives decides. Each row beside its twin, on
# verify and sigtree (the surfaces that take CRLs):
#   a CRL revoking no one: valid, as without CRLs
#   Alice revoked 10 days ago, after her timestamped signing: valid
#   Carol revoked 40 days ago, before her timestamped signing: revoked (-50)
#   the TSA revoked after the timestamp: valid
#   a CRL that was current at the signing time but is out of date now: a
#   chain error (-20)
#   Dana signed 30 days ago as well, with no timestamp: her own claim of the
#   time excuses no revocation, she reads revoked whenever she was (-50)
# certcheck holds the same rule on its own: at a time a timestamp gives
# (--stamped) a later revocation leaves the certificate valid; at a time
# only claimed, it does not.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8 TZ=UTC VPDF_REGISTRY="$work/reg" HOME="$work"
cd "$work"
now=$(date -u +%s)
signed=$((now - 30 * 86400))

# The PKI and the CRLs, with the dates openssl's own tools do not set: a
# root, Alice, Carol, Dana and a timestamp authority under it.
python3 - "$now" <<'PY'
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

now = datetime.datetime.fromtimestamp(int(sys.argv[1]), datetime.timezone.utc)
day = datetime.timedelta(days=1)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Velloran Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def save(stem, key, cert):
    open(stem + ".key", "wb").write(key.private_bytes(serialization.Encoding.PEM,
                                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                                      serialization.NoEncryption()))
    open(stem + ".pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))


root_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
root = (x509.CertificateBuilder().subject_name(name("Velloran CRL Root")).issuer_name(name("Velloran CRL Root"))
        .public_key(root_key.public_key()).serial_number(1).not_valid_before(now - 400 * day)
        .not_valid_after(now + 3650 * day)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(root_key.public_key()), critical=False)
        .sign(root_key, hashes.SHA256()))
save("root", root_key, root)
serials = {"alice": 100, "carol": 101, "dana": 102, "tsa": 103}
for who, serial in serials.items():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    b = (x509.CertificateBuilder().subject_name(name("Velloran CRL " + who)).issuer_name(root.subject)
         .public_key(key.public_key()).serial_number(serial).not_valid_before(now - 300 * day)
         .not_valid_after(now + 365 * day)
         .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(root_key.public_key()), critical=False))
    if who == "tsa":
        b = (b.add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
             .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]), critical=True))
    else:
        b = b.add_extension(x509.KeyUsage(True, True, False, False, False, False, False, False, False), critical=True)
    save(who, key, b.sign(root_key, hashes.SHA256()))


def crl(path, revoked, issued=now, until=now + 7 * day):
    b = (x509.CertificateRevocationListBuilder().issuer_name(root.subject).last_update(issued).next_update(until)
         .add_extension(x509.CRLNumber(1), critical=False))
    for who, when in revoked:
        b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(serials[who])
                                      .revocation_date(when).build())
    open(path, "wb").write(b.sign(root_key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM))


crl("none.crl", [])
crl("alice-after.crl", [("alice", now - 10 * day)])
crl("carol-before.crl", [("carol", now - 40 * day)])
crl("tsa-after.crl", [("tsa", now - 10 * day)])
crl("dana-after.crl", [("dana", now - 10 * day)])
# Current when Alice signed, out of date since.
crl("stale.crl", [], issued=now - 35 * day, until=now - 20 * day)
PY

python3 "$VPDF_SRC/tests/signing/revision_sign.py" plain plain.pdf --pages 2
for who in alice carol; do
    python3 "$VPDF_SRC/tests/signing/revision_sign.py" sign plain.pdf "$who.pdf" --key "$who.key" --cert "$who.pem" \
        --name "$who" --when "$signed" --stamp "$tool" tsa.pem tsa.key "$signed"
done
python3 "$VPDF_SRC/tests/signing/revision_sign.py" sign plain.pdf dana.pdf --key dana.key --cert dana.pem \
    --name dana --when "$signed"

# status FILE [--crl CRL]: the signature's status on verify, then on sigtree.
status() {
    local f=$1
    shift
    "$tool" verify "$f" --trust root.pem "$@" >v.txt 2>/dev/null || { echo "verify failed"; return; }
    "$tool" sigtree "$f" --trust root.pem "$@" >t.txt 2>/dev/null || { echo "sigtree failed"; return; }
    echo "$(field v.txt verdict) $(grep -o '\[status -\?[0-9]*' t.txt | head -1 | sed 's/.*status //')"
}
while read -r doc crl want; do
    opts=()
    [ "$crl" = - ] || opts=(--crl "$crl")
    got=$(status "$doc.pdf" "${opts[@]}")
    [ "$got" = "$want $want" ] || bad "$doc with ${crl}: verify, sigtree give '$got', want $want on both"
done <<'ROWS'
alice - 1
alice none.crl 1
alice alice-after.crl 1
carol none.crl 1
carol carol-before.crl -50
alice tsa-after.crl 1
alice stale.crl -20
dana - 1
dana none.crl 1
dana dana-after.crl -50
ROWS

# certcheck: Alice at her signing time, a stamped time or a claimed one.
cc() { "$tool" certcheck alice.pem --trust root.pem --crl alice-after.crl "$@" 2>/dev/null | field /dev/stdin certificate_status; }
[ "$(cc --at "$signed" --stamped)" = 1 ] || bad "certcheck: revoked after a stamped time reads $(cc --at "$signed" --stamped)"
[ "$(cc --at "$signed")" = -50 ] || bad "certcheck: revoked after a claimed time reads $(cc --at "$signed")"
[ "$(cc --at $((now - 12 * 86400)) --stamped)" = 1 ] || bad "certcheck: two days before the revocation"
[ "$(cc --at $((now - 8 * 86400)) --stamped)" = -50 ] || bad "certcheck: two days after the revocation"
[ "$(cc)" = -50 ] || bad "certcheck: now, revoked"
exit $fail
