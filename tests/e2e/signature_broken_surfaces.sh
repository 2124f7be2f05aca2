#!/bin/bash
# A signature that cannot be verified is listed as invalid on every surface,
# and a file that cannot be read as a whole gives no verdict on any. From
# Alice's signed document (broken_sigs.py), each beside its legitimate twin:
# a later field whose signature dictionary has an overlapping ByteRange
# [0 a 0 a], or none, or is a bare << /Type /Sig >> whose widget paints over
# line 1, is listed by vpdftool verify, wf-verify, sigtree, the viewer's
# panel and its banner, invalid (-100) on each, while Alice's signature
# reads altered (-90); a timestamp over another signature's value reads
# -100 on each (wf-verify too, with the timestamp status); an unsigned
# update that sets the page tree to null or empties it makes every surface
# say it cannot open the file, never a verdict.
set -u
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
signature_surfaces_setup
python3 "$VPDF_SRC/tests/e2e/broken_sigs.py" fx pki/signer.key pki/signer.pem pki/tsa.pem pki/tsa.key "$tool" ||
    { bad "cannot make the fixtures"; exit 1; }
"$tool" add-cert ROOT pki/root.pem >/dev/null
# pdfsig, the peer, reads Alice's signature intact in every file it opens.
for f in overlap norange bare; do
    pdfsig -nocert "fx/$f.pdf" 2>/dev/null | grep -q "Signature is Valid." || bad "$f: pdfsig finds no intact signature"
done

panel_dump_script >view.script

# FILE | BANNER | VERDICTS in the panel's order ("-" for a file that cannot
# be opened) | the timestamp status wf-verify reports for the last one
while IFS='|' read -r name banner want ts; do
    pdf=fx/$name.pdf
    if [ "$want" = - ]; then
        for cmd in verify wf-verify sigtree; do
            "$tool" $cmd "$pdf" >out.txt 2>err.txt && bad "$name: $cmd succeeded"
            grep -q "cannot open" err.txt || bad "$name: $cmd: '$(head -2 err.txt)'"
            grep -Eq '^(verdict|status):|\[status' out.txt && bad "$name: $cmd printed a verdict: $(cat out.txt)"
        done
    else
        "$tool" verify "$pdf" >verify.txt 2>/dev/null || bad "$name: verify failed"
        got=$(awk '/^verdict: /{print $2}' verify.txt | sort -n | tr '\n' ' ')
        exp=$(tr ' ' '\n' <<<"$want" | sort -n | tr '\n' ' ')
        [ "$got" = "$exp" ] || bad "$name: verify gives $got, want $exp"
        "$tool" wf-verify "$pdf" >wf.txt 2>/dev/null || bad "$name: wf-verify failed"
        got=$(awk '/^status: /{print $2}' wf.txt | tr '\n' ' ')
        [ "$got" = "$want " ] || bad "$name: wf-verify gives $got, want $want"
        [ "$(awk '/^timestamp_status: /{t=$2} END{print t}' wf.txt)" = "$ts" ] ||
            bad "$name: wf-verify timestamp status $(awk '/^timestamp_status: /{t=$2} END{print t}' wf.txt), want $ts"
        "$tool" sigtree "$pdf" >tree.txt 2>/dev/null || bad "$name: sigtree failed"
        got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' tree.txt | sed 's/.*status //' | tr '\n' ' ')
        [ "$got" = "$want " ] || bad "$name: sigtree gives $got, want $want"
    fi
    # The viewer: its banner and the panel's entries with their headings.
    rm -f frame.dump
    VPDF_SCRIPT=view.script timeout 120 "$viewer" "$pdf" >viewer.out 2>viewer.err
    if [ "$want" = - ]; then
        if [ -s frame.dump ]; then
            grep -q 'id=1153 .*items=.*Signed by' frame.dump && bad "$name: the panel lists a signature"
            grep ' id=1158 ' frame.dump | grep -q 'valid' && bad "$name: the banner gives a verdict"
        fi
        continue
    fi
    [ -s frame.dump ] || { bad "$name: no window dump ($(tail -2 viewer.err))"; continue; }
    b=$(grep ' id=1158 ' frame.dump | head -1 | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/')
    [ "$b" = "$banner" ] || bad "$name: banner '$b', want '$banner'"
    got=$(grep ' id=1153 ' frame.dump | head -1 | sed 's/.* items=//' |
        grep -o '"Signed by: [^"]*"\["[^"]*"' | sed 's/^"Signed by: [^"]*"\["\([^"]*\)"/\1/' | tr '\n' '|')
    exp=
    for w in $want; do exp+="$(heading "$w")|"; done
    [ "$got" = "$exp" ] || bad "$name: panel gives $got, want $exp"
done <<'TABLE'
alice|Signed and all signature are valid.|1|0
alice-bob|Signed and all signature are valid.|1 1|0
overlap|At least one signature is invalid.|-100 -90|0
norange|At least one signature is invalid.|-100 -90|0
bare|At least one signature is invalid.|-100 -90|0
ts|Signed and all signature are valid.|1|1
ts-other|At least one signature is invalid.|-100|-100
nokids|-|-|-
nullpages|-|-|-
TABLE
exit $fail
