#!/bin/bash
# Commands 473 and 474 of a document window hand its file to the XPS viewer
# and to HTML Help of this system: the first of their programs on PATH
# (stubs here that log their arguments). No menu item sends them, so the
# driver script does. The viewer cannot load either file itself; the window
# keeps its path and the command still goes. A PDF goes to neither, and a
# program in the current folder is never taken from a relative PATH entry.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"

mkdir "$dir/bin" "$dir/cwd"
for prog in okular xchm; do
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/%s.txt"\n' "$dir" "$prog" >"$dir/bin/$prog"
    chmod 0755 "$dir/bin/$prog"
done
# The same names in the current folder log elsewhere: they must not run.
for prog in okular xchm; do
    printf '#!/bin/sh\necho "$@" >>"%s/cwd-ran.txt"\n' "$dir" >"$dir/cwd/$prog"
    chmod 0755 "$dir/cwd/$prog"
done
printf 'PK\003\004 not really a paper' >"$dir/paper one.xps"
printf 'ITSF not really a manual' >"$dir/manual.CHM"
make_pdf "$dir/doc.pdf" "Doc" 300x300

# wait_file FILE: until FILE has a line (the stub runs on its own), 10 s.
wait_file() {
    for _ in $(seq 1 100); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# open_and_send FILE COMMAND: the viewer on FILE sends itself COMMAND and
# quits; its driver reaching "quit 0" is the proof that the command was
# handled (a failed run is a failure of its own, never "nothing started").
open_and_send() {
    local rc=0
    (cd "$dir/cwd" && PATH=".:$dir/bin:/usr/bin:/bin" run_viewer "wait-window class=VELLORAN_PDF_FRAME 30000
wait-idle
command class=VELLORAN_PDF_FRAME $2
wait-idle
quit 0" "$1" && exit "$code") || rc=$?
    check "exit $rc" "exit 0" "$(basename "$1"), command $2: the viewer's run"
}

# stubs_done: none of the stubs runs any more. A program the viewer starts
# has begun to run by the time the start returns (posix_spawn), so once the
# viewer has ended, a stub it started either wrote its line or still runs.
stubs_done() {
    for _ in $(seq 1 100); do
        pgrep -f -- "$dir/(bin|cwd)/(okular|xchm)|\./(okular|xchm)" >/dev/null || return 0
        sleep 0.1
    done
    echo "FAIL: a stub still ran 10 s after its viewer ended"
    fail=1
    return 1
}

open_and_send "$dir/paper one.xps" 473
wait_file "$dir/okular.txt" || check "no launch" "a launch" "473: the XPS viewer started within 10 s"
check "$(cat "$dir/okular.txt" 2>/dev/null)" "$dir/paper one.xps" "473: the window's file in the XPS viewer"

open_and_send "$dir/manual.CHM" 474
wait_file "$dir/xchm.txt" || check "no launch" "a launch" "474: HTML Help started within 10 s"
check "$(cat "$dir/xchm.txt" 2>/dev/null)" "$dir/manual.CHM" "474: the window's file in HTML Help"

# A PDF the window shows goes to neither; the wrong kind of file neither.
open_and_send "$dir/doc.pdf" 473
open_and_send "$dir/doc.pdf" 474
open_and_send "$dir/paper one.xps" 474
stubs_done || true
check "$(cat "$dir/okular.txt" "$dir/xchm.txt" 2>/dev/null | wc -l)" "2" "no launch for a PDF or the wrong kind of file"
check "$(cat "$dir/cwd-ran.txt" 2>/dev/null)" "" "nothing run from the current folder"
exit $fail
