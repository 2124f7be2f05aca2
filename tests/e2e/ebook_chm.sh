#!/bin/bash
# CHM reading through vpdftool on a help project compiled by chmcmd (a fresh
# one when chmcmd is installed, else the committed tests/fixtures/chm/proj.chm):
# the title, a topic's bytes equal to what extract_chmLib (chmlib's own
# tool) writes and to what chm_http serves, the table of contents with both
# anchors of one topic on one page and the web link on page 0, the index,
# and no browser control to attach to.
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
chm="$VPDF_SRC/tests/fixtures/chm/proj.chm"
if command -v chmcmd >/dev/null 2>&1; then
    bash "$VPDF_SRC/tests/fixtures/chm/make_chm.sh" "$dir/proj.chm" || fail=1
    chm="$dir/proj.chm"
fi
cd "$dir"

check "$("$tool" chm --props "$chm" | grep '^title:')" "title: Test Help" "title"

if command -v extract_chmLib >/dev/null 2>&1; then
    extract_chmLib "$chm" out >/dev/null
    for topic in index.htm topics/a.htm topics/b.htm; do
        "$tool" chm --data "/$topic" "$chm" | cmp -s - "out/$topic" || { echo "FAIL: $topic differs from extract_chmLib"; fail=1; }
    done
else
    skip_case "extract_chmLib (libchm-bin) is not installed: the topics' bytes are not compared"
fi

if command -v chm_http >/dev/null 2>&1 && command -v curl >/dev/null 2>&1; then
    port=$((20000 + RANDOM % 20000))
    chm_http --port=$port --bind=127.0.0.1 "$chm" >/dev/null 2>&1 &
    server=$!
    got=
    for _ in $(seq 1 50); do
        got=$(curl -s "http://127.0.0.1:$port/topics/a.htm") && [ -n "$got" ] && break
        sleep 0.1
    done
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    check "$got" "$("$tool" chm --data topics/a.htm "$chm")" "topic served by chm_http"
else
    for t in chm_http curl; do
        command -v "$t" >/dev/null 2>&1 || skip_case "$t (${t/chm_http/libchm-bin}) is not installed: the served topic is not compared"
    done
fi

check "$("$tool" chm --toc "$chm")" "toc: 1 1 Home index.htm
toc: 2 2 Section 1 topics/a.htm#sec1
toc: 2 2 A topics/a.htm
toc: 1 3 B topics/b.htm
toc: 1 0 Web http://example.com/" "table of contents"
check "$("$tool" chm --index "$chm")" "index: 1 alpha topics/a.htm
index: 1 both -
index: 2 A topics/a.htm
index: 2 B topics/b.htm" "index"
check "$("$tool" chm --attach "$chm")" "attached: 0" "no browser control"
"$tool" chm --data /missing.htm "$chm" >/dev/null 2>&1 && { echo "FAIL: a missing object was read"; fail=1; }
"$tool" chm --props "$VPDF_SRC/tests/fixtures/chm/make_chm.sh" >/dev/null 2>&1 && { echo "FAIL: a script opened as CHM"; fail=1; }
end_checks
