#!/bin/bash
# The crash handler on real crashes of tests/base/crasher: exit code 1, the
# exception line and fault text in crash.txt for every way of crashing,
# frames named by function, signals sent by another process named as such,
# a fault on another thread, a stack overflow on a thread the C++ library
# started, a breakpoint left alone, the InternetAccess gate (no crash.txt, crash.dmp
# still written), a dump that holds the crashed thread's stack but no heap
# memory, both files mode 0600 in a 0700 folder, and the crash message.
# Under any timing: many threads that block every signal, up to 32 threads
# that fault together, faults in atexit handlers and library destructors, a
# report that faults itself, threads that come and go, another thread that
# ends the process with 0 while the report is written (the crash still ends
# with 1), also with every signal blocked in a destructor or in the mask the
# program inherited, a crash signal sent while the handler's worker starts,
# children forked without exec that crash first, real-time signals a library
# handles already; links planted where the report is written are not
# followed; a process that used up its descriptors before the fault, and one
# with a thread that keeps taking every descriptor that comes free; a
# program whose file was replaced on disk since it started.
set -u
crasher="$VPDF_BIN/crasher"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# mode, expected exception line, expected fault text (empty: none)
while IFS='|' read -r mode exception fault; do
    dir="$work/${mode#--}"
    VPDF_DATA_DIR="$dir" "$crasher" "$mode" >"$dir.out" 2>"$dir.err"
    rc=$?
    [ $rc -eq 1 ] || fail "$mode: exit code $rc"
    grep -aq "^Exception: $exception"$'\r'"\$" "$dir/crash.txt" || fail "$mode: no '$exception' in crash.txt"
    if [ -n "$fault" ]; then
        grep -aEq "^$fault"$'\r'"\$" "$dir/crash.txt" || fail "$mode: no '$fault' in crash.txt"
    fi
    grep -aq "^crasher: mode $mode"$'\r'"\$" "$dir/crash.txt" || fail "$mode: the crash log is missing"
    grep -aq '^Crashed thread:' "$dir/crash.txt" || fail "$mode: no call stack"
    grep -aq '^Module: .* /.*crasher'$'\r''$' "$dir/crash.txt" || fail "$mode: module list lacks the program"
    grep -q '^VelloranPDF detected a crash$' "$dir.err" || fail "$mode: no crash message"
done <<'CASES'
--write0x10|C0000005 ACCESS_VIOLATION|Fault writing address 0+10
--read0x10|C0000005 ACCESS_VIOLATION|Fault reading address 0+10
--fpe|C0000094 INT_DIVIDE_BY_ZERO|
--stack-overflow|C00000FD STACK_OVERFLOW|
--thread-stack-overflow|C00000FD STACK_OVERFLOW|
--abort|C0000005 ACCESS_VIOLATION|Fault writing address 0+
--purecall|C0000005 ACCESS_VIOLATION|Fault writing address 0+
--terminate|C0000005 ACCESS_VIOLATION|Fault writing address 0+
--crashtrap|C0000005 ACCESS_VIOLATION|Fault writing address 0+
CASES

# The frames name the crasher's functions (module!function+offset): the
# faulting instruction is in Crash(), and main's thread shows main.
report="$work/write0x10/crash.txt"
grep -aEq '^Faulting IP: [0-9A-F]{16} [0-9A-F]{2}:[0-9A-F]{16} crasher!(\(anonymous namespace\)::)?Crash\(.*\)\+0x[0-9a-f]+'$'\r''$' "$report" ||
    fail "the faulting IP does not name Crash(): $(grep -a '^Faulting IP' "$report")"
tr -d '\r' <"$report" | awk '/^Crashed thread:/ {on = 1; next} /^$/ {on = 0} on' >"$work/crashed-stack"
grep -q ' crasher!main+0x' "$work/crashed-stack" || fail "the crashed thread's stack does not name main"
[ "$(grep -c ' crasher$' "$work/crashed-stack")" = 0 ] || fail "frames of the crasher without a name"

