#!/bin/bash
# Find and copy of right-to-left text in the window, under Xvfb with openbox
# and xdotool: the page Chromium's Skia writes (tests/fixtures/pdf/
# make_rtl_producers.py cr-he.pdf: runs drawn apart in visual order, a line
# whose first stored letters are Latin, list numbers drawn apart, brackets
# drawn as their mirror). Ctrl+F, "התקנת Python" (a phrase across a
# direction change) pasted into the find box, Enter: the match is
# highlighted where the phrase is drawn (the first line, at its right).
# Then Ctrl+A, Ctrl+C on the page: the clipboard holds every paragraph in
# reading order, as the file was typed.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip python3 convert
viewer_session
start_openbox
fail=0
python3 "$VPDF_SRC/tests/fixtures/pdf/make_rtl_producers.py" "$dir" >/dev/null
doc="$dir/cr-he.pdf"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<EOS
WindowState = 1
WindowPos = 40 40 900 760
ShowToolbar = true
EOS

clip() { timeout 10 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
clip_is() { [ "$(clip)" = "$1" ]; }
# copied WANT: Ctrl+C until the clipboard holds WANT (15 s at most: the
# match comes from the find thread a while after Enter); prints what it
# holds then.
copied() {
    local got= end=$(($(now_ms) + 15000))
    while :; do
        xdotool key ctrl+c
        sleep 0.3
        got=$(clip)
        [ "$got" = "$1" ] && break
        [ "$(now_ms)" -lt "$end" ] || break
    done
    printf '%s\n' "$got"
}

"$app" "$doc" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "cr-he.pdf")
activate_window "$wid" || true
capture_settled "$wid" "$dir/before.png" || true

phrase="התקנת Python"
xdotool key ctrl+f
# xclip serves the clipboard until the viewer takes it over (or 20 s).
printf '%s' "$phrase" | timeout 20 xclip -selection clipboard &
wait_until 10 clip_is "$phrase" || echo "FAIL: the phrase did not reach the clipboard"
xdotool key ctrl+v
wait_until 10 clip_is "$phrase" || true
xdotool key Return
# The match is highlighted on the first line, right of the page's middle
# (the line starts at the right): the pixels that turned bluish (the
# selection's colour) against the shot before.
highlight() {
    python3 - "$1" "$2" <<'PY'
import subprocess, sys
def load(p):
    d = subprocess.run(["convert", p, "-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True).stdout
    parts = d.split(maxsplit=4)
    return int(parts[1]), int(parts[2]), parts[4]
w, h, a = load(sys.argv[1])
_, _, b = load(sys.argv[2])
xs, ys, ink = [], [], []
for y in range(130, h):
    row = 3 * y * w
    for x in range(w):
        i = row + 3 * x
        if abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 40 and b[i + 2] - b[i] > 30:
            xs.append(x); ys.append(y)
        if max(a[i:i + 3]) < 100:
            ink.append(y)
if not xs or not ink:
    sys.exit(print("none"))
first = min(ink)
on_first = min(ys) <= first + 20 and max(ys) >= first
print("%d %d %d %d first-line=%d right=%d" % (min(xs), min(ys), max(xs), max(ys), on_first, max(xs) > w // 2))
PY
}
box=none
end=$(($(now_ms) + 15000))
while [ "$(now_ms)" -lt "$end" ]; do
    capture_window "$wid" "$dir/after.png" 2>/dev/null || continue
    box=$(highlight "$dir/before.png" "$dir/after.png")
    [ "$box" = none ] || break
    sleep 0.2
done
cp "$dir/after.png" "$artifacts/viewer_rtl_copy_x11_find.png" 2>/dev/null || true
check "$(case "$box" in *"first-line=1 right=1"*) echo yes ;; esac)" yes \
    "the match of '$phrase' highlighted on the first line, at its right ($box)"
# Leave the find box for the page (a click on its empty lower part).
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT - 80)) click 1

xdotool key ctrl+a
want=$(cat "$dir/cr-he.want")
check "$(copied "$want")" "$want" "Select All and Copy: every paragraph in reading order"

xdotool key ctrl+q
wait_pid "$pid" 20 || true
pid=
[ "$fail" -eq 0 ] || { printed; exit 1; }
echo "ok"
