# Sourced by the end-to-end scripts that drive programs under Xvfb. Nothing
# here waits without a deadline, and a lookup that fails says what it
# looked for:
#   need_x11, x11_server      a private Xvfb (and more of them)
#   x11_skip                  a test that cannot run here ends as not run (77)
#   program_session            $dir, $out, $pid, bounded X tools first in PATH
#   viewer_session             the same with the viewer's environment in $dir
#   viewer_with_dump           the viewer on a document, its window and dump
#   ebook_window_started       vpdftool's ebook window on a book, found
#   start_openbox              the window manager, or the script ends
#   find_window, window_gone   windows by title (and pid), with a deadline
#   activate_window            a window to the front, checked
#   capture_window, capture_screen, capture_settled, wait_changed
#                              shots bounded in time, the window looked up again
#   expect_handled             a marker seen before a check that nothing happened
#   wait_until, wait_pid, wait_printed, wait_popup, wait_active_title
#   check, failure_shot        checks that go on, a shot of the first failure
#   hide_cmd, skip_without_mount_namespace
#                              a library hidden from one command
#   skip_case, end_checks      a case that cannot run here (skip_case.bash)

. "$(dirname "${BASH_SOURCE[0]}")/skip_case.bash"

# need_x11 SCRIPT FIRST-ARGUMENT [TOOL...]: when Xvfb or a tool is missing,
# ends the script as not run (x11_skip); otherwise runs the script again
# inside its own Xvfb (with --inside as its first argument).
need_x11() {
    local script=$1 first=$2 tool
    shift 2
    for tool in Xvfb xauth xprop "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            x11_skip "$tool"
        fi
    done
    if [ "$first" != "--inside" ]; then
        run_in_xvfb "$script"
    fi
}

# x11_skip TOOL: ends a window test that cannot run because TOOL is not
# installed. Status 77 is "not run" to the test runner (SKIP_RETURN_CODE),
# never "passed"; scripts/window_skips.py finds the line below in its output
# and fails a full run (scripts/test.sh installs every tool).
x11_skip() {
    echo "skip: window test not run: $1 is not installed"
    exit 77
}

# run_in_xvfb SCRIPT: starts a private Xvfb (1280x1024, 24 bits) and runs
# SCRIPT --inside on it; ends with the script's exit code and never comes
# back.
run_in_xvfb() {
    local script=$1 xdir rc=0 child
    xdir=$(mktemp -d)
    X11_SERVER_PID=
    trap 'kill "$X11_SERVER_PID" 2>/dev/null || true; rm -rf "$xdir"' EXIT
    x11_auth "$xdir"
    x11_server 1280x1024x24 "$xdir/xvfb.log" || exit 1
    export DISPLAY=$X11_SERVER_DISPLAY
    # In the background, so that a TERM (a test run stopped, its deadline
    # passed) ends the script and the server at once.
    bash "$script" --inside &
    child=$!
    trap 'kill "$child" 2>/dev/null; exit 143' TERM
    trap 'kill "$child" 2>/dev/null; exit 130' INT
    wait "$child" || rc=$?
    exit "$rc"
}

# x11_auth DIR: a cookie of this test's own ($X11_COOKIE), which the servers
# it starts accept (DIR/server.auth) and its clients show ($XAUTHORITY).
x11_auth() {
    export X11_COOKIE X11_SERVER_AUTH="$1/server.auth" XAUTHORITY="$1/Xauthority"
    X11_COOKIE=$(mcookie)
    : >"$X11_SERVER_AUTH"
    : >"$XAUTHORITY"
    # A server takes every cookie of its file, whatever display it names.
    xauth -q -f "$X11_SERVER_AUTH" add :0 . "$X11_COOKIE"
}

