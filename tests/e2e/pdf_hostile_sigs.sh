#!/bin/bash
# Signature edge cases. A file signed by vpdftool over object streams, with
# bytes appended after %%EOF that make MuPDF repair it, still lists its
# signature in verify and sigtree, as repaired or changed after signing. Then a table
# over files signed by openssl cms into a prepared hole: a signer named by
# subject key identifier verifies like one named by issuer and serial; an
# MD5 message digest is -100 with a reason line (SHA-1 stays valid under
# adbe.pkcs7.sha1); a timeStampToken attribute that is no timestamp is
# -100; an /M in the future does not make a certificate that is not valid
# yet valid, while an /M inside a past window still counts.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" "$work/fx"
python3 "$VPDF_SRC/tests/fixtures/sigcorpus/make_window_certs.py" "$work/win"
hole="$VPDF_SRC/tests/fixtures/sigcorpus/hole_sign.py"
cd "$work"
trust=(--trust pki/root.pem)

# Object streams, signed, then junk after %%EOF that breaks the last
# cross-reference section.
qpdf --object-streams=generate fx/plain.pdf os.pdf
"$tool" sign os.pdf os-signed.pdf --key pki/signer.key --cert pki/signer.pem --subfilter 1 --page 1 \
    --rect 100,100,144,144 --image fx/seal.png >/dev/null || bad "signing the object-stream file"
"$tool" verify os-signed.pdf "${trust[@]}" >out.txt 2>/dev/null
[ "$(field out.txt signature_status)" = 1 ] || bad "signed object-stream file: $(cat out.txt)"
for tail in 'startxref\n12345\n%%EOF' '\nstartxref\n1\n%%EOF\n'; do
    cp os-signed.pdf app.pdf
    printf "$tail" >>app.pdf
    "$tool" verify app.pdf "${trust[@]}" >out.txt 2>err.txt
    grep -q 'repairing' err.txt || bad "appended bytes ($tail) did not make a repair"
    grep -qx 'signatures: 1' out.txt || bad "appended ($tail): signature lost: $(cat out.txt)"
    # Repaired (-15), or changed after signing (-90) once the verification
    # entry sees the bytes after the signed revision: never valid, never lost.
    case "$(field out.txt signature_status)" in -15 | -90) ;; *) bad "appended ($tail): status $(field out.txt signature_status)" ;; esac
    "$tool" sigtree app.pdf "${trust[@]}" >tree.txt 2>/dev/null
    grep -Eq '^Signed by: Velloran Test Signer \[status -(15|90) ' tree.txt || bad "appended ($tail): tree $(cat tree.txt)"
done

