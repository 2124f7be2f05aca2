#!/bin/bash
# A book and a PDF open side by side under Xvfb with openbox, as a person
# would use them:
# - the book's pages arrive from the formatting thread in its ebook window
#   (the status line reaches "Page: 1 / N" with more than one page);
# - Ctrl+D in the ebook window opens "Document Properties", whose Copy puts
#   the book's own title and author on the clipboard;
# - Ctrl+D in the PDF's document window does the same for the PDF's title
#   and its page count.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xclip openbox xprop python3
program_session
fail=0
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

app="$VPDF_BIN/velloranpdf"
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_TRACE="$dir/trace.txt" VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8
unset VPDF_HEADLESS
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$VPDF_REGISTRY"

python3 - "$dir" <<'PY'
import sys, zipfile
d = sys.argv[1]
opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Harbour Lights</dc:title>'
       '<dc:creator>Mara Quill</dc:creator></metadata><manifest>'
       '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>'
       '<spine><itemref idref="c1"/></spine></package>')
para = "<p>" + " ".join("The tide came in over the old stones of the harbour wall." for _ in range(12)) + "</p>"
body = '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>%s</body></html>' % (para * 30)
with zipfile.ZipFile(d + "/book.epub", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
    z.writestr("META-INF/container.xml",
               '<?xml version="1.0"?><container version="1.0" '
               'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
               '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
               '</rootfiles></container>')
    z.writestr("content.opf", opf)
    z.writestr("c1.xhtml", body)
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", "<< /Title (Tide tables) >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
out, offs = "%PDF-1.5\n", []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += "xref\n0 7\n0000000000 65535 f \n" + "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size 7 /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(d + "/tide.pdf", "w").write(out)
PY

# window PATTERN: the id of a visible window whose title matches (20 s at
# most; empty when none: the caller's check says so). The display is this
# test's own.
window() {
    find_window --first "$1" 2>/dev/null || true
}
# properties_of WID: Ctrl+D in that window, then the rows the properties
# window copies; the properties window is closed again.
properties_of() {
    local props text=""
    activate_window "$1"
    xdotool key ctrl+d
    props=$(window "^Document Properties$")
    if [ -n "$props" ]; then
        # The new window is active and has the keyboard.
        sleep 0.3
        xdotool key ctrl+c
        wait_until 10 eval 'text=$(xclip -o -selection clipboard 2>/dev/null | tr -d "\r"); [ -n "$text" ]' || true
        xdotool key Escape
        window_gone "^Document Properties$" || true
    fi
    echo "$text"
}
# row TEXT LABEL: the value of the row with that label.
row() { grep -a "^$2" <<<"$1" | head -1 | sed "s/^$2[[:space:]]*//"; }

"$app" "$dir/tide.pdf" "$dir/book.epub" >"$out" 2>"$dir/err.txt" &
pid=$!

# The formatting thread's batches reach the window's controller.
pages=""
for _ in $(seq 1 600); do
    pages=$(grep -ao 'EbookController: status Page: 1 / [0-9]*' "$dir/trace.txt" 2>/dev/null | tail -1 |
        sed 's/.* \/ //' || true)
    [ -n "$pages" ] && [ "$pages" -gt 1 ] && break
    sleep 0.05
done
check "$([ -n "$pages" ] && [ "$pages" -gt 1 ] && echo more)" more "the book's pages arrive (status 'Page: 1 / ${pages:-?}')"

# The document window that asked for the book is gone by now: the book's
# window is the ebook frame.
book=$(window "^book.epub - VelloranPDF$")
pdf=$(window "^tide.pdf - .*VelloranPDF$")
check "$([ -n "$book" ] && echo shown)" shown "the book opens in an ebook window"
check "$([ -n "$pdf" ] && echo shown)" shown "the PDF opens in a document window"

if [ -n "$book" ]; then
    rows=$(properties_of "$book")
    check "$(row "$rows" "Title:")" "Harbour Lights" "ebook window: title row"
    check "$(row "$rows" "Author:")" "Mara Quill" "ebook window: author row"
fi
if [ -n "$pdf" ]; then
    printf '' | xclip -selection clipboard >/dev/null 2>&1
    rows=$(properties_of "$pdf")
    check "$(row "$rows" "Title:")" "Tide tables" "document window: title row"
    check "$(row "$rows" "Number of Pages:")" "3" "document window: page count row"
fi
[ "$fail" = 0 ] || { echo "stderr:"; tail -5 "$dir/err.txt"; }
exit $fail
