#!/bin/bash
# Verification benchmark: vpdftool verify against pdfsig -no-ocsp on a
# document signed 20 times (each signing appends a revision to the previous
# one; a generated 2 MB document of image pages). Both check every
# signature's digest and PKCS#7 and the signer's certificate against the
# test root. Times are CPU seconds, medians of RUNS alternating runs
# (default 5), peaks the largest resident size.
#
# The same through the verification entry (vpdftool wf-verify, trust from the
# ROOT store). Both go through the verification entry, which also compares
# each signed revision with the one before it, object by object, so that an
# older signature is valid only when the later ones changed nothing it does
# not allow.
#
# Then 20 and 40 chained signatures on a one-page document and on a
# 200-page text document, 20 on the first page of a real manual (Debian's
# libtasn1 manual, whose pages draw many fonts), 5 spread over the 685
# pages of a long real manual, and the one-page document without a
# signature; then the one-page and the long manual's signatures without
# --trust, the system's roots in the ROOT view beside the imported test
# root.
#
# Then the growth with the number of signatures: the same document signed
# 5, 10, 20 and 40 times, each verified by both; every signature's verdict
# depends on the ones after it, and each is still computed once: each
# revision is opened and compared with the next once, and the bytes the
# signatures share are hashed once, so the time grows about linearly.
#
# Exits 1 when vpdftool takes more than 0.3 times pdfsig's time on the 20
# chained signatures of the first document or on the long manual, more than
# 0.5 times on the 20 chained signatures read by a reader who has not
# imported their root (whose verdicts must also be pdfsig's: every signature
# intact, none altered), or on the other signed documents or on the
# unsigned one (which needs no trust store and no cryptography, and loads
# none; nor does any verification load a window or drawing library: vpdftool
# binds those on first use), or when
# verifying 40 signatures takes more than 2 times as long as 20.
#
# With CALLGRIND=1 the pairs are also counted in instructions (valgrind
# --tool=callgrind, one run each), which the load of a shared machine does
# not change.
#
# usage: bench/verify_bench.sh [BUILD_DIR] (default: build)
set -u
. "$(dirname "$0")/bench_common.bash"
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null
python3 "$src/bench/make_big_pdf.py" "$work/doc.pdf" 2 20
for i in $(seq 40); do
    "$bin/vpdftool" sign "$work/doc.pdf" "$work/next.pdf" --key "$work/pki/signer.key" \
        --cert "$work/pki/signer.pem" --subfilter 1 --page "$(((i - 1) % 20 + 1))" --rect 100,100,144,144 \
        >/dev/null ||
        { echo "signing $i failed"; exit 2; }
    mv "$work/next.pdf" "$work/doc.pdf"
    case $i in 5 | 10 | 20 | 40) cp "$work/doc.pdf" "$work/doc$i.pdf" ;; esac
done
# Chained signatures on a one-page and on a 200-page document.
python3 "$src/bench/make_big_pdf.py" "$work/one.pdf" 0.02 1
python3 "$src/bench/make_text_pdf.py" "$work/p200.pdf" 200
for d in one p200; do
    cp "$work/$d.pdf" "$work/cur.pdf"
    for i in $(seq 40); do
        page=1
        [ "$d" = p200 ] && page=$(((i - 1) * 5 % 200 + 1))
        "$bin/vpdftool" sign "$work/cur.pdf" "$work/next.pdf" --key "$work/pki/signer.key" \
            --cert "$work/pki/signer.pem" --subfilter 1 --page "$page" --rect 100,100,144,144 >/dev/null ||
            { echo "signing $d $i failed"; exit 2; }
        mv "$work/next.pdf" "$work/cur.pdf"
        case $i in 20 | 40) cp "$work/cur.pdf" "$work/$d-$i.pdf" ;; esac
    done
