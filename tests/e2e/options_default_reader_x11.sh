#!/bin/bash
# The default-reader button of Settings > Options follows the user's desktop,
# under Xvfb with openbox, driven from the keyboard as a person does: the
# machine's registry says VelloranPDF opens .pdf files (a registration made
# by root), the user's mimeapps.list names another program (xdg-mime, the
# peer, agrees), so the button offers to make VelloranPDF the default and is
# enabled. On the way, Alt+S then Enter chooses the Settings menu's first
# item (Change Language): the menu opened from the keyboard has it
# highlighted.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox python3 xdg-mime
viewer_session
export LC_ALL=C.UTF-8
unset XDG_CURRENT_DESKTOP XDG_MENU_PREFIX DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
cd "$dir"

python3 - "$dir/doc.pdf" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
objs = {
    1: "<< /Type /Catalog /Pages 2 0 R >>",
    2: "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
    3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    4: ("<< >>", b"BT /F1 24 Tf 72 700 Td (A document) Tj ET"),
    5: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
}
open(sys.argv[1], "wb").write(pdf(objs))
EOF

# root registers the program for every user: its own home, the machine's
# hive. The user's registry folder then holds that machine hive.
mkdir -p rootreg root "$dir/reg"
# (It ends with status 1, as the command-line option says.)
env HOME="$dir/root" XDG_DATA_HOME="$dir/root/data" XDG_CONFIG_HOME="$dir/root/config" VPDF_REGISTRY="$dir/rootreg" \
    VPDF_HEADLESS=1 "$app" -register-for-pdf >/dev/null 2>&1 || true
cp rootreg/HKLM "$dir/reg/HKLM"
check "$("$tool" reg-get HKCR .pdf '' 2>&1 | sed -n 's/^value: //p')" "VelloranPDF.Zol" \
    "the machine-wide registration, seen by the user"

# The user's desktop opens PDF files with another program.
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=E-book viewer\nExec=/bin/true %%f\nMimeType=application/pdf;\n' \
    >"$XDG_DATA_HOME/applications/calibre-ebook-viewer.desktop"
printf '[Default Applications]\napplication/pdf=calibre-ebook-viewer.desktop;\n' >"$XDG_CONFIG_HOME/mimeapps.list"
check "$(xdg-mime query default application/pdf 2>/dev/null)" "calibre-ebook-viewer.desktop" \
    "xdg-mime's default for PDF files"

start_openbox
mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
printf 'WindowState = 1\nWindowPos = 40 40 900 760\n' >"$settings"
cat >view.script <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
expect-dialog 0
wait-window "title=Change Language" 500000
wait-gone "title=Change Language" 500000
expect-dialog 0
wait-window "title=VelloranPDF Options" 500000
wait-idle
dump $dir/options.dump .
wait-gone "title=VelloranPDF Options" 500000
wait-gone class=VELLORAN_PDF_FRAME 500000
EOF
VPDF_SCRIPT_TIMEOUT=520 viewer_with_dump 60 "$dir/doc.pdf" '^doc.pdf - VelloranPDF$'
activate_window "$wid" || true

# Alt+S, Enter: the first item of Settings.
xdotool key alt+s
wait_popup "$pid" 30 || { echo "FAIL: no Settings menu after Alt+S"; fail=1; }
xdotool key Return
if find_window --pid "$pid" --wait 60 '^Change Language$' >/dev/null; then
    xdotool key Escape
    window_gone --pid "$pid" --wait 30 '^Change Language$' || fail=1
else
    echo "FAIL: Alt+S then Enter did not choose Change Language"
    fail=1
    xdotool key Escape
fi

# Alt+S, O: the Options.
activate_window "$wid" || true
xdotool key alt+s
wait_popup "$pid" 30 || true
xdotool key o
if find_window --pid "$pid" --wait 60 '^VelloranPDF Options$' >/dev/null; then
    if wait_until 60 test -s "$dir/options.dump"; then
        line=$(grep -m1 ' id=1030 ' "$dir/options.dump" || true)
        check "$(sed 's/^ *class="[^"]*" title="\([^"]*\)".*/\1/' <<<"$line")" \
            "Make VelloranPDF as my default PDF reader" "the default-reader button's text"
        check "$(grep -o ' enabled=[01]' <<<"$line")" " enabled=1" "the default-reader button is enabled"
    else
        echo "FAIL: the program wrote no dump of the Options dialog within 60 s"
        printed
        fail=1
    fi
    capture_screen "$artifacts/options_default_reader.png" || true
    xdotool key Escape
    window_gone --pid "$pid" --wait 30 '^VelloranPDF Options$' || fail=1
else
    echo "FAIL: Alt+S then O did not open the Options"
    fail=1
fi
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 20 >/dev/null 2>&1 || true
pid=
exit $fail
