#!/usr/bin/env python3
"""Runs a command with a ceiling on its resident memory and its time, and
prints what it took:

  rc: N          its exit code (negative: the signal that ended it)
  peak_kb: N     its peak resident size
  over: yes|no   whether it passed LIMIT_KB (it is killed then)
  late: yes|no   whether it passed SECONDS (it is killed then)

Its output goes where ours goes.

usage: rss_watch.py LIMIT_KB SECONDS COMMAND...
"""
import os
import resource
import subprocess
import sys
import time


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    limit, seconds, cmd = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    p = subprocess.Popen(cmd)
    end = time.monotonic() + seconds
    over = late = False
    while p.poll() is None:
        if rss_kb(p.pid) > limit:
            over = True
        elif time.monotonic() > end:
            late = True
        if over or late:
            p.kill()
            p.wait()
            break
        time.sleep(0.02)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("rc: %d\npeak_kb: %d\nover: %s\nlate: %s" % (p.returncode, peak, "yes" if over else "no",
                                                      "yes" if late else "no"))


if __name__ == "__main__":
    main()
