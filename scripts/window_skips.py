#!/usr/bin/env python3
"""Window tests that a test run skipped because a tool was missing.

    window_skips.py JUNIT-FILE

JUNIT-FILE is what `ctest --output-junit` wrote. A window test is one whose
name has "x11" in it or whose output has the line x11_common.bash prints
when it ends a test as not run ("skip: window test not run: TOOL is not
installed"). Prints each such test that was not run, with the reason it
gave, and exits 1 when there is one; 0 when there is none. Other skips stay
allowed: a test that checks something only where the machine has it (a
locale that is not installed, a check that means nothing as root) says so
with a skip of its own, and that is by design. Exit 2 when the file cannot
be read as a test report.
"""
import re
import sys
import xml.etree.ElementTree as ET

MISSING = re.compile(r"^skip: window test not run: (.+) is not installed$", re.M)


def window_skips(path):
    """(name, reason) of each window test the report lists as not run."""
    root = ET.parse(path).getroot()
    found = []
    for case in root.iter("testcase"):
        skipped = case.find("skipped") is not None or case.get("status") == "notrun"
        if not skipped:
            continue
        name = case.get("name", "")
        output = case.findtext("system-out") or ""
        missing = MISSING.search(output)
        if missing:
            found.append((name, missing.group(1) + " is not installed"))
        elif "x11" in name:
            reason = case.find("skipped")
            found.append((name, (reason.get("message") if reason is not None else None) or "not run"))
    return found


def main(argv):
    if len(argv) != 2:
        print("usage: window_skips.py JUNIT-FILE", file=sys.stderr)
        return 2
    try:
        found = window_skips(argv[1])
    except (OSError, ET.ParseError) as e:
        print("window_skips.py: cannot read the test report %s: %s" % (argv[1], e), file=sys.stderr)
        return 2
    if not found:
        return 0
    print("FAIL: %d window test(s) did not run because a tool is missing:" % len(found))
    for name, reason in found:
        print("  %s (%s)" % (name, reason))
    print("Install what they need (scripts/install-deps.sh) and run them again.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
