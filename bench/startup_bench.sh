#!/bin/bash
# Start-up benchmark: the viewer, headless, from its start to the first page
# painted on the canvas (its own trace line "first page painted: ... N ms
# after start") for a PDF of 1,000 pages, against `mutool draw` of page 1 of
# the same file at the viewer's default 96 dpi (wall time of the whole
# process, raw PAM output to /dev/null). Each side is the best of RUNS runs.
#
# Prints both times and their ratio; exits 1 when the viewer takes more than
# 1.2 times mutool's time.
#
# usage: bench/startup_bench.sh [BUILD_DIR] (default: build)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$src/build}/bin
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1,000 Letter pages, each with a little text and a filled shape.
python3 - "$work/big.pdf" <<'EOF'
import sys
n = 1000
objs = ["<< /Type /Catalog /Pages 2 0 R >>", None,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for i in range(n):
    content = "0.2 0.4 0.8 rg 72 500 468 200 re f BT /F1 24 Tf 72 720 Td (Page %d) Tj ET" % (i + 1)
    objs.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents %d 0 R >>" % len(objs))
    kids.append("%d 0 R" % len(objs))
objs[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), n)
out = "%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "w").write(out)
EOF

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work" VPDF_REGISTRY="$work/reg"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0
# The viewer runs until its trace has the line; then it is ended.
viewer_ms() {
    rm -rf "$work/data" "$work/config" "$work/trace"
    VPDF_TRACE="$work/trace" VPDF_TRACE_FLAGS=4 "$bin/velloranpdf" "$work/big.pdf" >/dev/null 2>&1 &
    local pid=$! line="" i
    for i in $(seq 1 600); do
        line=$(grep -ao 'first page painted: page [0-9]*, [0-9]* ms' "$work/trace" 2>/dev/null | head -1)
        [ -n "$line" ] && break
        sleep 0.05
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    awk '{print $(NF-1)}' <<<"$line"
}

mutool_ms() {
    local t0 t1
    t0=$(date +%s%N)
    mutool draw -r 96 -F pam -o /dev/null "$work/big.pdf" 1 >/dev/null 2>&1
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

best() {  # best FUNCTION: the smallest of RUNS results
    local b="" v i
    for i in $(seq "$runs"); do
        v=$("$1")
        [ -n "$v" ] || { echo "no result from $1" >&2; return 1; }
        if [ -z "$b" ] || [ "$v" -lt "$b" ]; then b=$v; fi
    done
    echo "$b"
}

viewer=$(best viewer_ms) || exit 1
tool=$(best mutool_ms) || exit 1
ratio=$(awk "BEGIN { printf \"%.2f\", $viewer / ($tool > 0 ? $tool : 1) }")
echo "start-up to the first painted page of 1,000 pages: viewer ${viewer} ms, mutool draw page 1 ${tool} ms, ratio ${ratio}"
awk "BEGIN { exit !($ratio <= 1.2) }"
