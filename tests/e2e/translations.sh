#!/bin/bash
# The built-in user-interface texts as vpdftool dumps them:
#  - the committed table source is up to date with resources/translations;
#  - the English table equals, text for text, the reference table in the
#    shared documents beside the repository (VPDF_REFERENCE_TABLE names a
#    file or folder to search instead; skipped with a message when absent);
#  - the Chinese tables have a text for every index except the size units;
#  - lookups and the detected language through the tool.
set -eu
tool="$VPDF_BIN/vpdftool"
reference="${VPDF_REFERENCE_TABLE:-$VPDF_SRC/../shared}"

python3 "$VPDF_SRC/tools/translations/gen_translations_table.py" --check

python3 - "$tool" "$reference" <<'PY'
import os
import subprocess
import sys

tool, reference = sys.argv[1], sys.argv[2]
failures = []


def run(args, env=None):
    r = subprocess.run([tool] + args, capture_output=True, env=env)
    if r.returncode != 0:
        failures.append("%r: exit %d: %s" % (args, r.returncode, r.stderr.decode("utf-8", "replace")))
    return r.stdout.decode("utf-8")


def dump(code):
    texts = []
    for n, line in enumerate(run(["translations", "--dump", code]).split("\n")[:-1]):
        index, sep, text = line.partition(": ")
        if not sep or index != str(n):
            failures.append("--dump %s: line %d is %r" % (code, n, line))
        texts.append(text)
    return texts


en, cn, tw = dump("en"), dump("cn"), dump("tw")
if len(en) != 407 or len(cn) != 407 or len(tw) != 407:
    failures.append("dump sizes %d %d %d, expected 407" % (len(en), len(cn), len(tw)))

# The reference lists the texts as "text"; "text"; ... on one line, with a
# backslash and t or n standing for a tab or a line break: the same escapes
# the dump uses.
marker = "- The 407 texts of the English table"
documents = []
if os.path.isdir(reference):
    for folder, _, names in os.walk(reference):
        documents += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
elif os.path.isfile(reference):
    documents = [reference]
lines = []
for doc in documents:
    lines += [l for l in open(doc, encoding="utf-8").read().split("\n") if l.startswith(marker)]
if documents:
    if len(lines) != 1:
        failures.append("%s: %d lines start with %r" % (reference, len(lines), marker))
    else:
        line = lines[0]
        start = line.index('): "') + 4
        expected = line[start:line.rindex('".')].split('"; "')
        if expected != en:
            for i in range(max(len(expected), len(en))):
                want = expected[i] if i < len(expected) else None
                got = en[i] if i < len(en) else None
                if want != got:
                    failures.append("English text %d: table %r, reference %r" % (i, got, want))
                    break
            failures.append("English table differs from the reference (%d vs %d texts)" % (len(en), len(expected)))
else:
    print("skipped the comparison with the reference table: %s not found" % reference)

for code, table in (("cn", cn), ("tw", tw)):
    for i, (e, t) in enumerate(zip(en, table)):
        if e in ("GB", "KB", "MB"):
            if t:
                failures.append("%s %d: %r is translated as %r" % (code, i, e, t))
        elif not t:
            failures.append("%s %d: %r has no translation" % (code, i, e))

for code, english, expected in [
    ("cn", "KB", "KB"),
    ("tw", "MB", "MB"),
    ("cn", "&File", "文件(&F)"),
    ("tw", "&File", "檔案(&F)"),
    ("tw", "The log file path:\n%s\n%s", "記錄檔路徑：\\n%s\\n%s"),
    ("en", "Zoom In", "Zoom In"),
    ("cn", "Not a table text", "Not a table text"),
]:
    out = run(["translations", "--translate", code, english])
    want = "language: %s\ntext: %s\n" % (code, expected)
    if out != want:
        failures.append("--translate %s %r: %r, expected %r" % (code, english, out, want))

base = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")}
for env, langid, language in [
    ({"LANG": "zh_CN.UTF-8"}, "0x0804", "cn"),
    ({"LANG": "zh_TW.UTF-8"}, "0x0404", "tw"),
    ({"LANG": "zh_HK.UTF-8"}, "0x0c04", "tw"),
    ({"LANG": "en_GB.UTF-8"}, "0x0809", "en"),
    ({"LANG": "de_DE.UTF-8"}, "0x0407", "en"),
    ({"LANG": "zh_CN.UTF-8", "LC_MESSAGES": "zh_TW.UTF-8"}, "0x0404", "tw"),
    ({"LANG": "zh_CN.UTF-8", "LC_ALL": "C"}, "0x0409", "en"),
    ({}, "0x0409", "en"),
]:
    out = run(["translations", "--detect"], env=dict(base, **env))
    want = "langid: %s\nlanguage: %s\n" % (langid, language)
    if out != want:
        failures.append("--detect with %r: %r, expected %r" % (env, out, want))

for args in (["--dump", "fr"], ["--translate", "EN", "x"]):
    r = subprocess.run([tool, "translations"] + args, capture_output=True)
    if r.returncode == 0 or not r.stderr:
        failures.append("%r should fail with a message" % args)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
PY