# x11_server SCREEN LOG: starts an Xvfb with that screen ("640x480x24") in
# the background; sets X11_SERVER_PID and X11_SERVER_DISPLAY (":N"). The
# server picks a free display itself (-displayfd), so servers started at the
# same moment by other tests, or by other test runs on the machine, cannot
# take the same one. It does not reset when its last client goes (-noreset,
# unless X11_SERVER_RESETS=1): while a server resets, a client that connects
# is turned away, which a real desktop never does. Status 1 with a message
# when it did not come up within 15 s.
x11_server() {
    local screen=$1 log=$2 fdfile n= reset=-noreset
    [ "${X11_SERVER_RESETS:-}" != 1 ] || reset=
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$X11_SERVER_AUTH" $reset 3>"$fdfile" >"$log" 2>&1 &
    X11_SERVER_PID=$!
    X11_SERVER_DISPLAY=
    for _ in $(seq 1 150); do
        n=$(grep -x '[0-9][0-9]*' "$fdfile" 2>/dev/null || true)
        [ -n "$n" ] && break
        kill -0 "$X11_SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$fdfile"
    if [ -n "$n" ]; then
        xauth -q -f "$XAUTHORITY" add ":$n" . "$X11_COOKIE"
        if _x11_wait_until 15 eval 'DISPLAY=":$n" timeout 5 xprop -root >/dev/null 2>&1'; then
            X11_SERVER_DISPLAY=":$n"
            return 0
        fi
    fi
    echo "FAIL: Xvfb did not start within 15 s; it printed:"
    sed 's/^/  /' "$log"
    kill "$X11_SERVER_PID" 2>/dev/null || true
    return 1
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
    wm=
    # A program the test left stopped (kill -STOP) takes the TERM only once
    # it is let go again. The window manager (start_openbox) goes too.
    trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null; } || true
          { [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT
    out="$dir/out.txt"
    FAIL_DETAILS=printed
}

# viewer_session [--run-dir]: program_session for a test of the viewer's
# windows: $app and $tool; the viewer's settings, data, registry and home in
# $dir ($settings names its settings file, not made); no system roots; the
# real display (VPDF_HEADLESS unset); $fail 0. --run-dir: a runtime folder
# of its own as well (XDG_RUNTIME_DIR, 0700), where instances find each
# other.
viewer_session() {
    program_session
    fail=0
    app="$VPDF_BIN/velloranpdf"
    tool="$VPDF_BIN/vpdftool"
    export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
    export VPDF_SYSTEM_ROOTS=0
    unset VPDF_HEADLESS
    settings="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
    if [ "${1:-}" = --run-dir ]; then
        export XDG_RUNTIME_DIR="$dir/run"
        mkdir -m 0700 "$XDG_RUNTIME_DIR"
    fi
}

# viewer_with_dump SECONDS DOC TITLE-REGEX: the viewer on DOC, driven by
# $dir/view.script (which dumps the frame into $dir/frame.dump, and may take
# up to VPDF_SCRIPT_TIMEOUT); $pid and $wid (its window, looked for for
# SECONDS). The script ends with a message when no window or no dump came
# (the dump within 60 s more).
viewer_with_dump() {
    VPDF_SCRIPT="$dir/view.script" "$app" "$2" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(_x11_find_window --first --wait "$1" --pid "$pid" "$3" 2>/dev/null) || wid=
    if [ -z "$wid" ] || ! _x11_wait_until 60 test -s "$dir/frame.dump"; then
        echo "FAIL: no window for $(basename "$2") (or no dump of it) within $1 s"
        printed
        exit 1
    fi
}

# ebook_window_started BOOK: vpdftool's ebook window on BOOK (600x800, on
# the display), waited for until it is ready and shown; $pid, $w (its
# window, active) and $title. The script ends with a message when it never
# showed.
ebook_window_started() {
    env -u VPDF_HEADLESS "$VPDF_BIN/vpdftool" ebook-window "$1" --size 600x800 --run >"$out" 2>"$dir/err.txt" &
    pid=$!
    _x11_wait_printed '^ready'
    title="$(basename "$1") - VelloranPDF"
    if ! w=$(_x11_find_window "$title"); then
        echo "FAIL: xdotool never found the ebook window"
        printed
        exit 1
    fi
    _x11_activate_window "$w" || true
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
    _x11_failure_shot
}

# failure_shot: the screen as it is at the first failure, for a person to
# look at (artifacts/NAME.fail.png; by the end of the script its programs
# are gone).
_x11_failure_shot() {
    [ -z "${_x11_shot_taken:-}" ] && [ -n "${DISPLAY:-}" ] && [ -n "${VPDF_BIN:-}" ] || return 0
    _x11_shot_taken=1
    local name
    name=$(basename "$0" .sh)
    mkdir -p "$VPDF_BIN/../artifacts"
    timeout 10 import -window root "$VPDF_BIN/../artifacts/$name.fail.png" 2>/dev/null || true
}
set -E
trap 'on_err $LINENO "$BASH_COMMAND"' ERR

# retrying_x_tools DIR: xdotool, import, xprop, xwininfo and xclip, first in
# PATH, run the real tool again when it could not reach the display. Xvfb
# now and then drops a connection that arrives while another client is
# going away; a tool that could not connect did nothing yet. Each run is
# bounded in time (X11_TOOL_TIMEOUT, 20 s): an xdotool --sync whose event
# never comes, or a capture of a window that went away, fails with a
# message instead of hanging the test. xclip -i runs as it is: it stays
# behind to serve the selection.
retrying_x_tools() {
    mkdir -p "$1"
    local tool real
    for tool in xdotool import xprop xwininfo xclip; do
        real=$(command -v "$tool") || continue
        # Builtins only, but for the tool and timeout: these run hundreds of
        # times in a test, on machines that may be busy. What the tool says
        # on stderr goes to a file of this run's own (in DIR, removed with
        # it), not to a pipe: xclip -o may leave a helper behind holding it.
        cat >"$1/$tool" <<EOS
#!/bin/bash
limit=\${X11_TOOL_TIMEOUT:-20}
if [ "$tool" = xclip ]; then
    case " \$* " in
        *" -o "* | *" -out "*) ;;
        *) exec "$real" "\$@" ;;
    esac
