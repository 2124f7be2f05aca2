#!/bin/bash
# Pages that stay for minutes inside one drawing call which never looks at
# an abort request (fixtures of make_stuck_pages.py), in the viewer's window
# under Xvfb with a window manager:
# 1. Ctrl+Q while such a page draws ends the viewer within 2 s with exit
#    code 0, the document in the saved history; so do Alt+F4 and closing
#    the last window.
# 2. Closing one of two windows while its page draws takes it away within
#    2 s; the other window still answers.
# 3. Moving on to the next page draws that page within 5 s while the stuck
#    one goes on.
# 4. While a page draws, the window answers: Ctrl+D opens the properties
#    window within 3 s (a page of nested forms that records for hours, and
#    a mesh page with the pointer moving over it).
# 5. A search starting on the page of contents unpacking to 2 GB: while it
#    reads that page, the next page is drawn within 5 s of
#    moving to it and Ctrl+D answers within 3 s; Escape ends the search and
#    the window answers again.
# 6. On that page, whose text takes long to read, while it draws: dragging
#    over it (plainly, to select text with Ctrl+Shift, to select an area
#    with Ctrl and copying it with Ctrl+C) leaves the window answering
#    Ctrl+D within 3 s (6 s after the copy); so does the Fit Content zoom (Ctrl+3), which needs
#    the page's content.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert openbox python3 qpdf
viewer_session
unset VPDF_MEMORY_LIMIT
start_openbox
pids=()
trap '{ for p in ${pids[@]+"${pids[@]}"}; do kill -9 "$p" 2>/dev/null; done; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

python3 "$VPDF_SRC/tests/fixtures/pdf/make_stuck_pages.py" "$dir/fx" >/dev/null
# The page of 2 GB of spaces followed by the black page (qpdf would unpack
# the 2 GB to copy it).
python3 "$VPDF_SRC/tests/fixtures/pdf/make_stuck_pages.py" "$dir/fx2" then_black_page lzw_spaces >/dev/null
cp "$dir/fx2/lzw_spaces.pdf" "$dir/two_lzw_spaces.pdf"
reset_settings() {
    mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
    printf 'WindowState = 1\nWindowPos = 50 50 900 760\nEnableSidebar = 0\nDefaultDisplayMode = single page\n' \
        >"$settings"
}

# start TITLE FILE...: the viewer on the files, waited for until the window
# titled TITLE shows (20 s at most); sets $pid and $wid.
start() {
    local title=$1
    shift
    reset_settings
    "$app" "$@" >>"$out" 2>>"$dir/err.txt" &
    pid=$!
    pids+=("$pid")
    wid=$(find_window --first --pid "$pid" "^$title - VelloranPDF\$") || { fail=1; return 1; }
}

press() {
    activate_window "$1" 5 || true
    xdotool key --clearmodifiers "$2"
}

# ended_within SECONDS WHAT: the viewer has ended within that time with exit
# code 0 (else it is killed and the check fails).
ended_within() {
    local start_ms rc=0 took
    start_ms=$(now_ms)
    wait_pid "$pid" "$1" || rc=$?
    took=$(($(now_ms) - start_ms))
    echo "$2: ended after $took ms (exit code $rc)"
    if [ "$rc" = 124 ]; then
        echo "FAIL: $2: the viewer was still running after $1 s"
        fail=1
    elif [ "$rc" != 0 ]; then
        echo "FAIL: $2: exit code $rc"
        fail=1
    elif [ "$took" -gt $(($1 * 1000)) ]; then
        echo "FAIL: $2: took $took ms"
        fail=1
    fi
    pid=
}

# in_history FILE: the saved settings list the document.
in_history() {
    tr -d '\r' <"$settings" 2>/dev/null | grep -q "FilePath = $1\$"
}

# dark_share: the share (percent) of dark pixels in the window's lower
# three quarters, read from the screen.
dark_share() {
    local geo
    geo=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /^  Width/{w=$NF} /^  Height/{h=$NF} END{printf "%dx%d+%d+%d", w, h * 3 / 4, x, y + h / 4}')
    timeout 10 import -window root -crop "$geo" +repage "$dir/shot.png"
    convert "$dir/shot.png" -colorspace gray -threshold 50% -negate -format '%[fx:int(mean*100)]' info:
}

# props_within SECONDS WHAT: Ctrl+D shows the properties window within that
# time; it is closed again.
props_within() {
    local w
    press "$wid" ctrl+d
    if w=$(find_window --first --pid "$pid" --wait "$1" "^Document Properties\$" 2>/dev/null); then
        echo "$2: properties shown"
        press "$w" Escape
        window_gone --pid "$pid" --wait 5 "^Document Properties\$" || true
    else
        echo "FAIL: $2: no properties window within $1 s of Ctrl+D"
        fail=1
        failure_shot
    fi
}

# 1. Quitting while the page draws.
for f in mesh_triangles tiny_tiles coons_patches lzw_spaces nested_forms; do
    start "$f.pdf" "$dir/fx/$f.pdf" || continue
    sleep 2
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: $f: the viewer ended by itself"; fail=1; continue; }
    press "$wid" ctrl+q
    ended_within 2 "$f, Ctrl+Q"
    in_history "$dir/fx/$f.pdf" || { echo "FAIL: $f: not in the saved history"; fail=1; }
done
# Alt+F4: the window manager closes the last window.
start mesh_triangles.pdf "$dir/fx/mesh_triangles.pdf" && {
    sleep 1
    press "$wid" alt+F4
    ended_within 2 "mesh page, Alt+F4"
}

