#!/bin/bash
# A window test that cannot run says so, and a full run does not pass over it:
# - a real window script, run with Xvfb, xprop or a tool of its own hidden
#   from PATH, ends with status 77 (not run) and names the missing tool;
# - every end-to-end entry of this build takes 77 as "not run"
#   (SKIP_RETURN_CODE), so the runner never counts such a test as passed;
# - scripts/window_skips.py, given the report of a real ctest run, judges
#   each skip by the reason the test printed: a tool that
#   scripts/install-deps.sh installs, or a window test that gives no reason,
#   fails the run with the advice to install; what the machine does not
#   offer (a private mount namespace refused to a real window script, a
#   locale, a tool that script does not install) is reported as skipped
#   with its reason and leaves the status 0; a script that skipped several
#   of its cases is judged by all their reasons; a report it cannot read is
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

# A ctest run of its own: real scripts in the two ways a machine can stop
# them (xprop hidden; an unshare that is refused, as where user namespaces
# are off) and the kinds of skip a full run has beside them. Each entry:
# name, command, how window_skips.py judges it: "fail" (named among the
# failures, with that reason), "skip" (reported as skipped, with that
# reason) or "-" (not named at all).
mkdir -p "$work/proj" "$work/path-nons"
hidden_path "$work/path-nons" unshare
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/path-nons/unshare"
chmod +x "$work/path-nons/unshare"
# A GoogleTest case's output when it skips with the message "$1".
printf '%s\n' 'printf "[ RUN      ] G.T\\nx_test.cpp:9: Skipped\\n%s\\n\\n[  SKIPPED ] G.T (0 ms)\\n" "$1"' >"$work/gskip.sh"
cases=(
    "e2e.one_verdict_x11|\"$bash\" \"$window_test\"|PATH=$work/path-xprop|fail|xprop is not installed"
    "e2e.runtime_libs_window_x11|\"$bash\" \"$VPDF_SRC/tests/e2e/runtime_libs_window_x11.sh\"|PATH=$work/path-nons|skip|a private mount namespace is not available here: unshare: unshare failed: Operation not permitted"
    "e2e.quiet_x11|sh -c \"exit 77\"||fail|it printed no reason"
    "e2e.pictures|sh -c \"echo 'skip: ImageMagick is not installed'; exit 77\"||fail|ImageMagick is not installed"
    "e2e.books|sh -c \"echo 'skip: pdfinfo or qpdf missing'; exit 77\"||fail|pdfinfo or qpdf missing"
    "e2e.frob|sh -c \"echo 'skip: frobnicator is not installed'; exit 77\"||skip|frobnicator is not installed"
    "e2e.cases|sh -c \"echo 'skip: xdotool is not installed: one case not run'; echo 'skip: no DPMS here'; exit 77\"||fail|xdotool is not installed: one case not run; no DPMS here"
    "e2e.more_cases|sh -c \"echo 'skip: no user attributes'; echo 'skip: no DPMS here'; exit 77\"||skip|no user attributes; no DPMS here"
    "Locale.GermanWhenInstalled|sh \"$work/gskip.sh\" \"de_DE.UTF-8 is not installed\"||skip|de_DE.UTF-8 is not installed"
    "Token.WhenInstalled|sh \"$work/gskip.sh\" \"softhsm2 is not installed\"||fail|softhsm2 is not installed"
    "Quiet.Skip|sh -c 'echo \"[  SKIPPED ] Quiet.Skip\"'||skip|no reason printed"
    "e2e.fine_x11|sh -c \"echo fine\"||-|"
)
{
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(skips NONE)"
    echo "enable_testing()"
    for c in "${cases[@]}"; do
        IFS='|' read -r name cmd env _ _ <<<"$c"
        echo "add_test(NAME $name COMMAND $cmd)"
        echo "set_tests_properties($name PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60"
        echo "    SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\"${env:+ ENVIRONMENT \"$env\"})"
    done
} >"$work/proj/CMakeLists.txt"
cmake -S "$work/proj" -B "$work/proj/b" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; bad "cmake"; exit 1; }
skips() {  # skips JUNIT: window_skips.py's status, its output in $work/skips.txt
    local rc=0
    python3 "$VPDF_SRC/scripts/window_skips.py" "$1" >"$work/skips.txt" 2>&1 || rc=$?
    echo "$rc"
}
(cd "$work/proj/b" && timeout 300 ctest --output-junit "$work/all.xml" >"$work/ctest.txt" 2>&1) || true
check "ctest marks the hidden-tool run not run" grep -q 'e2e.one_verdict_x11 .*Skipped' "$work/ctest.txt"
check "ctest marks the refused namespace not run" grep -q 'e2e.runtime_libs_window_x11 .*Skipped' "$work/ctest.txt"
[ "$(skips "$work/all.xml")" = 1 ] || bad "missing tools not flagged: $(cat "$work/skips.txt")"
# The failures come after the heading of the failures, the skips before it.
sed -n '/^FAIL: /,$p' "$work/skips.txt" >"$work/failed.txt"
sed '/^FAIL: /,$d' "$work/skips.txt" >"$work/skipped.txt"
for c in "${cases[@]}"; do
    IFS='|' read -r name _ _ verdict reason <<<"$c"
    case $verdict in
    fail) grep -qxF "  $name ($reason)" "$work/failed.txt" || bad "$name: not failed with '($reason)'" ;;
    skip) grep -qxF "  $name ($reason)" "$work/skipped.txt" || bad "$name: not reported skipped with '($reason)'" ;;
    -) ! grep -q "$name" "$work/skips.txt" || bad "$name: named" ;;
    esac
done
grep -qF "Install what they need (scripts/install-deps.sh)" "$work/failed.txt" || bad "no install advice"
# A run whose only skips are ones the machine does not offer passes, and
# still says what was skipped and why.
(cd "$work/proj/b" && timeout 300 ctest -R 'runtime_libs|Locale|frob|fine' --output-junit "$work/env.xml" \
    >"$work/ctest2.txt" 2>&1) || true
[ "$(skips "$work/env.xml")" = 0 ] || bad "skips by design failed the run: $(cat "$work/skips.txt")"
check "the namespace skip reported" grep -q '^  e2e.runtime_libs_window_x11 (a private mount namespace' "$work/skips.txt"
(cd "$work/proj/b" && timeout 120 ctest -R fine --output-junit "$work/fine.xml" >/dev/null 2>&1) || true
[ "$(skips "$work/fine.xml")" = 0 ] || bad "a window test that ran flagged: $(cat "$work/skips.txt")"
[ ! -s "$work/skips.txt" ] || bad "a run without skips printed: $(cat "$work/skips.txt")"
echo "not a report" >"$work/bad.xml"
[ "$(skips "$work/bad.xml")" = 2 ] || bad "an unreadable report: status $(skips "$work/bad.xml"), want 2"
check "an unreadable report named" grep -q "cannot read the test report" "$work/skips.txt"
exit $fail
