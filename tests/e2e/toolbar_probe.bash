# Finding a toolbar button's place in the frame's client area: a headless run
# of the viewer moves the pointer along the toolbar and dumps it at each
# step; the toolbar reports the button under the pointer as its hot item.

# toolbar_probe FRAME TOOLBAR DIR [FROM TO]: the driver lines of that run
# (without its "quit"): a dump of FRAME to DIR/probe.txt, then one dump of
# TOOLBAR to DIR/hotX.txt for X from FROM to TO (400 to 780) in steps of 4.
toolbar_probe() {
    local frame=$1 toolbar=$2 dir=$3 from=${4:-400} to=${5:-780} x
    printf 'wait-window %s\nwait-idle\ndump %s/probe.txt %s' "$frame" "$dir" "$frame"
    for x in $(seq "$from" 4 "$to"); do
        printf '\nmove %s %s 14\ndump %s/hot%s.txt %s' "$toolbar" "$x" "$dir" "$x" "$toolbar"
    done
}

# toolbar_button_x ID DIR [FROM TO]: the toolbar's x in the middle of the
# button with command ID, from the dumps of toolbar_probe; nothing when the
# button was not met.
toolbar_button_x() {
    local id=$1 dir=$2 from=${3:-400} to=${4:-780} index x first= last=
    index=$(grep -o 'buttons=\[[^]]*\]' "$dir/probe.txt" 2>/dev/null | head -1 | sed 's/^buttons=\[//; s/\]$//' |
        sed 's/"[^"]*"//g' | tr ',' '\n' | grep -n "^$id" | cut -d: -f1)
    [ -n "$index" ] || return 0
    for x in $(seq "$from" 4 "$to"); do
        if grep -q "hot=$((index - 1)) " "$dir/hot$x.txt" 2>/dev/null; then
            first=${first:-$x}
            last=$x
        fi
    done
    [ -n "$first" ] && echo $(((first + last) / 2))
    return 0
}