# Signals another process sends: the report names the sender, and a SIGSEGV
# or SIGBUS has no fault address (the sender's pid was shown as one).
# signal, exception line
while read -r sig number exception; do
    dir="$work/sent-$sig"
    VPDF_DATA_DIR="$dir" "$crasher" --idle >"$dir.out" 2>"$dir.err" &
    cpid=$!
    for _ in $(seq 1 100); do
        grep -q '^idle$' "$dir.out" && break
        sleep 0.05
    done
    kill -"$sig" "$cpid"
    sender=$BASHPID
    for _ in $(seq 1 300); do
        kill -0 "$cpid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$cpid" 2>/dev/null && fail "$sig sent: the crasher did not end within 30 s"
    wait "$cpid"
    rc=$?
    [ $rc -eq 1 ] || fail "$sig sent: exit code $rc"
    report="$dir/crash.txt"
    grep -aq "^Exception: $exception"$'\r''$' "$report" || fail "$sig sent: no '$exception'"
    grep -aq "^Signal $number (SIG$sig) sent by process $sender, user $(id -u)"$'\r''$' "$report" ||
        fail "$sig sent: the sender is not named: $(grep -a '^Signal' "$report")"
    if [ "$sig" != ABRT ]; then
        grep -aq '^Fault .* address' "$report" && fail "$sig sent: reported as a fault: $(grep -a '^Fault' "$report")"
    fi
    grep -aq '^Crashed thread:' "$report" || fail "$sig sent: no call stack"
    grep -q '^VelloranPDF detected a crash$' "$dir.err" || fail "$sig sent: no crash message"
done <<'CASES'
SEGV 11 C0000005 ACCESS_VIOLATION
BUS 7 C0000006 IN_PAGE_ERROR
ABRT 6 C0000005 ACCESS_VIOLATION
CASES
# The program's own abort() is no signal from another process.
grep -aq '^Signal' "$work/abort/crash.txt" && fail "abort(): reported as sent"

# A fault on a thread of its own while the main thread waits.
dir="$work/thread"
VPDF_DATA_DIR="$dir" timeout 60 "$crasher" --thread-write0x10 >"$dir.out" 2>"$dir.err"
rc=$?
[ $rc -eq 1 ] || fail "thread fault: exit code $rc"
grep -aEq '^Fault writing address 0+10'$'\r''$' "$dir/crash.txt" || fail "thread fault: no fault line"
tr -d '\r' <"$dir/crash.txt" | awk '/^Crashed thread:/ {getline; print; exit}' | grep -q ' crasher!' ||
    fail "thread fault: the crashed thread's first frame is not named"
grep -q '^VelloranPDF detected a crash$' "$dir.err" || fail "thread fault: no crash message"

# The first lines name the version and plugin mode.
grep -aq '^Ver: crasher-1'$'\r''$' "$work/write0x10/crash.txt" || fail "no version line"
grep -aq '^Browser plugin: no'$'\r''$' "$work/write0x10/crash.txt" || fail "no plugin line"
# The OS line ends in how the build runs on this kernel: a 64-bit build here.
grep -aq "^OS: $(uname -s) $(uname -r) .* $(uname -m) 64-bit"$'\r''$' "$work/write0x10/crash.txt" ||
    fail "OS line: $(grep -a '^OS:' "$work/write0x10/crash.txt")"

# The other threads: each has its section with its call stack, or the line
# telling why there is none (a thread that blocks every signal cannot be
# stopped); the reporting thread and the crashed one have none.
dir="$work/threads"
VPDF_DATA_DIR="$dir" "$crasher" --threads --write0x10 >"$dir.out" 2>"$dir.err"
rc=$?
[ $rc -eq 1 ] || fail "threads: exit code $rc"
report="$dir/crash.txt"
parked=$(printf '%x' "$(awk '/^parked/ {print $2}' "$dir.out")")
deaf=$(printf '%x' "$(awk '/^deaf/ {print $2}' "$dir.out")")
[ "$(grep -ac '^Thread: ' "$report")" = 2 ] || fail "threads: $(grep -ac '^Thread: ' "$report") thread sections, not 2"
# section TID: the lines of one thread's section
section() { tr -d '\r' <"$report" | awk -v t="Thread: $1" '$0 == t {on = 1; next} /^Thread: |^$/ {on = 0} on'; }
grep -aq "^Thread: $parked"$'\r''$' "$report" || fail "threads: no section for the parked thread"
grep -aq "^Thread: $deaf"$'\r''$' "$report" || fail "threads: no section for the deaf thread"
[ "$(section "$deaf")" = "Failed to SuspendThread(): the thread blocks the walk signal" ] ||
    fail "threads: deaf thread's section: $(section "$deaf")"
