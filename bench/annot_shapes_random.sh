#!/bin/bash
# A long run of the random annotation shapes that the hostile-signature test
# tries with four fixed seeds: each document's signature widgets, as MuPDF's
# own script interface reads them, must all be listed by vpdftool verify.
#   bench/annot_shapes_random.sh [FIRST_SEED] [COUNT] [ANNOTATIONS]
# Prints each seed that disagrees and a summary; exits 1 when any does.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
tool=${VPDF_BIN:-$src/build/bin}/vpdftool
first=${1:-1000} count=${2:-200} annots=${3:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0 widgets=0
for ((seed = first; seed < first + count; seed++)); do
    f=$work/r.pdf
    python3 "$src/tests/e2e/annot_bytes_random.py" "$f" "$seed" "$annots"
    want=$(mutool run "$src/tests/e2e/count_sig_widgets.js" "$f" 2>/dev/null)
    got=$(VPDF_HEADLESS=1 "$tool" verify "$f" 2>/dev/null | sed -n 's/^signatures: //p')
    widgets=$((widgets + ${want:-0}))
    if [ -z "$want" ] || [ "$got" != "$want" ]; then
        echo "seed $seed: verify lists '$got', MuPDF reads '$want'"
        bad=$((bad + 1))
    fi
done
echo "seeds $first..$((first + count - 1)): $count documents, $widgets signature widgets, $bad disagreeing"
[ "$bad" = 0 ]
