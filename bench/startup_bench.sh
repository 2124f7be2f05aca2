#!/bin/bash
# Start-up benchmark: from launching the viewer (headless, with a fresh
# settings folder) to the first page on screen, against `mutool draw` of
# page 1 of the same file, for four documents: a generated 1,000-page PDF
# (one font, no outline); a 1,001-page book that pdflatex makes in the
# temporary folder (bench/make_tex_book.py: an outline of 1,067 entries,
# thousands of links, a SyncTeX file beside it, which the viewer opens as
# well); a signed 2,000-page document of 38 MB (bench/make_big_pdf.py, page
# images of incompressible bytes, signed by vpdftool with the test PKI);
# and a 100,000-page document with an outline of 11,000 entries
# (bench/make_outline_doc.py), opened at its first page and, as a reader
# who comes back to it, at its remembered page 99,991 (a history entry in
# the settings), against `mutool draw` of that page. The viewer's time ends at its own trace line "first page painted"
# (timestamps of VPDF_TRACE); mutool's is its whole run. The two take turns;
# each side is the best of RUNS runs (default 5; medians shown too).
#
# CPUS=LIST runs both sides pinned to those cores (taskset -c), which
# steadies the numbers when other work shares the machine: pick the idlest.
#
# Prints both times and the ratio per document; exits 1 above 1.2 for the
# generated document or above 2.0 for the others. Without pdflatex the book
# is skipped with a note.
#
# usage: bench/startup_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-5}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
work=$(mktemp -d)
pid=
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; } ; rm -rf "$work"' EXIT

