#!/bin/bash
# vpdftool as a command line:
# - "--help", "-h" and "help" print the list of subcommands (exit 0);
#   "help COMMAND" gives every subcommand's usage line, starting with its
#   name, and no placeholder in place of its arguments; every option a
#   command's parser compares against is named in that command's help, and
#   so is every option the README passes to it; certs refuses an option its
#   subcommand does not take; given no arguments, no subcommand waits;
# - a command that shows a dialog or a window only a person can close,
#   run with no script to answer it and no display to show it on, ends at
#   once with a message and a non-zero exit, and so does dde-serve without
#   its time bound; with a script (or the bound) they still work;
# - lei-lookup exits non-zero when the lookup fails (a closed port: the
#   warning box with the client's code) and 0 when a record from a local
#   HTTPS server was shown and closed with OK.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 VPDF_REGISTRY="$dir/reg" VPDF_KEYSTORE="$dir/keys" TZ=UTC
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
cd "$dir"

# --- help
"$tool" help >help.txt 2>&1 || check "exit $?" "exit 0" "help"
check "$(head -1 help.txt)" "usage: vpdftool COMMAND [ARGS]" "help's first line"
for form in --help -h; do
    "$tool" "$form" >form.txt 2>&1 || check "exit $?" "exit 0" "$form"
    cmp -s help.txt form.txt || check "$(head -3 form.txt)" "$(head -3 help.txt)" "$form prints the help"
done
"$tool" help no-such-command >/dev/null 2>err.txt
check "$? $(grep -c "unknown command 'no-such-command'" err.txt)" "2 1" "help of an unknown command"
"$tool" --no-such-option >/dev/null 2>&1
check "$?" "2" "an unknown first argument"

commands=$(sed -n 's/^  \([a-z0-9-]*\) .*/\1/p' help.txt)
for c in about-dialog certs help lei-lookup verify; do
    grep -qx "$c" <<<"$commands" || check "missing" "listed" "$c in the list of subcommands"
done
# Each command's help, and the command given nothing, four at a time: the
# exit codes go to help-C.rc and bare-C.rc.
xargs -P 4 -I{} bash -c '"$1" help "$2" >"help-$2.txt" 2>&1; echo $? >"help-$2.rc"
    (cd run && timeout 10 "$1" "$2" </dev/null >/dev/null 2>&1); echo $? >"bare-$2.rc"' _ "$tool" {} <<<"$commands"
for c in $commands; do
    check "$(cat "help-$c.rc")" "0" "exit of help $c"
    read -r first <"help-$c.txt"
    [[ "$first" == "usage: vpdftool $c" || "$first" == "usage: vpdftool $c "* ]] ||
        check "$first" "usage: vpdftool $c ..." "usage line of $c"
    # Given nothing, no command waits: it does its work or says what it needs.
    [ "$(cat "bare-$c.rc")" != 124 ] || check "still running after 10 s" "an end" "$c without arguments"
done
check "$(grep -iE '\(see |\.cpp|TODO' help-*.txt)" "" "placeholders in place of help"

# Every option a command compares an argument against (a "--name" or "-name"
# literal in the body of its function, or a certs option read by name) is
# named in that command's help; one in a helper the file's commands share is
# named in the help of one of them.
python3 - "$VPDF_SRC/tools/vpdftool" "$dir" <<'PY' || fail=1
import glob, os, re, sys
src, work = sys.argv[1], sys.argv[2]
OPT = r'"(-{1,2}[a-z][a-z0-9-]*)"'
def options(text):
    found = set(re.findall(OPT, text))
    return found | {"--" + n for n in re.findall(r'\.(?:Has|Get)\("([a-z][a-z0-9-]*)"', text)}
def body(text, fn):
    m = re.search(r'\bint\s+' + re.escape(fn) + r'\s*\([^)]*\)\s*\{', text)
    if not m:
        return None
    depth, i = 1, m.end()
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return m.start(), i
def named(o, helptext):
    return re.search(r'(?<![\w-])' + re.escape(o) + r'(?![\w-])', helptext)
