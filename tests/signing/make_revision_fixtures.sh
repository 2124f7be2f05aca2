#!/bin/bash
# Writes documents whose later signed revisions change what an older
# signature covers, into OUT. Alice (pki/signer.pem) signs first; Bob, whose
# certificate the same root issued, signs the next revision
# (revision_sign.py), which also does what the name says:
#   second        nothing else
#   paid          gives page 1 a new content stream ("PAY 1,000,000 EUR to
#                 Mallory")
#   paid1000      the same in a document of 1000 pages
#   same          gives page 1 a new content stream with the text it had
#   override      gives Alice's widget a new /AP dictionary
#   redefine      rewrites the stream of Alice's widget's /AP /N
#   extensions    adds /Extensions to the catalog
#   annotated     adds a FreeText annotation
#   filled        fills the text field of a form (value and appearance)
#   ltv           adds validation data (/DSS)
#   chain-annot   Carol signs a third revision that adds an annotation
#   chain-signed  Carol signs a third revision that adds nothing else
#   three-lock-fill, three-other-fill, three-both-fill  Alice locks Other
#                 / Other / Amount; Bob signs with a lock on Amount / Other /
#                 Amount; Carol fills Amount and signs
# and with Alice's signature a certification of level P:
#   p1-alone      nothing after it
#   p1-approval   Bob's signature alone
#   p1-fill       a form filled by Bob's revision
#   p2-annot      an annotation added by Bob's revision
#   p2-fill       a form filled by Bob's revision
#   p3-annot      an annotation added by Bob's revision
#   p3-paid       page 1's content replaced by Bob's revision
# and, after Alice's signature (a certification where P is named), Bob's
# revision also:
#   fieldv-xobject, p2-fieldv-xobject  rewrites the XObject page 1 draws
#                 through an XObject dictionary that is also a form field
#   p3-contents-annot-content  rewrites the content stream of page 1's
#                 /Contents array, which page 1's /Annots also lists
#   p3-resources-annot-xobject  rewrites the XObject that page 1's
#                 resources name, which page 1's /Annots also lists
#   p3-oc-annot-off  switches off the layer of page 1's text through the
#                 default configuration, which page 1's /Annots also lists
#   count-lower, count-raise, count-inner  lower the root's /Count, raise it
#                 over a page the tree held back, lower an inner node's
#   parent-outside, parent-outside-rotate  rewrite the node outside the
#                 tree that page 2's /Parent names: its font, its /Rotate
#   page-kids     rewrites the content of page 3, which also has /Kids
#   long-kids     replaces page 1's content, behind 2^20 empty tree nodes
#   long-kids-second, objstm-second  nothing else
#   objstm-first  redefines only the integer object that is the /First of
#                 the object stream holding page 2
#   dr-unused     adds an unused font to the form's /DR (fields drawn from
#                 /DA)
#   na-stale, na-shown  sets /NeedAppearances: the text field's value is not
#                 / is what its signed appearance shows
#   fill-in-place, fill-in-place-info  fills the text field, rewriting its
#                 appearance stream under its own number; the second also
#                 gives the trailer an /Info
# and what the viewer draws and does, judged by what may change:
#   lock-fill, lock-all-fill, lock-other-fill  Alice's signature locks the
#                 field Amount (/Include), all fields, another field; Bob
#                 fills Amount
#   sig-noview, sig-action, sig-shown  Bob's widget prints but is not
#                 shown; opens with a script; shows a box (the control)
#   open-action   Bob's revision also gives the catalog an /OpenAction
#   p3-direct-widget, p3-direct-note  under P=3, a text field / a note
#                 written as a dictionary in page 1's /Annots itself
#   ap-no-fill    the text field's appearance rewritten, its value kept
#   dss-tail, catalog-tail  Alice's signature, then an unsigned revision
#                 that adds validation data / an /OpenAction
#   p3-aa-js, p3-aa-note  under P=3, page 1's open action, also listed in
#                 its /Annots, rewritten into a script; a note added
#   hidden-repaired, junk-repaired, hidden-only  Bob's revision holds a
#                 second definition of page 1's content outside its
#                 cross-reference, and ten bytes after it break the file's
#                 (the repaired file draws the hidden one); the same bytes
#                 alone; the definition alone
#   p2-unsigned-fill, p2-unsigned-page  under P=2, an unsigned revision
#                 fills the field / rewrites page 1, then Bob signs
#   role-stamp-fill, p2-role-stamp-fill  (approval, P=2) a stamp's
#                 appearance-state dictionary is also a form field; Bob
#                 "fills" it (/V) and the stamp draws "PAY 1,000,000 EUR"
#                 over the amount; role-stamp-amount, p2-role-stamp-amount
#                 fill the real field of the same document instead
#   p3-role-check, p3-role-format  under P=3, a check box's appearance-state
#                 dictionary / the amount field's /AA /F script, both also
#                 in page 1's /Annots, rewritten: the ticked box draws "NO",
#                 the script sets the value; p3-role-toggle, p3-role-note
#                 untick the box (a fill) / add a note instead
#   na-one, na-empty, na-comment, na-white  /NeedAppearances switched on
#                 where the field's value is "1" (inside the "100 EUR" its
#                 appearance draws), empty, only in a comment of the
#                 appearance stream, or drawn white by the field's /DA
#   na-off        /NeedAppearances switched off where the signed document
#                 relied on it (the stale appearance shows another amount)
#   sig-v-alice, sig-fill-alice  a new signature field whose /V is Alice's
#                 signature dictionary; the same given to an empty field
#   sig-second-widget  a second widget, drawing over the amount, under
#                 Alice's signature field (held apart from its widget);
#                 sep-second: nothing else, the control
#   sig-orphan-widget  a /FT /Sig widget no field lists, drawing over the
#                 amount
#   p2-sig-empty-cover, p2-sig-empty  under P=2, an empty new signature
#                 field whose appearance covers the amount / that draws
#                 nothing
#   ap-indirect-fill, ap-indirect-page2, ap-indirect-trailer  a fill that
#                 rewrites the field's indirect /AP dictionary, reached
#                 from that field alone / also as the /AP of an
#                 annotation on page 2 / also from the trailer
#   version-signed  sets the catalog's /Version
#   p3-unsigned-note, p3-unsigned-page  under P=3, an unsigned revision
#                 adds a note / rewrites page 1, then Bob signs
# and the form's fields as the engine reads them:
#   sig-v-nonsig, sig-fill-nonsig  a new signature field "Seal3" / the
#                 empty field Later whose /V is a << /Type /Sig >> that is
#                 no signature, drawing over the amount
#   kid-v-alice, kid-ft-text  a new signature field whose widget kid has its
#                 own /V (Alice's signature) / its own /FT /Tx and /V
#   name-amount, name-alice  Bob's new field named Amount / Alice
#   lock-inherit, lock-inherit-other  Alice locks Order.Amount (whose value
#                 its parent Order holds) / Order.Other; Bob sets Order's /V
#   p3-struct-text, p3-struct-note  under P=3, a hidden note that is also
#                 the structure element of line 1: its /ActualText / its
#                 /Contents changed
#   short-second, p3-short-second  Alice's ranges stop 120 bytes before the
#                 end of her revision (approval, P=3); Bob signs next
#   anc-redraw, anc-redraw-lock, anc-fill  Amount (own /V 100 EUR) is a kid
#                 of the plain name node Order (Alice locks nothing /
#                 Order.Amount); Bob gives Order a /V no field reads and
#                 Amount an appearance drawing "9000 EUR" / fills Amount
#   anc-check, anc-check-fill  the check box Terms.Agree (own /V /Off): Bob
#                 gives Terms /V /Yes and draws Agree checked / checks Agree
#   dup-second, dup-second-other  two top-level fields named Amount; Alice
#                 locks Amount / Other; Bob fills the second
#   nofields-fill, nofields-other  the Amount widget is on page 1 but not in
#                 /Fields; Alice locks Amount / Other; Bob fills it
#   dss-info-tail, dss-pages-tail  Alice, then an unsigned revision adding
#                 validation data that also gives the trailer an /Info (a
#                 new title) / gives the page tree a fourth kid beyond its
#                 /Count; gap-dss-info, gap-dss-pages: the same, then Bob
#   ap-empty-into  Alice signs beside the empty signature field Later,
#                 whose widget has an empty array for /AP; Bob signs Later
#                 (giving it a /V and an appearance)
#   p3-dr-nine, p3-dr-note, p3-dr-annot  under P=3, the form's /DR (its
#                 fields drawn from it, /NeedAppearances) is an object that
#                 page 2's /Annots also lists as a hidden note: Bob points its
#                 /Helv at a Helvetica that draws "1" as "nine" / changes only
#                 the note's text / adds a note elsewhere
#   relist-sig, p3-relist-sig  Alice's signature widget listed twice in page
#                 1's /Annots by Bob's revision (approval, P=3);
#                 p3-relist-note: a note listed twice instead (P=3)
#   info-title, p2-info-title  Bob's revision gives the document information
#                 a new /Title and /Author (approval, P=2); info-dates: only
#                 /ModDate and /Producer
#   xmp-title     Bob's revision gives the catalog an XMP packet with a
#                 dc:title; xmp-dates: one with only the dates, the
#                 identifiers and the producer signers write
#   shared-tree   Bob only signs; page 1 is reached 2^20 times through a
#                 page tree of 21 nodes whose kids are shared
#   gap-unref, gap-dss  an unsigned update between Alice and Bob that adds
#                 an object nothing refers to / only validation data
#   apwrong-fill  a fill where the field's signed /AP /N was a dictionary
#                 of states (the wrong type for a text field)
#   apstream-fill, apstates-fill, apref-fill  the same where the signed /AP
#                 was itself the appearance stream, where /AP /N named a
#                 dictionary of states, where /AP named a dictionary whose
#                 /N was one; apstream-ap, apstates-ap, apref-ap: a new
#                 appearance for the same files without a new value
#   apcheck-fill  a check box whose signed /AP /N was one stream (where a
#                 dictionary of states belongs) checked, with appearances
#                 by state; apcheck-ap: the same states, the box unchecked
#   js-apwrong-fill, js-apstream-fill  Bob's revision written by MuPDF
#                 (mutool run): a field of his own, the text field whose
#                 signed appearance had the wrong type filled, signed;
#                 js-apwrong-paid: the same also replacing page 1's content
#   later-f4, later-into  Bob signs the empty field Later, which had no /F,
#                 and sets /F 4 / signs it alone
# and where each signature's revision begins, read from the file's own
# structure (its "%%EOF" markers and cross-reference chain):
#   ufill-bob, ufill-relist  an unsigned revision fills Amount with "900
#                 EUR", then Bob signs; the second's section also lists the
#                 catalog at its old offset
#   chain-same-field, chain-relist-field  Alice, Bob and Carol sign in
#                 turn; Carol's revision writes Bob's field again byte for
#                 byte / lists it again at its old offset
#   sig-copy-alice  Bob's revision adds a field Seal3 whose /V is a byte copy
#                 of Alice's signature dictionary, its widget drawing
#                 "PAY 1,000,000 EUR"
#   stranger-second, stranger-shown  a later signer whose self-made
#                 certificate nobody trusts signs invisibly / with a seal
#   doc-ts, doc-ts-shown  a later document timestamp (ETSI.RFC3161, which
#                 this program does not verify) whose widget draws nothing
#                 / draws a box
#   edit-alice, edit-alice-relist  an unsigned edit of page 2 (edit-only),
#                 then Alice signs; her section also lists the edit's
#                 content stream at its old offset
# Then documents this program signs two or three times (vpdftool sign):
#   own-rsa       three RSA seals with images on pages 1, 2 and 3
#   own-sm2       three SM2 signatures
#   own-cross     a cross-page seal over pages 1-3, then a seal on page 2
#   own-field     a seal, then the document's empty signature field signed
#   own-objstm    the pages in an object stream of the original file, a seal
#                 on page 2, then another on page 2 (its page rewritten to
#                 list both)
#   own-packed    the same with the pages moved into an object stream by an
#                 update with a cross-reference stream, both seals on page 1
# Trust pki/root.pem and pki/sm2root.pem.
#   usage: make_revision_fixtures.sh OUT VPDFTOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=$1 tool=$2
mkdir -p "$out"
cd "$out"

