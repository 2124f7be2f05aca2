#!/bin/bash
# The libraries the viewer binds on first use (libcrypto, the PDF engine's
# image and script libraries) keep the dynamic loader's contract, under
# Xvfb with openbox (screenshots in artifacts/):
# - a preloaded library built here wraps functions of libcrypto and calls
#   the real ones through dlsym(RTLD_NEXT), as tracing and key-logging tools
#   do: the viewer verifies a signed document (the panel says the signature
#   is valid) with the wrapper called; lazy_binding_check's 48 threads, each
#   making its first call of the same functions at once, get correct
#   results with and without the wrapper, which is called by every one, and
#   with a preloaded SHA256 of another version, which none of them calls;
# - libmujs missing (a private mount namespace binds an empty file over
#   it, as in runtime_libs.sh), a document without JavaScript and one with
#   scripts (the viewer runs none): the viewer says so in its trace and
#   goes on; the reader goes to page 10 with the keyboard and quits, and
#   the settings keep page 10;
# - libjpeg missing: the viewer goes on to page 10 as well; going on to the
#   page that holds a JPEG image ends it with exit code 127 and the
#   loader's message naming libjpeg and its package, and the settings keep
#   that page, saved by the UI thread.
# Exit 77 (skipped) where no private mount namespace can be made.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool gcc unshare python3 convert
viewer_session --run-dir
export LC_ALL=C.UTF-8
trace="$dir/trace.txt"