# The table: hole_sign options, trust anchor, then the expected signature,
# certificate and timestamp statuses and problem line ("-" for none).
future=$(date -u -d '+2 days' +D:%Y%m%d%H%M%SZ)
past=$(date -u -d '-2 days' +D:%Y%m%d%H%M%SZ)
rsa="--key pki/signer.key --cert pki/signer.pem"
while read -r name opts anchor sig cert ts problem; do
    opts=${opts//,/ }
    opts=${opts//@RSA/$rsa}
    opts=${opts//@FUTURE/$future}
    opts=${opts//@PAST/$past}
    # shellcheck disable=SC2086
    python3 "$hole" "$name.pdf" $opts || {
        bad "$name: cannot make the file"
        continue
    }
    "$tool" verify "$name.pdf" --trust "$anchor" >out.txt 2>/dev/null
    got="$(field out.txt signature_status) $(field out.txt certificate_status) $(field out.txt timestamp_status)"
    [ "$got" = "$sig $cert $ts" ] || bad "$name: statuses $got, want $sig $cert $ts"
    want_problem=${problem//_/ }
    [ "$want_problem" = - ] && want_problem=
    [ "$(field out.txt problem)" = "$want_problem" ] || bad "$name: problem '$(field out.txt problem)'"
done <<'TABLE'
issuer-serial @RSA,--subfilter,adbe.pkcs7.detached,--mode,detached pki/root.pem 1 1 0 -
keyid @RSA,--subfilter,adbe.pkcs7.detached,--mode,detached,--keyid pki/root.pem 1 1 0 -
keyid-sha1 @RSA,--subfilter,adbe.pkcs7.sha1,--mode,sha1,--keyid pki/root.pem 1 1 0 -
md5 @RSA,--subfilter,adbe.pkcs7.detached,--mode,detached,--md,md5 pki/root.pem -100 1 0 the_message_digest_is_MD5,_which_is_not_accepted
sha1 @RSA,--subfilter,adbe.pkcs7.sha1,--mode,sha1 pki/root.pem 1 1 0 -
ts-octet @RSA,--subfilter,adbe.pkcs7.detached,--mode,detached,--ts-attr,octet pki/root.pem 1 1 -100 -
ts-junk @RSA,--subfilter,adbe.pkcs7.detached,--mode,detached,--ts-attr,junk pki/root.pem 1 1 -100 -
ts-notst @RSA,--subfilter,adbe.pkcs7.detached,--mode,detached,--ts-attr,notst pki/root.pem 1 1 -100 -
m-future --key,win/future.key,--cert,win/future.pem,--subfilter,adbe.pkcs7.detached,--mode,detached,--signing-time,@FUTURE win/root.pem 1 -40 0 -
m-past --key,win/past.key,--cert,win/past.pem,--subfilter,adbe.pkcs7.detached,--mode,detached,--signing-time,@PAST win/root.pem 1 1 0 -
m-now-past-cert --key,win/past.key,--cert,win/past.pem,--subfilter,adbe.pkcs7.detached,--mode,detached win/root.pem 1 -40 0 -
TABLE

# The MD5 signature is invalid in the engine's tree too, and a bad token
# makes the summary invalid.
"$tool" sigtree md5.pdf "${trust[@]}" 2>/dev/null | grep -q '^Signed by: .*\[status -100 ' || bad "md5 tree"
"$tool" sigtree ts-octet.pdf "${trust[@]}" 2>/dev/null | grep -q '^Signed by: .*\[status -100 ' || bad "ts-octet tree"

# Among 300 notes, signature widgets written in shapes a reader of an
# annotation's bytes could take for a note (a second /Subtype, #-escapes,
# a /Subtype by reference, a comment, strings and nested dictionaries that
# hold /Subtype): each is listed, by verify and in the tree.
n=$(python3 "$VPDF_SRC/tests/e2e/annot_bytes_pdf.py" shapes.pdf 300)
"$tool" verify shapes.pdf >out.txt 2>/dev/null
grep -q "^signatures: $n\$" out.txt || bad "widget shapes: verify lists $(grep '^field:' out.txt | tr '\n' ' ')"
got=$("$tool" sigtree shapes.pdf 2>/dev/null | grep -c '^Unsigned Signature Field On Page 1 ')
[ "$got" = "$n" ] || bad "widget shapes: the tree lists $got of $n"

# The same at random (fixed seeds; bench/annot_shapes_random.sh runs new
# ones): every signature widget MuPDF's own script interface finds among
# the annotations is listed by verify.
for seed in 1 2 3 4; do
    python3 "$VPDF_SRC/tests/e2e/annot_bytes_random.py" random-$seed.pdf $seed 400
    want=$(mutool run "$VPDF_SRC/tests/e2e/count_sig_widgets.js" random-$seed.pdf 2>/dev/null)
    got=$("$tool" verify random-$seed.pdf 2>/dev/null | sed -n 's/^signatures: //p')
    [ -n "$want" ] && [ "$got" = "$want" ] || bad "random widget shapes, seed $seed: verify lists '$got', MuPDF reads '$want'"
done
# The same with the annotations in compressed object streams, which the
# listing reads by their bytes where it can (header entries listed twice or
# out of range among them); these seeds leave a part of the streams
# holding notes and links only.
for seed in 2 7 10 11; do
    python3 "$VPDF_SRC/tests/e2e/annot_bytes_random.py" packed-$seed.pdf $seed 400 objstm
    want=$(mutool run "$VPDF_SRC/tests/e2e/count_sig_widgets.js" packed-$seed.pdf 2>/dev/null)
    got=$("$tool" verify packed-$seed.pdf 2>/dev/null | sed -n 's/^signatures: //p')
    [ -n "$want" ] && [ "$got" = "$want" ] || bad "packed widget shapes, seed $seed: verify lists '$got', MuPDF reads '$want'"
done
exit $fail
