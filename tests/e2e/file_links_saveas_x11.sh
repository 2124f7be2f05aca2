#!/bin/bash
# The viewer's Save As (Ctrl+S) under Xvfb with openbox into a shared sticky
# folder (mode 1777, as the system's temporary folder), where another user
# ("nobody") planted out.pdf as a link to a file of ours in a folder only we
# may write: the replace prompt is confirmed, and the save is refused with
# a warning box that names the link and its owner; our file keeps its
# bytes. Then Save As onto our own link there: saved into the file it names,
# the link stays. Needs root to plant a link as another user. Screenshot of
# the refusal: artifacts/file_links_saveas_x11-refused.png.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xprop openbox python3 import
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "skip: a link of another user needs root and setpriv"
    exit 77
fi
viewer_session
start_openbox
chmod 0755 "$dir"
mkdir -m 0700 "$dir/private"
printf 'PRIVATE\n' >"$dir/private/bashrc"
printf 'mine\n' >"$dir/private/mine.pdf"
mkdir "$dir/S"
chmod 1777 "$dir/S"
setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$dir/private/bashrc" "$dir/S/out.pdf"
ln -s "$dir/private/mine.pdf" "$dir/S/mine.pdf"
python3 - "$dir/doc.pdf" "$(dirname "$0")" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
import minipdf
minipdf.write(sys.argv[1], ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                            minipdf.stream("0.2 0.4 0.8 rg 0 0 612 792 re f")])
EOF
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 100 100 800 600\nUiLanguage = en\n' >"$settings"

find_win() { _x11_find_window --first --pid "$pid" --wait "${2:-10}" "$1" 2>/dev/null || true; }
focus() {
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.3
}
# save_as NAME PATH: Ctrl+S, PATH typed, the replace prompt confirmed; the
# warning box, when one comes, is shot into artifacts/...-NAME.png and
# closed, and $warned says whether it came.
save_as() {
    warned=no
    focus "$frame"
    xdotool key ctrl+s
    local dlg confirm warning
    dlg=$(find_win "^Save As\$")
    [ -n "$dlg" ] || { echo "FAIL: $1: Ctrl+S showed no Save As dialog"; fail=1; return; }
    focus "$dlg"
    xdotool key ctrl+a
    xdotool type --delay 20 "$2"
    xdotool key Return
    confirm=$(find_win "^Confirm Save As\$")
    [ -n "$confirm" ] || { echo "FAIL: $1: no replace prompt for $2"; fail=1; return; }
    focus "$confirm"
    xdotool key y
    warning=$(find_win "^Warning\$" 5)
    if [ -n "$warning" ]; then
        warned=yes
        capture_window "$warning" "$artifacts/file_links_saveas_x11-$1.png" || true
        focus "$warning"
        xdotool key Return
    fi
}

"$app" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
frame=$(find_win "^doc.pdf - VelloranPDF\$" 20)
if [ -z "$frame" ]; then
    echo "FAIL: the viewer's window did not show"
    printed
    exit 1
fi

save_as refused "$dir/S/out.pdf"
check "$warned" yes "a warning that the save through the planted link was refused"
check "$(cat "$dir/private/bashrc")" PRIVATE "our file behind the planted link"
grep -q "refused: $dir/S/out.pdf is a symbolic link owned by nobody in the shared folder" "$dir/err.txt" ||
    { echo "FAIL: the refusal does not name the link and its owner"; fail=1; }

save_as own "$dir/S/mine.pdf"
check "$warned" no "a warning for the save through our own link"
cmp -s "$dir/doc.pdf" "$dir/private/mine.pdf" || { echo "FAIL: our own link: the file it names is not the copy"; fail=1; }
check "$(readlink "$dir/S/mine.pdf")" "$dir/private/mine.pdf" "our own link stays a link"

focus "$frame"
xdotool key ctrl+q
wait_pid "$pid" 10 || { echo "FAIL: the viewer did not quit on Ctrl+Q"; fail=1; }
pid=
[ "$fail" = 0 ] || printed
exit $fail
