#!/bin/bash
# The viewer's own crash report: the program's version, plugin mode, the
# stress test's line and the other threads' call stacks, and the message box
# that names the report. The viewer crashes on a SIGSEGV sent to it while its
# stress test runs (the handler reports it as any fault), and through
# -crash-on-open in plugin mode, inside a host window (tests/shell/plugin_host)
# under Xvfb; and while it prints, after a child it forked without exec
# crashed.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool gcc
. "$(dirname "$0")/viewer_open_common.bash"
retrying_x_tools "$dir/bin"
version=$(sed -n 's/.*kOwnVersion = "\(.*\)";.*/\1/p' "$(dirname "$0")/../../src/shell/AppUtil.h")
report="$XDG_DATA_HOME/VelloranPDF.Zol/crash.txt"
pids=""
trap 'kill $pids 2>/dev/null || true; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
make_pdf "$dir/doc.pdf" "Doc" 300x300 300x300 300x300 300x300 300x300 300x300

# wait_for COMMAND...: polls for up to 30 seconds.
wait_for() {
    for _ in $(seq 1 300); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# 1. The stress test, without a display. The crash comes once the document
# is loaded and its first page painted (the trace says so), not a guessed
# time after the stress test named it: on a busy machine the load can take
# longer than any such guess, and a crash while the first file loads has no
# file to report (the stress test may open it in a window of its own, which
# it takes over only once the load has returned; the paint comes after).
VPDF_HEADLESS=1 VPDF_TRACE="$dir/st.trace" VPDF_TRACE_FLAGS=4 "$viewer" -stress-test "$dir/doc.pdf" 1000x \
    >"$dir/st.out" 2>"$dir/st.err" &
pid=$!
pids="$pid"
wait_for eval 'grep -q "LoadDocumentIntoWindow: $dir/doc.pdf," "$dir/st.trace" 2>/dev/null &&
    grep -q "AppMain: first page painted" "$dir/st.trace"' ||
    { echo "FAIL: the stress test did not load and paint its file within 30 s"; fail=1; }
kill -SEGV "$pid"
code=0
wait_pid "$pid" 30 || code=$?
check "$code" 1 "exit code after the crash"
tr -d '\r' <"$report" >"$dir/report1"
check "$(grep -c "^Ver: $version\$" "$dir/report1")" 1 "version line (the update check's version)"
check "$(grep -c '^Browser plugin: no$' "$dir/report1")" 1 "plugin line outside plugin mode"
check "$(grep -cE "^File: $dir/doc.pdf, stress test rendered [0-9]+ files in [0-9]+ secs, currPage: [0-9]+\$" \
    "$dir/report1")" 1 "stress test line"
# The other threads: at least the render thread besides the crash handler's
# worker, each with a stack that holds frames of the viewer.
threads=$(grep -c '^Thread: [0-9a-f]*$' "$dir/report1" || true)
[ "$threads" -ge 1 ] || { echo "FAIL: no other thread in the report"; fail=1; }
check "$(awk '/^Thread: / {t = 1; next} /^$/ {t = 0} t && / velloranpdf/ {n++} END {print (n > 0)}' "$dir/report1")" 1 \
    "other threads' stacks name frames of the viewer"

# 2. Plugin mode: the host window's id on the command line.
"$VPDF_BIN/plugin_host" >"$dir/host.out" 2>&1 &
pids="$pids $!"
wait_for test -s "$dir/host.out" || true
xid=$(head -1 "$dir/host.out")
rm -f "$report"
# With a display the crash message is a message box naming both files; its
# OK button ends the process.
BROWSER=true timeout 60 env -u VPDF_HEADLESS "$viewer" -crash-on-open -plugin "$dir/doc.pdf" "$xid" \
    >"$dir/out" 2>"$dir/err" &
pid=$!
pids="$pids $pid"
box=
wait_for eval 'box=$(xdotool search --onlyvisible --name "^VelloranPDF detected a crash\$" 2>/dev/null | head -1); [ -n "$box" ]' ||
    true
check "$([ -n "$box" ] && echo shown)" shown "crash message box"
if [ -n "$box" ]; then
    activate_window "$box" || true
    xdotool key Return
fi
code=0
wait_pid "$pid" 30 || code=$?
check "$code" 1 "exit code of the plugin crash"
tr -d '\r' <"$report" >"$dir/report2" || true
check "$(grep -c '^Browser plugin: yes$' "$dir/report2")" 1 "plugin line in plugin mode"
check "$(grep -c "^Ver: $version\$" "$dir/report2")" 1 "version line in plugin mode"
# 3. A child forked without exec while the viewer prints (-print-to, no
# display) crashes first: it ends with its own signal, and the viewer's
# crash that follows (a thread of the print) is still reported whole. A
# preloaded library does both at the print's first sync to disk.
cat >"$dir/forkcrash.c" <<'EOF'
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
static int armed;
static volatile int* volatile addr10 = (volatile int*)0x10;
__attribute__((constructor)) static void start(void) {
    armed = getenv("FORK_CRASH") != NULL;
    /* Not in the programs the viewer starts (the crash box). */
    unsetenv("FORK_CRASH");
    unsetenv("LD_PRELOAD");
}
static void crash_once(void) {
    if (!__atomic_exchange_n(&armed, 0, __ATOMIC_SEQ_CST)) {
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        *addr10 = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fprintf(stderr, "child %s %d\n", WIFSIGNALED(status) ? "signal" : "exit",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    fflush(stderr);
    *addr10 = 1;
}
int fsync(int fd) {
    crash_once();
    return (int)syscall(SYS_fsync, fd);
}
int fdatasync(int fd) {
    crash_once();
    return (int)syscall(SYS_fdatasync, fd);
}
EOF
gcc -shared -fPIC -O1 -o "$dir/forkcrash.so" "$dir/forkcrash.c"
rm -f "$report" "${report%.txt}.dmp"
mkdir -p "$dir/printed"
FORK_CRASH=1 LD_PRELOAD="$dir/forkcrash.so" VPDF_HEADLESS=1 VPDF_PRINT_DIR="$dir/printed" \
    "$viewer" -print-to PDF -silent "$dir/doc.pdf" >"$dir/fork.out" 2>"$dir/fork.err" &
pid=$!
pids="$pids $pid"
code=0
wait_pid "$pid" 60 || code=$?
check "$code" 1 "exit code of the viewer's crash after its forked child's"
check "$(grep -c '^child signal 11$' "$dir/fork.err")" 1 "the forked child ended with its own fault"
check "$([ -s "$report" ] && [ -s "${report%.txt}.dmp" ] && echo both)" both "crash.txt and crash.dmp after the child's crash"
check "$(grep -cxF "$report" "$dir/fork.err")" 1 "the message names crash.txt"
check "$(grep -cxF "${report%.txt}.dmp" "$dir/fork.err")" 1 "the message names crash.dmp"
exit $fail