bad = 0
for path in sorted(glob.glob(os.path.join(src, "cmd_*.cpp"))):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r'(?m)(^|\s)//.*$', '', text)
    regs = re.findall(r'VPDF_COMMAND\(\s*\w+\s*,\s*"([a-z0-9-]+)"(.*?),\s*(Cmd\w+)\s*[,)]', text, re.S)
    if not regs:
        continue
    helps = {n: open(os.path.join(work, "help-%s.txt" % n), encoding="utf-8").read() for n, _, _ in regs}
    rest = text
    for name, _, fn in regs:
        span = body(text, fn)
        if not span:
            print("FAIL: %s: no body of %s, the function of %s" % (os.path.basename(path), fn, name))
            bad = 1
            continue
        for o in sorted(options(text[span[0]:span[1]])):
            if not named(o, helps[name]):
                print("FAIL: %s: %s compares against %s; 'help %s' does not name it" % (os.path.basename(path), fn, o, name))
                bad = 1
        rest = rest.replace(text[span[0]:span[1]], "")
    union = "".join(helps.values())
    for o in sorted(options(rest)):
        if not named(o, union):
            print("FAIL: %s: option %s is in no help of %s" % (os.path.basename(path), o, " ".join(helps)))
            bad = 1
sys.exit(bad)
PY

# Every option the README passes to a vpdftool command is in its help.
python3 - "$VPDF_SRC/README.md" "$dir" <<'PY' || fail=1
import os, re, sys
readme, work = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read().replace("\\\n", " ")
bad = 0
seen = 0
for line in text.splitlines():
    for m in re.finditer(r'vpdftool\s+([a-z][a-z0-9-]*)((?:\s+(?:"[^"]*"|\'[^\']*\'|[^\s`|;&]+))*)', line):
        cmd, rest = m.group(1), m.group(2)
        path = os.path.join(work, "help-%s.txt" % cmd)
        if not os.path.exists(path):
            if cmd != "help":
                print("FAIL: the README runs 'vpdftool %s', which is no command" % cmd)
                bad = 1
            continue
        helptext = open(path, encoding="utf-8").read()
        for o in re.findall(r'(?<![\w"\'])(--[a-z][a-z0-9-]*)', rest):
            seen += 1
            if not re.search(r'(?<![\w-])' + re.escape(o) + r'(?![\w-])', helptext):
                print("FAIL: the README passes %s to 'vpdftool %s'; its help does not name it" % (o, cmd))
                bad = 1
if seen == 0:
    print("FAIL: no vpdftool option found in the README")
    bad = 1
sys.exit(bad)
PY

# The options the README's key set-up relies on, and certs' subcommands.
for word in provider-add providers import list find sign-hash --store --provider --link --key --container --machine; do
    grep -qe "[^a-z-]$word\b" help-certs.txt || check "missing" "named" "$word in 'help certs'"
done
"$tool" certs import x.pem --stor MY >/dev/null 2>err.txt
check "$? $(grep -c 'unknown option --stor' err.txt)" "2 1" "certs import refuses an option it does not take"
"$tool" certs providers --machine >/dev/null 2>err.txt
check "$? $(grep -c 'unknown option --machine' err.txt)" "2 1" "certs providers takes no option"

# --- commands with nobody to answer them end at once
mkdir -p reg
while IFS='|' read -r env args want; do
    # shellcheck disable=SC2086
    env $env timeout 20 "$tool" $args >out.txt 2>err.txt
    rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || check "exit $rc" "a failure at once" "$args ($env)"
    grep -q -- "$want" err.txt || check "$(cat err.txt)" "... $want ..." "message of $args ($env)"
done <<'TABLE'
VPDF_HEADLESS=1|about-dialog|nothing answers the dialog without --script FILE, and there is no display to show it on (VPDF_HEADLESS=1)
-u DISPLAY VPDF_HEADLESS=0|about-dialog|there is no display to show it on (no DISPLAY)
VPDF_HEADLESS=1|lei-lookup 5299000000000000TEST|no display to show it on
VPDF_HEADLESS=1|sig-dialog missing.pdf 1|no display to show it on
VPDF_HEADLESS=1|cert-sign-dialog invisible|no display to show it on
VPDF_HEADLESS=1|cert-sign invisible missing.pdf|no display to show it on
VPDF_HEADLESS=1|ebook-window missing.epub --run|--run waits until the window is closed, and there is no display
VPDF_HEADLESS=1|dde-serve|--seconds S is needed
VPDF_HEADLESS=1|dde-serve --pages 3|--seconds S is needed
VPDF_HEADLESS=1|dde-serve --seconds 0|--seconds needs 1 to 86400 seconds
TABLE

