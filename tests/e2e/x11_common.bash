# Sourced by the end-to-end scripts that drive programs under Xvfb.

# need_x11 SCRIPT FIRST-ARGUMENT [TOOL...]: skips the test when xvfb-run or
# a tool is missing, and runs the script again inside its own Xvfb (with
# --inside as its first argument).
need_x11() {
    local script=$1 first=$2 tool
    shift 2
    for tool in xvfb-run "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skip: $tool is not installed"
            exit 0
        fi
    done
    if [ "$first" != "--inside" ]; then
        exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$script" --inside
    fi
}

# program_session: what a script driving one program at a time needs: a
# temporary folder $dir (removed at exit), $artifacts for screenshots, the X
# tools retried, $pid (the running program, killed at exit), $out and
# $dir/err.txt for what it prints, shown on a failure.
program_session() {
    artifacts="$VPDF_BIN/../artifacts"
    mkdir -p "$artifacts"
    dir=$(mktemp -d)
    retrying_x_tools "$dir/bin"
    pid=
    trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
    out="$dir/out.txt"
    FAIL_DETAILS=printed
}

printed() {
    sed "s/^/  /" "$out" 2>/dev/null || true
    sed "s/^/  stderr: /" "$dir/err.txt" 2>/dev/null || true
}

# A step that fails ends the run and says which (line and command); the
# function named by FAIL_DETAILS, when set, adds what the program printed.
on_err() {
    # Inside a command substitution the message would only be captured; the
    # command around it fails in turn and is reported.
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    echo "FAIL: line $1: $2"
    if [ -n "${FAIL_DETAILS:-}" ]; then "$FAIL_DETAILS"; fi
}
set -E
trap 'on_err $LINENO "$BASH_COMMAND"' ERR

# retrying_x_tools DIR: xdotool, import, xprop and xclip, first in PATH, run the
# real tool again when it could not reach the display. Xvfb now and then
# drops a connection that arrives while another client is going away; a tool
# that could not connect did nothing yet. Its messages go to a file, not a
# pipe: xclip -i stays behind to serve the selection.
retrying_x_tools() {
    mkdir -p "$1"
    local tool real
    for tool in xdotool import xprop xclip; do
        real=$(command -v "$tool") || continue
        cat >"$1/$tool" <<EOS
#!/bin/bash
err=\$(mktemp)
trap 'rm -f "\$err"' EXIT
for _ in \$(seq 1 20); do
    rc=0
    "$real" "\$@" 2>"\$err" || rc=\$?
    if [ \$rc -ne 0 ] && grep -qE "an't open display|unable to open X server" "\$err"; then
        sleep 0.1
        continue
    fi
    break
done
cat "\$err" >&2
exit \$rc
EOS
        chmod +x "$1/$tool"
    done
    PATH="$1:$PATH"
}

# check GOT WANT WHAT: a comparison that fails is reported and sets $fail,
# so that a script goes on and reports every fault of one run.
check() {
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

# start_openbox: the window manager, in the background ($wm), waited for
# until it manages the screen (5 s at most). The caller's exit trap ends it.
start_openbox() {
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm=$!
    for _ in $(seq 1 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.05
    done
}
