#!/usr/bin/env python3
"""How long a test run takes on few cores, estimated from a run's timings.

    ci_schedule.py BUILD-DIR [--cores N] [--scale F] [--time NAME=SECONDS]...
                   [--costs COST-DATA-FILE]

Replays ctest's scheduling of BUILD-DIR's tests (`ctest -N --show-only=
json-v1`) on N cores (2): the longest tests (COST, or the timings of
COST-DATA-FILE when given, as ctest does with the timings of a run before)
start first, a test that needs a fixture starts once its setup ended, two
tests that hold one RESOURCE_LOCK never run at once, a test takes its
PROCESSORS. Each test takes the time COST-DATA-FILE (Testing/Temporary/
CTestCostData.txt of a run) recorded for it, times F (1.0): F turns the
times of a run on a busier machine into those of the one estimated. A test
it has no time for takes that of --time, or 1 s with a note. Prints the
estimated wall time, the tests on the path that ends last, and each lock's
total.
"""
import argparse
import heapq
import json
import subprocess
import sys


def load_costs(path):
    costs = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                try:
                    costs[parts[0]] = float(parts[2])
                except ValueError:
                    pass
    return costs


def load_tests(build):
    listing = subprocess.run(["ctest", "-N", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    tests = []
    for t in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        tests.append({
            "name": t["name"],
            "cost": float(props.get("COST", 0) or 0),
            "locks": list(props.get("RESOURCE_LOCK", []) or []),
            "setup": list(props.get("FIXTURES_SETUP", []) or []),
            "needs": list(props.get("FIXTURES_REQUIRED", []) or []),
            "procs": int(props.get("PROCESSORS", 1) or 1),
        })
    return tests


def simulate(tests, times, cores):
    setups = {}
    for t in tests:
        for fx in t["setup"]:
            setups.setdefault(fx, []).append(t["name"])
    order = sorted(tests, key=lambda t: -t["cost"])
    waiting = list(order)
    done, held, running = {}, set(), []  # running: (end, name, locks, procs)
    now, free, start = 0.0, cores, {}
    while waiting or running:
        progressed = True
        while progressed:
            progressed = False
            for t in waiting:
                ready = all(s in done for fx in t["needs"] for s in setups.get(fx, []))
                procs = min(t["procs"], cores)
                if ready and procs <= free and not held.intersection(t["locks"]):
                    waiting.remove(t)
                    start[t["name"]] = now
                    heapq.heappush(running, (now + times[t["name"]], t["name"], t["locks"], procs))
                    held.update(t["locks"])
                    free -= procs
                    progressed = True
                    break
        if not running:
            sys.exit("no test can start: %s" % ", ".join(t["name"] for t in waiting[:5]))
        end, name, locks, procs = heapq.heappop(running)
        now = end
        done[name] = end
        held.difference_update(locks)
        free += procs
    return now, start, done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--cores", type=int, default=2)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--costs", help="the timings of a run (CTestCostData.txt)")
    ap.add_argument("--time", action="append", default=[], help="NAME=SECONDS, before scaling")
    ap.add_argument("--order-by-costs", action="store_true",
                    help="order by the timings of --costs (a run that has them) instead of COST")
    a = ap.parse_args()
    tests = load_tests(a.build)
    recorded = load_costs(a.costs) if a.costs else {}
    for kv in a.time:
        name, _, secs = kv.partition("=")
        recorded[name] = float(secs)
    times, missing = {}, []
    for t in tests:
        if t["name"] in recorded:
            times[t["name"]] = recorded[t["name"]] * a.scale
        else:
            times[t["name"]] = 1.0
            missing.append(t["name"])
        if a.order_by_costs and t["name"] in recorded:
            t["cost"] = recorded[t["name"]]
    total, start, done = simulate(tests, times, a.cores)
    print("estimated wall time on %d cores: %.0f s (%.1f min); the work: %.0f s" %
          (a.cores, total, total / 60, sum(times.values())))
    last = sorted(done, key=lambda n: -done[n])[:8]
    print("last to end:")
    for n in last:
        print("  %-45s %7.0f .. %7.0f" % (n, start[n], done[n]))
    locks = {}
    for t in tests:
        for l in t["locks"]:
            locks[l] = locks.get(l, 0) + times[t["name"]]
    for l, s in sorted(locks.items()):
        print("lock %s: %.0f s of tests" % (l, s))
    if missing:
        print("no time for %d test(s), 1 s taken: %s" % (len(missing), " ".join(missing[:10])))


if __name__ == "__main__":
    main()
