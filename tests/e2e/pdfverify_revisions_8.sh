#!/bin/bash
# Later signed revisions, part 8 of the table (revision_rows.bash says what
# is checked and how; the parts run side by side): where each signature's
# revision begins is read from the file's own structure ("%%EOF" and the
# cross-reference chain), never from the offsets a section lists, and a
# later signature counts by whether it is intact, not by the reader's trust
# in it. Each row beside its twin:
# - an unsigned fill of Amount before Bob signs reads Alice altered, also
#   when Bob's section lists the catalog again at its old offset;
# - Carol writing Bob's field again byte for byte, or listing it again,
#   changes nothing: all three valid;
# - a byte copy of Alice's signature dictionary as the value of a new field
#   Seal3 that draws over the amount leaves Alice (and the copy) altered,
#   as Alice's own dictionary as its value does (sig-v-alice, part 3);
# - a later signer nobody trusts, invisible or with a seal, leaves Alice
#   valid (its own row says the certificate is not trusted);
# - a later document timestamp (a SubFilter this program does not verify)
#   whose widget draws nothing leaves Alice valid; one that draws does not.
# And removal keeps an unsigned edit made before the only signature, also
# when the signature's section lists the edit's object again.
set -eu
. "$VPDF_SRC/tests/e2e/revision_rows.bash"
revision_rows <<'TABLE'
ufill-bob - -90 1
ufill-relist - -90 1
chain-signed - 1 1 1
chain-same-field - 1 1 1
chain-relist-field - 1 1 1
sig-copy-alice - -90 -90 1
edit-alice - 1
edit-alice-relist - 1
TABLE
# A later signer's own status is its row's: the table above reads intact
# signatures as valid ones, so these are checked here. Columns: the
# signature statuses oldest first (verify), then each one's verdict
# (wf-verify, sigtree).
while read -r name statuses verdicts; do
    f=$fx/$name.pdf
    "$tool" verify "$f" "${trust[@]}" >"$work/v.txt" 2>&1 || bad "$name: verify failed: $(head -3 "$work/v.txt")"
    got=$(awk '/^signature_status:/{s=$2} /^revision_size:/{print $2, s}' "$work/v.txt" | sort -n -s -k1,1 |
        awk '{print $2}' | tr '\n' ',' | sed 's/,$//')
    [ "$got" = "$statuses" ] || bad "$name: verify gives '$got', want '$statuses'"
    "$tool" wf-verify "$f" >"$work/w.txt" 2>&1 || bad "$name: wf-verify failed: $(head -3 "$work/w.txt")"
    got=$(awk '/^status:/{print $2}' "$work/w.txt" | tr '\n' ',' | sed 's/,$//')
    [ "$got" = "$verdicts" ] || bad "$name: wf-verify gives '$got', want '$verdicts'"
    "$tool" sigtree "$f" "${trust[@]}" >"$work/t.txt" 2>&1 || bad "$name: sigtree failed: $(head -3 "$work/t.txt")"
    got=$(grep -o '\[status -\?[0-9]*' "$work/t.txt" | head -1 | sed 's/.*status //')
    [ "$got" = "${verdicts%%,*}" ] || bad "$name: sigtree gives Alice '$got', want '${verdicts%%,*}'"
done <<'TABLE'
stranger-second 1,1 1,-20
stranger-shown 1,1 1,-20
doc-ts 1,-10 1,-10
doc-ts-shown -90,-10 -90,-10
TABLE
# Removal: the file is cut just after the "%%EOF" of the edit's revision
# (the line end after it goes too), and the edit stays.
for name in edit-alice edit-alice-relist; do
    cp "$fx/$name.pdf" "$work/r.pdf"
    "$tool" wf-remove "$work/r.pdf" >"$work/rm.txt" 2>&1 || bad "$name: wf-remove failed: $(head -3 "$work/rm.txt")"
    want=$(($(stat -c %s "$fx/edit-only.pdf") - 1))
    [ "$(stat -c %s "$work/r.pdf")" = "$want" ] || bad "$name: removal leaves $(stat -c %s "$work/r.pdf") bytes, want $want"
    cmp -s -n "$want" "$work/r.pdf" "$fx/edit-only.pdf" || bad "$name: removal changed the bytes before the signature"
    grep -aq 'Edit: payable within 30 days' "$work/r.pdf" || bad "$name: removal lost the edit"
done
exit $fail