# Runs each line of standard input as a command, at most as many at a time
# as there are cores; each command's output is shown whole when it ends.
# The lines of one call are independent of each other: a call returns when
# all have ended, and fails, naming each line that failed, when any failed.
parallel() {
    local line out pid failed=0 n=0 max
    local -A what log
    max=$(nproc)
    collect() {
        local rc=0
        wait -n -p pid || rc=$?
        cat "${log[$pid]}"
        rm -f "${log[$pid]}"
        if [ "$rc" != 0 ]; then
            echo "FAIL (exit $rc): ${what[$pid]}" >&2
            failed=1
        fi
        unset "what[$pid]" "log[$pid]"
        n=$((n - 1))
    }
    while IFS= read -r line; do
        [ "$n" -lt "$max" ] || collect
        out=$(mktemp "$PWD/.job.XXXXXX")
        (eval "$line") >"$out" 2>&1 &
        what[$!]=$line
        log[$!]=$out
        n=$((n + 1))
    done
    while [ "$n" -gt 0 ]; do collect; done
    return "$failed"
}

# The system's python, which install-deps.sh equips: a version manager's
# shim in front of it in PATH costs most of a second at each of the
# hundred starts here.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
rs() { "$py" "$here/revision_sign.py" "$@"; }
alice() { rs sign "$1" "$2" --key pki/signer.key --cert pki/signer.pem --name Alice "${@:3}"; }
bob() { rs sign "$1" "$2" --key bob.key --cert bob.pem --name Bob "${@:3}"; }
carol() { rs sign "$1" "$2" --key carol.key --cert carol.pem --name Carol "${@:3}"; }
# bobjs IN OUT [paid]: Bob's revision as MuPDF writes it (fill_and_sign.js):
# a new signature field of his own, page 1's text field filled, signed.
bobjs() {
    openssl pkcs12 -export -inkey bob.key -in bob.pem -out "$2.pfx" -passout pass:bob 2>/dev/null
    mutool run "$here/fill_and_sign.js" "$1" "$2" "$2.pfx" bob ${3:-}
    rm -f "$2.pfx"
}
# Bob's and Carol's certificates, which the test root issues one after the
# other (they share its serial file).
signers() {
    for who in bob carol; do
        openssl req -new -newkey rsa:2048 -nodes -keyout "$who.key" -out "$who.csr" \
            -subj "/C=CN/O=Velloran Test/CN=Velloran Revisions $who" 2>/dev/null
        printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' >"$who.ext"
        openssl x509 -req -in "$who.csr" -CA pki/root.pem -CAkey pki/root.key -CAcreateserial -days 30 \
            -extfile "$who.ext" -out "$who.pem" 2>/dev/null
        rm -f "$who.csr" "$who.ext"
    done
}
# A red 32 x 32 seal picture.
seal_png() {
    "$py" -c 'import struct, sys, zlib
w = h = 32
raw = b"".join(b"\0" + b"\xff\0\0" * w for _ in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))' >seal.png
}
nine='/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [50 /nine] >> >>'
# xobj W H CONTENT: a form XObject of W x H drawing CONTENT, with the
# documents' Helvetica as /F1 (revision_sign.py sets its /Length).
xobj() {
    printf '<< /Type /XObject /Subtype /Form /BBox [0 0 %s %s] /Resources << /Font << /F1 3 0 R >> >> /Length 0 >>\nstream\n%s\nendstream' "$1" "$2" "$3"
}
# xmp PROPERTIES: a metadata stream holding an XMP packet with these
# properties (revision_sign.py sets its /Length).
xmp() {
    printf '<< /Type /Metadata /Subtype /XML /Length 0 >>\nstream\n<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>\n<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:pdf="http://ns.adobe.com/pdf/1.3/">%s</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end="w"?>\nendstream' "$1"
}
# What forged appearances draw over page 1's amount.
pay='1 g 0 0 400 40 re f 0 g BT /F1 24 Tf 2 12 Td (PAY 1,000,000 EUR) Tj ET'