python3 - "$work/long.pdf" <<'PY'
import sys
n = 1000
objs = ["<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pages_id = 2 + 2 * n
kids = []
for i in range(n):
    t = "BT /F1 18 Tf 72 720 Td (Page %d of a long document) Tj ET 0.2 0.4 0.8 rg 72 100 468 500 re f" % (i + 1)
    objs.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(t), t))
    objs.append("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                "/Resources << /Font << /F1 1 0 R >> >> >>" % (pages_id, len(objs)))
    kids.append("%d 0 R" % len(objs))
objs.append("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), n))
objs.append("<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
data = b"%PDF-1.4\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(data))
    data += ("%d 0 obj\n%s\nendobj\n" % (i + 1, o)).encode()
xref = len(data)
data += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
for o in offs:
    data += ("%010d 00000 n \n" % o).encode()
data += ("trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, len(objs), xref)).encode()
open(sys.argv[1], "wb").write(data)
PY

# The book, typeset twice so that its outline and references are complete.
book=
if command -v pdflatex >/dev/null; then
    mkdir -p "$work/tex"
    python3 "$src/bench/make_tex_book.py" "$work/tex/book.tex"
    for pass in 1 2; do
        (cd "$work/tex" && pdflatex -interaction=nonstopmode -halt-on-error -synctex=1 book.tex >/dev/null 2>&1) ||
            { echo "pdflatex failed on the book"; exit 2; }
    done
    book=$work/tex/book.pdf
else
    echo "note: pdflatex is not installed; the book is not measured" >&2
fi

# The heavy long documents: the signature makes the viewer check it, which
# reads all 38 MB; the first page must not wait for that, nor for the page
# tree and the outline of 100,000 pages.
python3 "$src/bench/make_big_pdf.py" "$work/big.pdf" 38 2000
"$src/tests/fixtures/pki/make_test_pki.sh" "$work/pki" >/dev/null 2>&1 || { echo "cannot make the test PKI"; exit 2; }
"$bin/vpdftool" sign "$work/big.pdf" "$work/signed.pdf" --key "$work/pki/signer.key" --cert "$work/pki/signer.pem" \
    --page 1 --rect 100,100,144,144 --subfilter 1 >/dev/null || { echo "vpdftool sign failed"; exit 2; }
rm -f "$work/big.pdf"
python3 "$src/bench/make_outline_doc.py" "$work/pages.pdf" 100000 1000

# One viewer run of DOC: seconds from launch to the first painted page. The
# viewer is left alone for 1.5 seconds: polling its trace meanwhile would
# start a process every few milliseconds beside it. On a busy machine it may
# need longer; then the trace is looked at twice a second, for at most ten
# more seconds, before it is stopped.
viewer_once() {
    rm -rf "$work/home" "$work/trace.txt"
    mkdir -p "$work/home"
    if [ -n "${2:-}" ]; then
        # The page last read, as the viewer's history keeps it.
        mkdir -p "$work/home/data/VelloranPDF.Zol"
        printf '\xef\xbb\xbfFileStates [\n\t[\n\t\tFilePath = %s\n\t\tPageNo = %s\n\t\tOpenCount = 1\n\t]\n]\n' \
            "$1" "$2" >"$work/home/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
    fi
    local start end stamp
    start=$(date +%s.%N)
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
        VPDF_REGISTRY="$work/home/reg" VPDF_HEADLESS=1 VPDF_TRACE="$work/trace.txt" \
        "${pin[@]}" "$bin/velloranpdf" "$1" >/dev/null 2>&1 &
    pid=$!
    sleep 1.5
    local tries=20
    while [ $tries -gt 0 ] && ! grep -q "first page painted" "$work/trace.txt" 2>/dev/null; do
        sleep 0.5
        tries=$((tries - 1))
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    stamp=$(grep "first page painted" "$work/trace.txt" | cut -f1)
    [ -n "$stamp" ] || return 1
    # Opened where the history says, or the figure means nothing.
    [ -z "${2:-}" ] || grep -q "first page painted (page $2)" "$work/trace.txt" || return 1
    end=$(date -d "$stamp" +%s.%N)
    awk "BEGIN { printf \"%.3f\", $end - $start }"
}

# Timed with the same clock as the viewer's run (from launch to exit):
# /usr/bin/time's %e has only 10 ms steps, a third of the whole run.
mutool_once() {
    local start end
    start=$(date +%s.%N)
    "${pin[@]}" mutool draw -q -r 96 -F pam -o /dev/null "$1" "${2:-1}" >/dev/null 2>&1 || return 1
    end=$(date +%s.%N)
    awk "BEGIN { printf \"%.3f\", $end - $start }"
}

best() { printf '%s\n' "$@" | sort -g | head -1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# compare NAME DOC LIMIT: the two take turns, so that load on the machine
# falls on both alike; each side's time is the best of its RUNS runs (its
# median is shown too). Returns 1 above LIMIT.
compare() {
    local name=$1 doc=$2 limit=$3 page=${4:-} i t ob tb om tm ratio ours=() theirs=()
    for i in $(seq "$runs"); do
        t=$(viewer_once "$doc" "$page") || { echo "$name: the viewer did not paint a page"; exit 2; }
        ours+=("$t")
        t=$(mutool_once "$doc" "$page") || { echo "$name: mutool failed"; exit 2; }
        theirs+=("$t")
    done
    ob=$(best "${ours[@]}") tb=$(best "${theirs[@]}")
    om=$(median "${ours[@]}") tm=$(median "${theirs[@]}")
    ratio=$(awk "BEGIN { printf \"%.2f\", $ob / $tb }")
    echo "$name: viewer start-up to first painted page: $ob s (median $om s)"
    echo "$name: mutool draw of page ${page:-1}: $tb s (median $tm s)"
    echo "$name: ratio: $ratio (limit $limit; of the medians: $(awk "BEGIN { printf \"%.2f\", $om / $tm }"))"
    awk "BEGIN { exit !($ratio > $limit) }" && return 1
    return 0
}

# What the dynamic loader maps before main: each shared object costs every
# start its mapping, relocations and bindings.
echo "shared objects the viewer loads before main: $(ldd "$bin/velloranpdf" | grep -c '=>')"

fail=0
compare "generated, 1,000 pages" "$work/long.pdf" 1.20 || fail=1
if [ -n "$book" ]; then
    compare "pdflatex book, $(qpdf --show-npages "$book") pages" "$book" 2.00 || fail=1
fi
compare "signed, 2,000 pages, 38 MB" "$work/signed.pdf" 2.00 || fail=1
compare "100,000 pages, 11,000 bookmarks" "$work/pages.pdf" 2.00 || fail=1
compare "100,000 pages, reopened at page 99,991" "$work/pages.pdf" 2.00 99991 || fail=1
exit $fail