done
# 20 signatures on the first page of a real manual.
manual=/usr/share/doc/libtasn1-doc/libtasn1.pdf
if [ -f "$manual" ]; then
    cp "$manual" "$work/cur.pdf"
    for i in $(seq 20); do
        "$bin/vpdftool" sign "$work/cur.pdf" "$work/next.pdf" --key "$work/pki/signer.key" \
            --cert "$work/pki/signer.pem" --subfilter 1 --page 1 --rect $((20 + (i - 1) % 5 * 110)),$((100 + (i - 1) / 5 * 110)),100,100 \
            >/dev/null || { echo "signing the manual $i failed"; exit 2; }
        mv "$work/next.pdf" "$work/cur.pdf"
    done
    mv "$work/cur.pdf" "$work/manual-20.pdf"
else
    echo "no $manual (libtasn1-doc): the manual's case is left out"
fi
# 5 signatures spread over a long real manual (Debian's bidi manual, 685
# pages whose objects, notes among them, sit in compressed object streams):
# the cost must follow what the signatures cover, not the page count.
long=/usr/share/doc/texlive-doc/xelatex/bidi/bidi.pdf
if [ -f "$long" ]; then
    cp "$long" "$work/cur.pdf"
    for i in 1 2 3 4 5; do
        "$bin/vpdftool" sign "$work/cur.pdf" "$work/next.pdf" --key "$work/pki/signer.key" \
            --cert "$work/pki/signer.pem" --subfilter 1 --page $((i * 100)) --rect 100,100,144,144 \
            >/dev/null || { echo "signing the long manual $i failed"; exit 2; }
        mv "$work/next.pdf" "$work/cur.pdf"
    done
    mv "$work/cur.pdf" "$work/long-5.pdf"
else
    echo "no $long (texlive-lang-arabic's documentation): the long manual's case is left out"
fi
cp "$work/doc20.pdf" "$work/doc.pdf"
count=$(pdfsig -nocert "$work/doc.pdf" 2>/dev/null | grep -c '^Signature #')
[ "$count" -eq 20 ] || { echo "expected 20 signatures, pdfsig finds $count"; exit 2; }

header
pair "verify 20 signatures" \
    "'$bin/vpdftool' verify '$work/doc.pdf' --trust '$work/pki/root.pem'" \
    "pdfsig -no-ocsp '$work/doc.pdf'"
fail=0
over 0.3 && fail=1
# Through the verification entry (gap rule included), with the test root in
# the ROOT store as the viewer reads it.
export VPDF_REGISTRY="$work/reg" VPDF_SYSTEM_ROOTS=0 VPDF_HEADLESS=1
mkdir -p "$VPDF_REGISTRY"
"$bin/vpdftool" add-cert ROOT "$work/pki/root.pem" >/dev/null
pair "VerifyPdfSignature 20 signatures" \
    "'$bin/vpdftool' wf-verify '$work/doc.pdf'" \
    "pdfsig -no-ocsp '$work/doc.pdf'"
over 0.3 && fail=1
# The same 20 signatures read by a reader who has not imported their root:
# each signature is intact and each later one makes its revision a signed
# one whatever the reader's trust in it, so none reads altered (-90); the
# certificate's status is each row's own, as pdfsig lists every signature
# valid with its issuer unknown.
export VPDF_REGISTRY="$work/reg-untrusted"
mkdir -p "$VPDF_REGISTRY"
intact=$("$bin/vpdftool" wf-verify "$work/doc.pdf" | grep -c '^signature_status: 1$' || true)
altered=$("$bin/vpdftool" wf-verify "$work/doc.pdf" | grep -c '^status: -90$' || true)
peer=$(pdfsig -no-ocsp "$work/doc.pdf" 2>/dev/null | grep -c 'Signature is Valid.' || true)
echo "untrusted root: vpdftool $intact intact, $altered altered; pdfsig $peer valid"
if [ "$intact" != 20 ] || [ "$altered" != 0 ] || [ "$peer" != 20 ]; then
    echo "untrusted root: the verdicts differ from pdfsig's"
    fail=1
fi
pair "VerifyPdfSignature 20 signatures, root not imported" \
    "'$bin/vpdftool' wf-verify '$work/doc.pdf'" \
    "pdfsig -no-ocsp '$work/doc.pdf'"
over 0.5 && fail=1
unset VPDF_REGISTRY VPDF_HEADLESS