section "$parked" | grep -q ' crasher' || fail "threads: the parked thread's stack has no frame of the crasher"
if command -v addr2line >/dev/null; then
    offsets=$(section "$parked" | awk '$3 ~ /^crasher(!|$)/ {split($2, a, ":"); print "0x" a[2]}')
    addr2line -f -C -e "$crasher" $offsets | grep -q 'ParkedThread' || fail "threads: the parked thread's stack misses ParkedThread"
fi

# run_within SECONDS NAME ARGS...: runs the crasher into $work/NAME with a
# deadline (a hung report must fail here, not hang the test); sets rc.
run_within() {
    local seconds=$1 name=$2
    shift 2
    VPDF_DATA_DIR="$work/$name" timeout -k 5 "$seconds" "$crasher" "$@" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    [ $rc -ne 124 ] && [ $rc -ne 137 ] || fail "$name: the crasher did not end within $seconds s"
}
# whole_report NAME: exit code 1, both files, the crashed thread's stack
# with its faulting function, and the message.
whole_report() {
    local name=$1
    [ $rc -eq 1 ] || fail "$name: exit code $rc"
    [ -s "$work/$name/crash.txt" ] && [ -s "$work/$name/crash.dmp" ] || fail "$name: files missing: $(ls "$work/$name" 2>&1)"
    tr -d '\r' <"$work/$name/crash.txt" 2>/dev/null | awk '/^Crashed thread:/ {getline; print; exit}' | grep -q ' crasher!' ||
        fail "$name: the crashed thread's first frame is not named"
    grep -q '^VelloranPDF detected a crash$' "$work/$name.err" || fail "$name: no crash message"
}

# Many threads that block every signal (as worker pools do): each is named
# and skipped at once, the others' stacks are there, and the whole report is
# written long before the deadline of the wait.
report="$work/deaf/crash.txt"
run_within 40 deaf --threads --deaf 210 --write0x10
whole_report deaf
deafs=$(awk '/^deaf/ {printf "%x\n", $2}' "$work/deaf.out" | sort)
[ "$(echo "$deafs" | wc -l)" = 211 ] || fail "deaf: $(echo "$deafs" | wc -l) deaf threads started, not 211"
skipped=$(tr -d '\r' <"$report" | awk '/^Thread: / {t = $2} /^Failed to SuspendThread\(\): the thread blocks the walk signal$/ {print t}' | sort)
[ "$skipped" = "$deafs" ] || fail "deaf: the threads named as blocking the walk signal are not the deaf ones ($(echo "$skipped" | wc -l) named)"
parked=$(printf '%x' "$(awk '/^parked/ {print $2}' "$work/deaf.out")")
section "$parked" | grep -q ' crasher' || fail "deaf: the parked thread's stack has no frame of the crasher"
grep -aEq '^Fault writing address 0+10'$'\r''$' "$report" || fail "deaf: no fault line"

