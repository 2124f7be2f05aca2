#!/bin/bash
# Every vpdftool command, as a user first tries it: with no arguments, and
# with its input files missing (each file named in its usage line given as a
# name that does not exist, next to an output that must not appear), stdin
# closed, in an empty folder, with a data, settings and registry folder of
# its own. Each run either does its job (a command whose usage needs no
# argument, or one that takes no file) or fails with a message on stderr and
# a non-zero exit; a failed run writes nothing, neither in the folder nor in
# the data folders; no run waits (each has 20 s). The commands come from the
# tool's own list ("vpdftool help") and their arguments from their usage
# lines; the table below only fills in what a usage line cannot say.
# "help COMMAND" puts the usage line and the description on lines of their
# own, and "COMMAND --help" prints the same.
set -u
tool="$VPDF_BIN/vpdftool"
. "$(dirname "$0")/check_common.bash"
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 TZ=UTC
unset DISPLAY
cd "$dir"

"$tool" help >help.txt 2>&1 || check "exit $?" "exit 0" "help"
sed -n 's/^  \([a-z0-9-]*\) .*/\1/p' help.txt >commands.txt
[ "$(wc -l <commands.txt)" -gt 50 ] || check "$(wc -l <commands.txt) commands" "the whole list" "commands listed"
xargs -P 4 -I{} bash -c '"$1" help "$2" >"help-$2.txt" 2>&1' _ "$tool" {} <commands.txt
while read -r c; do
    printf '%s\t%s\n' "$c" "$(head -1 "help-$c.txt" | sed 's/^usage: vpdftool //')"
done <commands.txt >usages.tsv

# Arguments with the files missing, where the usage line's placeholders do
# not give them (alternatives outside parentheses, names of stores, lists),
# and whether the run may succeed: open-link reports whether it opened the
# target ("opened: no"), which is its job.
cat >overrides.tsv <<'TABLE'
add-cert	fails	MY missing-CERT
chm	fails	--props missing-FILE
crosspage	fails	missing-PDF --layout left --pages 1-1 --image missing-IMAGE
ebook	fails	--props missing-FILE
http-post	fails	http://127.0.0.1:9/ missing-FILE --out missing-OUT
http-store-add	fails	MY missing-CERT.pem
open-link	may-succeed	-file missing-FILE
sign	fails	missing-IN missing-OUT --key missing-K --cert missing-C --subfilter 1 --page 1 --rect 1,1,1,1
ts-request	fails	--url http://127.0.0.1:9/ --nid 1 --data missing-DATA --out missing-OUT
zip	fails	--list missing-FILE
TABLE

# plan: per command, the run without arguments and (for a command that
# reads a file) the run with the files missing, and whether each may
# succeed. A command may succeed with no arguments when its usage needs
# none; with files missing, only where the table says so.
python3 - usages.tsv overrides.tsv >plan.tsv <<'PY'
import re, sys
NUM = set("PAGE ZOOM ROTATION X Y N DPI LINE COLUMN SECONDS S CODE BIAS LENGTH REAL_ZOOM "
          "VIEWPORT_DX VIEWPORT_DY CLIENT_DX CLIENT_DY IMAGE_DX IMAGE_DY BOX_DX BOX_DY UNIXTIME W H P".split())
FILES = set("FILE PDF CERT CERT.pem IMAGE IN P7 TOKEN DIR M REPLY DATA SOURCE".split())
overrides = {l.split("\t")[0]: l.rstrip("\n").split("\t")[1:] for l in open(sys.argv[2]) if l.strip()}
def required(usage):
    u, prev = usage, None
    while u != prev:
        prev, u = u, re.sub(r"\[[^\[\]]*\]", " ", u)
    u = re.sub(r"\(([^()|]*)\|[^()]*\)", r"\1", u)   # the first of "(a | b)"
    return u.split("<")[0].split()[1:]                 # what stdin gives is not an argument
