#!/usr/bin/env bash
# Lists the functions of the project's own code (src/, pdflib/, signlib/,
# platform/) that the viewer cannot reach from main.
#
# The build compiles every function into a section of its own; this script
# relinks build/bin/velloranpdf into a temporary file with the project's
# libraries linked whole and the linker's garbage collection on, and reads
# the collection report: every function section the linker drops is a
# function nothing reachable calls. Inline functions and template instances
# (weak symbols) are left out: the compiler emits them only where they are
# used. What is unreachable on purpose stands in
# scripts/unreached-by-design.txt and is subtracted.
#
#   scripts/unreached.sh [--summary] [--all] [--design FILE] [BUILD_DIR]
#     --summary   only the count line (and the rules that match nothing)
#     --all       do not subtract the by-design list
#     --design    read the by-design list from FILE
# Needs a built viewer (the objects and the archives) in BUILD_DIR (build),
# built from this checkout. The by-design rules that match no unreached
# function are listed, so that the list says only what is still true.
# Exits 0 whatever it finds: it is a report. Exits 2, saying why, when it
# cannot read the build: no viewer, another checkout's build, a failed
# relink, or objects it cannot place in this checkout's sources. It never
# reports a count for a build it did not read.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

summary=0
all=0
build=build
design=$root/scripts/unreached-by-design.txt
want_design=0
for arg in "$@"; do
    if [ "$want_design" = 1 ]; then
        design=$(realpath "$arg")
        want_design=0
        continue
    fi
    case "$arg" in
        --summary) summary=1 ;;
        --all) all=1 ;;
        --design) want_design=1 ;;
        *) build=$arg ;;
    esac
done
if [ "$want_design" = 1 ] || [ ! -f "$design" ]; then
    echo "unreached: no by-design list: $design" >&2
    exit 2
fi
if [ ! -f "$build/build.ninja" ] || [ ! -e "$build/bin/velloranpdf" ] || [ ! -f "$build/CMakeCache.txt" ]; then
    echo "unreached: no built viewer in $build" >&2
    exit 2
fi
# Objects are mapped to sources of this checkout: another checkout's build
# would map to nothing and read as "all reached".
built_from=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
if [ -z "$built_from" ] || [ "$(realpath -m "$built_from")" != "$(realpath "$root")" ]; then
    echo "unreached: $build was built from ${built_from:-an unknown source folder}, not from this checkout" \
        "($root); run the script of that checkout" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The viewer's own link command, with the project's archives moved together
# into one whole-archive block (so no ordering among them matters), the
# output elsewhere and the collection report on.
link=$(cd "$build" && ninja -t commands bin/velloranpdf | tail -1)
python3 - "$link" "$work" >"$work/link.sh" <<'PY'
import shlex, sys
cmd, work = sys.argv[1], sys.argv[2]
cmd = cmd.strip()
if cmd.startswith(": &&"):
    cmd = cmd[4:]
if cmd.endswith("&& :"):
    cmd = cmd[:-4]
args = shlex.split(cmd)
ours = [a for a in args if a.startswith("lib/libvpdf_") and a.endswith(".a")]
out, placed = [], False
skip = False
for a in args:
    if skip:
        out.append(work + "/velloranpdf-gc")
        skip = False
        continue
    if a == "-o":
        out.append(a)
        skip = True
        continue
    # The report is read in the default linker's words, whatever linker
    # the build chose; the code order is the LLVM linker's option.
    if a.startswith("-fuse-ld=") or a.startswith(("-Wl,--symbol-ordering-file=", "-Wl,--no-warn-symbol-ordering")):
        continue
    if a in ours:
        if not placed:
            out += ["-Wl,--whole-archive"] + ours + ["-Wl,--no-whole-archive"]
            placed = True
        continue
    out.append(a)
# Without debug sections the link takes a fraction of the time.
out += ["-Wl,--gc-sections", "-Wl,--print-gc-sections", "-Wl,--strip-debug"]
print(" ".join(shlex.quote(a) for a in out))
PY
if ! (cd "$build" && bash "$work/link.sh") 2>"$work/gc.txt"; then
    echo "unreached: the relink failed:" >&2
    grep -v 'removing unused section' "$work/gc.txt" | head -20 >&2
    exit 2