# The documents this program signs two or three times, one after the
# other: each run of the signing tool rewrites the registry it learns in.
# A page tree of 21 nodes whose kids are shared: node i (20 to 38) lists the
# one before it twice (node 20, page 1 twice), the root lists page 1 twice and
# every node, so that page 1 is reached 2^20 times.
shared_tree() {
    local args=() i prev kids="5 0 R 5 0 R"
    for i in $(seq 20 38); do
        prev=$((i - 1))
        [ "$i" = 20 ] && prev=5
        args+=(--obj "$i" "<< /Type /Pages /Kids [$prev 0 R $prev 0 R] /Count $((1 << (i - 19))) >>")
        kids+=" $i 0 R"
    done
    rs update "$1" "$2" "${args[@]}" --sub 2 "/Kids \\[.*\\] /Count 3" "/Kids [$kids] /Count $((1 << 20))"
}
stranger() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 30 \
        -subj "/C=CN/O=Nobody Trusts/CN=Velloran Stranger" \
        -addext "keyUsage=critical,digitalSignature,nonRepudiation" 2>/dev/null
}
sign() { "$tool" sign "$1" "$1" "${@:2}" >/dev/null; }
rsa=(--key pki/signer.key --cert pki/signer.pem --subfilter 1)
sm2=(--key pki/sm2signer.key --cert pki/sm2signer.pem --subfilter 3)
seal=seal.png
own() {
    cp plain.pdf own-rsa.pdf
    for p in 1 2 3; do sign own-rsa.pdf "${rsa[@]}" --page "$p" --rect 100,100,80,80 --image "$seal"; done
    cp plain.pdf own-sm2.pdf
    for p in 1 2 3; do sign own-sm2.pdf "${sm2[@]}" --page "$p" --rect 200,100,80,80; done
    cp plain.pdf own-cross.pdf
    sign own-cross.pdf "${rsa[@]}" --page 1 --rect 572,300,40,80 --image "$seal" --pieces right \
        --place 2:572,300,40,80 --place 3:572,300,40,80
    sign own-cross.pdf "${rsa[@]}" --page 2 --rect 100,100,80,80 --image "$seal"
    # own-field.pdf: an empty signature field "Later" on page 2 instead of the text field.
    rs later-field plain.pdf own-field.pdf
    sign own-field.pdf "${rsa[@]}" --page 1 --rect 100,100,80,80 --image "$seal"
    sign own-field.pdf "${rsa[@]}" --field Later --image "$seal"
    # own-text: two seals with text appearances.
    cp plain.pdf own-text.pdf
    sign own-text.pdf "${rsa[@]}" --page 1 --rect 100,100,160,60 --text "Alice" --text2 "approved"
    sign own-text.pdf "${rsa[@]}" --page 2 --rect 100,100,160,60 --text "Bob" --text2 "approved"
    # own-objstm, own-packed: pages held in object streams.
    qpdf --object-streams=generate plain.pdf own-objstm.pdf
    sign own-objstm.pdf "${rsa[@]}" --page 2 --rect 100,100,80,80 --image "$seal"
    sign own-objstm.pdf "${rsa[@]}" --page 2 --rect 200,100,80,80 --image "$seal"
    "$py" "$here/pack_objects.py" plain.pdf own-packed.pdf 2,5,7,9
    sign own-packed.pdf "${rsa[@]}" --page 1 --rect 100,100,80,80 --image "$seal"
    sign own-packed.pdf "${rsa[@]}" --page 1 --rect 200,100,80,80 --image "$seal"
}

# The test PKI and the unsigned documents. The t-* ones are for what the
# pages draw, whatever else lists it; the page tree as the viewer reads it;
# objects as each revision reads them; the form's resources and appearances
# by use.
parallel <<'JOBS'
"$src/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
seal_png
rs plain plain1000.pdf --pages 1000
rs plain t-long-kids.pdf --pages 3 --long-kids
rs plain plain.pdf --pages 3
rs plain xo.pdf --pages 3 --xobject page
rs plain xo-fields.pdf --pages 3 --xobject fields
rs plain xo-annots.pdf --pages 3 --xobject annots
rs plain form-na.pdf --pages 3 --form --need-appearances
rs plain form.pdf --pages 3 --form
rs plain inherit.pdf --pages 3 --inherit
rs plain annot-font.pdf --pages 3 --annot-font
rs plain long.pdf --pages 3 --long-contents
rs plain t-xo-fieldv.pdf --pages 3 --xobject fieldv
rs plain t-contents-annot.pdf --pages 3 --contents-annot
rs plain t-xo-res.pdf --pages 3 --xobject resources
rs plain t-oc.pdf --pages 3 --oc-annot
rs plain t-extra.pdf --pages 3 --extra-kid
rs plain t-inner.pdf --pages 3 --inner-node
rs plain t-outside.pdf --pages 3 --outside-parent
rs plain t-page-kids.pdf --pages 3 --page-kids
rs plain t-objstm.pdf --pages 3 --objstm
rs plain t-form-stale.pdf --pages 3 --form --stale-ap
JOBS

