#!/bin/bash
# The viewer answers DDE commands over its per-user socket: an independent
# client (tests/e2e/dde_send.py, speaking the documented wire format) moves a
# running headless instance to page 3; another user is refused; the socket
# folder is private; a second start with -reuse-instance forwards its files;
# connections that hold an unfinished request are closed in a few seconds;
# a start that comes while a long document still opens is forwarded too.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
# A copy every user may run (the client is also run as another user).
cp "$(dirname "$0")/dde_send.py" "$dir/dde_send.py"
send="python3 $dir/dde_send.py"
export XDG_RUNTIME_DIR="$dir/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

make_pdf "$dir/doc.pdf" "Doc" 300x300 300x300 300x300 300x300 300x300
for f in a b c marker; do make_pdf "$dir/$f.pdf" "$f" 300x300 300x300 300x300 300x300; done

# wait_socket: until the running instance's socket is there.
wait_socket() {
    for _ in $(seq 1 100); do
        ls "$XDG_RUNTIME_DIR"/velloranpdf/*.sock >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# 1. An independent client; the marker file's window tells the script the
# commands are through.
printf '%s\n' "wait-window title~marker.pdf 30000" "wait-idle" "dump $dir/dump" "quit" >"$dir/script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 "$viewer" "$dir/doc.pdf" \
    >"$dir/out" 2>"$dir/err" &
pid=$!
wait_socket || echo "FAIL: no socket"
check "$(stat -c %a "$XDG_RUNTIME_DIR/velloranpdf")" "700" "socket folder mode"
check "$($send "[GotoPage(\"$dir/doc.pdf\", 3)]")" "ACK 0x8000" "GotoPage acknowledged"
check "$($send "[GotoPage(\"$dir/doc.pdf\",9)]" "[Open(\"\")]")" "ACK 0x0000
ACK 0x0000" "out of range and empty path not acknowledged"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && [ -x /usr/bin/python3 ]; then
    chmod 0755 "$dir" "$dir/dde_send.py" "$XDG_RUNTIME_DIR"
    set +e
    out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 "$dir/dde_send.py" "[GotoPage(\"$dir/doc.pdf\",1)]" 2>/dev/null)
    rc=$?
    set -e
    check "$rc:$out" "2:" "another user is refused"
    # Even with the folder and socket opened up the peer check refuses the
    # connection.
    chmod 0755 "$XDG_RUNTIME_DIR/velloranpdf"
    chmod 0666 "$XDG_RUNTIME_DIR"/velloranpdf/*.sock
    set +e
    out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 "$dir/dde_send.py" "[GotoPage(\"$dir/doc.pdf\",1)]" 2>/dev/null)
    rc=$?
    set -e
    check "$rc:$out" "2:" "another user is refused by the peer check"
    chmod 0600 "$XDG_RUNTIME_DIR"/velloranpdf/*.sock
    chmod 0700 "$XDG_RUNTIME_DIR/velloranpdf" "$XDG_RUNTIME_DIR"
fi
check "$($send "[Open(\"$dir/marker.pdf\")]")" "ACK 0x8000" "Open acknowledged"
set +e
wait $pid
code=$?
set -e
check "$code" 0 "first run (err: $(cat "$dir/err"))"
check "$(grep -c 'VELLORAN_PDF_CANVAS.* page=3 pages=5' "$dir/dump")" "1" "doc.pdf shows page 3"
check "$(ls "$XDG_RUNTIME_DIR/velloranpdf" | wc -l)" "0" "socket removed at exit"

# 2. -reuse-instance forwards: three Open, one GotoPage, no SetView.
printf '%s\n' "wait-window title~[c] 30000" "wait-idle" "quit" >"$dir/script"
VPDF_TRACE="$dir/trace1.txt" VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 \
    "$viewer" "$dir/doc.pdf" >"$dir/out" 2>"$dir/err" &
pid=$!
wait_socket || echo "FAIL: no socket"
set +e
VPDF_TRACE="$dir/trace2.txt" VPDF_HEADLESS=1 timeout 60 "$viewer" -reuse-instance -page 3 "$dir/a.pdf" "$dir/b.pdf" \
    "$dir/c.pdf" >/dev/null 2>&1
code2=$?
wait $pid
code=$?
set -e
check "$code2" 1 "forwarding run's exit code"
check "$code" 0 "first instance"
check "$(grep -c 'DDE execute: \[Open(' "$dir/trace1.txt")" "3" "three Open commands"
check "$(grep -c 'DDE execute: \[GotoPage(' "$dir/trace1.txt")" "1" "one GotoPage"
check "$(grep -c "DDE execute: \[GotoPage(\"$dir/a.pdf\", 3)\]" "$dir/trace1.txt")" "1" "GotoPage for the first file"
check "$(grep -c 'DDE execute: \[SetView(' "$dir/trace1.txt")" "0" "no SetView"

# 3. Sixteen connections of this user, each holding an unfinished request,
# take every slot of the socket; a connection that has not sent a whole
# request within a few seconds is closed, so they are let go and a later
# -reuse-instance reaches the instance again.
printf '%s\n' "wait-window title~marker.pdf 60000" "wait-idle" "quit" >"$dir/script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=90 timeout 120 "$viewer" "$dir/doc.pdf" \
    >"$dir/out" 2>"$dir/err" &
pid=$!
wait_socket || echo "FAIL: no socket"
held=$(python3 - "$XDG_RUNTIME_DIR"/velloranpdf/*.sock <<'PY'
import select, socket, sys, time
conns = []
for _ in range(16):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    s.sendall(b"\x40\x00")  # the first half of a request's length
    conns.append(s)
time.sleep(0.5)
# Every one is still served: none was refused on arrival.
early = sum(1 for s in conns if select.select([s], [], [], 0)[0])
closed, deadline = set(), time.time() + 20
while len(closed) < len(conns) and time.time() < deadline:
    ready = select.select([s for s in conns if s not in closed], [], [], 0.5)[0]
    for s in ready:
        try:
            if s.recv(64) == b"":
                closed.add(s)
        except OSError:
            closed.add(s)
print("refused at once %d, closed within 20 s %d" % (early, len(closed)))
PY
)
check "$held" "refused at once 0, closed within 20 s 16" "connections that hold an unfinished request"
set +e
VPDF_HEADLESS=1 timeout 60 "$viewer" -reuse-instance "$dir/marker.pdf" >/dev/null 2>&1
code2=$?
wait $pid
code=$?
set -e
check "$code2" 1 "-reuse-instance after the held connections"
check "$code" 0 "the instance that got marker.pdf (err: $(cat "$dir/err"))"

# 4. A -reuse-instance -page start that comes while the running instance
# still opens a long document (60,000 pages behind a broken cross-reference
# table, so the whole file is scanned) reaches it, and its page holds once
# the document is in.
python3 - "$dir/long.pdf" <<'PY'
import sys
n = 60000
parts, pos = [b"%PDF-1.4\n"], 9
text = b"BT /F1 24 Tf 40 240 Td (Page) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + i) for i in range(n)) + b"] /Count %d >>" % n,
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text)]
objs += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 %d] /Contents 3 0 R >>" % (300 + i % 5 * 250)
         for i in range(n)]
parts += [b"%d 0 obj\n%s\nendobj\n" % (i + 1, o) for i, o in enumerate(objs)]
parts.append(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n123\n%%%%EOF\n" % (len(objs) + 1))
open(sys.argv[1], "wb").write(b"".join(parts))
PY
printf '%s\n' "wait-window title~marker.pdf 60000" "wait-idle" "dump $dir/dump4" "quit" >"$dir/script"
: >"$dir/trace4"
VPDF_HEADLESS=1 VPDF_TRACE="$dir/trace4" VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 "$viewer" \
    "$dir/long.pdf" >"$dir/out" 2>"$dir/err" &
pid=$!
listening=
for _ in $(seq 1 1000); do
    if ls "$XDG_RUNTIME_DIR"/velloranpdf/*.sock >/dev/null 2>&1; then
        grep -aq 'LoadDocumentIntoWindow: .*long.pdf' "$dir/trace4" && listening=loaded || listening=loading
        break
    fi
    sleep 0.02
done
check "$listening" loading "what the instance was doing when it began to listen"
set +e
VPDF_HEADLESS=1 timeout 30 "$viewer" -reuse-instance -page 5000 "$dir/long.pdf" >/dev/null 2>&1
code2=$?
set -e
check "$code2" 1 "-reuse-instance -page during the load (124: it waited as an instance of its own)"
check "$($send "[Open(\"$dir/marker.pdf\")]")" "ACK 0x8000" "marker opened after the forwarded page"
set +e
wait $pid
code=$?
set -e
check "$code" 0 "the instance that opened the long document (err: $(cat "$dir/err"))"
check "$(grep -c 'VELLORAN_PDF_CANVAS.* page=5000 pages=60000' "$dir/dump4")" "1" \
    "the forwarded page holds after the load ($(grep -ao 'page=[0-9]* pages=60000' "$dir/dump4"))"
exit $fail
