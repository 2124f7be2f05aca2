# Sourced by the pdfverify_revisions_N scripts, each of which checks a part of
# one table of documents (the parts run side by side).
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
# Sets $fx (the documents, only read), trusts their roots in a registry of
# this run's own, and defines revision_rows, which checks the rows of a
# table given on its input.
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
. "$VPDF_SRC/tests/e2e/signed_fixtures.bash"
fx=$(signed_fixtures revisions "$work") || { echo "FAIL: fixtures"; exit 1; }
cd "$work"
export VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg"
"$tool" add-cert ROOT "$fx/pki/root.pem" >/dev/null
"$tool" add-cert ROOT "$fx/pki/sm2root.pem" >/dev/null
trust=(--trust "$fx/pki/root.pem" --trust "$fx/pki/sm2root.pem")

revision_rows() {
    # Columns: name, the certification verify names on the oldest signature,
    # the statuses of the signature fields oldest first (a field with several
    # widgets is one, the pieces of a cross-page seal are several), and last
    # "pdfsig=N" when pdfsig lists another number of signatures.
    # Lines starting with "#" are notes.
    while read -r name certification statuses; do
        case $name in '#'* | '') continue ;; esac
        f=$fx/$name.pdf
        pdfsig=
        if [[ $statuses =~ (.*)\ pdfsig=([0-9]+)$ ]]; then
            statuses=${BASH_REMATCH[1]} pdfsig=${BASH_REMATCH[2]}
        fi
        want=${statuses%|*}
        want=${want% }
        widgets=${statuses#*|}
        widgets=${widgets# }
        n=$(wc -w <<<"$widgets")
        # pdfsig checks RSA signatures only. It lists signature fields, so a
        # field with several widgets counts once there ("pdfsig=N").
        if [ "$name" != own-sm2 ]; then
            intact=$(pdfsig -nocert "$f" 2>/dev/null | grep -c "Signature is Valid." || true)
            [ "$intact" = "${pdfsig:-$n}" ] || bad "$name: pdfsig finds $intact intact signatures, want ${pdfsig:-$n}"
        fi
        "$tool" verify "$f" "${trust[@]}" >"$work/v.txt" 2>&1 || bad "$name: verify failed: $(head -3 "$work/v.txt")"
        # An empty signature field (kind 11) is listed too; it holds no
        # signature to judge.
        got=$(awk '/^kind:/{k=$2} /^signature_status:/{s=$2} /^revision_size:/{if (k != 11) print $2, s}' "$work/v.txt" |
            sort -n -s -k1,1 | awk '{print $2}' | tr '\n' ' ' | sed 's/ $//')
        [ "$got" = "$want" ] || bad "$name: verify gives '$got', want '$want'"
        # The certification is named with its level, on the oldest signature.
        got=$(awk '/^kind:/{k=$2} /^certification:/{c=$2} /^revision_size:/{if (k != 11) print $2, (c ? c : "-"); c=""}' "$work/v.txt" | sort -n -k1,1 |
            head -1 | cut -d' ' -f2)
        [ "$got" = "$certification" ] || bad "$name: verify names certification '$got', want '$certification'"
        "$tool" wf-verify "$f" >"$work/w.txt" 2>&1 || bad "$name: wf-verify failed: $(head -3 "$work/w.txt")"
        got=$(awk '/^status:/{print $2}' "$work/w.txt" | tr '\n' ' ' | sed 's/ $//')
        [ "$got" = "$widgets" ] || bad "$name: wf-verify gives '$got', want '$widgets'"
        "$tool" sigtree "$f" "${trust[@]}" >"$work/t.txt" 2>&1 || bad "$name: sigtree failed: $(head -3 "$work/t.txt")"
        got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' "$work/t.txt" | sed 's/.*status //' | tr '\n' ' ' | sed 's/ $//')
        [ "$got" = "$widgets" ] || bad "$name: sigtree gives '$got', want '$widgets'"
        valid=$(tr ' ' '\n' <<<"$widgets" | grep -cx 1 || true)
        [ "$(grep -c 'has not been modified' "$work/t.txt")" = "$valid" ] || bad "$name: 'not modified' lines differ from $valid"
        # A damaged signature (-100) is shown as altered as well, or with the
        # reason it could not be checked at all.
        altered=$(tr ' ' '\n' <<<"$widgets" | grep -cxE -- '-90|-100' || true)
        [ "$(grep -cE 'has been altered or corrupted|^ +the (signature|message digest|document digest) ' "$work/t.txt")" = "$altered" ] ||
            bad "$name: 'altered' lines differ from $altered"
    done
}