# The wrapper: each call is written to $WRAP_LOG, then the real function
# runs, found the way such tools find it.
cat >"$dir/wrap.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
// One write per line: the threads' lines do not mix.
static void note(const char* name) {
    const char* log = getenv("WRAP_LOG");
    int fd = log ? open(log, O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
    char line[64];
    size_t n = strlen(name) < sizeof(line) - 1 ? strlen(name) : sizeof(line) - 1;
    memcpy(line, name, n);
    line[n++] = '\n';
    if (fd >= 0) {
        ssize_t written = write(fd, line, n);
        (void)written;
        close(fd);
    }
}
#define WRAP(ret, name, params, args)                                        \
    ret name params {                                                        \
        ret(*next) params = (ret(*) params)dlsym(RTLD_NEXT, #name);          \
        note(#name);                                                         \
        return next args;                                                    \
    }
typedef struct x509_st X509;
typedef struct pkcs7_st PKCS7;
WRAP(unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
WRAP(X509*, d2i_X509, (X509 * *a, const unsigned char** in, long len), (a, in, len))
WRAP(PKCS7*, d2i_PKCS7, (PKCS7 * *a, const unsigned char** in, long len), (a, in, len))
EOF
gcc -shared -fPIC -O1 -o "$dir/wrap.so" "$dir/wrap.c" -ldl
# A library with a SHA256 of another version (SHA256@@OTHER_1.0), as an
# older libcrypto brought in by something else would be: a program built
# against OPENSSL_3.0.0 is never bound to it.
cat >"$dir/other.c" <<'EOF'
#include <stddef.h>
unsigned char* SHA256(const unsigned char* d, size_t n, unsigned char* md) {
    (void)d, (void)n, (void)md;
    return NULL;
}
EOF
printf 'OTHER_1.0 { global: SHA256; local: *; };\n' >"$dir/other.map"
gcc -shared -fPIC -O1 -Wl,--version-script="$dir/other.map" -o "$dir/other.so" "$dir/other.c"

# 1. Many threads making the first call of the same functions at once.
check_out=$("$VPDF_BIN/lazy_binding_check" 48 2>&1) || true
check "$(grep -E '^(threads|failures):' <<<"$check_out" | tr '\n' ' ')" "threads: 48 failures: 0 " \
    "48 threads' first calls ($check_out)"
if [ "$(uname -m)" = x86_64 ]; then
    check "$(sed -n 's/^lazy-loaded-at-start: //p' <<<"$check_out")" "none" "libraries mapped before the first call"
fi
check_out=$(WRAP_LOG="$dir/check.log" LD_PRELOAD="$dir/wrap.so" "$VPDF_BIN/lazy_binding_check" 48 2>&1) || true
check "$(grep -E '^(threads|failures):' <<<"$check_out" | tr '\n' ' ')" "threads: 48 failures: 0 " \
    "48 threads' first calls with the wrapper preloaded ($check_out)"
check "$(grep -c '^SHA256$' "$dir/check.log" 2>/dev/null)" "48" "calls of the wrapped SHA256"
check_out=$(LD_PRELOAD="$dir/other.so" "$VPDF_BIN/lazy_binding_check" 48 2>&1) || true
check "$(grep -E '^(threads|failures):' <<<"$check_out" | tr '\n' ' ')" "threads: 48 failures: 0 " \
    "48 threads' first calls with a SHA256 of another version preloaded ($check_out)"

# Documents: a signed one; 16 pages of text with a JPEG image on page 13.
"$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" "$dir/pki" >/dev/null 2>&1
convert -size 96x64 gradient:red-blue "$dir/image.jpg"
python3 - "$dir" "$VPDF_SRC/tests/fixtures/pdf" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from make_fixtures import pdf
out = sys.argv[1]
jpeg = open(out + "/image.jpg", "rb").read()
objs = {3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: ("<< /Type /XObject /Subtype /Image /Width 96 /Height 64 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /Filter /DCTDecode >>", jpeg)}
kids = []
for n in range(1, 17):
    image = n == 13
    ops = "BT /F1 36 Tf 72 700 Td (Page %d) Tj ET" % n + (" q 300 0 0 200 150 300 cm /Im1 Do Q" if image else "")
    objs[10 + 2 * n] = ("<< >>", ops.encode())
    objs[11 + 2 * n] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                        "/Resources << /Font << /F1 3 0 R >>%s >> >>" %
                        (10 + 2 * n, " /XObject << /Im1 4 0 R >>" if image else ""))
    kids.append("%d 0 R" % (11 + 2 * n))
objs[1] = "<< /Type /Catalog /Pages 2 0 R >>"
objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
open(out + "/pages.pdf", "wb").write(pdf(objs))
# The same with scripts: one run when the document opens, and a link whose
# script only opens a web page.
objs[1] = "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert\\('opened'\\);) >> >>"
objs[5] = ("<< /Type /Annot /Subtype /Link /Rect [72 600 300 650] /Border [0 0 0] "
           "/A << /S /JavaScript /JS (this.getURL\\(\"https://example.org/\"\\);) >> >>")
objs[13] = objs[13].replace("/Contents", "/Annots [5 0 R] /Contents")
open(out + "/scripts.pdf", "wb").write(pdf(objs))
EOF
"$tool" sign "$dir/pages.pdf" "$dir/signed.pdf" --key "$dir/pki/signer.key" --cert "$dir/pki/signer.pem" \
    --page 1 --rect 100,100,144,144 --subfilter 1 >/dev/null
"$tool" add-cert ROOT "$dir/pki/root.pem" >/dev/null

hide_cmd libmujs.so.2
skip_without_mount_namespace
start_openbox

# start PREFIX-COMMAND... -- FILE: fresh settings, then the viewer on FILE
# (after the prefix); $wid is its frame, focused.
start() {
    rm -rf "$XDG_DATA_HOME" "$trace"
    mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
    printf 'WindowState = 1\nWindowPos = 40 40 820 700\nRememberStatePerDocument = true\n' >"$settings"
    local prefix=()
    while [ "$1" != "--" ]; do
        prefix+=("$1")
        shift
    done
    shift
    VPDF_TRACE="$trace" "${prefix[@]}" "$app" "$@" >"$out" 2>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --wait 60 --pid "$pid" "$(basename "$1")")
    activate_window "$wid" || true
}
# go_to PAGE: the page box (Ctrl+G), the number, Enter. The number is typed
# once the window shows the box taking the keys (its text selected).
go_to() {
    activate_window "$wid" || true
    capture_settled "$wid" "$dir/before.png" || true
    xdotool key ctrl+g
    wait_changed "$wid" "$dir/before.png" ||
        { echo "FAIL: the page box did not show that it takes the keys after Ctrl+G"; fail=1; }
    xdotool type --delay 30 "$1"
    capture_settled "$wid" "$dir/typed.png" || true
    xdotool key Return
}
# shown_page PAGE NAME: after go_to, waits until the window shows the
# change Enter made (the page), then keeps a shot of it as NAME.
shown_page() {
    wait_changed "$wid" "$dir/typed.png" || { echo "FAIL: $2: the window did not go to page $1"; fail=1; }
    capture_settled --pid "$pid" "$wid" "$artifacts/$2.png" || true
}
# entry KEY FILE: the value of KEY in the history entry of FILE.
entry() {
    tr -d '\r' <"$settings" | awk -v p="$2" '$0 ~ "^\t\tFilePath = " { on = ($3 == p) } on' |
        sed -n "s/^[[:space:]]*$1 = //p" | head -1
}
# ended: waits for the viewer to end (30 s at most); $rc is its exit code,
# or "running" when it did not end (it is stopped then).
ended() {
    rc=0
    wait_pid "$pid" 30 >/dev/null 2>&1 || rc=$?
    [ "$rc" != 124 ] || rc=running
    pid=
}
alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }

# 2. The wrapper preloaded into the viewer on a signed document.
cat >"$dir/view.script" <<EOF
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $dir/frame.dump
wait-gone class=VELLORAN_PDF_FRAME 100000
EOF
export WRAP_LOG="$dir/viewer.log"
VPDF_SCRIPT="$dir/view.script" VPDF_SCRIPT_TIMEOUT=120 start env LD_PRELOAD="$dir/wrap.so" -- "$dir/signed.pdf"
unset WRAP_LOG
wait_until 60 test -s "$dir/frame.dump" || { echo "FAIL: the viewer with the wrapper made no dump"; printed; fail=1; }
capture_settled --pid "$pid" "$wid" "$artifacts/lazy_binding_wrapped.png" || true
grep -m1 ' id=1153 ' "$dir/frame.dump" 2>/dev/null | grep -qF '"Signature is valid:"' ||
    { echo "FAIL: the panel does not read the signature valid: $(grep -m1 ' id=1153 ' "$dir/frame.dump" 2>/dev/null)"; fail=1; }
check "$(grep -cE '^(d2i_X509|d2i_PKCS7)$' "$dir/viewer.log" 2>/dev/null | sed 's/^0$/none/;s/^[1-9][0-9]*$/some/')" "some" \
    "calls of the wrapped libcrypto functions in the viewer"
alive || { echo "FAIL: the viewer with the wrapper ended: $(cat "$dir/err.txt")"; fail=1; }
xdotool key ctrl+q
ended
check "$rc" "0" "the viewer with the wrapper quit"

# 3. libmujs missing: a document without JavaScript, and one with scripts,
# which the viewer never runs (a link's script that opens a web page is
# read as text).
hide_cmd libmujs.so.2
for doc in pages scripts; do
    start "${hide[@]}" -- "$dir/$doc.pdf"
    needs="libmujs.so.2 could not be loaded (.*): this needs libmujs (package libmujs2), which is not installed"
    wait_until 30 grep -q "$needs" "$trace" ||
        { echo "FAIL: $doc: the trace does not say libmujs did not load: $(grep -i mujs "$trace")"; printed; fail=1; }
    go_to 10
    shown_page 10 "lazy_binding_no_mujs_${doc}_page10"
    alive || { echo "FAIL: $doc: the viewer without libmujs ended"; printed; fail=1; }
    xdotool key ctrl+q
    ended
    check "$rc" "0" "$doc: the viewer without libmujs quit"
    check "$(entry PageNo "$dir/$doc.pdf")" "10" "$doc: page kept without libmujs"
done

# 4. libjpeg missing: page 10 reads; page 13, which shows a JPEG image,
# needs it.
hide_cmd libjpeg.so.62
start "${hide[@]}" -- "$dir/pages.pdf"
wait_until 30 grep -q "libjpeg.so.62 could not be loaded" "$trace" ||
    { echo "FAIL: the trace does not say libjpeg did not load"; printed; fail=1; }
go_to 10
shown_page 10 lazy_binding_no_jpeg_page10
alive || { echo "FAIL: the viewer without libjpeg ended before the image was needed"; printed; fail=1; }
go_to 13
ended
check "$rc" "127" "the viewer without libjpeg, at the image"
grep -q "^velloranpdf: error while loading shared libraries: .*libjpeg.so.62.*: this needs libjpeg (package libjpeg62-turbo), which is not installed$" \
    "$dir/err.txt" || { echo "FAIL: the message does not name libjpeg and its package"; printed; fail=1; }
check "$(entry PageNo "$dir/pages.pdf")" "13" "page kept when the image ended the viewer"
# The render thread's call ended it; the UI thread, the only one that reads
# the windows, saved them.
grep -q "AppMain: the session was saved before the end, on the UI thread" "$trace" ||
    { echo "FAIL: the session was not saved on the UI thread: $(grep 'AppMain: the session' "$trace")"; fail=1; }

[ "$fail" -eq 0 ] && echo "ok"
exit "$fail"
