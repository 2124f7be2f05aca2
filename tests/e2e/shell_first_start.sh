#!/bin/bash
# A first start (no settings file yet) leaves a whole settings file, private
# to its owner, however it goes: with a document (written once its first
# page is on screen, with the document in the history), with no document
# (the start page), and when the only file named does not exist (the start
# ends at once, exit code 2).
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
app="$VPDF_BIN/velloranpdf"

PYTHONPATH="$VPDF_SRC/tests/e2e" python3 -c '
import sys, minipdf
minipdf.write(sys.argv[1], ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
    minipdf.stream("0 0 1 rg 20 20 160 160 re f")])' "$dir/doc.pdf"

viewer=
trap '{ [ -n "$viewer" ] && kill "$viewer" 2>/dev/null; } ; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT

# stop_viewer: asked to end, then killed after 5 s.
stop_viewer() {
    kill "$viewer" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$viewer" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$viewer" 2>/dev/null
    wait "$viewer" 2>/dev/null
}

# name | arguments | what ends the run ("exit N", or "runs": stopped once
# the file is there)
while IFS='|' read -r name args ends; do
    [ -n "$name" ] || continue
    home="$dir/$name"
    mkdir -p "$home"
    settings="$home/data/VelloranPDF.Zol/VelloranPDF_Settings.txt"
    read -r -a words <<<"$args"
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" VPDF_REGISTRY="$home/reg" \
        VPDF_HEADLESS=1 VPDF_TRACE="$home/trace.txt" "$app" "${words[@]}" >/dev/null 2>"$home/err" &
    viewer=$!
    if [ "$ends" = runs ]; then
        # 30 s at most for the file (a loaded machine starts slowly), which
        # with a document must hold it; then the viewer is stopped.
        want_line=
        [ -n "$args" ] && want_line="FilePath = $dir/doc.pdf"
        for _ in $(seq 300); do
            [ -s "$settings" ] && grep -qF "$want_line" "$settings" 2>/dev/null && break
            sleep 0.1
        done
        stop_viewer
    else
        rc=124
        for _ in $(seq 300); do
            kill -0 "$viewer" 2>/dev/null || { wait "$viewer"; rc=$?; break; }
            sleep 0.1
        done
        stop_viewer
        check "exit $rc" "$ends" "$name: exit code"
    fi
    viewer=
    if [ ! -s "$settings" ]; then
        echo "FAIL: $name: no settings file ($(cat "$home/err"))"
        fail=1
        continue
    fi
    check "$(head -c 3 "$settings" | od -An -tx1 | tr -d ' ')" "efbbbf" "$name: mark"
    check "$(tail -c +4 "$settings" | head -n 1 | tr -d '\r')" \
        "# The following content is the preserved settings for VelloranPDF and previous loaded PDF files" "$name: first line"
    check "$(stat -c %a "$settings")" "600" "$name: mode"
    if [ "$name" = document ]; then
        grep -qF "FilePath = $dir/doc.pdf" "$settings" || { echo "FAIL: document: not in the history"; fail=1; }
        grep -q "first page painted" "$home/trace.txt" || { echo "FAIL: document: no first page"; fail=1; }
    fi
    ls -a "$home/data/VelloranPDF.Zol" | grep -q '\.tmp$' && { echo "FAIL: $name: a temporary file is left"; fail=1; }
done <<EOF
document|$dir/doc.pdf|runs
start-page||runs
missing file|$dir/none.pdf|exit 2
EOF
exit $fail