fi
errfile="$1/.err.\$\$"
for ((try = 0; try < 20; try++)); do
    rc=0
    timeout -k 2 "\$limit" "$real" "\$@" 2>"\$errfile" || rc=\$?
    err=
    IFS= read -r -d '' err <"\$errfile" || true
    if [ \$rc -ne 0 ] && [[ \$err =~ "an't open display"|"unable to open X server" ]]; then
        sleep 0.1
        continue
    fi
    break
done
[ -z "\$err" ] || printf '%s' "\$err" >&2
if [ \$rc -eq 124 ] || [ \$rc -eq 137 ]; then
    echo "$tool \$*: no answer within \$limit s, stopped" >&2
fi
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
        _x11_failure_shot
    fi
}

# start_openbox: the window manager, in the background ($wm), waited for
# until it manages the screen (10 s at most); the script ends with a
# message when it never does, as every later step would then fail for that
# one reason. The caller's exit trap ends it.
start_openbox() {
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm=$!
    if ! _x11_wait_until 10 _x11_openbox_ready; then
        echo "FAIL: the window manager (openbox) did not come up within 10 s; it printed:"
        sed 's/^/  /' "$dir/openbox.log"
        exit 1
    fi
}

# openbox_ready: the window manager runs and has announced itself on the
# root window.
_x11_openbox_ready() {
    kill -0 "$wm" 2>/dev/null || return 1
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*') || return 1
    xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '"Openbox"'
}

# now_ms: the time in milliseconds, for deadlines.
_x11_now_ms() {
    local t=${EPOCHREALTIME/./}
    echo $((t / 1000))
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# status 1 when SECONDS went by first.
_x11_wait_until() {
    local end=$(($(_x11_now_ms) + ${1%.*} * 1000))
    shift
    while :; do
        "$@" && return 0
        [ "$(_x11_now_ms)" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# find_window [--pid PID] [--class CLASS] [--first] [--wait SECONDS] TITLE-REGEX:
# the id of a visible window whose title matches (of that process, of that
# class), waited for up to SECONDS (20). The last one xdotool lists (the
# newest) unless --first. When none comes, a message on stderr and status
# 1: `wid=$(_x11_find_window ...)` then ends a script under `set -e` at that
# step, naming the window, rather than letting every later step fail on an
# empty id. Each search is a fresh xdotool run: one that fails because a
# window went away while it looked is simply asked again.
_x11_find_window() {
    local args=(--all --onlyvisible) secs=20 pick=tail what= w
    while [ $# -gt 1 ]; do
        case $1 in
            --pid) args+=(--pid "$2"); what+=" of process $2"; shift 2 ;;
            --class) args+=(--class "$2"); what+=" of class $2"; shift 2 ;;
            --first) pick=head; shift ;;
            --wait) secs=$2; shift 2 ;;
            *) break ;;
        esac
    done
    args+=(--name "$1")
    if _x11_wait_until "$secs" _x11_search w "$pick" "${args[@]}"; then
        echo "$w"
        return 0
    fi
    echo "FAIL: no window titled '$1'$what within $secs s (windows shown: $(_x11_shown_titles))" >&2
    _x11_failure_shot
    return 1
}

