#!/bin/bash
# velloranpdf -register-for-pdf with a private HOME, XDG folders and
# registry: the classes keys, the desktop entry and the user's default PDF
# application exist afterwards, and the entry's Exec line, read back by the
# Desktop Entry rules, gives the program's path unchanged even when it holds
# a double quote, a backquote, a dollar, a percent sign and a blank.
set -eu
. "$(dirname "$0")/check_common.bash"
tool="$VPDF_BIN/vpdftool"

export HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CONFIG_HOME="$dir/home/config"
export VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1
mkdir -p "$HOME"
odd="$dir/odd \"q\" \`b\` \$v 100%"
mkdir -p "$odd"
prog="$odd/velloranpdf"
ln "$VPDF_BIN/velloranpdf" "$prog" 2>/dev/null || cp "$VPDF_BIN/velloranpdf" "$prog"

set +e
"$prog" -register-for-pdf ignored.pdf
code=$?
set -e
check "$code" "1" "exit code"

check "$("$tool" reg-get HKCR .pdf '')" 'type: sz
value: VelloranPDF.Zol' "HKCR .pdf"
check "$("$tool" reg-get HKCU 'Software\Classes\VelloranPDF.Zol\shell\open\command' '')" "type: sz
value: \"$prog\" \"%1\" %*" "open command"
check "$("$tool" reg-get HKLM 'Software\Classes\.pdf' '')" 'type: sz
value: VelloranPDF.Zol' "machine association"

entry="$XDG_DATA_HOME/applications/VelloranPDF.Zol.desktop"
[ -f "$entry" ] || {
    echo "FAIL: no desktop entry"
    exit 1
}
check "$(grep -c '^MimeType=application/pdf;$' "$entry")" "1" "MimeType"
check "$(grep -x 'application/pdf=VelloranPDF.Zol.desktop;' "$XDG_CONFIG_HOME/mimeapps.list")" \
    "application/pdf=VelloranPDF.Zol.desktop;" "mimeapps default"

# The Exec line by the Desktop Entry rules: string escapes first, then
# quoting, where a backslash escapes " ` $ and \; "%%" is "%" and field codes
# that stand alone are dropped.
parsed=$(python3 - "$entry" <<'PY'
import sys
line = next(l for l in open(sys.argv[1], encoding="utf-8").read().split("\n") if l.startswith("Exec="))[5:]
s, i = "", 0
while i < len(line):
    c = line[i]
    if c == "\\" and i + 1 < len(line):
        s += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(line[i + 1], "\\" + line[i + 1])
        i += 2
    else:
        s += c
        i += 1
args, cur, quoted, have, i = [], "", False, False, 0
while i < len(s):
    c = s[i]
    if quoted:
        if c == "\\" and i + 1 < len(s) and s[i + 1] in '"`$\\':
            cur += s[i + 1]; i += 2; continue
        if c == '"':
            quoted = False
        else:
            cur += c
    elif c == '"':
        quoted, have = True, True
    elif c == " ":
        if have or cur:
            args.append(cur)
        cur, have = "", False
    else:
        cur += c
    i += 1
if have or cur:
    args.append(cur)
out = []
for a in args:
    if len(a) == 2 and a[0] == "%" and a[1] != "%":
        continue
    out.append(a.replace("%%", "%"))
print("\n".join(out))
PY
)
check "$parsed" "$prog" "Exec line read back"
exit $fail