# With a script the About dialog still runs.
printf 'expect-dialog 156\nwait-window "title=About VelloranPDF"\nclick ./id=2 5 5\n' >about.script
timeout 20 "$tool" about-dialog --script about.script >out.txt 2>err.txt || check "exit $? $(cat err.txt)" "exit 0" "About, scripted"
check "$(cat out.txt)" "result: 1" "About's result"
# A script that leaves the dialog unanswered fails, and at once.
printf 'wait-idle\n' >idle.script
timeout 20 "$tool" about-dialog --script idle.script >out.txt 2>err.txt
rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || check "exit $rc" "a failure at once" "About with an unanswering script"
grep -q 'no scripted answer for dialog 156' err.txt || check "$(cat err.txt)" "no scripted answer ..." "unanswered About"

# dde-serve with its bound answers a client and ends.
timeout 30 "$tool" dde-serve --seconds 4 --pages 7 >serve.txt 2>&1 &
serve=$!
for _ in $(seq 100); do grep -q '^ready' serve.txt && break; sleep 0.1; done
timeout 20 "$tool" dde-send '[Open("/tmp/x.pdf")]' '[GotoPage("/tmp/x.pdf",6)]' >send.txt 2>&1 ||
    check "exit $? $(cat send.txt)" "exit 0" "dde-send to dde-serve"
wait "$serve"
check "$?" "0" "dde-serve ends after its seconds"
check "$(grep -c '^ACK' send.txt)" "2" "acknowledged commands"
check "$(sed -n 's/^\(open\|page\) //p' serve.txt | tr '\n' '|')" "/tmp/x.pdf|/tmp/x.pdf 6|" "dde-serve's log"

# --- lei-lookup
lei=5299000000000000TEST
key='Software\VelloranPDF.Zol'
# A closed port: the lookup fails with the client's "could not connect".
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$tool" reg-set HKCU "$key" LEIServiceURL sz "https://localhost:$port" >/dev/null
printf 'expect-msgbox ok "0x00000007"\nwait-answered 15000\n' >fail.script
timeout 20 "$tool" lei-lookup "$lei" --script fail.script >out.txt 2>err.txt
rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || check "exit $rc" "a failure" "LEI lookup on a closed port"
check "$(cat out.txt)" "result: 0" "LEI lookup result on a closed port"
grep -q 'no record was shown' err.txt || check "$(cat err.txt)" "... no record was shown ..." "LEI failure message"

# A local HTTPS server with a record, trusted through the ROOT store.
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null || { echo "FAIL: no test PKI"; exit 1; }
"$tool" http-store-add ROOT pki/root.pem >/dev/null
mkdir -p www/api/v1/lei-records
{
    printf 'HTTP/1.0 200 ok\r\nContent-Type: application/vnd.api+json\r\n\r\n'
    printf '{"data":{"attributes":{"lei":"%s","entity":{"legalName":{"name":"Test Ltd","language":"en"},' "$lei"
    printf '"legalAddress":{"language":"en","addressLines":["1 Test Street"],"city":"Testville","country":"GB"},'
    printf '"registeredAs":"00000001"}}}}'
} >"www/api/v1/lei-records/$lei"
(cd www && exec openssl s_server -accept 127.0.0.1:0 -cert ../pki/server.pem -key ../pki/server.key \
    -cert_chain ../pki/inter.pem -HTTP >../server.out 2>&1) &
pids+=($!)
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^ACCEPT 127.0.0.1://p' server.out 2>/dev/null)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: openssl s_server did not start: $(cat server.out)"; exit 1; }
"$tool" reg-set HKCU "$key" LEIServiceURL sz "https://localhost:$port" >/dev/null
cat >ok.script <<'SCRIPT'
expect-dialog 158
wait-window "title=Global Legal Entity Identifier"
dump lei.dump .
click ./id=1 5 5
SCRIPT
timeout 30 "$tool" lei-lookup "$lei" --script ok.script >out.txt 2>err.txt ||
    check "exit $? $(cat err.txt)" "exit 0" "LEI lookup of a record"
check "$(cat out.txt)" "result: 1" "LEI lookup result of a record"
grep -q 'title="Test Ltd" id=1115 ' lei.dump || check "$(grep ' id=1115 ' lei.dump)" "Test Ltd" "the record's legal name"

exit $fail
