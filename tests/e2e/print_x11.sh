#!/bin/bash
# The Print command of the real window (Ctrl+P under Xvfb with openbox),
# answered with Enter on the print dialog: the job runs on its own thread
# with a copy of the document and reaches the built-in PDF printer as the
# page's text, vectors and own JPEG images (the text pdftotext reads is the
# original's; no image but the document's). A screenshot of the dialog is
# kept as artifacts/print_x11.png.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import openbox python3 pdftotext pdfimages pdfinfo
program_session
fail=0
check() {  # check GOT WANT WHAT
    if [ "$1" != "$2" ]; then
        echo "FAIL: $3: got '$1', want '$2'"
        fail=1
    fi
}

export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0 VPDF_PRINT_DIR="$dir/printed"
# No scheduler: the built-in PDF printer is the default printer.
export CUPS_SERVER="$dir/no-cups.sock"
unset VPDF_HEADLESS
mkdir -p "$VPDF_PRINT_DIR"

start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

python3 "$VPDF_SRC/tests/fixtures/pdf/make_print_doc.py" "$dir/doc.pdf" 2 1 400

"$VPDF_BIN/velloranpdf" "$dir/doc.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
wid=$(find_window --first --pid "$pid" "^doc.pdf - VelloranPDF\$")
activate_window "$wid"

xdotool key ctrl+p
dlg=$(find_window --first "^Print\$")
activate_window "$dlg"
capture_screen "$artifacts/print_x11.png"
xdotool key Return

printed="$VPDF_PRINT_DIR/doc.pdf"
for _ in $(seq 1 300); do
    pdfinfo "$printed" >/dev/null 2>&1 && break
    sleep 0.1
done
check "$(pdfinfo "$printed" 2>/dev/null | awk '/^Pages:/ {print $2}')" 2 "pages printed from the dialog"
if ! cmp -s <(pdftotext "$dir/doc.pdf" -) <(pdftotext "$printed" - 2>/dev/null); then
    echo "FAIL: the text printed from the dialog differs from the original's"
    fail=1
fi
images() { pdfimages -list "$1" 2>/dev/null | awk 'NR > 2 { print $1, $4 "x" $5, $9 }' | uniq -c | tr -s ' ' | tr '\n' ';'; }
check "$(images "$printed")" "$(images "$dir/doc.pdf")" "images printed from the dialog"
exit $fail