# 2. Closing one of two windows.
if start black_page.pdf "$dir/fx/black_page.pdf" "$dir/fx/mesh_triangles.pdf"; then
    black=$wid
    if mesh=$(find_window --first --pid "$pid" "^mesh_triangles.pdf - VelloranPDF\$"); then
        sleep 1
        activate_window "$mesh" 5 || true
        # Timed from when xdotool has sent the key: on a busy machine the
        # tool itself takes a second or more.
        xdotool key --clearmodifiers ctrl+w
        t0=$(now_ms)
        if window_gone --pid "$pid" --wait 2 "^mesh_triangles.pdf - VelloranPDF\$"; then
            echo "one of two windows: closed after $(($(now_ms) - t0)) ms"
        else
            echo "FAIL: the window of the mesh page still shown 2 s after Ctrl+W"
            fail=1
        fi
        wid=$black
        props_within 3 "the other window"
    else
        fail=1
    fi
    press "$black" ctrl+q
    ended_within 2 "two windows, Ctrl+Q"
fi

# black_within SECONDS NAME: the black page fills the window's lower part
# within that time; the last screenshot is kept as NAME.
black_within() {
    local end shown=0 share
    end=$(($(now_ms) + $1 * 1000))
    while [ "$(now_ms)" -lt $end ]; do
        share=$(dark_share) || share=0
        [ "${share:-0}" -gt 30 ] && { shown=1; break; }
        sleep 0.3
    done
    convert "$dir/shot.png" "$artifacts/render_stuck_x11-$2.png" 2>/dev/null || true
    [ "$shown" = 1 ]
}

# 3. Moving on from a stuck page.
for f in mesh_triangles tiny_tiles lzw_spaces; do
    [ -f "$dir/two_$f.pdf" ] || qpdf --empty --pages "$dir/fx/$f.pdf" "$dir/fx/black_page.pdf" -- "$dir/two_$f.pdf"
    start "two_$f.pdf" "$dir/two_$f.pdf" || continue
    sleep 2
    press "$wid" Next
    shown=0
    black_within 5 "$f-next" && shown=1
    check "$shown" 1 "$f: the second page drawn within 5 s of moving to it"
    press "$wid" ctrl+q
    ended_within 2 "two pages ($f), Ctrl+Q"
done

# 4. The window answers while a page draws.
if start nested_forms.pdf "$dir/fx/nested_forms.pdf"; then
    sleep 1
    props_within 3 "nested forms"
    press "$wid" ctrl+q
    ended_within 2 "nested forms after the properties, Ctrl+Q"
fi
if start mesh_triangles.pdf "$dir/fx/mesh_triangles.pdf"; then
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    for i in 1 2 3 4 5; do
        xdotool mousemove $((X + WIDTH / 2 + i * 10)) $((Y + HEIGHT / 2 + i * 10))
        sleep 0.1
    done
    props_within 3 "pointer over the mesh page"
    press "$wid" ctrl+q
    ended_within 2 "mesh page after the properties, Ctrl+Q"
fi

# 5. Searching over stuck pages.
cp "$dir/two_lzw_spaces.pdf" "$dir/search.pdf"
if start search.pdf "$dir/search.pdf"; then
    sleep 1
    press "$wid" ctrl+f
    sleep 0.3
    xdotool type --delay 20 "no such words"
    xdotool key --clearmodifiers Return
    sleep 1
    press "$wid" Next
    shown=0
    black_within 5 search-next && shown=1
    check "$shown" 1 "the second page drawn within 5 s of moving to it while a search reads the pages"
    props_within 3 "while a search reads stuck pages"
    press "$wid" ctrl+f
    sleep 0.3
    xdotool key --clearmodifiers Escape
    props_within 3 "after Escape ended the search"
    press "$wid" ctrl+q
    ended_within 2 "search over stuck pages, Ctrl+Q"
fi

# 6. Selecting on and fitting the content of a page whose text takes long.
# drag MODIFIERS: a drag over the middle of the window with those keys held
# (none: "").
drag() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    activate_window "$wid" 5 || true
    xdotool mousemove $((X + WIDTH / 3)) $((Y + HEIGHT / 2))
    [ -n "$1" ] && xdotool keydown "$1"
    xdotool mousedown 1
    for i in 1 2 3 4 5; do
        xdotool mousemove $((X + WIDTH / 3 + i * 30)) $((Y + HEIGHT / 2 + i * 20))
        sleep 0.05
    done
    xdotool mouseup 1
    [ -n "$1" ] && xdotool keyup "$1"
    true
}
for gesture in plain ctrlshift ctrl fit; do
    cp "$dir/fx2/lzw_spaces.pdf" "$dir/select_$gesture.pdf"
    start "select_$gesture.pdf" "$dir/select_$gesture.pdf" || continue
    sleep 1
    case $gesture in
        plain) drag "" ;;
        ctrlshift) drag ctrl+shift ;;
        ctrl) drag ctrl && press "$wid" ctrl+c ;;
        fit) press "$wid" ctrl+3 ;;
    esac
    # A copy waits up to 2 s for the page's text and 1 s for its image.
    props_within "$([ "$gesture" = ctrl ] && echo 6 || echo 3)" "the page of long text, $gesture"
    press "$wid" ctrl+q
    ended_within 2 "the page of long text after $gesture, Ctrl+Q"
done

[ "$fail" = 0 ] || sed 's/^/  stderr: /' "$dir/err.txt" | head -20
exit $fail
