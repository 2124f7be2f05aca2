# Sourced by the end-to-end scripts that drive programs under Xvfb.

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