fi

python3 - "$root" "$build" "$work/gc.txt" "$design" "$summary" "$all" <<'PY'
import fnmatch, json, os, re, shlex, subprocess, sys
from collections import defaultdict

root, build, gc_path, design_path, summary, show_all = sys.argv[1:7]
summary, show_all = summary == "1", show_all == "1"
build = os.path.abspath(build)
ours = ("src/", "pdflib/", "signlib/", "platform/")

# Archive member -> object file and source, from the compile commands.
sources = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    args = shlex.split(entry["command"])
    if "-o" not in args:
        continue
    obj = args[args.index("-o") + 1]
    target = next((p[:-4] for p in obj.split("/") if p.endswith(".dir")), None)
    src = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if target:
        sources[(target, os.path.basename(obj))] = (os.path.join(build, obj), src)

line_re = re.compile(r"removing unused section '([^']+)' in file '([^']+)\(([^)]+)\)'")
removed = defaultdict(set)  # (object path, source) -> mangled names
unplaced = set()  # members of our archives that map to no source here
for line in open(gc_path, errors="replace"):
    m = line_re.search(line)
    if not m:
        continue
    section, archive, member = m.groups()
    if not section.startswith(".text."):
        continue
    name = section[len(".text."):]
    for prefix in ("unlikely.", "startup.", "hot.", "exit."):
        if name.startswith(prefix):
            name = name[len(prefix):]
    target = os.path.basename(archive)[3:-2]  # lib/libvpdf_base.a -> vpdf_base
    hit = sources.get((target, member))
    if not hit:
        if target.startswith("vpdf_"):
            unplaced.add("%s(%s)" % (archive, member))
        continue
    if hit[1].startswith(".."):
        unplaced.add("%s(%s): %s" % (archive, member, hit[1]))
        continue
    if not hit[1].startswith(ours):
        continue
    removed[hit].add(name)

# A report over objects it could not read would be a false "all reached".
if unplaced:
    print("unreached: %d objects of the build's libraries have no source in this checkout, for example %s"
          % (len(unplaced), sorted(unplaced)[0]), file=sys.stderr)
    sys.exit(2)
if not removed:
    print("unreached: the relink dropped no function of the project's own code: the build was not read",
          file=sys.stderr)
    sys.exit(2)

# The compiler may have inlined a function into every caller, or called a
# specialised clone ("f.constprop.0") instead of it: its own copy is then
# dropped although the code runs. The object's debug information tells:
# a function inlined into one that the linker kept is reached.
die_re = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\)")
attr_re = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_linkage_name|DW_AT_name|DW_AT_specification|DW_AT_abstract_origin)\s*:\s*(.*)$")
ref_re = re.compile(r"<0x([0-9a-f]+)>")

