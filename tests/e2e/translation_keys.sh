#!/bin/bash
# Every text of the program's sources that the translation table knows only
# with other blanks ("Seal Position:" where the table has "Seal Position:"
# and eight blanks) stays English in Chinese: the lookup compares bytes.
# Lists each such literal of the dialogs, menus and messages; the only
# exceptions are texts that are never looked up, named below with why.
set -u
. "$(dirname "$0")/check_common.bash"

out=$(python3 - "$VPDF_SRC" <<'PY'
import os, re, sys
root = sys.argv[1]
# Literals that match a table key but are never shown through the table.
never_translated = {
    ("src/features/StressTestUI.cpp", "File: "): "a line of the crash report, written in English",
}
table = []
for line in open(os.path.join(root, "resources/translations/texts.txt"), encoding="utf-8"):
    m = re.match(r'^en "(.*)"\s*$', line)
    if m:
        table.append(m.group(1))
if len(table) < 400:
    print("the English table has only %d texts" % len(table))
    sys.exit(0)
keys = set(table)
def norm(s):
    return re.sub(r"\s+", " ", s).strip()
by_norm = {}
for k in table:
    by_norm.setdefault(norm(k), []).append(k)
literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
for top in ("src", "signlib", "pdflib"):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for f in sorted(files):
            if not f.endswith((".cpp", ".h")) or f == "TranslationsTable.cpp":
                continue
            path = os.path.join(folder, f)
            rel = os.path.relpath(path, root)
            for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                for m in literal.finditer(line):
                    s = m.group(1)
                    if s in keys or not s.strip() or (rel, s) in never_translated:
                        continue
                    if norm(s) in by_norm:
                        print('%s:%d: "%s" is in the table only as %s' % (rel, number, s,
                              " or ".join('"%s"' % k for k in by_norm[norm(s)])))
PY
)
check "$out" "" "texts whose translation key differs from the table's by blanks"
exit $fail
