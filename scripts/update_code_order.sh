#!/usr/bin/env bash
# Rewrites cmake/code_order.txt, the order in which the programs' functions
# are laid out (cmake/CodeOrder.cmake): profiles `vpdftool render-all` and
# the viewer's `-bench` drawing every page of real PDFs with callgrind, and
# lists the functions they ran, the most run first. Run it after large
# changes to the drawing code or a new MuPDF, then rebuild; the programs
# stay correct whatever the list holds, only their resident code grows as
# it ages.
#
# The documents are Debian's manuals where installed (bash, the policy, the
# installation guide in Japanese, Korean and Chinese, gnuplot, maxima's
# book, the FHS, TeX Live's dvips and AMS fonts manuals, libtasn1) or the
# PDFs named as arguments. Needs valgrind. Takes a few minutes.
#
# usage: scripts/update_code_order.sh [-b BUILD_DIR] [FILE.pdf...]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build
if [ "${1:-}" = "-b" ]; then
    build=$2
    shift 2
fi
bin=$build/bin
for p in vpdftool velloranpdf; do
    [ -x "$bin/$p" ] || { echo "update_code_order: $bin/$p is not built" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "update_code_order: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

docs=("$@")
if [ ${#docs[@]} -eq 0 ]; then
    for f in /usr/share/doc/bash/bash.pdf /usr/share/doc/debian-policy/policy.pdf.gz \
        /usr/share/doc/installation-guide-amd64/{ja/install.ja,ko/install.ko,zh_CN/install.zh_CN}.pdf.gz \
        /usr/share/doc/gnuplot/gnuplot.pdf /usr/share/doc/maxima-doc/maximabook-19-Sept-2004.pdf.gz \
        /usr/share/doc/debian-policy/fhs/fhs-3.0.pdf.gz /usr/share/doc/texlive-doc/dvips/dvips.pdf \
        /usr/share/doc/texlive-doc/fonts/amsfonts/amsfndoc.pdf /usr/share/doc/libtasn1-doc/libtasn1.pdf; do
        [ -f "$f" ] || continue
        case $f in
        *.gz)
            gzip -dc "$f" >"$work/$(basename "$f" .gz)"
            docs+=("$work/$(basename "$f" .gz)")
            ;;
        *) docs+=("$f") ;;
        esac
    done
fi
[ ${#docs[@]} -gt 0 ] || { echo "update_code_order: no documents (install bash-doc, debian-policy, ... or name PDFs)" >&2; exit 2; }

# One profile per document and program, a few at a time.
i=0
pids=()
for f in "${docs[@]}"; do
    i=$((i + 1))
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/tool.$i" \
        "$bin/vpdftool" render-all "$f" 72 >/dev/null 2>"$work/tool.$i.log" &
    pids+=($!)
    VPDF_HEADLESS=1 VPDF_REGISTRY="$work/registry" valgrind --tool=callgrind --demangle=no \
        --callgrind-out-file="$work/viewer.$i" "$bin/velloranpdf" -bench "$f" >/dev/null 2>"$work/viewer.$i.log" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$(nproc)" ]; then
        for p in "${pids[@]}"; do wait "$p" || true; done
        pids=()
    fi
done
for p in "${pids[@]}"; do wait "$p" || true; done
ls "$work"/tool.* "$work"/viewer.* >/dev/null 2>&1 || { echo "update_code_order: no profile was written" >&2; exit 1; }
python3 "$src/cmake/gen_code_order.py" "$src/cmake/code_order.txt" vpdftool,velloranpdf \
    $(ls "$work"/tool.[0-9]* "$work"/viewer.[0-9]* | grep -v '\.log$')
echo "cmake/code_order.txt: $(grep -vc '^#' "$src/cmake/code_order.txt") functions"
