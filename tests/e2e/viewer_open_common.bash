# Sourced by the viewer's opening scripts: a private data folder, settings
# and registry ($dir from check_common.bash), a writer of small PDFs, and a
# headless run of the viewer under a driver script.
. "$(dirname "$0")/check_common.bash"
viewer="$VPDF_BIN/velloranpdf"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" HOME="$dir" VPDF_REGISTRY="$dir/reg"
export VPDF_SYSTEM_ROOTS=0 VPDF_TRACE="$dir/trace.txt"
settings="$XDG_DATA_HOME/VelloranPDF.Zol/VelloranPDF_Settings.txt"

# make_pdf OUT TITLE PAGES...: each page "WxH" or "WxH@R" (a /Rotate).
make_pdf() {
    python3 - "$@" <<'PY'
import sys
out, title, page_sizes = sys.argv[1], sys.argv[2], sys.argv[3:]
objs = ["<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pages_id = 2 + 2 * len(page_sizes)
kids = []
for i, page_size in enumerate(page_sizes):
    size, _, rot = page_size.partition("@")
    w, h = (int(v) for v in size.split("x"))
    text = "BT /F1 24 Tf 40 %d Td (Page %d) Tj ET" % (h - 60, i + 1)
    objs.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
    objs.append("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Rotate %d /Contents %d 0 R "
                "/Resources << /Font << /F1 1 0 R >> >> >>" % (pages_id, w, h, int(rot or 0), len(objs)))
    kids.append("%d 0 R" % len(objs))
objs.append("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids)))
objs.append("<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
objs.append("<< /Title (%s) >>" % title)
data = b"%PDF-1.4\n"
offsets = []
for i, o in enumerate(objs):
    offsets.append(len(data))
    data += ("%d 0 obj\n%s\nendobj\n" % (i + 1, o)).encode("latin-1")
xref = len(data)
data += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
for o in offsets:
    data += ("%010d 00000 n \n" % o).encode()
data += ("trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
         % (len(objs) + 1, len(objs) - 1, len(objs), xref)).encode()
open(out, "wb").write(data)
PY
}

# run_viewer SCRIPT-TEXT ARGS...: runs the viewer headless under the script;
# output in $dir/out and $dir/err, exit code in $code.
run_viewer() {
    printf '%s\n' "$1" >"$dir/script"
    shift
    set +e
    VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=60 timeout 90 "$viewer" "$@" >"$dir/out" 2>"$dir/err"
    code=$?
    set -e
}

# setting KEY: the first value of KEY in the settings file.
setting() {
    tr -d '\r' <"$settings" | sed -n "s/^[[:space:]]*$1 = //p" | head -n 1
}

# history_entry PATH: the settings' history block of PATH.
history_entry() {
    tr -d '\r' <"$settings" | awk -v p="$1" '$0 ~ "^\t\tFilePath = " { on = ($3 == p) } on { print }'
}
