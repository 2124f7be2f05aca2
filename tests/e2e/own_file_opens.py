#!/usr/bin/env python3
"""Every call of open, openat, fopen, creat and mkstemp (and their
variants) in the program's sources, outside the checked opener of its own
files, must be listed in own_file_opens.allowed with why the file it opens
is none of the program's own (a document the user chose, a device, a file of
the system). A call that is not listed fails, as does a listed one that is
no longer there.

Usage: own_file_opens.py SOURCE_ROOT ALLOWED_FILE
"""
import os
import re
import sys

FOLDERS = ["src", "platform", "pdflib", "signlib"]
CALLS = ("open|openat|open64|openat64|openat2|fopen|fopen64|freopen|fdopen_path|creat|creat64|"
         "mkstemp|mkstemps|mkostemp|mkostemps|mkstemp64|tmpfile|gzopen|gzopen64")
# A call: the name not after a letter, digit, '_', '.', '->' or a scope of
# another name ('::' alone, the global one, counts).
CALL = re.compile(r"(?<![\w.>:])(?:(?<!\w)::)?\b(" + CALLS + r")\s*\(")


def strip(text):
    """The source with comments, string and character literals blanked
    (lines kept), so that only code is searched."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def main():
    root, allowed_file = sys.argv[1], sys.argv[2]
    allowed = []  # (file, needle, reason, line number in the list)
    with open(allowed_file, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 3 or not all(p.strip() for p in parts):
                print(f"FAIL: {allowed_file}:{no}: not FILE<TAB>CODE<TAB>WHY: {line!r}")
                return 1
            allowed.append((parts[0], parts[1], parts[2], no))
    used = set()
    unlisted = []
    calls = 0
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".c", ".cc", ".cpp", ".h", ".hpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="surrogateescape") as f:
                    raw = f.read()
                code = strip(raw).split("\n")
                lines = raw.split("\n")
                for i, line in enumerate(code):
                    for m in CALL.finditer(line):
                        calls += 1
                        hits = [k for k, a in enumerate(allowed) if a[0] == rel and a[1] in lines[i]]
                        if not hits:
                            unlisted.append(f"{rel}:{i + 1}: {m.group(1)}(): {lines[i].strip()}")
                        used.update(hits)
    fail = 0
    for u in unlisted:
        print("FAIL: not the checked opener (OwnFile) and not listed: " + u)
        fail = 1
    for k, a in enumerate(allowed):
        if k not in used:
            print(f"FAIL: {allowed_file}:{a[3]}: listed, but no such call in {a[0]}: {a[1]!r}")
            fail = 1
    if calls < 20:
        print(f"FAIL: only {calls} calls found: the search itself is broken")
        fail = 1
    print(f"{calls} calls looked at, {len(unlisted)} not listed")
    return fail


if __name__ == "__main__":
    sys.exit(main())
