#!/usr/bin/env python3
"""Prints, for each failed test of a CTest log, its first failing lines.

A CI log is read from its end; the output of a failed test sits somewhere in
the middle of thousands of lines. This puts the lines that say what failed
(FAIL lines of the shell tests, gtest's failure lines, a timeout) at the end.
"""
import re
import sys

MAX_LINES = 6


def sections(text):
    # Each test's record starts with "N/M Testing: NAME" and holds its output
    # between a dashed line and "<end of output>", then "Test Passed." or
    # "Test Failed." and the like.
    for m in re.finditer(r"^\d+/\d+ Testing: (\S+)\n(.*?)^<end of output>\n(.*?)(?=^\d+/\d+ Testing: |\Z)",
                         text, re.S | re.M):
        yield m.group(1), m.group(2), m.group(3)


def interesting(line):
    return (line.startswith("FAIL") or "Failure" in line or "[  FAILED  ]" in line
            or "Expected" in line or "Which is:" in line or "timed out" in line.lower()
            or line.startswith("ERROR") or "Assertion" in line)


def main():
    text = open(sys.argv[1], errors="replace").read()
    for name, output, tail in sections(text):
        # A test gtest skipped has no "Test Passed." line, only the reason.
        if ("Test Passed." in tail or "Test Skipped" in tail or "Test Not Run" in tail
                or "Skip regular expression found" in tail):
            continue
        status = "timeout" if "Timeout" in tail else "failed"
        lines = [l for l in output.splitlines() if interesting(l.strip())]
        print(f"failed: {name} ({status})")
        for l in lines[:MAX_LINES]:
            print("  " + l.strip()[:300])
        if len(lines) > MAX_LINES:
            print(f"  ... {len(lines) - MAX_LINES} more")


if __name__ == "__main__":
    main()