_x11_search() {  # _x11_search VAR head|tail XDOTOOL-SEARCH-ARGUMENTS...
    local -n _found=$1
    local pick=$2
    shift 2
    _found=$(xdotool search "$@" 2>/dev/null | "$pick" -1) || true
    [ -n "$_found" ]
}

# shown_titles: the titles of the visible windows, for messages.
_x11_shown_titles() {
    local w names=()
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        names+=("'$(xdotool getwindowname "$w" 2>/dev/null)'")
    done
    echo "${names[*]:-none}"
}

# window_gone [--pid PID] [--wait SECONDS] TITLE-REGEX: waits until no
# visible window has such a title (10 s at most); status 1 with a message on
# stderr when one is still there.
_x11_window_gone() {
    local args=(--all --onlyvisible) secs=10
    while [ $# -gt 1 ]; do
        case $1 in
            --pid) args+=(--pid "$2"); shift 2 ;;
            --wait) secs=$2; shift 2 ;;
            *) break ;;
        esac
    done
    args+=(--name "$1")
    local w
    if _x11_wait_until "$secs" eval '! _x11_search w tail "${args[@]}"'; then
        return 0
    fi
    echo "FAIL: a window titled '$1' is still shown after $secs s" >&2
    return 1
}

# capture_window [--pid PID] [--wait SECONDS] WINDOW [IMPORT-OPTION...] FILE:
# a shot of WINDOW (an id, or a title regex looked up again for each try)
# into FILE, tried again until one succeeds for SECONDS (10): a window that
# was replaced, or is not shown yet, is looked up again instead of stopping
# the script. A try that started in time may finish after SECONDS: on a busy
# two-core machine one shot of the screen can take longer than that, and a
# slow shot is no failure. Each try is bounded on its own (X11_TOOL_TIMEOUT,
# 20 s), so a capture that hangs still ends. Status 1 and a message on
# stderr (with what the last try said) when no shot could be taken.
_x11_capture_window() {
    local find=() secs=10 end w= err
    while [ $# -gt 2 ]; do
        case $1 in
            --pid) find+=(--pid "$2"); shift 2 ;;
            --wait) secs=$2; shift 2 ;;
            *) break ;;
        esac
    done
    local target=$1
    shift
    end=$(($(_x11_now_ms) + secs * 1000))
    while :; do
        if [[ $target =~ ^(0x[0-9a-fA-F]+|[0-9]+|root)$ ]]; then
            w=$target
        else
            w=$(_x11_find_window "${find[@]}" --wait 1 "$target" 2>/dev/null) || w=
        fi
        err="no window found"
        if [ -n "$w" ]; then
            if err=$(timeout -k 2 "${X11_TOOL_TIMEOUT:-20}" import -window "$w" "$@" 2>&1); then
                return 0
            fi
        fi
        if [ "$(_x11_now_ms)" -ge "$end" ]; then
            echo "FAIL: no shot of window '$target' within $secs s (last try: ${err:-import failed})" >&2
            return 1
        fi
        sleep 0.1
    done
}

# capture_screen [IMPORT-OPTION...] FILE: a shot of the whole screen, bounded
# in time like _x11_capture_window.
_x11_capture_screen() {
    _x11_capture_window root "$@"
}

# wait_pid PID [SECONDS]: waits up to SECONDS (30) for the program PID (a
# child of this shell) to end and returns its exit status. One still
# running then is stopped (TERM, then KILL) with a message on stderr, and
# the status is 124.
_x11_wait_pid() {
    local p=$1 secs=${2:-30} rc=0
    if ! _x11_wait_until "$secs" eval '! kill -0 "$p" 2>/dev/null'; then
        echo "FAIL: process $p still running after $secs s; stopped" >&2
        kill "$p" 2>/dev/null || true
        _x11_wait_until 3 eval '! kill -0 "$p" 2>/dev/null' || kill -9 "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
        return 124
    fi
    wait "$p" 2>/dev/null || rc=$?
    return "$rc"
}

