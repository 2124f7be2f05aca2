#!/bin/bash
# The presenter reaches the display while other X clients come and go. Xvfb
# drops a connection that arrives while another client is going away; a
# script that drives the program with one short-lived xdotool after another
# makes that happen now and then, and one dropped connection used to leave
# the program without a display for good (a dialog never shown, a message
# box answered by itself). Here two peers connect and disconnect without
# pause while the test program starts again and again: every start must
# show its window.
set -eu
. "$(dirname "$0")/x11_common.bash"
# The server resets whenever its last client goes, as Xvfb does by default:
# connections that arrive then are the ones turned away.
X11_SERVER_RESETS=1
need_x11 "$0" "${1:-}"

dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

for _ in 1 2; do
    "$VPDF_BIN/x11_peer" churn &
    pids+=($!)
done
fail=0
for i in $(seq 1 10); do
    log="$dir/run$i.log"
    env -u VPDF_HEADLESS "$VPDF_BIN/x11_app" "$log" &
    app=$!
    wait_until 20 grep -q '^connected ' "$log" 2>/dev/null || true
    kill "$app" 2>/dev/null || true
    wait_pid "$app" 10 2>/dev/null || true
    if ! grep -qxF "connected 1" "$log"; then
        echo "FAIL: start $i did not reach the display; it logged:"
        sed 's/^/  /' "$log"
        fail=1
    fi
done
exit $fail