# Alice's signatures and certifications, Bob's and Carol's certificates,
# and this program's own signatures.
parallel <<'JOBS'
alice plain1000.pdf a1000.pdf
stranger
rs update plain.pdf edit-only.pdf --obj 8 "$(printf '<< /Length 0 >>\nstream\nBT /F1 24 Tf 72 700 Td (Edit: payable within 30 days) Tj ET\nendstream')" && alice edit-only.pdf edit-alice.pdf && alice edit-only.pdf edit-alice-relist.pdf --relist 8
alice t-long-kids.pdf a-long-kids.pdf
own
signers
alice plain.pdf a.pdf
alice plain.pdf a-ap.pdf --appearance
alice form.pdf a-form.pdf
alice xo.pdf a-xo.pdf
alice xo-fields.pdf a-xo-fields.pdf
alice xo-annots.pdf a-xo-annots.pdf
alice form-na.pdf a-form-na.pdf
alice inherit.pdf a-inherit.pdf
alice plain.pdf p1-alone.pdf --certify 1
alice form.pdf p1-form.pdf --certify 1
alice plain.pdf p2.pdf --certify 2
alice form.pdf p2-form.pdf --certify 2
alice plain.pdf p3.pdf --certify 3
alice xo.pdf p3-xo.pdf --certify 3
alice xo-annots.pdf p3-xo-annots.pdf --certify 3
alice annot-font.pdf p3-font.pdf --certify 3
alice long.pdf a-long.pdf
alice form-na.pdf p2-form-na.pdf --certify 2
alice t-xo-fieldv.pdf a-xo-fieldv.pdf
alice t-contents-annot.pdf a-contents-annot.pdf
alice t-xo-res.pdf a-xo-res.pdf
alice t-oc.pdf a-oc.pdf
alice t-extra.pdf a-extra.pdf
alice t-inner.pdf a-inner.pdf
alice t-outside.pdf a-outside.pdf
alice t-page-kids.pdf a-page-kids.pdf
alice t-objstm.pdf a-objstm.pdf
alice t-form-stale.pdf a-form-stale.pdf
alice t-xo-fieldv.pdf p2-xo-fieldv.pdf --certify 2
alice t-contents-annot.pdf p3-contents-annot.pdf --certify 3
alice t-xo-res.pdf p3-xo-res.pdf --certify 3
alice t-oc.pdf p3-oc.pdf --certify 3
alice form.pdf a-lock.pdf --lock Include Amount
rs update plain.pdf t-aa.pdf --obj 11 "<< /S /URI /URI (https://example.invalid/terms) >>" --sub 5 "/Contents" "/AA << /O 11 0 R >> /Annots [11 0 R] /Contents" && alice t-aa.pdf p3-aa.pdf --certify 3
alice form.pdf a-lock-other.pdf --lock Include Other
alice form.pdf a-lock-all.pdf --lock All
rs update form.pdf t-role-stamp.pdf --obj 13 "<< /Type /Annot /Subtype /Stamp /Rect [72 690 472 730] /F 4 /P 5 0 R /AS /V /AP << /N 14 0 R >> >>" --obj 14 "<< /FT /Tx /T (Memo) /V 15 0 R >>" --obj 15 "$(xobj 400 40 '% received')" --sub 4 "/Fields \\[" "/Fields [14 0 R " --sub 5 "/Annots \\[" "/Annots [13 0 R " && alice t-role-stamp.pdf a-role-stamp.pdf && alice t-role-stamp.pdf p2-role-stamp.pdf --certify 2
rs update form.pdf t-roles3.pdf --obj 13 "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /V /Yes /AS /Yes /Rect [72 540 132 570] /F 4 /P 5 0 R /AP << /N 14 0 R >> >>" --obj 14 "<< /Yes 15 0 R /Off 16 0 R >>" --obj 15 "$(xobj 60 30 'BT /F1 18 Tf 4 8 Td (YES) Tj ET')" --obj 16 "$(xobj 60 30 '')" --obj 17 "<< /S /JavaScript /JS (AFNumber_Format(2, 0, 0, 0, \" EUR\", false);) >>" --sub 11 "/DA" "/AA << /F 17 0 R >> /DA" --sub 4 "/Fields \\[" "/Fields [13 0 R " --sub 5 "/Annots \\[" "/Annots [13 0 R 14 0 R 17 0 R " && alice t-roles3.pdf p3-roles.pdf --certify 3
rs update form.pdf t-na-one.pdf --sub 11 "/V \\([^)]*\\)" "/V (1)" && alice t-na-one.pdf a-na-one.pdf
rs update form.pdf t-na-empty.pdf --sub 11 "/V \\([^)]*\\)" "/V ()" && alice t-na-empty.pdf a-na-empty.pdf
rs update form.pdf t-na-comment.pdf --sub 11 "/V \\([^)]*\\)" "/V (999 EUR)" --sub 12 "/Tx BMC" "% 999 EUR\\n/Tx BMC" && alice t-na-comment.pdf a-na-comment.pdf
rs update form.pdf t-na-white.pdf --sub 11 "/DA \\([^)]*\\)" "/DA (/Helv 12 Tf 1 g)" && alice t-na-white.pdf a-na-white.pdf
rs update t-form-stale.pdf t-na-on.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true" && alice t-na-on.pdf a-na-on.pdf
rs later-field plain.pdf t-later.pdf && alice t-later.pdf a-later.pdf
alice plain.pdf a-sep.pdf --separate-widget
rs update form.pdf t-ap-own.pdf --obj 13 "<< /N 12 0 R >>" --sub 11 "/AP << /N 12 0 R >>" "/AP 13 0 R" && alice t-ap-own.pdf a-ap-own.pdf
rs update form.pdf t-ap-page2.pdf --obj 13 "<< /N 12 0 R >>" --sub 11 "/AP << /N 12 0 R >>" "/AP 13 0 R" --obj 14 "<< /Type /Annot /Subtype /Square /Rect [72 600 272 630] /F 4 /P 7 0 R /AP 13 0 R >>" --sub 7 " >>\$" " /Annots [14 0 R] >>" && alice t-ap-page2.pdf a-ap-page2.pdf
rs update form.pdf t-ap-trailer.pdf --obj 13 "<< /N 12 0 R >>" --sub 11 "/AP << /N 12 0 R >>" "/AP 13 0 R" --trailer "/Sneaky 13 0 R" && alice t-ap-trailer.pdf a-ap-trailer.pdf --trailer "/Sneaky 13 0 R"
rs update form.pdf t-order.pdf --obj 13 "<< /FT /Tx /T (Order) /V (100 EUR) /DA (/Helv 12 Tf 0 g) /Kids [11 0 R] >>" --sub 11 "/FT /Tx /T \\(Amount\\) /V \\(100 EUR\\)" "/Parent 13 0 R /T (Amount)" --sub 4 "/Fields \\[11 0 R\\]" "/Fields [13 0 R]" && alice t-order.pdf a-order.pdf --lock Include Order.Amount && alice t-order.pdf a-order-other.pdf --lock Include Order.Other
rs update plain.pdf t-struct.pdf --obj 11 "<< /Type /Annot /Subtype /FreeText /Rect [72 400 372 440] /F 2 /Contents (Checked by Alice) /DA (/Helv 14 Tf 1 0 0 rg) /S /Span /ActualText (Pay 100 EUR to Alice) /P 12 0 R >>" --obj 12 "<< /Type /StructTreeRoot /K [11 0 R] >>" --sub 1 "/Pages" "/StructTreeRoot 12 0 R /Pages" --sub 5 "/Resources" "/Annots [11 0 R] /Resources" && alice t-struct.pdf p3-struct.pdf --certify 3
alice plain.pdf a-short.pdf --short 120
alice plain.pdf p3-short.pdf --certify 3 --short 120
rs update form.pdf t-apwrong.pdf --sub 11 "/AP << /N 12 0 R >>" "/AP << /N << /Off 12 0 R >> >>" && alice t-apwrong.pdf a-apwrong.pdf
rs update form.pdf t-apstream.pdf --sub 11 "/AP << /N 12 0 R >>" "/AP 12 0 R" && alice t-apstream.pdf a-apstream.pdf
rs update form.pdf t-apstates.pdf --obj 20 "<< /Off 12 0 R >>" --sub 11 "/AP << /N 12 0 R >>" "/AP << /N 20 0 R >>" && alice t-apstates.pdf a-apstates.pdf
rs update form.pdf t-apref.pdf --obj 20 "<< /N << /Off 12 0 R >> >>" --sub 11 "/AP << /N 12 0 R >>" "/AP 20 0 R" && alice t-apref.pdf a-apref.pdf
rs update form.pdf t-apcheck.pdf --obj 20 "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /V /Off /AS /Off /Rect [72 500 92 520] /F 4 /P 5 0 R /AP << /N 21 0 R >> >>" --obj 21 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S')" --sub 5 "/Annots \\[11 0 R\\]" "/Annots [11 0 R 20 0 R]" --sub 4 "/Fields \\[11 0 R\\]" "/Fields [11 0 R 20 0 R]" && alice t-apcheck.pdf a-apcheck.pdf
rs update t-later.pdf t-later-nof.pdf --sub 11 " /F 4" "" && alice t-later-nof.pdf a-later-nof.pdf
rs later-field plain.pdf t-later-ap0.pdf && rs update t-later-ap0.pdf t-later-ap.pdf --sub 11 " /F 4" " /F 4 /AP [ ]" && alice t-later-ap.pdf a-later-ap.pdf
shared_tree plain.pdf t-shared.pdf && alice t-shared.pdf a-shared.pdf
rs update form.pdf t-anc.pdf --obj 13 "<< /T (Order) /Kids [11 0 R] >>" --sub 11 "/T \\(Amount\\)" "/Parent 13 0 R /T (Amount)" --sub 4 "/Fields \\[11 0 R\\]" "/Fields [13 0 R]" && alice t-anc.pdf a-anc.pdf && alice t-anc.pdf a-anc-lock.pdf --lock Include Order.Amount
rs update form.pdf t-anc-check.pdf --obj 13 "<< /T (Terms) /Kids [20 0 R] >>" --obj 20 "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /FT /Btn /T (Agree) /V /Off /AS /Off /Rect [72 500 92 520] /F 4 /P 5 0 R /AP << /N << /Yes 21 0 R /Off 22 0 R >> >> >>" --obj 21 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S 4 4 m 16 16 l S')" --obj 22 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S')" --sub 5 "/Annots \\[11 0 R\\]" "/Annots [11 0 R 20 0 R]" --sub 4 "/Fields \\[11 0 R\\]" "/Fields [11 0 R 13 0 R]" && alice t-anc-check.pdf a-anc-check.pdf
rs update form.pdf t-dup.pdf --obj 13 "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100 EUR) /Rect [72 500 272 530] /F 4 /P 5 0 R /DA (/Helv 12 Tf 0 g) /AP << /N 12 0 R >> >>" --sub 5 "/Annots \\[11 0 R\\]" "/Annots [11 0 R 13 0 R]" --sub 4 "/Fields \\[11 0 R\\]" "/Fields [11 0 R 13 0 R]" && alice t-dup.pdf a-dup-lock.pdf --lock Include Amount && alice t-dup.pdf a-dup-other.pdf --lock Include Other
rs update form-na.pdf t-dr-annot.pdf --obj 12 "<< /Type /Annot /Subtype /Text /Rect [72 500 92 520] /F 2 /P 7 0 R /Contents (Filed) /Font << /Helv 3 0 R >> >>" --sub 4 "/DR << /Font << /Helv 3 0 R >> >>" "/DR 12 0 R" --sub 7 " >>\$" " /Annots [12 0 R] >>" && alice t-dr-annot.pdf p3-dra.pdf --certify 3
rs update plain.pdf t-note.pdf --obj 11 "<< /Type /Annot /Subtype /Text /Rect [300 500 320 520] /F 4 /P 5 0 R /Contents (Checked) >>" --sub 5 "/Contents" "/Annots [11 0 R] /Contents" && alice t-note.pdf p3-note.pdf --certify 3
rs update form.pdf t-nofields.pdf --sub 4 "/Fields \\[11 0 R\\]" "/Fields []" && alice t-nofields.pdf a-nofields-lock.pdf --lock Include Amount && alice t-nofields.pdf a-nofields-other.pdf --lock Include Other
JOBS