# activate_window WID [SECONDS]: that window to the front with the keyboard
# focus, asked for again until the server reports it (10 s at most);
# status 1 with a message on stderr when it never came. Works with and
# without a window manager.
_x11_activate_window() {
    local w=$1 secs=${2:-10} end next=0
    end=$(($(_x11_now_ms) + secs * 1000))
    while :; do
        if [ "$(_x11_now_ms)" -ge "$next" ]; then
            xdotool windowactivate "$w" >/dev/null 2>&1 || xdotool windowfocus "$w" >/dev/null 2>&1 || true
            next=$(($(_x11_now_ms) + 1000))
        fi
        if [ "$(xdotool getactivewindow 2>/dev/null)" = "$((w))" ] ||
            [ "$(xdotool getwindowfocus 2>/dev/null)" = "$((w))" ]; then
            return 0
        fi
        if [ "$(_x11_now_ms)" -ge "$end" ]; then
            echo "FAIL: window $w did not become active within $secs s (active: '$(_x11_active_window_name)')" >&2
            _x11_failure_shot
            return 1
        fi
        sleep 0.1
    done
}

# active_window_name: the title of the active window, empty when there is
# none (or it went away while asked).
_x11_active_window_name() {
    xdotool getactivewindow getwindowname 2>/dev/null || true
}

# wait_active_title TITLE [SECONDS]: until the active window has that title (5 s
# at most); status 1 when it never did.
_x11_wait_active_title() {
    local want=$1
    _x11_wait_until "${2:-5}" eval '[ "$(_x11_active_window_name)" = "$want" ]'
}

# wait_printed REGEX [SECONDS] [FILE]: until the program's output (FILE,
# $out by default) has a line matching REGEX (30 s at most); status 1 with
# a message and what it printed when it never came.
_x11_wait_printed() {
    local file=${3:-$out}
    if _x11_wait_until "${2:-30}" grep -q -- "$1" "$file"; then
        return 0
    fi
    _x11_failure_shot
    echo "FAIL: the program never printed '$1' within ${2:-30} s; it printed:"
    sed 's/^/  /' "$file" 2>/dev/null || true
    if [ -n "${dir:-}" ] && [ -s "$dir/err.txt" ]; then sed 's/^/  stderr: /' "$dir/err.txt"; fi
    return 1
}

# popup_shown PID: whether a pop-up of that program (a visible window with
# no title: a menu) is on the screen now.
_x11_popup_shown() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && return 0
    done
    return 1
}

# wait_popup PID [SECONDS]: until a pop-up menu of that program shows (10 s
# at most), so that the keys for it are sent once it has the keyboard;
# status 1 when none came.
_x11_wait_popup() {
    _x11_wait_until "${2:-10}" _x11_popup_shown "$1"
}

# _x11_shot_options [--pid PID] [--wait SECONDS] WINDOW FILE: the options in
# front of the last two arguments into the caller's opts and secs, the two
# arguments into _x11_rest.
_x11_shot_options() {
    while [ $# -gt 2 ]; do
        case $1 in
            --pid) opts+=(--pid "$2"); shift 2 ;;
            --wait) secs=$2; shift 2 ;;
            *) break ;;
        esac
    done
    _x11_rest=("$@")
}

# capture_settled [--pid PID] [--wait SECONDS] WINDOW FILE: shots of WINDOW
# (as for _x11_capture_window) until two in a row agree, so that FILE shows the
# window drawn out rather than half painted (10 s at most; the last shot is
# kept, with status 1, when it never settled).
_x11_capture_settled() {
    local opts=() secs=10 end
    _x11_shot_options "$@"
    set -- "${_x11_rest[@]}"
    local target=$1 file=$2 again
    again="$(dirname "$file")/.settle.$$.png"
    end=$(($(_x11_now_ms) + secs * 1000))
    _x11_capture_window "${opts[@]}" "$target" "$file" || return 1
    while [ "$(_x11_now_ms)" -lt "$end" ]; do
        sleep 0.1
        _x11_capture_window "${opts[@]}" "$target" "$again" || continue
        if [ "$(compare -metric AE "$file" "$again" null: 2>&1 | cut -d' ' -f1)" = 0 ]; then
            rm -f "$again"
            return 0
        fi
        mv "$again" "$file"
    done
    rm -f "$again"
    return 1
}

