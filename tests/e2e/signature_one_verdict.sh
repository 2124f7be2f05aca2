#!/bin/bash
# One verdict per file on every surface. In lying.pdf (lying_xref.py) Bob's
# signed revision lists Alice's page content under an offset where another
# object stands and hides a second definition of it further on: MuPDF
# repairs the file when the viewer draws page 1 and then draws
# "PAY 1,000,000 EUR to Mallory" (mutool, the peer, draws the same). The
# viewer verifies the bytes as they are all the same: its signatures panel
# and banner (headless, the window's own dump) give each signature the
# verdict that vpdftool verify, wf-verify and sigtree give it, which never
# draw a page: Alice's altered (-90), Bob's valid (1). A file repaired as
# soon as it is opened reads -15 on every surface, an intact one 1. The
# same lie in a document of 70 pages, whose signature fields the viewer
# reads only after drawing page 1, reads as the short one.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
signature_surfaces_setup
openssl req -new -newkey rsa:2048 -nodes -keyout bob.key -out bob.csr \
    -subj "/C=CN/O=Velloran Test/CN=Velloran Lying Bob" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' >bob.ext
openssl x509 -req -in bob.csr -CA pki/root.pem -CAkey pki/root.key -CAcreateserial -days 30 -extfile bob.ext \
    -out bob.pem 2>/dev/null
python3 "$VPDF_SRC/tests/e2e/lying_xref.py" fx pki/signer.key pki/signer.pem bob.key bob.pem ||
    { bad "cannot make the fixtures"; exit 1; }
"$tool" add-cert ROOT pki/root.pem >/dev/null
mutool draw -F txt fx/lying.pdf 1 2>mutool.err | grep -q 'PAY 1,000,000 EUR to Mallory' ||
    bad "mutool does not draw the hidden content of lying.pdf"
grep -q 'repairing' mutool.err || bad "mutool did not repair lying.pdf"

panel_dump_script >view.script

# FILE | BANNER | SIGNER=VERDICT ... (oldest first)
while IFS='|' read -r name banner want; do
    pdf=fx/$name.pdf
    # Sorted here by signer: the order is the panel's, not the table's.
    "$tool" verify "$pdf" >verify.txt 2>/dev/null || bad "$name: verify failed"
    got=$(awk -F': ' '/^signer: /{s=$2} /^verdict: /{v=$2} /^$/{if (s != "") print s "=" v; s=""}' verify.txt |
        sort | tr '\n' ' ')
    exp=$(tr ' ' '\n' <<<"$want" | sed 's/_/ /g' | grep . | sort | tr '\n' ' ')
    [ "$got" = "$exp" ] || bad "$name: verify gives $got, want $exp"
    # sigtree: the engine's tree, as the panel builds it (twice).
    "$tool" sigtree "$pdf" --builds 2 >tree.txt 2>/dev/null || bad "$name: sigtree failed"
    got=$(grep '^Signed by: ' tree.txt | sed 's/^Signed by: \(.*\) \[status \([-0-9]*\) .*/\1=\2/' | tr '\n' ' ')
    exp2=$(tr ' ' '\n' <<<"$want" | sed 's/_/ /g' | grep . | tr '\n' ' ')
    [ "$got" = "$exp2$exp2" ] || bad "$name: sigtree gives $got, want $exp2 twice"
    # wf-verify: the signature statuses, oldest first.
    "$tool" wf-verify "$pdf" >wf.txt 2>/dev/null || bad "$name: wf-verify failed"
    got=$(grep '^status: ' wf.txt | cut -d' ' -f2 | tr '\n' ' ')
    exp3=$(tr ' ' '\n' <<<"$want" | grep . | sed 's/.*=//' | tr '\n' ' ')
    [ "$got" = "$exp3" ] || bad "$name: wf-verify gives $got, want $exp3"
    # The viewer: the banner and the panel's entries after page 1 is drawn.
    rm -f frame.dump
    VPDF_SCRIPT=view.script timeout 120 "$viewer" "$pdf" >viewer.out 2>viewer.err ||
        bad "$name: viewer exit $?: $(tail -3 viewer.err)"
    [ -s frame.dump ] || { bad "$name: no window dump"; continue; }
    b=$(grep ' id=1158 ' frame.dump | head -1 | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/')
    [ "$b" = "$banner" ] || bad "$name: banner '$b', want '$banner'"
    # Each top entry with its heading, from the tree view's items.
    got=$(grep ' id=1153 ' frame.dump | head -1 | sed 's/.* items=//' |
        grep -o '"Signed by: [^"]*"\["[^"]*"' | sed 's/^"Signed by: \([^"]*\)"\["\([^"]*\)"/\1=\2/' | tr '\n' '|')
    exp4=
    for w in $want; do
        exp4+="${w%%=*}=$(heading "${w#*=}")|"
    done
    [ "$got" = "${exp4//_/ }" ] || bad "$name: panel gives $got, want ${exp4//_/ }"
    case $name in lying | lying-long)
        grep -q 'repairing' viewer.err || bad "$name: the viewer did not repair the file while drawing it"
        ;;
    esac
done <<'TABLE'
alice|Signed and all signature are valid.|Velloran_Test_Signer=1
lying|At least one signature is invalid.|Velloran_Test_Signer=-90 Velloran_Lying_Bob=1
lying-open|At least one signature has problems.|Velloran_Test_Signer=-15
lying-long|At least one signature is invalid.|Velloran_Test_Signer=-90 Velloran_Lying_Bob=1
TABLE
exit $fail
