#!/usr/bin/env python3
"""Writes the order in which the programs' functions are laid out.

usage: gen_code_order.py OUT.txt PROGRAM CALLGRIND-OUT...

Reads callgrind profiles (valgrind --tool=callgrind --demangle=no) of the
programs drawing pages, and writes every function of PROGRAM (a file name
such as vpdftool or velloranpdf; several may be given as NAME,NAME) that
the profiles ran, one linker symbol a line, the most run first: the
linker's --symbol-ordering-file. The code a drawing runs then lies together
at the start of the program's text instead of scattered over six megabytes
of it, and the system maps only those pages (it maps a file's pages in
blocks of 64 KB around each one touched).
"""

import re
import sys

HEADER = """\
# The functions the programs run to open a PDF and draw its pages, most run
# first: the linker lays them out in this order at the start of the text
# (--symbol-ordering-file; cmake/CodeOrder.cmake). Written by
# scripts/update_code_order.sh from callgrind profiles of drawing Debian's
# manuals; a name the code no longer has is skipped, and a function missing
# here is only placed after these.
"""


def profile_costs(path, programs, costs):
    """Adds the self cost (instructions) of each function of the programs
    that the profile ran to costs."""
    objects, functions = {}, {}
    current_object = None
    current_function = None
    called_object = None
    in_call = False
    compressed = re.compile(r"^(ob|cob|fl|fi|fe|cfi|cfl|fn|cfn)=\((\d+)\)(?: (.*))?$")
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = compressed.match(line)
            if m:
                key, ident, name = m.groups()
                if key in ("ob", "cob"):
                    if name:
                        objects[ident] = name
                    if key == "ob":
                        current_object = objects.get(ident)
                    else:
                        called_object = objects.get(ident)
                elif key in ("fn", "cfn"):
                    if name:
                        functions[ident] = name
                    if key == "fn":
                        current_function = (current_object, functions.get(ident))
                        called_object = None
                    else:
                        # A function called is a function run, even when its
                        # own cost lines are elsewhere.
                        obj = called_object or current_object
                        note(costs, programs, obj, functions.get(ident), 0)
                continue
            if line.startswith("calls="):
                in_call = True
                continue
            if line and (line[0].isdigit() or line[0] in "+-*"):
                if in_call:
                    in_call = False
                    called_object = None
                    continue
                fields = line.split()
                if len(fields) >= 2 and current_function:
                    try:
                        cost = int(fields[1])
                    except ValueError:
                        cost = 0
                    note(costs, programs, current_function[0], current_function[1], cost)


def note(costs, programs, obj, name, cost):
    if not obj or not name or name.startswith("0x") or name.startswith("("):
        return
    if obj.rsplit("/", 1)[-1] not in programs:
        return
    # Clones the compiler made keep the name of their symbol.
    costs[name] = costs.get(name, 0) + cost


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out, programs, profiles = sys.argv[1], set(sys.argv[2].split(",")), sys.argv[3:]
    costs = {}
    for p in profiles:
        profile_costs(p, programs, costs)
    names = sorted(costs, key=lambda n: (-costs[n], n))
    with open(out, "w") as f:
        f.write(HEADER)
        for n in names:
            f.write(n + "\n")


if __name__ == "__main__":
    main()
