#!/bin/bash
# Hostile pages in the viewer's window under Xvfb with a window manager
# (fixtures of make_memory_bombs.py):
# 1. A JPEG 2000 image declaring 400000 x 400000 pixels: the page's text
#    shows, the viewer stays below 1.5 GB (with the default budget of 1 GB;
#    a watchdog ends it beyond) and quits at once on Ctrl+Q.
# 2. Page contents that take a minute to run: Ctrl+Q while the page renders
#    ends the viewer within 5 s, and so does closing the window.
# 3. The same page first in a document: moving to the second page shows it
#    within 5 s, while the first page would still be rendering.
# 4. The same with a font program inflating to 2 GB on the first page.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo import convert openbox python3
viewer_session
unset VPDF_MEMORY_LIMIT
start_openbox
trap '{ [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

python3 "$VPDF_SRC/tests/fixtures/pdf/make_memory_bombs.py" "$dir/fx" 512 >/dev/null
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 50 50 900 760\nEnableSidebar = 0\nDefaultDisplayMode = single page\n' \
    >"$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
limit_kb=$((1536 * 1024))

# rss KIND: the viewer's current (VmRSS) or peak (VmHWM) resident size in KB.
rss() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0; }

# start FILE TITLE: the viewer on FILE, waited for until its window shows
# (20 s at most); sets $wid.
start() {
    "$app" "$1" >>"$out" 2>>"$dir/err.txt" &
    pid=$!
    # A single xdotool search ends with an X error when a window it lists
    # goes away before it reads it; the shared lookup asks again.
    wid=$(find_window --first --pid "$pid" "^$2 - VelloranPDF\$") || true
    [ -n "$wid" ] || { fail=1; return 1; }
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

# text_shown: waits (15 s at most, watching the viewer's memory) until the
# page's text line is on the screen, at the top of the page.
text_shown() {
    local end=$((SECONDS + 15)) geo
    while [ $SECONDS -lt $end ]; do
        if [ "$(rss VmRSS)" -gt $limit_kb ]; then
            kill -9 "$pid"
            echo "FAIL: $1: the viewer passed $limit_kb KB"
            fail=1
            return 1
        fi
        # Below the menu and tool bars, down to a third of the window.
        geo=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
            /^  Width/{w=$NF} /^  Height/{h=$NF} END{printf "%dx%d+%d+%d", w, h / 3 - 90, x, y + 90}')
        timeout 10 import -window root -crop "$geo" +repage "$dir/top.png"
        [ "$(convert "$dir/top.png" -colorspace gray -threshold 50% -negate -format '%[fx:mean>0.002]' info:)" = 1 ] &&
            return 0
        sleep 0.3
    done
    convert "$dir/top.png" "$artifacts/render_abort_x11-$1.png" 2>/dev/null || true
    echo "FAIL: $1: the page's text did not show"
    fail=1
    return 1
}

# press KEY: the key, typed into the viewer's window.
press() {
    xdotool windowactivate --sync "$wid" 2>/dev/null || true
    xdotool key --clearmodifiers "$1"
}

# ended_within SECONDS WHAT: the viewer has ended within that time (else it
# is killed and the check fails).
ended_within() {
    local end=$((SECONDS + $1)) took=$SECONDS
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid" 2>/dev/null || true
        echo "FAIL: $2: the viewer was still running after $1 s"
        fail=1
    fi
    wait "$pid" 2>/dev/null || true
    echo "$2: ended after $((SECONDS - took)) s"
    pid=
}

# 1. Memory bombs.
for f in jpx_400000; do
    start "$dir/fx/$f.pdf" "$f.pdf" || continue
    if text_shown "$f"; then
        peak=$(rss VmHWM)
        [ "$peak" -lt $limit_kb ] || { echo "FAIL: $f: peak $peak KB"; fail=1; }
        echo "$f: peak $peak KB"
    fi
    [ -n "$pid" ] || continue
    press ctrl+q
    ended_within 5 "$f, Ctrl+Q"
done
grep -q "image 6 declares more pixels than the memory budget holds" "$dir/err.txt" ||
    { echo "FAIL: no warning for the JPEG 2000 image"; fail=1; }

# 2. A page that renders for a minute: Ctrl+Q, then closing the window.
for how in ctrl+q alt+F4; do
    start "$dir/fx/content_bomb.pdf" content_bomb.pdf || continue
    sleep 2
    kill -0 "$pid" || { echo "FAIL: the viewer ended by itself"; fail=1; continue; }
    press "$how"
    ended_within 5 "content bomb, $how"
done

# 3. Moving on from that page.
qpdf --empty --pages "$dir/fx/content_bomb.pdf" "$dir/fx/black_page.pdf" -- "$dir/two.pdf"
if start "$dir/two.pdf" two.pdf; then
    sleep 2
    press Next
    end=$((SECONDS + 5))
    shown=0
    while [ $SECONDS -lt $end ]; do
        # The black of the second page.
        share=$(dark_share) || share=0
        [ "${share:-0}" -gt 30 ] && { shown=1; break; }
        sleep 0.3
    done
    convert "$dir/shot.png" "$artifacts/render_abort_x11-next.png" 2>/dev/null || true
    check "$shown" 1 "the second page drawn within 5 s of moving to it"
    press ctrl+q
    ended_within 5 "two pages, Ctrl+Q"
fi

# 4. A font program inflating to 2 GB on the first page (the default budget
#    of 1 GB would let MuPDF read 512 MB of it in one call that nothing can
#    stop): moving to the second page shows it within 5 s, the font is
#    reported, and Ctrl+Q ends the viewer within 5 s.
python3 "$VPDF_SRC/tests/fixtures/pdf/make_memory_bombs.py" "$dir/fx2" 2048 >/dev/null
qpdf --empty --pages "$dir/fx2/flate_font.pdf" "$dir/fx/black_page.pdf" -- "$dir/font.pdf"
if start "$dir/font.pdf" font.pdf; then
    sleep 1
    press Next
    end=$((SECONDS + 5))
    shown=0
    while [ $SECONDS -lt $end ]; do
        share=$(dark_share) || share=0
        [ "${share:-0}" -gt 30 ] && { shown=1; break; }
        sleep 0.3
    done
    convert "$dir/shot.png" "$artifacts/render_abort_x11-font.png" 2>/dev/null || true
    check "$shown" 1 "font bomb: the second page drawn within 5 s of moving to it"
    press ctrl+q
    ended_within 5 "font bomb, Ctrl+Q"
fi
grep -q "font program [0-9]* 0 R of 'Bomb' unpacks to more than 64 MB" "$dir/err.txt" ||
    { echo "FAIL: no warning for the font program"; fail=1; }

[ "$fail" = 0 ] || sed 's/^/  stderr: /' "$dir/err.txt" | head -20
exit $fail
