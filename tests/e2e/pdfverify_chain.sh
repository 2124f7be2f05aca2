#!/bin/bash
# Chained signatures: the bytes after a signed revision are excused only by
# a newer signature that covers more of the file and is itself valid after
# the same check, on to the end of the file. Each document of the table is
# checked three ways (verify, wf-verify, sigtree: the verification entry the
# viewer's panel and banner use too) against the table and against what
# follows from pdfsig's own account of each signature: its byte ranges, its
# verdict and whether it covers the whole file. An unsigned update between
# two signatures leaves the older one altered, even one that adds an object
# nothing refers to ("between"); the newer one keeps its status.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
bash "$VPDF_SRC/tests/signing/make_chained_fixtures.sh" "$work/fx" "$tool"
cd "$work/fx"
export VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$work/reg"
"$tool" add-cert ROOT root.pem >/dev/null

# What pdfsig's account gives, per document: the status of each signature,
# oldest first, in derived.txt as "NAME STATUS...".
names="twice after copied replaced between"
for name in $names; do
    pdfsig -nocert "$name.pdf" >"$name.pdfsig" 2>/dev/null || true
done
python3 - $names >derived.txt <<'EOF'
import re, sys
for name in sys.argv[1:]:
    sigs = []
    for block in re.split(r"^Signature #\d+:", open(name + ".pdfsig").read(), flags=re.M)[1:]:
        ends = [int(e) for e in re.findall(r"\[\d+ - (\d+)\]", block)]
        sigs.append({"end": max(ends), "valid": "Signature is Valid." in block,
                     "total": "Total document signed" in block})
    sigs.sort(key=lambda s: s["end"])
    # Newest first: the whole file, or excused by the next newer valid
    # signature that covers more, when its revision starts where this one's
    # ranges end (no more than ten bytes between them).
    data = open(name + ".pdf", "rb").read()
    eofs = [m.end() for m in re.finditer(rb"%%EOF[\r\n]*", data)]
    for i in reversed(range(len(sigs))):
        s = sigs[i]
        newer = next((n for n in sigs[i + 1:] if n["end"] > s["end"] and n["status"] == 1), None)
        start = max([e for e in eofs if newer and e < newer["end"]] or [0])
        ok = s["valid"] and (s["total"] or (newer is not None and start - s["end"] <= 10))
        s["status"] = 1 if ok else -90
    print(name, " ".join(str(s["status"]) for s in sigs))
EOF

while read -r name want; do
    f=$name.pdf
    derived=$(grep "^$name " derived.txt | cut -d' ' -f2-)
    [ "$derived" = "$want" ] || bad "$name: the table says '$want', pdfsig's account '$derived'"
    # verify: records in field order; sorted by revision size like the rest.
    "$tool" verify "$f" >v.txt 2>&1 || bad "$name: verify failed: $(head -3 v.txt)"
    got=$(awk '/^signature_status:/{s=$2} /^revision_size:/{print $2, s}' v.txt | sort -n -s -k1,1 |
        awk '{print $2}' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$want" ] || bad "$name: verify gives '$got', want '$want'"
    "$tool" wf-verify "$f" >w.txt 2>&1 || bad "$name: wf-verify failed: $(head -3 w.txt)"
    got=$(awk '/^status:/{print $2}' w.txt | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$want" ] || bad "$name: wf-verify gives '$got', want '$want'"
    "$tool" sigtree "$f" >t.txt 2>&1 || bad "$name: sigtree failed: $(head -3 t.txt)"
    got=$(grep -o '^Signed by: .*\[status -\?[0-9]*' t.txt | sed 's/.*status //' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$want" ] || bad "$name: sigtree gives '$got', want '$want'"
    # Only the valid signatures say "not modified".
    valid=$(tr ' ' '\n' <<<"$want" | grep -cx 1 || true)
    [ "$(grep -c 'has not been modified' t.txt)" = "$valid" ] || bad "$name: 'not modified' lines differ from $valid"
done <<'TABLE'
twice 1 1
after -90 -90
copied -90 -90
replaced -90 -90
between -90 1
TABLE
exit $fail
