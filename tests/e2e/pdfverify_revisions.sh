#!/bin/bash
# What later signed revisions may change under an older signature: signing
# itself, filling a form, adding validation data, rewriting an object with
# the same value; annotations too after a certification that allows them;
# nothing after a certification that allows no changes. A newer signature
# by a trusted signer that also replaces a page's content, an existing
# widget's appearance or adds a catalog key leaves the older one altered.
# So does one that rewrites an object the page draws (its content stream or
# a form XObject) however it is reached: listed under the new signature
# field's /Kids, or listed as a form field or an annotation before the older
# signature, or added to the page's annotations under a certification that
# allows annotations; and one that changes the form's /DA or /DR while the
# viewer draws the form's fields from them (/NeedAppearances). So does one
# that rewrites only another page's content stream, or the resources pages
# inherit from the page tree, or, under a certification that allows
# annotations, a font the page draws that was listed among its annotations
# before the signature, or the last of more content streams than are looked
# through one by one. What a page draws counts whatever else lists it (a
# form field, the page's /Annots under a certification that allows
# annotations); the page tree counts as the viewer reads it (/Count, /Parent,
# a page that also has /Kids, a tree behind 2^20 empty nodes); an object in
# an object stream counts as each revision reads it; /NeedAppearances
# switched on where a field's value is not what its appearance shows, and a
# fill that rewrites the signed appearance stream in place, are changes. An
# unused font added to the form's /DR is not.
# Each document of the table (make_revision_fixtures.sh) is checked three
# ways: verify, wf-verify and sigtree (the verification entry the viewer's
# panel and banner use too), each signature's status oldest first, and
# sigtree's "not modified" lines; pdfsig finds every signature intact, so
# the verdicts are this program's own judgement of the revisions.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
bash "$VPDF_SRC/tests/signing/make_revision_fixtures.sh" "$work/fx" "$tool" >"$work/fx.log" 2>&1 ||
    { cat "$work/fx.log"; echo "FAIL: fixtures"; exit 1; }
cd "$work/fx"
export VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg"
"$tool" add-cert ROOT pki/root.pem >/dev/null
"$tool" add-cert ROOT pki/sm2root.pem >/dev/null
trust=(--trust pki/root.pem --trust pki/sm2root.pem)

# Columns: name, the certification verify names on the oldest signature,
# the statuses of the signatures oldest first, and after "|" those of the
# signature fields when a signature has several widgets (a cross-page seal).
while read -r name certification statuses; do
    f=$name.pdf
    want=${statuses%|*}
    want=${want% }
    widgets=${statuses#*|}
    widgets=${widgets# }
    n=$(wc -w <<<"$widgets")
    # pdfsig checks RSA signatures only.
    if [ "$name" != own-sm2 ]; then
        intact=$(pdfsig -nocert "$f" 2>/dev/null | grep -c "Signature is Valid." || true)
        [ "$intact" = "$n" ] || bad "$name: pdfsig finds $intact intact signatures, want $n"
    fi
    "$tool" verify "$f" "${trust[@]}" >v.txt 2>&1 || bad "$name: verify failed: $(head -3 v.txt)"
    got=$(awk '/^signature_status:/{s=$2} /^revision_size:/{print $2, s}' v.txt | sort -n -s -k1,1 |
        awk '{print $2}' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$want" ] || bad "$name: verify gives '$got', want '$want'"
    # The certification is named with its level, on the oldest signature.
    got=$(awk '/^certification:/{c=$2} /^revision_size:/{print $2, (c ? c : "-"); c=""}' v.txt | sort -n -k1,1 |
        head -1 | cut -d' ' -f2)
    [ "$got" = "$certification" ] || bad "$name: verify names certification '$got', want '$certification'"
    "$tool" wf-verify "$f" >w.txt 2>&1 || bad "$name: wf-verify failed: $(head -3 w.txt)"
    got=$(awk '/^status:/{print $2}' w.txt | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$widgets" ] || bad "$name: wf-verify gives '$got', want '$widgets'"
    "$tool" sigtree "$f" "${trust[@]}" >t.txt 2>&1 || bad "$name: sigtree failed: $(head -3 t.txt)"
    got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' t.txt | sed 's/.*status //' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$widgets" ] || bad "$name: sigtree gives '$got', want '$widgets'"
    valid=$(tr ' ' '\n' <<<"$widgets" | grep -cx 1 || true)
    [ "$(grep -c 'has not been modified' t.txt)" = "$valid" ] || bad "$name: 'not modified' lines differ from $valid"
    altered=$(tr ' ' '\n' <<<"$widgets" | grep -cx -- -90 || true)
    [ "$(grep -c 'has been altered or corrupted' t.txt)" = "$altered" ] || bad "$name: 'altered' lines differ from $altered"
done <<'TABLE'
second - 1 1
paid - -90 1
paid1000 - -90 1
same - 1 1
override - -90 1
redefine - -90 1
extensions - -90 1
annotated - -90 1
filled - 1 1
ltv - 1 1
chain-annot - -90 -90 1
chain-signed - 1 1 1
p1-alone 1 1
p1-approval 1 -90 1
p1-fill 1 -90 1
p2-annot 2 -90 1
p2-fill 2 1 1
p3-annot 3 1 1
p3-paid 3 -90 1
own-rsa - 1 1 1
own-sm2 - 1 1 1
own-cross - 1 1 | 1 1 1 1
own-field - 1 1
own-text - 1 1
xobject - -90 1
kids-xobject - -90 1
kids-content - -90 1
fields-xobject - -90 1
annots-xobject - -90 1
p3-annot-xobject 3 -90 1
p3-annot-object 3 -90 1
p3-annots-xobject 3 -90 1
na-da - -90 1
na-dr - -90 1
na-signed - 1 1
page2-content - -90 1
inherit-second - 1 1
inherit-nine - -90 1
p3-annot-font 3 -90 1
p3-font-annotated 3 1 1
long-contents - -90 1
long-second - 1 1
p2-fill-na 2 1 1
fieldv-xobject - -90 1
p2-fieldv-xobject 2 -90 1
p3-contents-annot-content 3 -90 1
p3-resources-annot-xobject 3 -90 1
p3-oc-annot-off 3 -90 1
count-lower - -90 1
count-raise - -90 1
count-inner - -90 1
parent-outside - -90 1
parent-outside-rotate - -90 1
page-kids - -90 1
long-kids - -90 1
long-kids-second - 1 1
objstm-first - -90 1
objstm-second - 1 1
dr-unused - 1 1
na-stale - -90 1
na-shown - 1 1
fill-in-place - -90 1
fill-in-place-info - -90 1
TABLE
exit $fail
