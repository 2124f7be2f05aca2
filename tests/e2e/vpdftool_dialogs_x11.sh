#!/bin/bash
# vpdftool's dialog commands without a script, on a display with a window
# manager: the dialog is shown for a person to answer instead of failing.
# - about-dialog: the About dialog comes up; Enter (its Close button) ends
#   the command with "result: 1" and exit 0;
# - lei-lookup with the service on a closed port: the warning box shows
#   "Request LEI service failed!" and the client's code; OK ends the
#   command with "result: 0", a message and a non-zero exit.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool openbox

tool="$VPDF_BIN/vpdftool"
program_session
start_openbox
export VPDF_REGISTRY="$dir/reg" VPDF_SYSTEM_ROOTS=0 XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
unset VPDF_HEADLESS
fail=0

# answer TITLE KEY: the window of $pid titled TITLE gets KEY; then the
# command ends within 20 s and its exit code is in $rc (125 when the window
# never came).
answer() {
    local w
    rc=125
    w=$(find_window --pid "$pid" "$1") || { fail=1; return 0; }
    activate_window "$w" || { fail=1; return 0; }
    capture_window "$1" "$artifacts/vpdftool_dialogs_x11-${1// /_}.png" || true
    # To the focus (the dialog) through the server, press and release: the
    # dialog goes at the press, and a release sent to its window would find
    # none and leave the key held down for whatever comes next.
    xdotool key "$2"
    rc=0
    wait_pid "$pid" 20 || rc=$?
    pid=
}

"$tool" about-dialog >"$out" 2>"$dir/err.txt" &
pid=$!
answer "About VelloranPDF" Return
check "$rc $(cat "$out")" "0 result: 1" "About closed by a person"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$tool" reg-set HKCU 'Software\VelloranPDF.Zol' LEIServiceURL sz "https://localhost:$port" >/dev/null
"$tool" lei-lookup 5299000000000000TEST >"$out" 2>"$dir/err.txt" &
pid=$!
answer "Warning" Return
check "$rc $(cat "$out")" "1 result: 0" "failed LEI lookup"
grep -q 'lei-lookup: no record was shown' "$dir/err.txt" || check "$(cat "$dir/err.txt")" "no record was shown" \
    "failed LEI lookup's message"
exit $fail