# wait_changed [--pid PID] [--wait SECONDS] WINDOW BEFORE: shots of WINDOW
# (as for _x11_capture_window) until one differs from the shot BEFORE (10 s
# at most), so that what a key or a click changed is on the screen before
# the next one is sent; status 1 with a message on stderr when none did.
_x11_wait_changed() {
    local opts=() secs=10 end
    _x11_shot_options "$@"
    set -- "${_x11_rest[@]}"
    local target=$1 before=$2 after
    after="$(dirname "$before")/.changed.$$.png"
    end=$(($(_x11_now_ms) + secs * 1000))
    while [ "$(_x11_now_ms)" -lt "$end" ]; do
        if _x11_capture_window "${opts[@]}" "$target" "$after" 2>/dev/null &&
            [ "$(compare -metric AE "$before" "$after" null: 2>&1 | cut -d' ' -f1)" != 0 ]; then
            rm -f "$after"
            return 0
        fi
        sleep 0.1
    done
    rm -f "$after"
    echo "FAIL: window '$target' showed no change within $secs s" >&2
    return 1
}

# expect_handled WHAT WAIT-COMMAND...: a check that WHAT (a key, a click, a
# command) did NOT do something is made only once the program has handled
# it: the caller sends a marker after WHAT whose effect shows (a page turn,
# a title, a line the program prints or traces) and WAIT-COMMAND waits for
# that effect with its own deadline (wait_changed, wait_printed,
# wait_until). The program takes its input in order, runs what a handler
# posted before the next input and paints only when nothing else waits, so
# the marker's effect proves WHAT and its consequences came first; after a
# fixed pause instead the check would pass however late the program acted.
# Status 1 with a message (and a shot of the screen) when the marker never
# showed.
_x11_expect_handled() {
    local what=$1
    shift
    "$@" && return 0
    echo "FAIL: the marker sent after $what never showed: nothing proves the program handled $what, so checks that nothing came of it would prove nothing"
    _x11_failure_shot
    return 1
}

# The names scripts use. A script may define a function of the same name
# for itself; the functions above call one another only by the names with
# the _x11_ prefix, so theirs go on working.
wait_until() { _x11_wait_until "$@"; }
now_ms() { _x11_now_ms "$@"; }
find_window() { _x11_find_window "$@"; }
window_gone() { _x11_window_gone "$@"; }
capture_window() { _x11_capture_window "$@"; }
capture_screen() { _x11_capture_screen "$@"; }
capture_settled() { _x11_capture_settled "$@"; }
wait_changed() { _x11_wait_changed "$@"; }
expect_handled() { _x11_expect_handled "$@"; }
wait_pid() { _x11_wait_pid "$@"; }
activate_window() { _x11_activate_window "$@"; }
active_window_name() { _x11_active_window_name "$@"; }
wait_active_title() { _x11_wait_active_title "$@"; }
shown_titles() { _x11_shown_titles "$@"; }
wait_printed() { _x11_wait_printed "$@"; }
popup_shown() { _x11_popup_shown "$@"; }
wait_popup() { _x11_wait_popup "$@"; }
failure_shot() { _x11_failure_shot "$@"; }

# hide_cmd SONAME: sets $hide to the command line that runs a command with
# the library replaced by an empty file (a private mount namespace binds one
# over it); "$@" follows it. unshare and bash exec, so the command keeps the
# process id that $! gives.
hide_cmd() {
    local path
    : >"$dir/empty"
    path=$(/sbin/ldconfig -p | awk -v s="$1" '$1 == s { print $NF; exit }')
    [ -n "$path" ] || { echo "FAIL: $1 is not in the loader's cache"; exit 1; }
    hide=(unshare -rm bash -c 'mount --bind "$1" "$2" || exit 98; shift 2; exec "$@"'
        hide "$dir/empty" "$(readlink -f "$path")")
}

# skip_without_mount_namespace: after hide_cmd, ends the test as not run
# (77), with the reason, where no private mount namespace can be made.
skip_without_mount_namespace() {
    if ! timeout 20 "${hide[@]}" true 2>"$dir/err.txt"; then
        echo "SKIP: a private mount namespace is not available here: $(cat "$dir/err.txt")"
        exit 77
    fi
}
