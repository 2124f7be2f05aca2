#!/bin/bash
# The viewer's rewrites of a user's files, under Xvfb with openbox, run as an
# ordinary user (nobody when the test runs as root, who may write anything):
# - Save As (Ctrl+S) onto a write-protected file, the replace prompt
#   confirmed: a warning box says the save failed and the file keeps its
#   bytes and mode;
# - Save As text onto the user's own file in a folder that takes no new
#   files (one of root's, or one without write permission): no temporary
#   file can be made beside it, so the save is refused with a warning and
#   the file keeps every byte (it is never rewritten in place);
# - Save As text onto a file that killed writes left temporary files beside:
#   the save replaces it and removes those leftovers, and only those;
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
    command -v setpriv >/dev/null || x11_skip setpriv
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
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                         "/Resources << /Font << /F1 5 0 R >> >> >>",
                         minipdf.stream("%s rg 0 0 612 792 re f 0 g BT /F1 24 Tf 72 700 Td (Saved as text) Tj ET"
                                        % rgb),
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])
write(sys.argv[1] + "/doc.pdf", "0.2 0.4 0.8")
write(sys.argv[1] + "/ro.pdf", "0.8 0.2 0.1")
EOF
cp "$home/docs/ro.pdf" "$dir/ro.orig"
chmod 0444 "$home/docs/ro.pdf"
# The user's own out.txt in a folder that takes no new files.
locked="$dir/locked"
mkdir -m 0755 "$locked"
head -c 83000 /dev/urandom | base64 >"$locked/out.txt"
cp "$locked/out.txt" "$dir/out.orig"
# notes.txt with what killed writes of it left beside it, older than the
# viewer, and the leftover of another file.
printf 'old notes\n' >"$home/docs/notes.txt"
for f in .notes.txt.0123abcd.tmp .notes.txt.89abcdef.tmp .doc.pdf.0123abcd.tmp; do
    printf 'partial' >"$home/docs/$f"
    touch -d '1 hour ago' "$home/docs/$f"
done
if [ "$(id -u)" = 0 ]; then
    chown -R 65534:65534 "$home"
    chown 65534:65534 "$locked/out.txt"
else
    chmod 0555 "$locked"
fi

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

# save_as_text NAME PATH: Save As (Ctrl+S) onto the existing text file PATH,
# replacing it when asked; leaves in $warned whether a warning box said the
# save failed (and closes it).
save_as_text() {
    warned=no
    focus "$frame"
    xdotool key ctrl+s
    dlg=$(find_window "^Save As\$")
    [ -n "$dlg" ] || { echo "FAIL: $1: Ctrl+S showed no Save As dialog"; fail=1; return; }
    focus "$dlg"
    xdotool key ctrl+a
    xdotool type --delay 20 "$2"
    xdotool key Return
    confirm=$(find_window "^Confirm Save As\$")
    [ -n "$confirm" ] || { echo "FAIL: $1: no replace prompt for the existing $2"; fail=1; return; }
    focus "$confirm"
    xdotool key y
    warning=$(find_window "^Warning\$" 5)
    if [ -n "$warning" ]; then
        warned=yes
        focus "$warning"
        xdotool key Return
    fi
}

# Onto out.txt in the folder that takes no new files: refused, every byte kept.
save_as_text locked "$locked/out.txt"
check "$warned" yes "a warning that the save into the locked folder failed"
check "$(cmp -s "$locked/out.txt" "$dir/out.orig" && echo kept)" "kept" "the locked folder's out.txt bytes"
check "$(ls -A "$locked")" "out.txt" "what the locked folder holds"

# Onto notes.txt: saved, and the leftovers of its killed writes are gone.
save_as_text leftovers "$home/docs/notes.txt"
check "$warned" no "a warning for the save of notes.txt"
check "$(tr -d '\r' <"$home/docs/notes.txt" | grep -c 'Saved as text')" "1" "notes.txt holds the document's text"
check "$(cd "$home/docs" && ls -A | grep '\.tmp$' | tr '\n' ' ')" ".doc.pdf.0123abcd.tmp " \
    "temporary files left in the documents folder"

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
