# Reading the signature status off the viewer's screen, for the window tests
# of verdicts. Needs $dir (a scratch folder) and xwininfo, convert.

# icons PNG X Y W H: the status icons in that region of the screen shot, top
# to bottom, by colour (green valid, yellow issue, red invalid).
icons() {
    convert "$1" -crop "$4x$5+$2+$3" +repage -alpha off -depth 8 ppm:"$dir/crop.ppm"
    python3 "$VPDF_SRC/tests/e2e/status_icons.py" "$dir/crop.ppm"
}
# rect DUMP PATTERN: "x y" of the client= of the first dump line matching PATTERN.
rect() { grep -m1 "$2" "$1" | grep -o 'client=[0-9-]*,[0-9-]*' | cut -d= -f2 | tr ',' ' '; }
title() { grep -m1 " id=$2 " "$1" | sed 's/^ *class="[^"]*" title="\(.*\)" id=.*/\1/'; }
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}'; }
wait_file() {  # wait_file FILE: up to 60 s
    for _ in $(seq 1 600); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