# instructions OURS PEER: the instructions each command runs, and their ratio.
instructions() {
    local a b
    a=$(valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null bash -c "$1" 2>&1 >/dev/null |
        awk '/Collected/ {n += $NF} END {print n}')
    b=$(valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null bash -c "$2" 2>&1 >/dev/null |
        awk '/Collected/ {n += $NF} END {print n}')
    printf '%-34s %14s %14s %6s\n' "  instructions" "$a" "$b" "$(awk "BEGIN { printf \"%.2f\", $a / $b }")"
}
cases="one-20 one-40 p200-20 p200-40"
[ -f "$work/manual-20.pdf" ] && cases="$cases manual-20"
[ -f "$work/long-5.pdf" ] && cases="$cases long-5"
for c in $cases one; do
    case $c in
        one) name="verify unsigned one page" limit=0.5 ;;
        long-5) name="verify long manual 5 signatures" limit=0.3 ;;
        *) name="verify $c signatures" limit=0.5 ;;
    esac
    ours="'$bin/vpdftool' verify '$work/$c.pdf' --trust '$work/pki/root.pem'"
    peer="pdfsig -no-ocsp '$work/$c.pdf'"
    # pdfsig exits 2 on a file without signatures.
    [ "$c" = one ] && peer="$peer || [ \$? = 2 ]"
    pair "$name" "$ours" "$peer"
    over $limit && fail=1
    if [ "${CALLGRIND:-0}" = 1 ]; then
        instructions "$ours" "$peer"
    fi
done

# The signed documents read as the viewer reads them without --trust: the
# ROOT view with the distribution's roots (VPDF_SYSTEM_ROOTS unset) beside
# the imported test root. A chain check parses only the roots whose subject
# it asks for, not every root of the system's bundle.
export VPDF_REGISTRY="$work/reg-system" VPDF_HEADLESS=1
unset VPDF_SYSTEM_ROOTS
mkdir -p "$VPDF_REGISTRY"
"$bin/vpdftool" add-cert ROOT "$work/pki/root.pem" >/dev/null
for c in one-20 long-5; do
    [ -f "$work/$c.pdf" ] || continue
    limit=0.5
    [ "$c" = long-5 ] && limit=0.3
    ours="'$bin/vpdftool' verify '$work/$c.pdf'"
    peer="pdfsig -no-ocsp '$work/$c.pdf'"
    pair "verify $c, system roots" "$ours" "$peer"
    over $limit && fail=1
    if [ "${CALLGRIND:-0}" = 1 ]; then
        instructions "$ours" "$peer"
    fi
done
unset VPDF_REGISTRY VPDF_HEADLESS
export VPDF_SYSTEM_ROOTS=0

# What each maps besides itself on the unsigned document, and on a signed
# one (by the dynamic loader's own account).
objects() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'generating link map' || true; }
echo "shared objects loaded, unsigned: vpdftool $(objects "$bin/vpdftool" verify "$work/one.pdf")," \
    "pdfsig $(objects pdfsig -no-ocsp "$work/one.pdf"); signed: vpdftool" \
    "$(objects "$bin/vpdftool" verify "$work/one-20.pdf" --trust "$work/pki/root.pem")," \
    "pdfsig $(objects pdfsig -no-ocsp "$work/one-20.pdf")"

echo
printf '%-12s %10s %12s %10s %12s\n' signatures vpdftool-s per-signature pdfsig-s per-signature
declare -A took
for n in 5 10 20 40; do
    read -r ot _ pt _ _ < <(measure "'$bin/vpdftool' verify '$work/doc$n.pdf' --trust '$work/pki/root.pem'" \
        "pdfsig -no-ocsp '$work/doc$n.pdf'") || { echo "verifying $n signatures failed"; exit 2; }
    took[$n]=$ot
    printf '%-12s %10s %12s %10s %12s\n' "$n" "$ot" "$(awk "BEGIN { printf \"%.4f\", $ot / $n }")" "$pt" \
        "$(awk "BEGIN { printf \"%.4f\", $pt / $n }")"
done
growth=$(awk "BEGIN { printf \"%.2f\", ${took[40]} / ${took[20]} }")
echo "40 against 20 signatures: $growth times the time"
awk "BEGIN { exit !($growth > 2.0) }" && fail=1
exit $fail