for line in open(sys.argv[1]):
    name, usage = line.rstrip("\n").split("\t", 1)
    need = required(usage)
    print("%s\tbare\t%s\t" % (name, "may-succeed" if not need else "fails"))
    files, args = 0, []
    for t in need:
        t = t[:-3] if t.endswith("...") else t
        if not t:
            continue
        if "|" in t:
            t = t.split("|")[0]
        if t.startswith("-") or not re.fullmatch(r"[A-Z][A-Za-z0-9_.,]*", t):
            args.append(t)
        elif all(p in NUM for p in t.split(",")):
            args.append(",".join("1" for _ in t.split(",")))
        else:
            files += t in FILES
            args.append("missing-" + t)
    if name in overrides:
        print("%s\tmissing\t%s\t%s" % (name, overrides[name][0], overrides[name][1]))
    elif files:
        print("%s\tmissing\tfails\t%s" % (name, " ".join(args)))
PY

# run NAME FORM ARGS: one run in a fresh empty folder with data folders of
# its own; its status, stderr and the files it left go to run-NAME-FORM.*.
run() {
    local name=$1 form=$2 args=$3 box="$dir/box-$1-$2" rc=0
    mkdir -p "$box/cwd" "$box/home" && chmod 700 "$box/home"
    (
        cd "$box/cwd" || exit 99
        export HOME="$box/home" XDG_DATA_HOME="$box/home/data" XDG_CONFIG_HOME="$box/home/config"
        export XDG_RUNTIME_DIR="$box/home" VPDF_REGISTRY="$box/home/reg" VPDF_KEYSTORE="$box/home/keys"
        # shellcheck disable=SC2086 # the arguments are words of the table
        exec timeout -k 5 20 "$tool" "$name" $args </dev/null >"$box/out" 2>"$box/err"
    ) || rc=$?
    echo "$rc" >"$box/rc"
    (cd "$box" && find cwd home -mindepth 1 ! -type d | sort) >"$box/left"
}
export -f run
export tool dir
# Four at a time: most runs end at once.
cut -f1,2,4 plan.tsv | tr '\t' '\n' | xargs -d '\n' -n 3 -P 4 bash -c 'run "$1" "$2" "$3"' _

while IFS=$'\t' read -r name form expect args; do
    box="$dir/box-$name-$form"
    what="vpdftool $name${args:+ $args}"
    [ "$form" = bare ] && what="vpdftool $name (no arguments)"
    rc=$(cat "$box/rc" 2>/dev/null || echo none)
    case $rc in
    124 | 137) check "still running after 20 s" "an end" "$what" ;;
    0)
        [ "$expect" = may-succeed ] || check "exit 0" "a failure with a message" "$what"
        ;;
    *)
        [ -s "$box/err" ] || check "exit $rc and nothing on stderr" "a message" "$what"
        [ -z "$(cat "$box/left")" ] || check "$(tr '\n' ' ' <"$box/left")" "nothing written" "$what, which failed,"
        ;;
    esac
    # Whatever the outcome, nothing appears in the folder it was run in but
    # what it was asked to write.
    [ "$expect" = may-succeed ] || ! grep -q '^cwd/' "$box/left" ||
        check "$(grep '^cwd/' "$box/left" | tr '\n' ' ')" "nothing in the folder" "$what"
done <plan.tsv

# help COMMAND: the usage line, then the description on a line of its own;
# COMMAND --help and -h print the same.
while read -r c; do
    mapfile -t lines <"help-$c.txt"
    [[ "${lines[0]}" == "usage: vpdftool $c"* ]] || check "${lines[0]}" "usage: vpdftool $c ..." "help $c, line 1"
    [ -n "${lines[1]:-}" ] && [[ "${lines[1]}" != *"usage:"* ]] ||
        check "${lines[1]:-}" "the description alone" "help $c, line 2"
done <commands.txt
for form in --help -h; do
    "$tool" runtime-libs "$form" >form.txt 2>&1 || check "exit $?" "exit 0" "runtime-libs $form"
    cmp -s form.txt help-runtime-libs.txt || check "$(head -2 form.txt)" "$(head -2 help-runtime-libs.txt)" \
        "runtime-libs $form prints its help"
done
exit $fail