# Threads that block no signal yet answer none (each waits in vfork() for a
# child that sleeps): the other threads are read within one deadline for
# all of them, not one wait per thread, and those left are named with the
# reason. One wait each would take 20 s and more here.
name=stuck
report="$work/$name/crash.txt"
run_within 20 $name --threads --stuck 100 --write0x10
awk '/^stuck-child/ {print $2}' "$work/$name.out" | xargs -r kill 2>/dev/null
whole_report $name
stuck=$(awk '/^stuck / {printf "%x\n", $2}' "$work/$name.out" | sort)
[ "$(echo "$stuck" | wc -l)" = 100 ] || fail "$name: $(echo "$stuck" | wc -l) stuck threads started, not 100"
named=$(tr -d '\r' <"$report" | awk '/^Thread: / {t = $2}
    /^Failed to SuspendThread\(\): (no answer in time|no time left for the other threads)$/ {print t}' | sort)
[ "$named" = "$stuck" ] || fail "$name: the threads named as not answering are not the stuck ones ($(echo "$named" | grep -c .) named)"
parked=$(printf '%x' "$(awk '/^parked/ {print $2}' "$work/$name.out")")
section "$parked" | grep -q ' crasher' || fail "$name: the parked thread's stack is missing"

# Two threads that fault at the same moment (they meet at a barrier and
# spin until both are out of it): the second waits while the first one's
# report is written, and its own section shows its fault. A race, so run a
# few times: three rounds must show it. A round where the second twin was
# stopped for the report before it faulted (a loaded machine did not run it
# in time; its stack is still in the barrier or the spin) shows nothing
# either way and is run again, eight rounds in all at most.
shown=0
for round in 1 2 3 4 5 6 7 8; do
    [ $shown -lt 3 ] || break
    name=twin$round
    report="$work/$name/crash.txt"
    run_within 30 $name --twin-write0x10
    whole_report $name
    twins=$(awk '/^twin/ {printf "%x\n", $2}' "$work/$name.out")
    [ "$(echo "$twins" | wc -l)" = 2 ] || { fail "$name: the twins did not start"; continue; }
    with=0
    for t in $twins; do
        if grep -aq "^Thread: $t"$'\r''$' "$report"; then
            with=$((with + 1))
            if [ "$(section "$t" | head -1)" = "Exception: C0000005 ACCESS_VIOLATION" ]; then
                section "$t" | sed -n 2p | grep -q ' crasher!' || fail "$name: the second twin's fault frame is not named"
                shown=$((shown + 1))
            elif section "$t" | grep -q 'pthread_barrier_wait\|AwaitAllFaulters'; then
                echo "$name: the second twin was stopped before it faulted; one more round"
            else
                fail "$name: the second twin's section does not show its fault: $(section "$t" | head -3 | tr '\n' '|')"
            fi
        fi
    done
    # One twin is the crashed thread (reported above the other threads).
    [ $with = 1 ] || fail "$name: $with of the twins have a section of their own, not 1"
done
[ $shown -ge 3 ] || fail "twins: $shown of the rounds showed the second twin's fault in its section, not 3"

# More threads that fault at the same moment: the report holds whatever
# their number (the crashed one is reported above the others, and every
# thread that faulted has a section).
for n in 3 10 32; do
    name=faults$n
    run_within 60 $name --faults $n
    whole_report $name
    faulted=$(awk '/^fault/ {printf "%x\n", $2}' "$work/$name.out" | sort)
    [ "$(echo "$faulted" | grep -c .)" = $n ] || { fail "$name: the threads did not start"; continue; }
    with=$(for t in $faulted; do grep -aq "^Thread: $t"$'\r''$' "$work/$name/crash.txt" && echo "$t"; done | grep -c .)
    [ "$with" = $((n - 1)) ] || fail "$name: $with of the faulting threads have a section, not $((n - 1))"
done

# Faults while the process ends: in an atexit handler, and in a destructor
# run as the libraries are taken down (after every atexit handler).
for mode in --atexit-write0x10 --destructor-write0x10; do
    name=${mode#--}
    run_within 30 $name $mode
    whole_report $name
done

# A crash never ends with the exit code of another thread. While the report
# still waits for threads that answer no signal (they wait in vfork, as a
# print through helper programs does), the main thread ends the process with
# 0 -- through ExitProcess, exit() or a return from main -- once crash.txt is
# there: it waits instead, and the whole report, the message and exit code 1
# follow. Also when the fault comes while the libraries' destructors run
# (after every atexit handler), even while a destructor blocks every signal,
# and after a stack overflow on a thread.
while read -r how args; do
    name=end-$how-${args##*--}
    run_within 30 "$name" --then-end "$how" $args
    awk '/^stuck-child/ {print $2}' "$work/$name.out" | xargs -r kill 2>/dev/null
    whole_report "$name"
    grep -q "^ending $how\$" "$work/$name.out" || fail "$name: the main thread did not try to end the process"
    stuck=$(awk '/^stuck / {printf "%x\n", $2}' "$work/$name.out")
    for t in $stuck; do
        grep -aq "^Thread: $t"$'\r''$' "$work/$name/crash.txt" || { fail "$name: no section for stuck thread $t"; break; }
    done
    grep -q "^$work/$name/crash.txt\$" "$work/$name.err" || fail "$name: the message lacks crash.txt"
done <<'CASES'
exit-process --threads --stuck 20 --write0x10
exit --threads --stuck 20 --write0x10
return --threads --stuck 20 --write0x10
destructor --threads --stuck 20 --write0x10
destructor-masked --threads --stuck 20 --write0x10
exit-process --thread-stack-overflow
CASES

# The same with every signal blocked in the mask the program inherited (the
# hold and walk signals, the faults' own): the handler unblocks what is its
# own, and the crash still ends with 1 and both files.
while read -r how args; do
    name=masked-$how
    VPDF_DATA_DIR="$work/$name" timeout -k 5 30 python3 -c '
import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
os.execv(sys.argv[1], sys.argv[1:])' "$crasher" --then-end "$how" $args >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    awk '/^stuck-child/ {print $2}' "$work/$name.out" | xargs -r kill 2>/dev/null
    whole_report "$name"
    grep -q "^ending $how\$" "$work/$name.out" || fail "$name: the main thread did not try to end the process"
done <<'CASES'
destructor --threads --stuck 5 --write0x10
exit --threads --write0x10
CASES

# Children forked without exec share the handler but not its worker: each
# ends with its own signal (a fault, an abort, a vfork child's fault on the
# parent's memory), and a crash of the parent afterwards is reported whole.
name=forked
run_within 30 $name --forked-crash
whole_report $name
for end in "child fault signal 11" "child abort signal 6" "child vfork signal 11"; do
    grep -q "^$end\$" "$work/$name.out" || fail "$name: not '$end': $(grep '^child' "$work/$name.out" | tr '\n' ' ')"
done
grep -q "^$work/$name/crash.txt\$" "$work/$name.err" || fail "$name: the message lacks crash.txt"
grep -q "^$work/$name/crash.dmp\$" "$work/$name.err" || fail "$name: the message lacks crash.dmp"

# Real-time signals that another library handles before the handler is
# installed stay theirs; the handler stops threads and holds the end of the
# process with signals nobody had.
name=taken
run_within 30 $name --taken-signals --threads --then-end destructor-masked --write0x10
whole_report $name
for n in 2 3; do
    grep -q "^theirs $n\$" "$work/$name.out" || fail "$name: SIGRTMIN+$n's handler was replaced"
done
parked=$(printf '%x' "$(awk '/^parked/ {print $2}' "$work/$name.out")")
report="$work/$name/crash.txt"
section "$parked" | grep -q ' crasher' || fail "$name: the parked thread's stack is missing"

# A SIGSEGV sent to the process just after the handler is installed, while
# the main thread blocks it: the handler's worker, just started, never takes
# it (it would wait for itself, and no report would come); the main thread
# does, and the report names the sender.
name=sent-at-setup
run_within 30 $name --sent-at-setup
[ $rc -eq 1 ] || fail "$name: exit code $rc"
grep -aq "^Signal 11 (SIGSEGV) sent by process [0-9]* (this process)" "$work/$name/crash.txt" ||
    fail "$name: no report of the signal: $(ls "$work/$name" 2>&1)"

# The report itself faults (the hook of the stress test's lines writes to
# 0x10): the step is abandoned and the rest of the report is written.
name=faulty
report="$work/$name/crash.txt"
run_within 30 $name --faulty-report --threads --write0x10
whole_report $name
parked=$(printf '%x' "$(awk '/^parked/ {print $2}' "$work/$name.out")")
section "$parked" | grep -q ' crasher' || fail "$name: the parked thread's stack is missing"
grep -aq '^crasher: mode --write0x10'$'\r''$' "$report" || fail "$name: the crash log is missing"

# Threads that start and end all the time, mapping and freeing memory, while
# the report reads the others' stacks.
for round in 1 2; do
    name=churn$round
    run_within 30 $name --churn 4 --threads --write0x10
    whole_report $name
done

# The faulting instruction of a write to 0x10 is in the crasher and its
# frame line gives the offset addr2line needs.
if command -v addr2line >/dev/null; then
    offset=$(grep -a '^Faulting IP:' "$work/write0x10/crash.txt" | awk '{print $4}' | cut -d: -f2)
    addr2line -f -e "$crasher" "0x$offset" | grep -q 'Crash' || fail "faulting IP does not name the crashing function"
fi

# The message names both files.
grep -q "^$work/write0x10/crash.txt\$" "$work/write0x10.err" || fail "message lacks the crash.txt path"
grep -q "^$work/write0x10/crash.dmp\$" "$work/write0x10.err" || fail "message lacks the crash.dmp path"

# Modes: files 0600, the folder made 0700.
for f in crash.txt crash.dmp; do
    [ "$(stat -c %a "$work/write0x10/$f")" = 600 ] || fail "$f mode is $(stat -c %a "$work/write0x10/$f")"
done
[ "$(stat -c %a "$work/write0x10")" = 700 ] || fail "data folder mode is $(stat -c %a "$work/write0x10")"
# A file left from before with loose permissions is tightened.
mkdir -m 700 "$work/loose" && touch "$work/loose/crash.dmp" "$work/loose/crash.txt" && chmod 644 "$work/loose/"*
VPDF_DATA_DIR="$work/loose" "$crasher" --write0x10 2>/dev/null
for f in crash.txt crash.dmp; do
    [ "$(stat -c %a "$work/loose/$f")" = 600 ] || fail "existing $f kept mode $(stat -c %a "$work/loose/$f")"
done

# Links planted at crash.txt and at the name it is first written under:
# the files they point to stay as they are; crash.txt is the report.
mkdir -m 700 "$work/planted"
echo precious >"$work/victim1"
echo precious >"$work/victim2"
ln -s "$work/victim1" "$work/planted/crash.txt"
ln -s "$work/victim2" "$work/planted/crash.txt.tmp"
VPDF_DATA_DIR="$work/planted" "$crasher" --write0x10 2>/dev/null
for v in victim1 victim2; do
    [ "$(cat "$work/$v")" = precious ] || fail "planted link: $v was written through"
done
[ -f "$work/planted/crash.txt" ] && [ ! -L "$work/planted/crash.txt" ] &&
    grep -aq '^Exception: C0000005' "$work/planted/crash.txt" || fail "planted link: no report in place of the link"
# The data folder reached through a link in a shared sticky folder: the
# user's own link is followed (the report is written where it leads); one
# another user planted there is not, and nothing is written where it leads
# (root only: chown).
mkdir -m 1777 "$work/shared"
mkdir -m 700 "$work/mine" "$work/theirs"
ln -s "$work/mine" "$work/shared/mine"
VPDF_DATA_DIR="$work/shared/mine" "$crasher" --write0x10 >/dev/null 2>&1
rc=$?
[ $rc -eq 1 ] || fail "own link to the data folder: exit code $rc"
grep -aq '^Exception: C0000005' "$work/mine/crash.txt" || fail "own link to the data folder: no report"
if [ "$(id -u)" -eq 0 ]; then
    ln -s "$work/theirs" "$work/shared/theirs"
    chown -h 65534 "$work/shared/theirs"
    VPDF_DATA_DIR="$work/shared/theirs" "$crasher" --write0x10 >/dev/null 2>"$work/shared-theirs.err"
    rc=$?
    [ $rc -eq 1 ] || fail "planted link to the data folder: exit code $rc"
    [ -z "$(ls -A "$work/theirs")" ] || fail "planted link to the data folder: written through: $(ls -A "$work/theirs")"
    grep -q '^VelloranPDF detected a crash$' "$work/shared-theirs.err" || fail "planted link to the data folder: no message"
else
    echo "SKIP: a link another user planted on the way to the data folder: not root (chown)"
fi

# The dump: our header, the stack marker of main's frame, never the heap one.
dump="$work/write0x10/crash.dmp"
[ "$(head -c 8 "$dump")" = VPDFDMP1 ] || fail "dump header"
grep -aq 'MARKER-STACK' "$dump" || fail "stack marker missing from the dump"
grep -aq 'MARKER-HEAP' "$dump" && fail "heap marker found in the dump"
grep -aq 'MARKER-HEAP' "$work/write0x10/crash.txt" && fail "heap marker found in crash.txt"

# InternetAccess off, DiskAccess on: no report, the dump, the message.
dir="$work/nointernet"
VPDF_DATA_DIR="$dir" "$crasher" --restrictions 2 --write0x10 >/dev/null 2>"$dir.err"
rc=$?
[ $rc -eq 1 ] || fail "InternetAccess off: exit code $rc"
[ ! -e "$dir/crash.txt" ] || fail "InternetAccess off: crash.txt written"
[ -s "$dir/crash.dmp" ] || fail "InternetAccess off: no crash.dmp"
grep -q '^VelloranPDF detected a crash$' "$dir.err" || fail "InternetAccess off: no message"
grep -q "^$dir/crash.dmp\$" "$dir.err" || fail "InternetAccess off: message lacks the dump path"

# DiskAccess off: both files, no message.
dir="$work/nodisk"
VPDF_DATA_DIR="$dir" "$crasher" --restrictions 1 --write0x10 >/dev/null 2>"$dir.err"
rc=$?
[ $rc -eq 1 ] || fail "DiskAccess off: exit code $rc"
[ -s "$dir/crash.txt" ] && [ -s "$dir/crash.dmp" ] || fail "DiskAccess off: files missing"
grep -q 'detected a crash' "$dir.err" && fail "DiskAccess off: message shown"

# A breakpoint is never handled: the process dies of SIGTRAP, no report.
dir="$work/breakpoint"
VPDF_DATA_DIR="$dir" "$crasher" --breakpoint >/dev/null 2>&1
rc=$?
[ $rc -eq $((128 + 5)) ] || fail "breakpoint: exit code $rc"
[ ! -e "$dir/crash.txt" ] || fail "breakpoint: crash.txt written"

# Out of descriptors (a leak, then a fault): both files and the message all
# the same, as with descriptors free (the rows above).
run_within 60 nodescriptors --no-descriptors --write0x10
whole_report nodescriptors
grep -q '^descriptors used [0-9]* (Too many open files)$' "$work/nodescriptors.out" ||
    fail "no descriptors: the crasher did not run out of them ($(head -1 "$work/nodescriptors.out"))"
grep -aq '^Fault writing address 0*10'$'\r''$' "$work/nodescriptors/crash.txt" ||
    fail "no descriptors: crash.txt lacks the fault"
grep -aq '^Module: .* /.*crasher'$'\r''$' "$work/nodescriptors/crash.txt" || fail "no descriptors: no module list"

# A thread that took every descriptor and takes each one that comes free
# (it tries every 2 ms) while another thread faults: both files all the
# same, with the other threads' sections, the leaker's own among them.
for round in 1 2; do
    name=leaker$round
    report="$work/$name/crash.txt"
    run_within 60 $name --leaker --threads --write0x10
    whole_report $name
    leaking=$(printf '%x' "$(awk '/^leaking/ {print $2}' "$work/$name.out")")
    grep -aq "^Thread: $leaking"$'\r''$' "$report" || fail "$name: no section for the leaking thread"
    parked=$(printf '%x' "$(awk '/^parked/ {print $2}' "$work/$name.out")")
    section "$parked" | grep -q ' crasher' || fail "$name: the parked thread's stack is missing"
done

# The program's file replaced on disk after start (mv -f over it, as an
# upgrade does; here with something that is no program at all): the frames
# are still named, from the file the process runs.
mkdir "$work/bin"
cp "$crasher" "$work/bin/crasher"
dir="$work/replaced"
VPDF_DATA_DIR="$dir" "$work/bin/crasher" --idle >"$dir.out" 2>"$dir.err" &
cpid=$!
for _ in $(seq 1 200); do
    grep -q '^idle$' "$dir.out" && break
    sleep 0.05
done
echo "not a program" >"$work/bin/crasher.new"
mv -f "$work/bin/crasher.new" "$work/bin/crasher"
kill -SEGV "$cpid"
for _ in $(seq 1 300); do
    kill -0 "$cpid" 2>/dev/null || break
    sleep 0.1
done
kill -9 "$cpid" 2>/dev/null && fail "replaced program: the crasher did not end within 30 s"
wait "$cpid"
rc=$?
[ $rc -eq 1 ] || fail "replaced program: exit code $rc"
tr -d '\r' <"$dir/crash.txt" | awk '/^Crashed thread:/ {on = 1; next} /^$/ {on = 0} on' >"$work/replaced-stack"
grep -q ' crasher (deleted)!main+0x' "$work/replaced-stack" ||
    fail "replaced program: main is not named: $(head -5 "$work/replaced-stack")"
[ "$(grep -c ' crasher (deleted)$' "$work/replaced-stack")" = 0 ] || fail "replaced program: frames without a name"

[ $failures -eq 0 ] || exit 1
echo "crash: ok"
