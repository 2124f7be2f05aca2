#!/bin/bash
# One listing of a document's signature fields on every surface, complete
# or saying it is not. padded_forgery.py writes a two-page document whose
# field MalSig (page 2) holds a forgery (a SignedData over other bytes) and
# whose field AliceSig (page 1) Alice signed later, and its variants: page
# 2's /Annots and the form's /Fields padded with 200,000 references to
# MalSig's widget, MalSig's widget listed 4 times, page 2 reached twice in
# the page tree; beside them the program's own cross-page seal, two fields.
# Every surface (verify, wf-verify, sigtree, the viewer's panel and banner,
# and pdfsig, the peer) counts one record per field and gives each the
# same verdict. Under a sweep of memory bounds the forgery is listed
# invalid, or the listing says it is incomplete and the command fails:
# never a clean list without it, and the banner never reads all valid.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
signature_surfaces_setup
python3 "$VPDF_SRC/tests/e2e/padded_forgery.py" fx pki/signer.key pki/signer.pem 200000 ||
    { bad "cannot make the fixtures"; exit 1; }
python3 "$VPDF_SRC/tests/pdflib/make_sign_fixtures.py" sfx >/dev/null
"$tool" add-cert ROOT pki/root.pem >/dev/null
"$tool" sign fx/plain.pdf fx/cross.pdf --key pki/signer.key --cert pki/signer.pem --subfilter 1 --page 1 \
    --rect 580,300,30,144 --image sfx/seal.png --pieces left --place 2:580,300,40,144 >sign.log 2>&1 ||
    bad "cannot sign the cross-page seal: $(tail -2 sign.log)"
incomplete="not verified: the memory limit was reached while listing the signatures"
panel_dump_script >view.script
sorted() { tr ' ' '\n' | grep . | sort -n | tr '\n' ' '; }

# FILE | BANNER | VERDICTS (any order, one per field)
while IFS='|' read -r name banner want; do
    pdf=fx/$name.pdf
    exp=$(sorted <<<"$want")
    n=$(wc -w <<<"$want")
    got=$(pdfsig -nocert "$pdf" 2>/dev/null | grep -c '^Signature #')
    [ "$got" = "$n" ] || bad "$name: pdfsig lists $got signatures, want $n"
    "$tool" verify "$pdf" >verify.txt 2>&1 || bad "$name: verify failed: $(tail -1 verify.txt)"
    got=$(awk '/^verdict: /{print $2}' verify.txt | sorted)
    [ "$got" = "$exp" ] || bad "$name: verify gives $got, want $exp"
    grep -q "^signatures: $n\$" verify.txt || bad "$name: verify counts $(grep '^signatures:' verify.txt)"
    "$tool" wf-verify "$pdf" >wf.txt 2>&1 || bad "$name: wf-verify failed: $(tail -1 wf.txt)"
    got=$(awk '/^status: /{print $2}' wf.txt | sorted)
    [ "$got" = "$exp" ] || bad "$name: wf-verify gives $got, want $exp"
    "$tool" sigtree "$pdf" >tree.txt 2>&1 || bad "$name: sigtree failed: $(tail -1 tree.txt)"
    got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' tree.txt | sed 's/.*status //' | sorted)
    [ "$got" = "$exp" ] || bad "$name: sigtree gives $got, want $exp"
    grep -q "$incomplete" verify.txt wf.txt tree.txt && bad "$name: a complete listing calls itself incomplete"
    # The viewer: one panel entry per field, and the banner.
    rm -f frame.dump
    VPDF_SCRIPT=view.script timeout 60 "$viewer" "$pdf" >viewer.out 2>viewer.err ||
        bad "$name: viewer exit $?: $(tail -2 viewer.err)"
    [ -s frame.dump ] || { bad "$name: no window dump"; continue; }
    b=$(grep ' id=1158 ' frame.dump | head -1 | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/')
    [ "$b" = "$banner" ] || bad "$name: banner '$b', want '$banner'"
    got=$(grep ' id=1153 ' frame.dump | head -1 | sed 's/.* items=//' | grep -o '"Signed by: [^"]*"' | wc -l)
    [ "$got" = "$n" ] || bad "$name: the panel lists $got signatures, want $n"
done <<'TABLE'
forged|At least one signature is invalid.|-100 1
forged-padded|At least one signature is invalid.|-100 1
dup-annots|At least one signature is invalid.|-100 1
page-twice|At least one signature is invalid.|-100 1
cross|Signed and all signature are valid.|1 1
TABLE

# The bound sweep over the padded forgery.
failed_at= listed=0 cut=0
for limit in 256K 416K 1M 2M 4M 8M 16M 24M 32M 64M; do
    for cmd in verify wf-verify sigtree; do
        VPDF_MEMORY_LIMIT=$limit "$tool" $cmd fx/forged-padded.pdf >out.txt 2>err.txt
        rc=$?
        forged=$(grep -cE '^(verdict|status): -100$|^Signed by: .*\[status -100 ' out.txt)
        if [ $rc = 0 ]; then
            [ "$forged" = 1 ] || bad "$limit: $cmd lists no forgery and calls its listing complete: $(cat out.txt)"
            grep -q "$incomplete" out.txt && bad "$limit: $cmd says incomplete and exits 0"
            listed=$((listed + 1))
        elif grep -q '^listing: incomplete$' out.txt; then
            grep -q "^problem: $incomplete\$" out.txt || bad "$limit: $cmd: incomplete without its reason"
            grep -q "$incomplete" err.txt || bad "$limit: $cmd: no error on stderr: $(tail -1 err.txt)"
            [ -n "$failed_at" ] || failed_at=$limit
            cut=$((cut + 1))
        else
            grep -q 'cannot open' err.txt || bad "$limit: $cmd failed with '$(tail -1 err.txt)'"
            grep -Eq '^(verdict|status):|\[status' out.txt && bad "$limit: $cmd failed but printed verdicts"
        fi
    done
done
[ $cut -gt 0 ] || bad "no bound of the sweep cut the listing short"
[ $listed -gt 0 ] || bad "no bound of the sweep was enough for the whole listing"
echo "bounds: listing complete $listed times, cut short $cut times (first at $failed_at)"

# The viewer at a bound that cuts the listing short: the panel says so and
# the banner does not call all valid.
if [ -n "$failed_at" ]; then
    rm -f frame.dump
    VPDF_MEMORY_LIMIT=$failed_at VPDF_SCRIPT=view.script timeout 60 "$viewer" fx/forged-padded.pdf \
        >viewer.out 2>viewer.err
    if [ -s frame.dump ]; then
        b=$(grep ' id=1158 ' frame.dump | head -1 | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/')
        [ "$b" != "Signed and all signature are valid." ] || bad "$failed_at: the banner calls all valid"
        [ -n "$b" ] || bad "$failed_at: no banner"
        grep ' id=1153 ' frame.dump | head -1 | grep -qF "$incomplete" ||
            bad "$failed_at: the panel does not say the listing is incomplete"
    else
        bad "$failed_at: no window dump ($(tail -2 viewer.err))"
    fi
fi
exit $fail
