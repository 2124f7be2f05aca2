#!/bin/bash
# vpdftool benc: parse then re-encode. Valid values come back with their
# dictionary keys in byte order (checked against an encoder written here in
# python3 over random values); malformed input is refused with a non-zero
# exit, a message on stderr and nothing on stdout.
set -eu
tool="$VPDF_BIN/vpdftool"

[ "$(printf 'd1:bi2e1:ai1ee' | "$tool" benc)" = 'd1:ai1e1:bi2ee' ]

python3 - "$tool" <<'PY'
import random
import subprocess
import sys

tool = sys.argv[1]
failures = 0


def run(data):
    return subprocess.run([tool, "benc"], input=data, capture_output=True)


def enc(v, sort):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(enc(x, sort) for x in v) + b"e"
    items = list(v.items())
    if sort:
        items.sort()
    else:
        random.shuffle(items)
    return b"d" + b"".join(enc(k, sort) + enc(x, sort) for k, x in items) + b"e"


def rand_value(depth):
    kind = random.randrange(4 if depth < 5 else 2)
    if kind == 0:
        return random.choice([0, -1, 1, 2**63 - 1, -(2**63), random.randrange(-10**12, 10**12)])
    if kind == 1:
        return bytes(random.randrange(1, 256) for _ in range(random.randrange(0, 12)))
    if kind == 2:
        return [rand_value(depth + 1) for _ in range(random.randrange(0, 5))]
    return {bytes(random.randrange(1, 256) for _ in range(random.randrange(0, 6))): rand_value(depth + 1)
            for _ in range(random.randrange(0, 6))}


random.seed(1234)
for _ in range(200):
    v = rand_value(0)
    r = run(enc(v, False))
    if r.returncode != 0 or r.stdout != enc(v, True):
        failures += 1
        print("valid value mismatch: %r -> %r (exit %d) %r" % (enc(v, False), r.stdout, r.returncode, r.stderr))

deep_ok = b"l" * 64 + b"e" * 64
r = run(deep_ok)
if r.returncode != 0 or r.stdout != deep_ok:
    failures += 1
    print("64 nested lists refused: %r" % r.stderr)

for bad in [
    b"", b"i03e", b"ie", b"i-e", b"i--1e", b"i9223372036854775808e", b"i-9223372036854775809e", b"i1",
    b"04:spam", b"-4:spam", b"5:spam", b"4:sp", b"3:a\0b", b"1:\0", b"99999999999999999999:x",
    b"9223372036854775807:abc", b"18446744073709551616:", b"l", b"li1e", b"d", b"d1:a", b"di1ei2ee",
    b"d1:ae", b"x", b"i1ei2e", b"4:spamX", b"l" * 65 + b"e" * 65, b"d1:a" * 65 + b"i0e" + b"e" * 65,
    b"l" * 100000,
]:
    r = run(bad)
    if r.returncode == 0 or not r.stderr or r.stdout:
        failures += 1
        print("malformed input accepted or silent: %r (exit %d, out %r)" % (bad[:40], r.returncode, r.stdout))

sys.exit(1 if failures else 0)
PY
echo "bencode: ok"
