#!/bin/bash
# The viewer's crash message in the real window, under Xvfb with openbox:
# for a SIGSEGV and a SIGABRT sent to an idle viewer and to one rendering a
# page, and for a fault on the render thread (a bad write, and running out
# of stack), the message box shows its
# text and its OK button (pixels of a screenshot), Return ends the viewer
# with exit code 1 and opens the data folder, and crash.txt is complete: the
# exception, the sender of a sent signal, the crashed thread's stack and
# every frame of the viewer named by its function. A second signal while
# the box shows ends the viewer with exit code 1 and closes the box. Without
# a display the viewer ends the same way with no box. Screenshots of the boxes are kept
# under the build folder (artifacts/crash_box_x11-*.png).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import convert openbox python3

viewer="$VPDF_BIN/velloranpdf"
program_session
start_openbox
fail=0
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0
data="$XDG_DATA_HOME/VelloranPDF.Zol"
report="$data/crash.txt"
caption="VelloranPDF detected a crash"

# What OK opens: recorded instead of shown.
mkdir -p "$dir/fakebin"
cat >"$dir/fakebin/xdg-open" <<EOS
#!/bin/sh
echo "\$@" >>"$dir/opened"
EOS
chmod +x "$dir/fakebin/xdg-open"
export PATH="$dir/fakebin:$PATH"

