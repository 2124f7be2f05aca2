#!/bin/bash
# vpdftool murmur2 against an independent MurmurHash2 written in python3:
# the wide-key hash (UTF-16LE units), the hash of the UTF-8 bytes and the
# case-folded list hash, for ASCII, CJK and non-BMP text; then the argument
# errors.
set -eu
tool="$VPDF_BIN/vpdftool"

python3 - "$tool" <<'PY'
import subprocess
import sys

tool = sys.argv[1]
M = 0x5BD1E995
MASK = 0xFFFFFFFF


def murmur2(data, seed=5381):
    n = len(data)
    h = (seed ^ n) & MASK
    i = 0
    while n - i >= 4:
        k = int.from_bytes(data[i:i + 4], "little")
        k = (k * M) & MASK
        k ^= k >> 24
        k = (k * M) & MASK
        h = (h * M) & MASK
        h ^= k
        i += 4
    tail = data[i:]
    if len(tail) == 3:
        h ^= tail[2] << 16
    if len(tail) >= 2:
        h ^= tail[1] << 8
    if len(tail) >= 1:
        h ^= tail[0]
        h = (h * M) & MASK
    h ^= h >> 13
    h = (h * M) & MASK
    h ^= h >> 15
    return h


def folded(s):
    units = s.encode("utf-16-le")
    out = bytearray()
    for j in range(0, len(units), 2):
        u = units[j] | (units[j + 1] << 8)
        if u < 128:
            out.append(ord(chr(u).lower()) if "A" <= chr(u) <= "Z" else u)
        else:
            out.append(0x80)
    return bytes(out)


failures = 0
for s in ["", "a", "index.htm", "Index.HTM", "电子签章", "a\U0001F600b", "\U00020000", "caf\u00e9 x"]:
    expected = (
        "utf16le: %d\nutf8: %d\nfolded: %d\n"
        % (murmur2(s.encode("utf-16-le")), murmur2(s.encode("utf-8")), murmur2(folded(s)))
    )
    r = subprocess.run([tool, "murmur2", s.encode("utf-8")], capture_output=True)
    got = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0 or got != expected:
        failures += 1
        print("MISMATCH for %r (exit %d)\nexpected:\n%sgot:\n%s%s"
              % (s, r.returncode, expected, got, r.stderr.decode("utf-8", "replace")))

for args, code in [([], 2), (["a", "b"], 2), ([b"\xff"], 1), ([b"a\xc3"], 1)]:
    r = subprocess.run([tool, "murmur2"] + args, capture_output=True)
    if r.returncode != code or not r.stderr or r.stdout:
        failures += 1
        print("args %r: exit %d (want %d), stderr %r, stdout %r" % (args, r.returncode, code, r.stderr, r.stdout))

sys.exit(1 if failures else 0)
PY
