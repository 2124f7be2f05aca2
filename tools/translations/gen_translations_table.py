#!/usr/bin/env python3
"""Writes src/base/TranslationsTable.cpp from resources/translations/texts.txt.

    gen_translations_table.py            regenerate the table source
    gen_translations_table.py --check    fail when the committed source is stale
    gen_translations_table.py --print en print one language's texts, escaped, one per line

Before writing, every Chinese text is checked against its English text: the
same printf directives in the same order, the same accelerator letter, the
same shortcut after the tab, the same line breaks and the same leading and
trailing spaces. Every text is translated except the size units, which stay
empty (English) in both Chinese tables.
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DATA = os.path.join(ROOT, "resources", "translations", "texts.txt")
OUTPUT = os.path.join(ROOT, "src", "base", "TranslationsTable.cpp")

LANGS = ["en", "cn", "tw"]
TEXT_COUNT = 407
UNTRANSLATED = {"GB", "KB", "MB"}

DIRECTIVE = re.compile(r"%(?:%|[-+ #0]*\d*(?:\.\d+)?(?:I64|I32|I|ll|l|h|w)?[A-Za-z])")
ACCELERATOR = re.compile(r"&([^&])")


class DataError(Exception):
    pass


def unquote(value, where):
    if len(value) < 2 or value[0] != '"' or value[-1] != '"':
        raise DataError("%s: text must be in double quotes" % where)
    body = value[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            raise DataError("%s: unescaped quote" % where)
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(body):
            raise DataError("%s: backslash at the end of a text" % where)
        e = body[i + 1]
        if e == "t":
            out.append("\t")
        elif e == "n":
            out.append("\n")
        elif e in "\\\"":
            out.append(e)
        else:
            raise DataError("%s: unknown escape \\%s" % (where, e))
        i += 2
    return "".join(out)


def read_records(path):
    records = []
    current = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines, 1):
        where = "%s:%d" % (os.path.relpath(path, ROOT), n)
        if line.startswith("#"):
            continue
        if line == "":
            if current:
                raise DataError("%s: record %d is incomplete" % (where, len(records)))
            continue
        lang, sep, value = line.partition(" ")
        expected = LANGS[len(current)]
        if not sep or lang != expected:
            raise DataError("%s: expected a line starting with '%s '" % (where, expected))
        current[lang] = unquote(value, where)
        if len(current) == len(LANGS):
            records.append(current)
            current = {}
    if current:
        raise DataError("record %d is incomplete at the end of the file" % len(records))
    if len(records) != TEXT_COUNT:
        raise DataError("%d records, expected %d" % (len(records), TEXT_COUNT))
    return records


def shape(text):
    """What a translation must keep of its English text."""
    directives = [d for d in DIRECTIVE.findall(text) if d != "%%"]
    acc = ACCELERATOR.search(text.split("\t")[0])
    shortcut = text.split("\t", 1)[1] if "\t" in text else None
    lead = text[: len(text) - len(text.lstrip(" "))]
    trail = text[len(text.rstrip(" ")):]
    return {
        "printf directives": directives,
        "accelerator": acc.group(1).upper() if acc else None,
        "shortcut": shortcut,
        "line breaks": text.count("\n"),
        "leading spaces": lead,
        "trailing spaces": trail,
    }


def check(records):
    problems = []
    for i, r in enumerate(records):
        en = r["en"]
        if not en:
            problems.append("%d: empty English text" % i)
        want = shape(en)
        for lang in LANGS[1:]:
            t = r[lang]
            if en in UNTRANSLATED:
                if t:
                    problems.append("%d %s: %r must stay untranslated" % (i, lang, en))
                continue
            if not t:
                problems.append("%d %s: %r has no translation" % (i, lang, en))
                continue
            got = shape(t)
            for key in want:
                if got[key] != want[key]:
                    problems.append("%d %s: %s %r, English %r has %r" % (i, lang, key, got[key], en, want[key]))
    if problems:
        raise DataError("\n".join(problems))


def c_literal(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\t":
            out.append("\\t")
        elif c == "\n":
            out.append("\\n")
        elif ord(c) < 0x20:
            raise DataError("control character %r in %r" % (c, text))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def generate(records):
    lines = [
        "// Generated by tools/translations/gen_translations_table.py from",
        "// resources/translations/texts.txt; edit those texts and regenerate.",
        "// clang-format off",
        '#include "base/Translations.h"',
        "",
        "#include <cstddef>",
        "",
        "namespace translations {",
        "",
        "extern const char* const gEnglishTexts[kTextCount];",
        "extern const char gCnTexts[];",
        "extern const size_t gCnTextsSize;",
        "extern const char gTwTexts[];",
        "extern const size_t gTwTextsSize;",
        "",
        "const char* const gEnglishTexts[kTextCount] = {",
    ]
    for r in records:
        lines.append("    %s," % c_literal(r["en"]))
    lines.append("};")
    for lang, name in (("cn", "gCnTexts"), ("tw", "gTwTexts")):
        lines.append("")
        lines.append("// %d texts in the order of the English table, each ended by a zero byte;" % TEXT_COUNT)
        lines.append("// an empty text has no translation.")
        lines.append("const char %s[] =" % name)
        for r in records:
            lines.append("    %s \"\\0\"" % c_literal(r[lang]))
        lines[-1] += ";"
        lines.append("const size_t %sSize = sizeof(%s);" % (name, name))
    lines.append("")
    lines.append("}  // namespace translations")
    lines.append("")
    return "\n".join(lines)


def main(argv):
    try:
        records = read_records(DATA)
        if len(argv) == 3 and argv[1] == "--print" and argv[2] in LANGS:
            sys.stdout.write("".join(escaped(r[argv[2]]) + "\n" for r in records))
            return 0
        check(records)
        source = generate(records)
    except DataError as e:
        sys.stderr.write("gen_translations_table: %s\n" % e)
        return 1
    if len(argv) == 2 and argv[1] == "--check":
        try:
            with open(OUTPUT, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != source:
            sys.stderr.write("gen_translations_table: %s is not up to date with %s\n"
                             % (os.path.relpath(OUTPUT, ROOT), os.path.relpath(DATA, ROOT)))
            return 1
        return 0
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