# make_pdf OUT DEPTH: one page whose drawing is DEPTH levels of forms, each
# drawing the one below it ten times, down to a small rectangle: 10^DEPTH
# rectangles from a small file, a page that takes its time to render.
make_pdf() {
    python3 - "$(dirname "$0")" "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from minipdf import stream, write
out, depth = sys.argv[2], int(sys.argv[3])
# Object 1 is the catalog, 2 the pages, 3 the page, 4 its contents, 5 the
# font; the forms follow from 6, the innermost first.
forms = []
for level in range(depth):
    if level == 0:
        body, res = "0.2 0.4 0.8 rg 0 0 4 4 re f", ""
    else:
        body = "\n".join("q 1 0 0 1 %d %d cm /F Do Q" % ((i * 3) % 17, (i * 5) % 13) for i in range(10))
        res = "/Resources << /XObject << /F %d 0 R >> >> " % (6 + level - 1)
    forms.append("<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] %s/Length %d >>\nstream\n%s\nendstream"
                 % (res, len(body), body))
draw = "q 1 0 0 1 40 300 cm /F Do Q" if depth else ""
xobj = "/XObject << /F %d 0 R >> " % (6 + depth - 1) if depth else ""
write(out, ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> %s>> >>" % xobj,
            stream("BT /F1 24 Tf 40 740 Td (Crash box) Tj ET\n" + draw),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"] + forms)
PY
}
make_pdf "$dir/doc.pdf" 1
make_pdf "$dir/slow.pdf" 7

# dark_pixels PNG GEOMETRY: the number of near-black pixels (text) in a part
# of an image.
dark_pixels() {
    convert "$1" -crop "$2" +repage -alpha off -fx '(r<0.35 && g<0.35 && b<0.35) ? 1 : 0' \
        -format '%[fx:round(mean*w*h)]' info:
}

# wait_gone PID SECONDS: true once the process has ended.
wait_gone() {
    local deadline=$((SECONDS + $2))
    while [ $SECONDS -lt $deadline ]; do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}

# crash_box: the id of the shown crash box; waits 30 s at most.
crash_box() {
    local deadline=$((SECONDS + 30)) box
    while [ $SECONDS -lt $deadline ]; do
        box=$(timeout 5 xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -1) || true
        [ -n "$box" ] && { echo "$box"; return 0; }
        sleep 0.1
    done
    return 1
}

# frame_lines FILE: the frame lines of the viewer in a report, without "\r".
viewer_frames() { tr -d '\r' <"$1" | grep -E '^(Faulting IP: )?[0-9A-F]{16} [0-9A-F]{2}:[0-9A-F]{16} velloranpdf' || true; }

# check_report NAME: what every report holds, with every frame of the viewer
# named "velloranpdf!function+0xoffset".
check_report() {
    local name=$1 frames unnamed
    [ -s "$report" ] || { echo "FAIL: $name: no crash.txt"; fail=1; return; }
    check "$(stat -c %a "$report") $(stat -c %a "$data/crash.dmp") $(stat -c %a "$data")" "600 600 700" \
        "$name: modes of crash.txt, crash.dmp and their folder"
    # The crash box process ended before the viewer did.
    check "$(pgrep -f -- "--velloranpdf-crash-box .*$data" || true)" "" "$name: crash box processes left"
    for line in '^Ver: ' '^Exception: ' '^Crashed thread:' '^Thread: ' '^Module: .*/velloranpdf'; do
        grep -aq "$line" "$report" || { echo "FAIL: $name: no '$line' in crash.txt"; fail=1; }
    done
    frames=$(viewer_frames "$report" | wc -l)
    unnamed=$(viewer_frames "$report" | grep -vc '^.* velloranpdf![^ ].*+0x[0-9a-f]*$' || true)
    [ "$frames" -ge 3 ] || { echo "FAIL: $name: $frames frames of the viewer"; fail=1; }
    check "$unnamed" 0 "$name: frames of the viewer without a function name"
    [ "$unnamed" = 0 ] || viewer_frames "$report" | grep -v '^.* velloranpdf![^ ].*+0x[0-9a-f]*$' | sed 's/^/  unnamed: /'
}

# drawing PID: true once a thread of the viewer other than its main thread
# has used a fifth of a second of the processor. Only the render thread
# works that long, and only inside a page's drawing: the slow page takes
# seconds.
drawing() {
    local stat t
    for stat in /proc/"$1"/task/*/stat; do
        t=${stat#/proc/"$1"/task/}
        [ "${t%/stat}" != "$1" ] || continue
        # utime and stime, in clock ticks (fields 14 and 15, after the
        # command in parentheses).
        read -r -a t < <(sed 's/^.*) //' "$stat" 2>/dev/null) || continue
        [ "${#t[@]}" -gt 12 ] && [ $((t[11] + t[12])) -ge $(($(getconf CLK_TCK) / 5)) ] && return 0
    done
    return 1
}

# crash_case NAME DOC SIGNAL WHEN [ENV...]: starts the viewer on DOC (with
# ENV), waits for its window and then WHEN (seconds, or "drawing": until the
# render thread draws the page), sends SIGNAL (none for "-"), then answers
# the crash box with Return. Leaves the exit code in $code and the box's
# screenshot in $shot.
crash_case() {
    local name=$1 doc=$2 sig=$3 delay=$4 wid box=
    shift 4
    rm -f "$report" "$dir/opened"
    env -u VPDF_HEADLESS "$@" "$viewer" "$doc" >"$out" 2>"$dir/err.txt" &
    pid=$!
    if [ "$sig" != - ]; then
        wid=$(find_window --first --pid "$pid" --wait 20 "$(basename "$doc")") || true
        [ -n "$wid" ] || { echo "FAIL: $name: the viewer's window did not show"; fail=1; }
        if [ "$delay" = drawing ]; then
            wait_until 30 drawing "$pid" || { echo "FAIL: $name: the page was not being drawn within 30 s"; fail=1; }
        else
            sleep "$delay"
        fi
        kill -"$sig" "$pid"
        sender=$BASHPID
    fi
    box=$(crash_box) || true
    shot="$artifacts/crash_box_x11-$name.png"
    rm -f "$shot"
    if [ -z "$box" ]; then
        echo "FAIL: $name: no crash box within 30 s"
        fail=1
    else
        # Shot again until the text and the button are painted (a loaded
        # machine can show one before the other), within a deadline.
        local painted_by=$(($(date +%s) + 15)) h
        while :; do
            import -window "$box" "$shot"
            h=$(identify -format '%h' "$shot")
            [ "$(dark_pixels "$shot" "x$((h - 44))+0+0")" -ge 400 ] &&
                [ "$(dark_pixels "$shot" "x44+0+$((h - 44))")" -ge 30 ] && break
            [ "$(date +%s)" -ge "$painted_by" ] && break
            sleep 0.3
        done
        for _ in $(seq 1 50); do
            timeout 5 xdotool windowfocus "$box" 2>/dev/null || true
            [ "$(timeout 5 xdotool getwindowfocus 2>/dev/null)" = "$box" ] && break
            sleep 0.1
        done
        timeout 5 xdotool key Return || true
    fi
    if ! wait_gone "$pid" 30; then
        echo "FAIL: $name: the viewer did not end within 30 s of Return"
        fail=1
        kill -9 "$pid" 2>/dev/null || true
    fi
    code=0
    wait "$pid" || code=$?
    pid=
    check "$code" 1 "$name: exit code"
    if [ -n "$box" ]; then
        # The text (three lines: the heading and both paths) above, the OK
        # button at the bottom.
        local h text button
        h=$(identify -format '%h' "$shot")
        text=$(dark_pixels "$shot" "x$((h - 44))+0+0")
        button=$(dark_pixels "$shot" "x44+0+$((h - 44))")
        [ "$text" -ge 400 ] || { echo "FAIL: $name: the box shows no text ($text dark pixels)"; fail=1; }
        [ "$button" -ge 30 ] || { echo "FAIL: $name: the box shows no button ($button dark pixels)"; fail=1; }
        for _ in $(seq 1 50); do
            [ -s "$dir/opened" ] && break
            sleep 0.1
        done
        check "$(cat "$dir/opened" 2>/dev/null)" "$data" "$name: what OK opened"
    fi
    check_report "$name"
}

# 1. SIGSEGV and SIGABRT sent to a viewer that waits for input.
crash_case idle-segv "$dir/doc.pdf" SEGV 2
grep -aq "^Signal 11 (SIGSEGV) sent by process $sender, user $(id -u)"$'\r''$' "$report" ||
    { echo "FAIL: idle-segv: the sender is not named"; fail=1; }
grep -aq '^Exception: C0000005 ACCESS_VIOLATION'$'\r''$' "$report" || { echo "FAIL: idle-segv: exception"; fail=1; }
grep -aq '^Fault .* address' "$report" && { echo "FAIL: idle-segv: the sender's pid shown as a fault address"; fail=1; }
# The main thread was waiting for input: its stack names the message loop.
tr -d '\r' <"$report" | awk '/^Crashed thread:/ {on = 1; next} /^$/ {on = 0} on' | grep -q 'velloranpdf!PumpMessages' ||
    { echo "FAIL: idle-segv: the crashed stack does not show the message loop"; fail=1; }

crash_case idle-abrt "$dir/doc.pdf" ABRT 2
grep -aq "^Signal 6 (SIGABRT) sent by process $sender, user $(id -u)"$'\r''$' "$report" ||
    { echo "FAIL: idle-abrt: the sender is not named"; fail=1; }

# 2. A SIGSEGV and a SIGABRT while the render thread draws a page that
# takes seconds: a thread's stack is inside the PDF library's page drawing.
for sig in SEGV ABRT; do
    crash_case "rendering-$sig" "$dir/slow.pdf" "$sig" drawing
    tr -d '\r' <"$report" | awk '/^Thread: / {on = 1; next} /^$/ {on = 0} on' | grep -q 'velloranpdf!pdf_run_xobject' ||
        { echo "FAIL: rendering-$sig: no thread of the report was drawing the page"; fail=1; }
done

# 3. A fault on the render thread itself, while the main thread runs on.
crash_case render-thread "$dir/doc.pdf" - 0 VPDF_TEST_CRASH_RENDER=1
grep -aEq '^Fault writing address 0+10'$'\r''$' "$report" || { echo "FAIL: render-thread: no fault line"; fail=1; }
tr -d '\r' <"$report" | awk '/^Crashed thread:/ {getline; print; exit}' | grep -q 'velloranpdf!.*FaultWhenTestAsks' ||
    { echo "FAIL: render-thread: the crashed thread's first frame is not the fault"; fail=1; }
grep -aq '^Signal' "$report" && { echo "FAIL: render-thread: a fault reported as sent"; fail=1; }

# 3b. The render thread runs out of stack (as a parser that recurses without
# bound would): its signal handler needs the thread's alternate stack.
crash_case render-thread-stack "$dir/doc.pdf" - 0 VPDF_TEST_CRASH_RENDER=stack
grep -aq '^Exception: C00000FD STACK_OVERFLOW'$'\r''$' "$report" ||
    { echo "FAIL: render-thread-stack: no stack overflow reported"; fail=1; }
tr -d '\r' <"$report" | awk '/^Crashed thread:/ {on = 1; next} /^$/ {on = 0} on' | grep -q 'velloranpdf!.*OverflowStack' ||
    { echo "FAIL: render-thread-stack: the crashed thread's stack does not show the recursion"; fail=1; }

# 4. A second SIGSEGV or SIGABRT while the crash box shows: the viewer ends
# with exit code 1 at once, and its box closes with it.
# alive PID: true while the process runs (a zombie has ended).
alive() { [ -e "/proc/$1" ] && ! sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'; }
for sig in SEGV ABRT; do
    name=second-$sig
    rm -f "$report" "$dir/opened"
    env -u VPDF_HEADLESS "$viewer" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" --wait 20 doc.pdf) || true
    [ -n "$wid" ] || { echo "FAIL: $name: the viewer's window did not show"; fail=1; }
    sleep 2
    kill -SEGV "$pid"
    box=$(crash_box) || true
    boxpid=$(pgrep -f -- "--velloranpdf-crash-box .*$data" | head -1) || true
    if [ -z "$box" ] || [ -z "$boxpid" ]; then
        echo "FAIL: $name: no crash box within 30 s (window '$box', process '$boxpid')"
        fail=1
    fi
    kill -"$sig" "$pid" 2>/dev/null || true
    if ! wait_gone "$pid" 10; then
        echo "FAIL: $name: the viewer did not end within 10 s of the second signal"
        fail=1
        kill -9 "$pid" 2>/dev/null || true
    fi
    code=0
    wait "$pid" || code=$?
    pid=
    check "$code" 1 "$name: exit code"
    if [ -n "$boxpid" ]; then
        wait_until 10 eval "! alive $boxpid" || { echo "FAIL: $name: the crash box process stayed"; fail=1; kill "$boxpid" 2>/dev/null || true; }
    fi
    wait_until 10 eval '[ -z "$(timeout 5 xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null)" ]' ||
        { echo "FAIL: $name: the crash box window stayed"; fail=1; }
    [ -e "$dir/opened" ] && { echo "FAIL: $name: the data folder was opened"; fail=1; }
done

# 5. Without a display: no box, the message on standard error, nothing
# opened, exit code 1 and the named report.
rm -f "$report" "$dir/opened"
VPDF_HEADLESS=1 "$viewer" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
sleep 2
kill -SEGV "$pid"
wait_gone "$pid" 30 || { echo "FAIL: headless: the viewer did not end within 30 s"; fail=1; kill -9 "$pid"; }
code=0
wait "$pid" || code=$?
pid=
check "$code" 1 "headless: exit code"
grep -q "^$caption\$" "$dir/err.txt" || { echo "FAIL: headless: no message on standard error"; fail=1; }
[ -e "$dir/opened" ] && { echo "FAIL: headless: OK was taken and the folder opened"; fail=1; }
[ -z "$(timeout 5 xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null)" ] || { echo "FAIL: headless: a box showed"; fail=1; }
check_report headless

[ "$fail" = 0 ] && echo "crash_box_x11: ok"
exit $fail
