#!/bin/bash
# The viewer's rewrites of a user's files, under Xvfb with openbox, run as an
# ordinary user (nobody when the test runs as root, who may write anything):
# - Save As (Ctrl+S) onto a write-protected file, the replace prompt
#   confirmed: a warning box says the save failed and the file keeps its
#   bytes and mode;
# - a settings file that is a symbolic link into the user's dotfiles: after
#   opening a document and quitting, the link is still a link and the file
#   it names holds the document's history entry.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xprop openbox python3
program_session
fail=0
app="$VPDF_BIN/velloranpdf"
unset VPDF_HEADLESS
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT

home="$dir/home"
if [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null; then
        echo "skip: setpriv is not installed"
        exit 0
    fi
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 0755 "$dir"
    cp "$XAUTHORITY" "$dir/xauth"
    chown 65534:65534 "$dir/xauth"
    export XAUTHORITY="$dir/xauth"
else
    as_user=()
fi
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" VPDF_REGISTRY="$home/reg"
export VPDF_SYSTEM_ROOTS=0 XDG_RUNTIME_DIR="$home/run"
mkdir -p "$home/docs" "$home/dot" "$XDG_DATA_HOME/VelloranPDF.Zol"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
printf 'WindowState = 1\nWindowPos = 100 100 800 600\nShowToolbar = true\nUiLanguage = en\n' >"$home/dot/settings.txt"
ln -s ../../dot/settings.txt "$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
python3 - "$home/docs" "$(dirname "$0")" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
import minipdf
def write(path, rgb):
    minipdf.write(path, ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                         minipdf.stream("%s rg 0 0 612 792 re f" % rgb)])
write(sys.argv[1] + "/doc.pdf", "0.2 0.4 0.8")
write(sys.argv[1] + "/ro.pdf", "0.8 0.2 0.1")
EOF
cp "$home/docs/ro.pdf" "$dir/ro.orig"
chmod 0444 "$home/docs/ro.pdf"
[ "$(id -u)" = 0 ] && chown -R 65534:65534 "$home"

# find_window NAME [SECONDS]: the id of the program's visible window titled
# NAME (a regular expression), empty when none comes in time (10 s).
find_window() {
    _x11_find_window --first --pid "$pid" --wait "${2:-10}" "$1" 2>/dev/null || true
}
focus() {
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.3
}

"${as_user[@]}" "$app" "$home/docs/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
frame=$(find_window "^doc.pdf - VelloranPDF\$" 20)
if [ -z "$frame" ]; then
    echo "FAIL: the viewer's window did not show"
    printed
    exit 1
fi
focus "$frame"

# Save As onto the write-protected ro.pdf, replacing it when asked.
xdotool key ctrl+s
dlg=$(find_window "^Save As\$")
if [ -z "$dlg" ]; then
    echo "FAIL: Ctrl+S showed no Save As dialog"
    fail=1
else
    focus "$dlg"
    xdotool key ctrl+a
    xdotool type --delay 20 "ro.pdf"
    xdotool key Return
    confirm=$(find_window "^Confirm Save As\$")
    if [ -z "$confirm" ]; then
        echo "FAIL: no replace prompt for the existing ro.pdf"
        fail=1
    else
        focus "$confirm"
        xdotool key y
        warning=$(find_window "^Warning\$")
        if [ -z "$warning" ]; then
            echo "FAIL: no warning that the write-protected file was not saved"
            fail=1
        else
            focus "$warning"
            xdotool key Return
        fi
    fi
fi
check "$(cmp -s "$home/docs/ro.pdf" "$dir/ro.orig" && echo kept)" "kept" "the write-protected file's bytes"
check "$(stat -c%a "$home/docs/ro.pdf")" "444" "the write-protected file's mode"

# Quit (Ctrl+Q) and wait for the program to end (10 s).
focus "$frame"
xdotool key ctrl+q
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the viewer did not quit on Ctrl+Q"
    fail=1
else
    wait "$pid" || true
    pid=
fi
link="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"
check "$([ -L "$link" ] && readlink "$link")" "../../dot/settings.txt" "the settings link stays a link"
check "$(tr -d '\r' <"$home/dot/settings.txt" | grep -c "FilePath = $home/docs/doc.pdf")" "1" \
    "the linked settings file got the history entry"
check "$(stat -c%a "$home/dot/settings.txt")" "600" "the settings file is private"
[ "$fail" = 0 ] || printed
exit $fail
