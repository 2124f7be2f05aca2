#!/bin/bash
# Free text and a multi-line text field without an appearance holding 10^5,
# 3x10^5 and 10^6 lines (tests/fixtures/annots/make_hostile_forms.py), drawn
# at 72 dpi by `vpdftool render` against `mutool draw`. Only the lines that
# can show in the annotation's box are laid out, so the time stays near that
# of reading the file and grows linearly with it: mutool, which lays out the
# whole text, runs for 10^5 lines only (it takes minutes beyond).
#
# Exits 1 when a render of 10^6 lines takes more than 5 CPU seconds or grows
# more than 15 times from 10^5 to 10^6 lines.
#
# usage: bench/huge_text_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
runs=${RUNS:-3}
fail=0
header
for kind in field freetext; do
    first=
    for n in 100000 300000 1000000; do
        python3 "$src/tests/fixtures/annots/make_hostile_forms.py" "$work/$n" "$n" >/dev/null
        f="$work/$n/huge-$kind.pdf"
        if [ "$n" = 100000 ]; then
            pair "$kind, $n lines" "'$bin/vpdftool' render '$f' 1 1 0 '$work/o.png'" \
                "mutool draw -q -r 72 -o '$work/m.png' '$f' 1"
        else
            pair "$kind, $n lines (peer: true)" "'$bin/vpdftool' render '$f' 1 1 0 '$work/o.png'" "true"
        fi
        t=$(once "'$bin/vpdftool' render '$f' 1 1 0 '$work/o.png'" | cut -d' ' -f1)
        [ -z "$first" ] && first=$t
        if [ "$n" = 1000000 ]; then
            awk "BEGIN { exit !($t > 5) }" && { echo "    over 5 CPU seconds"; fail=1; }
            awk "BEGIN { exit !($t > 15 * $first) }" && { echo "    grew more than linearly"; fail=1; }
        fi
    done
done
exit $fail
