#!/bin/bash
# The automation driver end to end: a headless frame window run under a
# script gets keys, text and a command in order, its tree is dumped, its
# client area captured as a PNG with the colours it painted, and the program
# exits with the script's code. A prompt nobody answers and a broken script
# end the run with the failure code instead of hanging.
set -eu
app="$VPDF_BIN/driver_app"
. "$(dirname "$0")/check_common.bash"

run() {  # run SCRIPT-FILE: stdout to $dir/out, stderr to $dir/err, sets $code
    set +e
    VPDF_HEADLESS=1 VPDF_SCRIPT="$1" VPDF_SCRIPT_TIMEOUT=60 "$app" >"$dir/out" 2>"$dir/err"
    code=$?
    set -e
}

cat >"$dir/main.script" <<SCRIPT
# Keys and text go to the focus window; the command is posted to the frame.
wait-window class=DriverTestFrame,title="Driver Test"
focus class=DriverTestFrame
key ctrl+a
type "hi"
command class=DriverTestFrame 1234
wait-idle 10000
dump "$dir/tree.txt"
capture class=DriverTestFrame "$dir/client.png" client
quit 7
SCRIPT
run "$dir/main.script"
check "$code" 7 "exit code of the script's quit"
size=$(sed -n 's/^client //p' "$dir/out")
check "$(grep '^WM_' "$dir/out" | tr '\n' ' ')" \
    "WM_KEYDOWN 0x11 WM_KEYDOWN 0x41 WM_CHAR 0x01 WM_CHAR 0x68 WM_CHAR 0x69 WM_COMMAND 1234 " \
    "messages the frame received"
check "$(grep -c '^class="DriverTestFrame" title="Driver Test" id=0 style=0x14CF0000 exstyle=0x00000100 .* visible=1 enabled=1 focus=1 active=1$' "$dir/tree.txt")" 1 \
    "frame line of the dump"

# The PNG: its size is the client size; the painted colours are where they
# were painted (red left half, blue square bottom right, the class brush's
# button face colour elsewhere; a window nothing painted would be white).
python3 - "$dir/client.png" "$size" <<'PY' || fail=1
import struct, sys, zlib
path, size = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
pos, idat = 8, b''
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
assert depth == 8 and ctype in (2, 6), (depth, ctype)
bpp = 4 if ctype == 6 else 3
raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
def pixel(x, y):
    return tuple(rows[y][x * bpp:x * bpp + 3])
bad = []
if '%dx%d' % (w, h) != size:
    bad.append('size %dx%d, client %s' % (w, h, size))
for (x, y, want) in [(10, 10, (255, 0, 0)), (w // 2 - 1, h - 1, (255, 0, 0)), (w - 10, h - 10, (0, 0, 255)),
                     (w - 100, h - 100, (0, 0, 255)), (w - 10, 10, (240, 240, 240)), (w // 2, h - 101, (240, 240, 240))]:
    if pixel(x, y) != want:
        bad.append('pixel (%d, %d) is %s, want %s' % (x, y, pixel(x, y), want))
for b in bad:
    print('FAIL: capture: ' + b)
sys.exit(1 if bad else 0)
PY

# A message box expected but never shown, and a window that never comes:
# both end the run with the failure code, and the log says why.
cat >"$dir/unmet.script" <<'SCRIPT'
expect-msgbox yes
quit 0
SCRIPT
run "$dir/unmet.script"
check "$code" 70 "exit code with an expected prompt that never came"
check "$(grep -c 'expected message box never came' "$dir/err")" 1 "log of the missing prompt"

cat >"$dir/missing.script" <<'SCRIPT'
wait-window class=NoSuchWindow 50
quit 0
SCRIPT
run "$dir/missing.script"
check "$code" 70 "exit code after a failed wait"
check "$(grep -c 'missing.script:1: timed out' "$dir/err")" 1 "log of the failed wait"

# A script that does not parse runs nothing and fails with its line.
printf 'key ctrl+a\nclick class=DriverTestFrame ten 10\n' >"$dir/broken.script"
run "$dir/broken.script"
check "$code" 70 "exit code of a broken script"
check "$(grep -c 'broken.script:2: expected a number' "$dir/err")" 1 "log of the broken line"
check "$(grep -c '^WM_' "$dir/out")" 0 "nothing ran from the broken script"

# The program ending on its own before the script did is a failure too.
cat >"$dir/early.script" <<'SCRIPT'
send class=DriverTestFrame WM_CLOSE
wait-idle
quit 0
SCRIPT
run "$dir/early.script"
check "$code" 70 "exit code when the program ends first"
check "$(grep -c 'the program ended before the script did' "$dir/err")" 1 "log of the early end"

if [ "$fail" != 0 ]; then
    echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"
fi
exit $fail
