#!/bin/bash
# A window test that cannot run says so, and a full run does not pass over it:
# - a real window script, run with Xvfb, xprop or a tool of its own hidden
#   from PATH, ends with status 77 (not run) and names the missing tool;
# - every end-to-end entry of this build takes 77 as "not run"
#   (SKIP_RETURN_CODE), so the runner never counts such a test as passed;
# - scripts/window_skips.py, given the report of a real ctest run, names the
#   window tests that were not run (for a missing tool, or any named x11)
#   and fails, while the skips that are by design (a test that checks only
#   where the machine has a locale; a non-window script without its tool)
#   and passing tests leave it at status 0; a report it cannot read is
#   status 2 with a message.
set -eu
. "$VPDF_SRC/tests/e2e/pdf_common.bash"
window_test="$VPDF_SRC/tests/e2e/signature_one_verdict_x11.sh"
bash=$(command -v bash)

# hidden_path DIR TOOL...: a folder of links to every program of PATH but
# those named, first found first, as a PATH of its own.
hidden_path() {
    python3 - "$@" <<'EOF'
import os, sys
to, hidden = sys.argv[1], set(sys.argv[2:])
os.makedirs(to, exist_ok=True)
for d in os.environ["PATH"].split(":"):
    try:
        names = sorted(os.listdir(d))
    except OSError:
        continue
    for name in names:
        f = os.path.join(d, name)
        link = os.path.join(to, name)
        if name in hidden or os.path.lexists(link) or os.path.isdir(f) or not os.access(f, os.X_OK):
            continue
        os.symlink(f, link)
EOF
}

# The tool hidden, which the script must name (on a machine without Xvfb,
# xauth or xprop, the first of those missing is named instead).
while read -r hide; do
    hidden_path "$work/path-$hide" "$hide"
    rc=0
    PATH="$work/path-$hide" timeout 60 "$bash" "$window_test" >"$work/out.txt" 2>&1 || rc=$?
    [ "$rc" = 77 ] || bad "$hide hidden: status $rc, want 77; it printed: $(head -5 "$work/out.txt")"
    want="skip: window test not run: $hide is not installed"
    for t in Xvfb xauth xprop; do
        if ! command -v "$t" >/dev/null; then want="skip: window test not run: $t is not installed"; break; fi
    done
    grep -qxF "$want" "$work/out.txt" || bad "$hide hidden: no line '$want'; it printed: $(head -5 "$work/out.txt")"
done <<'TABLE'
Xvfb
xprop
xdotool
TABLE

# The build's own entries: each end-to-end script skips with 77.
(cd "$VPDF_BIN/.." && ctest -N --show-only=json-v1) >"$work/tests.json" || bad "ctest cannot list this build's tests"
python3 - "$work/tests.json" <<'EOF' || bad "end-to-end entries without SKIP_RETURN_CODE 77"
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
e2e = [t for t in tests if t["name"].startswith("e2e.")]
if not e2e:
    sys.exit("no end-to-end entries listed")
for t in e2e:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if str(props.get("SKIP_RETURN_CODE")) != "77":
        print("FAIL: %s: SKIP_RETURN_CODE %s" % (t["name"], props.get("SKIP_RETURN_CODE")))
        sys.exit(1)
EOF

# A ctest run of its own: the real window script with xprop hidden, and the
# kinds of test a full run has beside it.
mkdir -p "$work/proj"
cat >"$work/proj/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME e2e.one_verdict_x11 COMMAND "$bash" "$window_test")
set_tests_properties(e2e.one_verdict_x11 PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT "PATH=$work/path-xprop")
add_test(NAME e2e.quiet_x11 COMMAND sh -c "exit 77")
add_test(NAME e2e.pictures COMMAND sh -c "echo 'skip: ImageMagick is not installed'; exit 77")
add_test(NAME Locale.GermanWhenInstalled COMMAND sh -c "echo '[  SKIPPED ] de_DE.UTF-8 is not installed'")
set_tests_properties(Locale.GermanWhenInstalled PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME e2e.fine_x11 COMMAND sh -c "echo fine")
set_tests_properties(e2e.quiet_x11 e2e.pictures e2e.fine_x11 PROPERTIES SKIP_RETURN_CODE 77)
EOF
cmake -S "$work/proj" -B "$work/proj/b" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; bad "cmake"; exit 1; }
skips() {  # skips JUNIT: window_skips.py's status, its output in $work/skips.txt
    local rc=0
    python3 "$VPDF_SRC/scripts/window_skips.py" "$1" >"$work/skips.txt" 2>&1 || rc=$?
    echo "$rc"
}
(cd "$work/proj/b" && timeout 120 ctest --output-junit "$work/all.xml" >"$work/ctest.txt" 2>&1) || true
check "ctest marks the hidden-tool run not run" grep -q 'e2e.one_verdict_x11 .*Skipped' "$work/ctest.txt"
[ "$(skips "$work/all.xml")" = 1 ] || bad "window skips not flagged: $(cat "$work/skips.txt")"
check "the hidden tool named" grep -qxF '  e2e.one_verdict_x11 (xprop is not installed)' "$work/skips.txt"
check "a window test skipped for another reason named" grep -q '^  e2e.quiet_x11 (' "$work/skips.txt"
for t in e2e.pictures Locale.GermanWhenInstalled e2e.fine_x11; do
    ! grep -q "$t" "$work/skips.txt" || bad "$t flagged: $(cat "$work/skips.txt")"
done
(cd "$work/proj/b" && timeout 120 ctest -E '_x11$' --output-junit "$work/rest.xml" >"$work/ctest2.txt" 2>&1) || true
[ "$(skips "$work/rest.xml")" = 0 ] || bad "skips by design flagged: $(cat "$work/skips.txt")"
(cd "$work/proj/b" && timeout 120 ctest -R fine --output-junit "$work/fine.xml" >/dev/null 2>&1) || true
[ "$(skips "$work/fine.xml")" = 0 ] || bad "a window test that ran flagged: $(cat "$work/skips.txt")"
echo "not a report" >"$work/bad.xml"
[ "$(skips "$work/bad.xml")" = 2 ] || bad "an unreadable report: status $(skips "$work/bad.xml"), want 2"
check "an unreadable report named" grep -q "cannot read the test report" "$work/skips.txt"
exit $fail