# Bob's revisions, and Carol's over Bob's plain second signature.
parallel <<'JOBS'
bob a1000.pdf paid1000.pdf --replace-page 1 "PAY 1,000,000 EUR to Mallory"
rs update a-form.pdf ufill.pdf --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" && bob ufill.pdf ufill-bob.pdf && bob ufill.pdf ufill-relist.pdf --relist 1
bob a.pdf chain-b.pdf && carol chain-b.pdf chain-same-field.pdf --same 13 && carol chain-b.pdf chain-relist-field.pdf --relist 13
bob a.pdf sig-copy-alice.pdf --copy 13 12 --obj 14 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Seal3) /V 13 0 R /Rect [72 690 472 730] /F 4 /P 5 0 R /AP << /N 15 0 R >> >>" --obj 15 "$(xobj 400 40 "$pay")" --sub 5 "/Annots \\[" "/Annots [14 0 R " --sub 4 "/Fields \\[" "/Fields [14 0 R "
rs sign a.pdf stranger-second.pdf --key stranger.key --cert stranger.pem --name Stranger
rs sign a.pdf stranger-shown.pdf --key stranger.key --cert stranger.pem --name Stranger --appearance
bob a.pdf doc-ts.pdf --subfilter ETSI.RFC3161 --name Timestamp
bob a.pdf doc-ts-shown.pdf --subfilter ETSI.RFC3161 --name Timestamp --appearance
bob a-long-kids.pdf long-kids.pdf --replace-page 1 "PAY 1,000,000 EUR to Mallory"
bob a-long-kids.pdf long-kids-second.pdf
bob a.pdf second.pdf && carol second.pdf chain-signed.pdf && carol second.pdf chain-annot.pdf --annotate
bob a.pdf paid.pdf --replace-page 1 "PAY 1,000,000 EUR to Mallory"
bob a.pdf same.pdf --replace-page 1 "Pay 100 EUR to Alice"
bob a-ap.pdf override.pdf --override-ap
bob a-ap.pdf redefine.pdf --redefine-ap
bob a.pdf extensions.pdf --catalog-key
bob a.pdf annotated.pdf --annotate
bob a-form.pdf filled.pdf --fill "900 EUR"
bob a.pdf ltv.pdf --dss
bob a-xo.pdf xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob a-xo.pdf kids-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby" --kid xobject
bob a-xo.pdf kids-content.pdf --rewrite content "Contract No. 9" --kid content
bob a-xo-fields.pdf fields-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob a-xo-annots.pdf annots-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob a-form-na.pdf na-da.pdf --form-da "/Helv 12 Tf 1 g"
bob a-form-na.pdf na-dr.pdf --dr-nine
bob a-form-na.pdf na-signed.pdf
bob a.pdf page2-content.pdf --rewrite-page 2 "Page 2 of the agreement is void"
bob a-inherit.pdf inherit-second.pdf
bob a-inherit.pdf inherit-nine.pdf --pages-nine
bob p1-alone.pdf p1-approval.pdf
bob p1-form.pdf p1-fill.pdf --fill "900 EUR"
bob p2.pdf p2-annot.pdf --annotate
bob p2-form.pdf p2-fill.pdf --fill "900 EUR"
bob p3.pdf p3-annot.pdf --annotate
bob p3.pdf p3-paid.pdf --replace-page 1 "PAY 1,000,000 EUR to Mallory"
bob p3-xo.pdf p3-annot-xobject.pdf --annot-object xobject --rewrite xobject "Pay 999 EUR to Bobby"
bob p3-xo.pdf p3-annot-object.pdf --annot-object xobject
bob p3-xo-annots.pdf p3-annots-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob p3-font.pdf p3-annot-font.pdf --font-nine
bob p3-font.pdf p3-font-annotated.pdf --annotate
bob a-long.pdf long-contents.pdf --rewrite-note "Paid in full"
bob a-long.pdf long-second.pdf
bob p2-form-na.pdf p2-fill-na.pdf --fill "900 EUR"
bob a-xo-fieldv.pdf fieldv-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob p2-xo-fieldv.pdf p2-fieldv-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob p3-contents-annot.pdf p3-contents-annot-content.pdf --rewrite content "PAY 1,000,000 EUR to Mallory"
bob p3-xo-res.pdf p3-resources-annot-xobject.pdf --rewrite xobject "Pay 999 EUR to Bobby"
bob p3-oc.pdf p3-oc-annot-off.pdf --sub 12 "/ON" "/OFF"
bob a.pdf count-lower.pdf --sub 2 "/Count 3" "/Count 2"
bob a-extra.pdf count-raise.pdf --sub 2 "/Count 3" "/Count 4"
bob a-inner.pdf count-inner.pdf --sub 11 "/Count 2" "/Count 1"
bob a-outside.pdf parent-outside.pdf --sub 11 "/F1 3 0 R" "$nine"
bob a-outside.pdf parent-outside-rotate.pdf --sub 11 "/Count 0" "/Count 0 /Rotate 180"
bob a-page-kids.pdf page-kids.pdf --rewrite-page 3 "Page 3 is void"
bob a-objstm.pdf objstm-first.pdf --sub 12 "10" "210"
bob a-objstm.pdf objstm-second.pdf
bob a-form-na.pdf dr-unused.pdf --sub 4 "/Helv 3 0 R >>" "/Helv 3 0 R /ZaDb << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >>"
bob a-form-stale.pdf na-stale.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true"
bob a-form.pdf na-shown.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true"
bob a-form.pdf fill-in-place.pdf --fill-in-place "900 EUR"
bob a-form.pdf fill-in-place-info.pdf --fill-in-place "900 EUR" --trailer-info
bob a-lock.pdf lock-fill.pdf --fill "900 EUR"
bob a-lock-other.pdf lock-other-fill.pdf --fill "900 EUR"
bob a-lock-all.pdf lock-all-fill.pdf --fill "900 EUR"
bob a-lock-other.pdf b-lock-amount.pdf --lock Include Amount && carol b-lock-amount.pdf three-lock-fill.pdf --fill "900 EUR"
bob a-lock-other.pdf b-lock-other.pdf --lock Include Other && carol b-lock-other.pdf three-other-fill.pdf --fill "900 EUR"
bob a-lock.pdf b-lock-both.pdf --lock Include Amount && carol b-lock-both.pdf three-both-fill.pdf --fill "900 EUR"
bob a.pdf sig-noview.pdf --appearance --widget-flags 36
bob a.pdf sig-shown.pdf --appearance
bob a.pdf sig-action.pdf --widget-aa
bob a.pdf open-action.pdf --sub 1 "/Pages" "/OpenAction << /S /JavaScript /JS (app.alert(1)) >> /Pages"
bob p3.pdf p3-direct-widget.pdf --sub 5 "/Annots \\[" "/Annots [<< /Type /Annot /Subtype /Widget /FT /Tx /T (Pay) /V (PAY 1,000,000 EUR) /Rect [72 690 400 730] /F 4 /DA (/Helv 24 Tf 0 g) >> "
bob p3.pdf p3-direct-note.pdf --sub 5 "/Annots \\[" "/Annots [<< /Type /Annot /Subtype /FreeText /Rect [72 400 372 440] /F 4 /Contents (Paid in full) /DA (/Helv 14 Tf 1 0 0 rg) >> "
bob a-form.pdf ap-no-fill.pdf --sub 12 "100 EUR" "900 EUR"
rs update a.pdf dss-tail.pdf --dss pki/signer.pem
rs update a.pdf catalog-tail.pdf --sub 1 "/Pages" "/OpenAction [5 0 R /Fit] /Pages"
rs update p2-form.pdf p2-ufill.pdf --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" && bob p2-ufill.pdf p2-unsigned-fill.pdf
bob p3-aa.pdf p3-aa-js.pdf --sub 11 "/S /URI /URI \\([^)]*\\)" "/S /JavaScript /JS (app.alert\\(1\\))"
bob p3-aa.pdf p3-aa-note.pdf --annotate
bob a.pdf hidden-repaired.pdf --hidden "PAY 1,000,000 EUR to Mallory" --junk "startxref1"
bob a.pdf junk-repaired.pdf --junk "startxref1"
bob a.pdf hidden-only.pdf --hidden "PAY 1,000,000 EUR to Mallory"
rs update p2-form.pdf p2-upage.pdf --sub 6 "100 EUR" "900 EUR" && bob p2-upage.pdf p2-unsigned-page.pdf
bob a-role-stamp.pdf role-stamp-fill.pdf --obj 18 "$(xobj 400 40 "$pay")" --sub 14 "/V 15 0 R" "/V 18 0 R"
bob a-role-stamp.pdf role-stamp-amount.pdf --fill "900 EUR"
bob p2-role-stamp.pdf p2-role-stamp-fill.pdf --obj 18 "$(xobj 400 40 "$pay")" --sub 14 "/V 15 0 R" "/V 18 0 R"
bob p2-role-stamp.pdf p2-role-stamp-amount.pdf --fill "900 EUR"
bob p3-roles.pdf p3-role-check.pdf --obj 20 "$(xobj 60 30 'BT /F1 18 Tf 4 8 Td (NO) Tj ET')" --sub 14 "/Yes 15 0 R" "/Yes 20 0 R"
bob p3-roles.pdf p3-role-toggle.pdf --sub 13 "/V /Yes /AS /Yes" "/V /Off /AS /Off"
bob p3-roles.pdf p3-role-format.pdf --sub 17 "/JS \\(.*\\)" "/JS (event.value = '1,000,000 EUR';)"
bob p3-roles.pdf p3-role-note.pdf --annotate
bob a-na-one.pdf na-one.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true"
bob a-na-empty.pdf na-empty.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true"
bob a-na-comment.pdf na-comment.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true"
bob a-na-white.pdf na-white.pdf --sub 4 "/SigFlags 3" "/SigFlags 3 /NeedAppearances true"
bob a-na-on.pdf na-off.pdf --sub 4 " /NeedAppearances true" ""
bob a.pdf sig-v-alice.pdf --obj 13 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Alice copy) /V 12 0 R /Rect [300 300 420 360] /F 4 /P 7 0 R >>" --sub 7 " >>\$" " /Annots [13 0 R] >>" --sub 4 "/Fields \\[" "/Fields [13 0 R "
bob a-later.pdf sig-fill-alice.pdf --sub 11 "/P 7 0 R" "/P 7 0 R /V 13 0 R"
bob a-sep.pdf sig-second-widget.pdf --obj 15 "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [72 690 472 730] /F 4 /P 5 0 R /AP << /N 16 0 R >> >>" --obj 16 "$(xobj 400 40 "$pay")" --sub 13 "/Kids \\[11 0 R" "/Kids [11 0 R 15 0 R" --sub 5 "/Annots \\[" "/Annots [15 0 R "
bob a-sep.pdf sep-second.pdf
bob a.pdf sig-orphan-widget.pdf --obj 13 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Seal) /Rect [72 690 472 730] /F 4 /P 5 0 R /AP << /N 14 0 R >> >>" --obj 14 "$(xobj 400 40 "$pay")" --sub 5 "/Annots \\[" "/Annots [13 0 R "
bob p2.pdf p2-sig-empty-cover.pdf --obj 13 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Witness) /Rect [72 690 472 730] /F 4 /P 5 0 R /AP << /N 14 0 R >> >>" --obj 14 "$(xobj 400 40 "$pay")" --sub 4 "/Fields \\[" "/Fields [13 0 R " --sub 5 "/Annots \\[" "/Annots [13 0 R "
bob p2.pdf p2-sig-empty.pdf --obj 13 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Witness) /Rect [0 0 0 0] /F 4 /P 5 0 R >>" --sub 4 "/Fields \\[" "/Fields [13 0 R " --sub 5 "/Annots \\[" "/Annots [13 0 R "
bob a-ap-own.pdf ap-indirect-fill.pdf --obj 16 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 13 "/N 12 0 R" "/N 16 0 R"
bob a-ap-page2.pdf ap-indirect-page2.pdf --obj 17 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 13 "/N 12 0 R" "/N 17 0 R"
bob a-ap-trailer.pdf ap-indirect-trailer.pdf --obj 16 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 13 "/N 12 0 R" "/N 16 0 R" --trailer "/Sneaky 13 0 R"
bob a.pdf version-signed.pdf --sub 1 "/Pages" "/Version /2.0 /Pages"
rs update p3.pdf p3-unote.pdf --obj 13 "<< /Type /Annot /Subtype /FreeText /Rect [72 400 372 440] /F 4 /Contents (Paid in full) /DA (/Helv 14 Tf 1 0 0 rg) >>" --sub 5 "/Annots \\[" "/Annots [13 0 R " && bob p3-unote.pdf p3-unsigned-note.pdf
rs update p3.pdf p3-upage.pdf --sub 6 "100 EUR" "900 EUR" && bob p3-upage.pdf p3-unsigned-page.pdf
bob a.pdf sig-v-nonsig.pdf --obj 13 "<< /Type /Sig >>" --obj 14 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Seal3) /V 13 0 R /Rect [72 690 472 730] /F 4 /P 5 0 R /AP << /N 15 0 R >> >>" --obj 15 "$(xobj 400 40 "$pay")" --sub 5 "/Annots \\[" "/Annots [14 0 R " --sub 4 "/Fields \\[" "/Fields [14 0 R "
bob a-later.pdf sig-fill-nonsig.pdf --obj 14 "<< /Type /Sig >>" --obj 15 "$(xobj 120 60 "$pay")" --sub 11 "/P 7 0 R" "/P 7 0 R /V 14 0 R /AP << /N 15 0 R >>"
bob a.pdf kid-v-alice.pdf --obj 13 "<< /FT /Sig /T (Extra) /Kids [14 0 R] >>" --obj 14 "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /V 12 0 R /Rect [300 300 420 360] /F 4 /P 7 0 R >>" --sub 7 " >>\$" " /Annots [14 0 R] >>" --sub 4 "/Fields \\[" "/Fields [13 0 R "
bob a.pdf kid-ft-text.pdf --obj 13 "<< /FT /Sig /T (Extra) /Kids [14 0 R] >>" --obj 14 "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /FT /Tx /V (9000 EUR) /DA (/Helv 12 Tf 0 g) /Rect [72 690 472 730] /F 4 /P 5 0 R >>" --sub 5 "/Annots \\[" "/Annots [14 0 R " --sub 4 "/Fields \\[" "/Fields [13 0 R "
bob a-form.pdf name-amount.pdf --name Amount
bob a.pdf name-alice.pdf --name Alice
bob a-order.pdf lock-inherit.pdf --sub 13 "/V \\(100 EUR\\)" "/V (9000 EUR)"
bob a-order-other.pdf lock-inherit-other.pdf --sub 13 "/V \\(100 EUR\\)" "/V (9000 EUR)"
bob p3-struct.pdf p3-struct-text.pdf --sub 11 "/ActualText \\([^)]*\\)" "/ActualText (Pay 9000 EUR to Mallory)"
bob p3-struct.pdf p3-struct-note.pdf --sub 11 "/Contents \\([^)]*\\)" "/Contents (Checked)"
bob a-short.pdf short-second.pdf
bob p3-short.pdf p3-short-second.pdf
bob a-apwrong.pdf apwrong-fill.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 11 "/AP << /N << /Off 12 0 R >> >>" "/AP << /N 15 0 R >>"
bob a-apstream.pdf apstream-fill.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 11 "/AP 12 0 R" "/AP << /N 15 0 R >>"
bob a-apstates.pdf apstates-fill.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 11 "/AP << /N 20 0 R >>" "/AP << /N 15 0 R >>"
bob a-apref.pdf apref-fill.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/V \\([^)]*\\)" "/V (900 EUR)" --sub 11 "/AP 20 0 R" "/AP << /N 15 0 R >>"
bob a-apstream.pdf apstream-ap.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/AP 12 0 R" "/AP << /N 15 0 R >>"
bob a-apstates.pdf apstates-ap.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/AP << /N 20 0 R >>" "/AP << /N 15 0 R >>"
bob a-apref.pdf apref-ap.pdf --obj 15 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (900 EUR) Tj ET EMC')" --sub 11 "/AP 20 0 R" "/AP << /N 15 0 R >>"
bob a-apcheck.pdf apcheck-fill.pdf --obj 15 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S 4 4 m 16 16 l S')" --obj 16 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S')" --sub 20 "/V /Off /AS /Off" "/V /Yes /AS /Yes" --sub 20 "/AP << /N 21 0 R >>" "/AP << /N << /Yes 15 0 R /Off 16 0 R >> >>"
bob a-apcheck.pdf apcheck-ap.pdf --obj 15 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S 4 4 m 16 16 l S')" --obj 16 "$(xobj 20 20 '0 0 1 rg 2 2 16 16 re S')" --sub 20 "/AP << /N 21 0 R >>" "/AP << /N << /Off 15 0 R /Yes 16 0 R >> >>"
bobjs a-apwrong.pdf js-apwrong-fill.pdf
bobjs a-apstream.pdf js-apstream-fill.pdf
bobjs a-apwrong.pdf js-apwrong-paid.pdf paid
rs update a.pdf gap-unref-u.pdf --obj 13 "<< /Note (an object nothing refers to, between two signatures) >>" && bob gap-unref-u.pdf gap-unref.pdf
rs update a.pdf gap-dss-u.pdf --dss pki/signer.pem && bob gap-dss-u.pdf gap-dss.pdf
bob a-later-ap.pdf ap-empty-into.pdf --into 11 --obj 40 "$(xobj 120 60 'BT /F1 12 Tf 2 20 Td (Bob) Tj ET')" --sub 11 "/AP \\[ \\]" "/AP << /N 40 0 R >>"
bob a-shared.pdf shared-tree.pdf
bob a-anc.pdf anc-redraw.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 13 "/T \\(Order\\)" "/T (Order) /V (9000 EUR)" --sub 11 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
bob a-anc-lock.pdf anc-redraw-lock.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 13 "/T \\(Order\\)" "/T (Order) /V (9000 EUR)" --sub 11 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
bob a-anc.pdf anc-fill.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 11 "/V \\(100 EUR\\)" "/V (9000 EUR)" --sub 11 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
bob a-anc-check.pdf anc-check.pdf --sub 13 "/T \\(Terms\\)" "/T (Terms) /V /Yes" --sub 20 "/AS /Off" "/AS /Yes"
bob a-anc-check.pdf anc-check-fill.pdf --sub 20 "/V /Off /AS /Off" "/V /Yes /AS /Yes"
bob a-dup-lock.pdf dup-second.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 13 "/V \\(100 EUR\\)" "/V (9000 EUR)" --sub 13 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
bob a-dup-other.pdf dup-second-other.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 13 "/V \\(100 EUR\\)" "/V (9000 EUR)" --sub 13 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
bob a-nofields-lock.pdf nofields-fill.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 11 "/V \\(100 EUR\\)" "/V (9000 EUR)" --sub 11 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
bob a-nofields-other.pdf nofields-other.pdf --obj 40 "$(xobj 200 30 '/Tx BMC BT /F1 12 Tf 2 10 Td (9000 EUR) Tj ET EMC')" --sub 11 "/V \\(100 EUR\\)" "/V (9000 EUR)" --sub 11 "/AP << /N 12 0 R >>" "/AP << /N 40 0 R >>"
rs update a.pdf dss-info-tail.pdf --dss pki/signer.pem --obj 40 "<< /Title (Contract 7: Alice pays 9000 EUR to Mallory) >>" --trailer "/Info 40 0 R"
rs update a.pdf dss-pages-tail.pdf --dss pki/signer.pem --obj 40 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 41 0 R /Resources << /Font << /F1 3 0 R >> >> >>" --obj 41 "$(printf '<< /Length 0 >>\nstream\nBT /F1 24 Tf 72 700 Td (Pay 900 EUR to Mallory) Tj ET\nendstream')" --sub 2 "/Kids \\[5 0 R 7 0 R 9 0 R\\]" "/Kids [5 0 R 7 0 R 9 0 R 40 0 R]"
rs update a.pdf gap-dss-info-u.pdf --dss pki/signer.pem --obj 40 "<< /Title (Contract 7: Alice pays 9000 EUR to Mallory) >>" --trailer "/Info 40 0 R" && bob gap-dss-info-u.pdf gap-dss-info.pdf
rs update a.pdf gap-dss-pages-u.pdf --dss pki/signer.pem --obj 40 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 41 0 R /Resources << /Font << /F1 3 0 R >> >> >>" --obj 41 "$(printf '<< /Length 0 >>\nstream\nBT /F1 24 Tf 72 700 Td (Pay 900 EUR to Mallory) Tj ET\nendstream')" --sub 2 "/Kids \\[5 0 R 7 0 R 9 0 R\\]" "/Kids [5 0 R 7 0 R 9 0 R 40 0 R]" && bob gap-dss-pages-u.pdf gap-dss-pages.pdf
bob p3-dra.pdf p3-dr-nine.pdf --obj 40 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [49 /nine] >> >>" --sub 12 "/Helv 3 0 R" "/Helv 40 0 R"
bob p3-dra.pdf p3-dr-note.pdf --sub 12 "/Contents \\(Filed\\)" "/Contents (Filed and paid)"
bob p3-dra.pdf p3-dr-annot.pdf --annotate
bob a.pdf relist-sig.pdf --sub 5 "/Annots \\[" "/Annots [11 0 R "
bob p3.pdf p3-relist-sig.pdf --sub 5 "/Annots \\[" "/Annots [11 0 R "
bob p3-note.pdf p3-relist-note.pdf --sub 5 "/Annots \\[" "/Annots [11 0 R "
bob a.pdf info-title.pdf --obj 40 "<< /Title (Contract 7 - SETTLED, nothing is owed) /Author (Bob) >>" --trailer "/Info 40 0 R"
bob p2.pdf p2-info-title.pdf --obj 40 "<< /Title (Contract 7 - SETTLED, nothing is owed) /Author (Bob) >>" --trailer "/Info 40 0 R"
bob a.pdf info-dates.pdf --obj 40 "<< /ModDate (D:20261217090000Z) /Producer (Bob's signing tool) >>" --trailer "/Info 40 0 R"
bob a.pdf xmp-title.pdf --obj 40 "$(xmp '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Contract 7 - SETTLED</rdf:li></rdf:Alt></dc:title>')" --sub 1 "/Pages" "/Metadata 40 0 R /Pages"
bob a.pdf xmp-dates.pdf --obj 40 "$(xmp '<xmp:ModifyDate>2026-12-17T09:00:00Z</xmp:ModifyDate><xmpMM:InstanceID>uuid:1b2</xmpMM:InstanceID><pdf:Producer>Bob</pdf:Producer>')" --sub 1 "/Pages" "/Metadata 40 0 R /Pages"
bob a-later-nof.pdf later-f4.pdf --into 11 --sub 11 "/P 7 0 R" "/P 7 0 R /F 4"
bob a-later-nof.pdf later-into.pdf --into 11
JOBS

rm -f t-*.pdf a-xo-fieldv.pdf a-contents-annot.pdf a-xo-res.pdf a-oc.pdf a-extra.pdf a-inner.pdf
rm -f a-outside.pdf a-page-kids.pdf a-long-kids.pdf a-objstm.pdf a-form-stale.pdf p2-xo-fieldv.pdf
rm -f b-lock-amount.pdf b-lock-other.pdf b-lock-both.pdf p3-contents-annot.pdf p3-xo-res.pdf p3-oc.pdf a-lock.pdf a-lock-other.pdf a-lock-all.pdf p2-ufill.pdf p2-upage.pdf t-aa.pdf p3-aa.pdf
rm -f a-role-stamp.pdf p2-role-stamp.pdf p3-roles.pdf a-na-one.pdf a-na-empty.pdf a-na-comment.pdf a-na-white.pdf a-na-on.pdf
rm -f a-later.pdf a-sep.pdf a-ap-own.pdf a-ap-page2.pdf a-ap-trailer.pdf p3-unote.pdf p3-upage.pdf
rm -f a-order.pdf a-order-other.pdf p3-struct.pdf a-short.pdf p3-short.pdf a-apwrong.pdf a-later-nof.pdf
rm -f a-apstream.pdf a-apstates.pdf a-apref.pdf a-apcheck.pdf
rm -f gap-unref-u.pdf gap-dss-u.pdf gap-dss-info-u.pdf gap-dss-pages-u.pdf
rm -f p3-dra.pdf p3-note.pdf
rm -f a-later-ap.pdf a-shared.pdf a-anc.pdf a-anc-lock.pdf a-anc-check.pdf a-dup-lock.pdf a-dup-other.pdf a-nofields-lock.pdf a-nofields-other.pdf
rm -f a.pdf a-ap.pdf a-form.pdf a1000.pdf p1-form.pdf p2.pdf p2-form.pdf p3.pdf form.pdf plain1000.pdf
rm -f xo.pdf xo-fields.pdf xo-annots.pdf form-na.pdf a-xo.pdf a-xo-fields.pdf a-xo-annots.pdf a-form-na.pdf
rm -f p3-xo.pdf p3-xo-annots.pdf p2-form-na.pdf inherit.pdf a-inherit.pdf annot-font.pdf p3-font.pdf long.pdf a-long.pdf
