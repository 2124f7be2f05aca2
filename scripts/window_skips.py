#!/usr/bin/env python3
"""Tests that a test run skipped, judged by the reason each one printed.

    window_skips.py JUNIT-FILE [INSTALL-DEPS-SCRIPT]

JUNIT-FILE is what `ctest --output-junit` wrote. A skipped test says why in
its output: a line "skip: REASON" or "SKIP: REASON" (the end-to-end scripts;
x11_common.bash prints "skip: window test not run: TOOL is not installed",
and a script one of whose cases cannot run prints one such line per case,
skip_case.bash), or the message GoogleTest prints under "Skipped". The
reasons of one test are judged together; each skip is then one of:

- a tool is missing that scripts/install-deps.sh installs (the reason is
  "TOOL is not installed", "TOOL not installed" or "TOOL missing", and TOOL
  is a package of that script or a program one of its packages provides):
  the run is not complete, and this is a failure with the advice to install;
- a window test (its name holds "x11") that printed no reason: a failure,
  since nothing tells whether the machine or the test is at fault;
- anything else (a private mount namespace, a locale, a user or a device the
  machine does not offer, a tool that script does not install): reported as
  skipped, with its reason, and not a failure.

Exit 1 when there is a failure, else 0; exit 2 when the report or the
install script cannot be read. INSTALL-DEPS-SCRIPT defaults to the
install-deps.sh beside this script.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# "skip: REASON" as the end-to-end scripts print it; the window scripts'
# own form keeps its prefix out of the reason.
SKIP_LINE = re.compile(r"^skip: (?:window test not run: )?(.+?)\s*$", re.M | re.I)
# GoogleTest: "file:line: Skipped", then the message, then "[  SKIPPED ]".
GTEST_SKIP = re.compile(r": Skipped\n(.*?)\n*\[  SKIPPED \]", re.S)
MISSING = re.compile(r"^(.+?) (?:is |are )?(?:not installed|missing)\b", re.I)

# Programs named in skip reasons whose package has another name. A name that
# is itself a package (xdotool, qpdf, Xvfb as xvfb) needs no entry.
PROGRAM_PACKAGE = {
    "xprop": "x11-utils", "xwininfo": "x11-utils", "xev": "x11-utils",
    "identify": "imagemagick", "convert": "imagemagick", "compare": "imagemagick",
    "magick": "imagemagick", "import": "imagemagick",
    "jxrencapp": "libjxr-tools", "jxrdecapp": "libjxr-tools",
    "pdfsig": "poppler-utils", "pdfinfo": "poppler-utils", "pdftotext": "poppler-utils",
    "pdftoppm": "poppler-utils", "pdfimages": "poppler-utils",
    "mutool": "mupdf-tools", "softhsm2-util": "softhsm2", "pkcs11-tool": "opensc",
    "gio": "libglib2.0-bin", "lp": "cups-client", "lpstat": "cups-client", "cupsd": "cups",
    "chmcmd": "fp-utils-3.2.2", "extract_chmlib": "libchm-bin", "chm_http": "libchm-bin",
    "7z": "p7zip-full", "certutil": "libnss3-tools", "cwebp": "webp", "dwebp": "webp",
    "opj_compress": "libopenjp2-tools", "opj_decompress": "libopenjp2-tools",
    "pdflatex": "texlive-latex-base", "latex": "texlive-latex-base", "synctex": "texlive-binaries",
    "xvfb-run": "xvfb", "tinycss2": "python3-tinycss2",
}


def installed_packages(script):
    """The package names of install-deps.sh's PACKAGES array."""
    with open(script, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^PACKAGES=\((.*?)^\)", text, re.M | re.S)
    if not m:
        raise ValueError("no PACKAGES=( ... ) list in %s" % script)
    names = set()
    for line in m.group(1).splitlines():
        names.update(line.split("#", 1)[0].split())
    return names


def skip_reasons(output):
    """The reasons a skipped test printed (one per case skipped), or []."""
    lines = SKIP_LINE.findall(output)
    if lines:
        return lines
    m = GTEST_SKIP.search(output)
    if m and m.group(1).strip():
        return [" ".join(m.group(1).split())]
    return []


def missing_tool(reason, packages):
    """The tool a reason names as missing when install-deps.sh installs it."""
    m = MISSING.match(reason)
    if not m:
        return None
    # "TOOL", "pdfinfo or qpdf", "gio (libglib2.0-bin)": each alternative is
    # one name; a phrase ("the time zone data is missing") names no tool.
    names = re.split(r"\s+or\s+|\s*[(),]\s*", m.group(1).strip())
    names = [n.lower() for n in names if n]
    if not names or any(" " in n for n in names):
        return None
    if any(n in packages or PROGRAM_PACKAGE.get(n) in packages for n in names):
        return m.group(1)
    return None


def judge(path, packages):
    """(failures, skips): lists of (name, reason) of the skipped tests."""
    root = ET.parse(path).getroot()
    failures, skips = [], []
    for case in root.iter("testcase"):
        if case.find("skipped") is None and case.get("status") != "notrun":
            continue
        name = case.get("name", "")
        reasons = skip_reasons(case.findtext("system-out") or "")
        if not reasons:
            if "x11" in name:
                failures.append((name, "it printed no reason"))
            else:
                skips.append((name, "no reason printed"))
        elif any(missing_tool(r, packages) for r in reasons):
            failures.append((name, "; ".join(reasons)))
        else:
            skips.append((name, "; ".join(reasons)))
    return failures, skips


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: window_skips.py JUNIT-FILE [INSTALL-DEPS-SCRIPT]", file=sys.stderr)
        return 2
    deps = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "install-deps.sh")
    try:
        packages = installed_packages(deps)
    except (OSError, ValueError) as e:
        print("window_skips.py: cannot read the package list: %s" % e, file=sys.stderr)
        return 2
    try:
        failures, skips = judge(argv[1], packages)
    except (OSError, ET.ParseError) as e:
        print("window_skips.py: cannot read the test report %s: %s" % (argv[1], e), file=sys.stderr)
        return 2
    if skips:
        print("Skipped: %d test(s) need what this machine does not offer:" % len(skips))
        for name, reason in skips:
            print("  %s (%s)" % (name, reason))
    if not failures:
        return 0
    print("FAIL: %d test(s) did not run because a tool is missing or for no stated reason:" % len(failures))
    for name, reason in failures:
        print("  %s (%s)" % (name, reason))
    print("Install what they need (scripts/install-deps.sh) and run them again.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