def inlined_into_kept(obj, dropped, removed_here):
    out = subprocess.run(["readelf", "--wide", "--debug-dump=info", obj], capture_output=True, text=True,
                         errors="replace").stdout
    dies, order, stack = {}, [], []
    for line in out.splitlines():
        m = die_re.match(line)
        if m:
            depth, off, tag = int(m.group(1)), int(m.group(2), 16), m.group(3)
            del stack[depth:]
            stack.append(off)
            dies[off] = {"tag": tag, "top": stack[1] if len(stack) > 1 else off}
            order.append(off)
            cur = dies[off]
            continue
        m = attr_re.match(line)
        if m and order:
            key, value = m.groups()
            if key == "DW_AT_linkage_name":
                cur["name"] = value.split(":")[-1].strip()
            elif key == "DW_AT_name":
                cur["plain"] = value.split(":")[-1].strip()
            else:
                r = ref_re.search(value)
                if r:
                    cur[key] = int(r.group(1), 16)

    # Constructors and destructors: the abstract entry has no linkage name,
    # the out-of-line copies that point to it have theirs.
    copies = {}
    for off in order:
        d = dies[off]
        if "name" in d and "DW_AT_abstract_origin" in d:
            copies.setdefault(d["DW_AT_abstract_origin"], d["name"])

    def linkage(off, depth=0):
        d = dies.get(off)
        if not d or depth > 8:
            return None
        if "name" in d:
            return d["name"]
        if off in copies:
            return copies[off]
        for k in ("DW_AT_specification", "DW_AT_abstract_origin"):
            if k in d:
                n = linkage(d[k], depth + 1)
                if n:
                    return n
        return None

    # A function with internal linkage (static, or in an anonymous namespace)
    # has no linkage name in the debug information: its plain name is looked
    # for among the dropped sections.
    def plain(off, depth=0):
        d = dies.get(off)
        if not d or depth > 8:
            return None
        if "plain" in d:
            return d["plain"]
        for k in ("DW_AT_specification", "DW_AT_abstract_origin"):
            if k in d:
                n = plain(d[k], depth + 1)
                if n:
                    return n
        return None

    def container_kept(top):
        name = linkage(top)
        if name:
            return name not in removed_here
        name = plain(top)
        if not name:
            return False
        # A static function keeps its plain name as its symbol.
        tag = "_GLOBAL__N_1%d%s" % (len(name), name)
        return not any(r == name or tag in r for r in removed_here)

    reached = set()
    for off in order:
        d = dies[off]
        if d["tag"] != "DW_TAG_inlined_subroutine" or "DW_AT_abstract_origin" not in d:
            continue
        callee = linkage(d["DW_AT_abstract_origin"])
        if callee in dropped and container_kept(d["top"]):
            reached.add(callee)
    return reached

# Only functions the object defines itself (T or t), not weak copies.
def unreached_in(item):
    (obj, src), names = item
    defined, clones = set(), set()
    nm = subprocess.run(["nm", "--defined-only", obj], capture_output=True, text=True).stdout
    for l in nm.splitlines():
        parts = l.split()
        if len(parts) == 3 and parts[1] in "Tt":
            defined.add(parts[2])
            if "." in parts[2] and not parts[2].endswith(".cold") and parts[2] not in names:
                clones.add(parts[2].split(".")[0])  # a clone the linker kept
    mangled = [n for n in names if n in defined and n not in clones]
    if mangled:
        inlined = inlined_into_kept(obj, set(mangled), names)
        mangled = sorted(n for n in mangled if n not in inlined)
    if not mangled:
        return []
    demangled = subprocess.run(["c++filt"], input="\n".join(mangled), capture_output=True,
                               text=True).stdout.splitlines()
    return [(src, d) for d in demangled]

# The objects are read side by side: the tools run as processes of their own.
from concurrent.futures import ThreadPoolExecutor
functions = []  # (source, demangled)
with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for found in pool.map(unreached_in, removed.items()):
        functions += found

# The by-design list: "FILE-GLOB [FUNCTION-GLOB] | reason" per line.
rules = []  # (file glob, function glob, line number, text)
if not show_all:
    for number, l in enumerate(open(design_path), 1):
        l = l.strip()
        if not l or l.startswith("#"):
            continue
        pattern = l.split("|", 1)[0].strip().split(None, 1)
        rules.append((pattern[0], pattern[1].strip() if len(pattern) > 1 else "*", number, l))

used = set()

def by_design(src, func):
    hit = False
    for f, g, number, _ in rules:
        if fnmatch.fnmatchcase(src, f) and fnmatch.fnmatchcase(func, g):
            used.add(number)
            hit = True
    return hit

kept = [(s, f) for s, f in functions if not by_design(s, f)]
subtracted = len(functions) - len(kept)
files = defaultdict(list)
for s, f in kept:
    files[s].append(f)
if not summary:
    for s in sorted(files):
        print("%s (%d)" % (s, len(files[s])))
        for f in sorted(files[s]):
            print("    " + f)
# A rule that matches nothing any more speaks of code that is gone or now
# reached: it goes, or it would hide the next function of that name.
for f, g, number, text in rules:
    if number not in used:
        print("unreached: by-design rule %d matches nothing: %s" % (number, text))
print("unreached: %d functions in %d files (%d more unreachable by design)" % (len(kept), len(files), subtracted))
PY
