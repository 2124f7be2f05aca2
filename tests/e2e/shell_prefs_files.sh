#!/bin/bash
# The viewer run headless, its results read from the files it writes and its
# window tree:
# - a data folder its owner made read-only (0500) keeps its mode, and the
#   settings file in it stays as it was (the trace says why); a missing one
#   is made private (0700);
# - DDE GotoNamedDest with an outline entry's title (part of it, any case)
#   goes to that entry's page, as -named-dest does; a second start with
#   -reuse-instance -named-dest takes the same way;
# - a document of the history on a removable medium that is now mounted
#   under another name is opened from there, and the history follows it.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
send="python3 $(dirname "$0")/dde_send.py"
export XDG_RUNTIME_DIR="$dir/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
folder="$XDG_DATA_HOME/VelloranPDF.Zol"

# a.pdf: three pages, the outline entry "Introduction" on page 3.
python3 - "$dir/a.pdf" <<'EOF'
import sys
def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
objs = [
    "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 8 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 8 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 8 0 R >>",
    "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
    "<< /Title (Introduction) /Parent 6 0 R /Dest [5 0 R /XYZ 0 300 null] >>",
    stream("0.5 g 0 0 300 300 re f"),
]
out = "%PDF-1.7\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "w").write(out)
EOF
make_pdf "$dir/marker.pdf" "marker" 300x300

# 1. No data folder yet: it is made 0700. Then its owner makes it 0500: the
# file is left alone, the folder keeps its mode.
run_viewer "wait-window title~a.pdf 30000
wait-idle
quit" "$dir/a.pdf"
check "$code" 0 "first run (err: $(cat "$dir/err"))"
check "$(stat -c %a "$folder")" "700" "a new data folder is private"
printf 'ShowToolbar = false\n' >"$settings"
chmod 0400 "$settings"
chmod 0500 "$folder"
before=$(md5sum <"$settings")
run_viewer "wait-window title~a.pdf 30000
wait-idle
quit" "$dir/a.pdf"
check "$code" 0 "run with a read-only folder (err: $(cat "$dir/err"))"
check "$(stat -c %a "$folder")" "500" "the read-only folder keeps its mode"
check "$(md5sum <"$settings")" "$before" "the settings file is untouched"
check "$(grep -q 'the settings were not saved' "$VPDF_TRACE" && echo said)" "said" "the trace says the settings were not saved"
chmod 0700 "$folder"
chmod 0600 "$settings"

# 2. A second start with -reuse-instance -named-dest "introduction" goes to
# the outline entry "Introduction" (page 3); back on page 1, the DDE command
# with "intro" goes there too. Each marker window opened over DDE has the
# window tree dumped.
rm -f "$settings"
make_pdf "$dir/m1.pdf" "m1" 300x300
make_pdf "$dir/m2.pdf" "m2" 300x300
# The first instance dumps its window once a.pdf is shown: the second start
# comes after that (the first instance's own start-up is not what is
# checked here).
printf '%s\n' "wait-window title~a.pdf 60000" "wait-idle" "dump $dir/dump0" \
    "wait-window title~m1.pdf 60000" "wait-idle" "dump $dir/dump1" \
    "wait-window title~m2.pdf 60000" "wait-idle" "dump $dir/dump2" "quit" >"$dir/script"
VPDF_HEADLESS=1 VPDF_SCRIPT="$dir/script" VPDF_SCRIPT_TIMEOUT=90 timeout 120 "$viewer" "$dir/a.pdf" \
    >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 1 600); do
    ls "$XDG_RUNTIME_DIR"/velloranpdf/*.sock >/dev/null 2>&1 && [ -s "$dir/dump0" ] && break
    sleep 0.1
done
check "$([ -s "$dir/dump0" ] && echo shown)" "shown" "the first instance showed a.pdf within 60 s"
VPDF_HEADLESS=1 timeout 60 "$viewer" -reuse-instance -named-dest "introduction" "$dir/a.pdf" >/dev/null 2>&1 || true
check "$($send "[Open(\"$dir/m1.pdf\")]")" "ACK 0x8000" "m1 opened"
check "$($send "[GotoPage(\"$dir/a.pdf\", 1)]")" "ACK 0x8000" "back to page 1"
check "$($send "[GotoNamedDest(\"$dir/a.pdf\", \"intro\")]")" "ACK 0x8000" "GotoNamedDest acknowledged"
check "$($send "[Open(\"$dir/m2.pdf\")]")" "ACK 0x8000" "m2 opened"
set +e
wait $pid
code=$?
set -e
check "$code" 0 "DDE run (err: $(cat "$dir/err"))"
check "$(grep -c 'VELLORAN_PDF_CANVAS.* page=3 pages=3' "$dir/dump1")" "1" \
    "-reuse-instance -named-dest went to the outline entry's page"
check "$(grep -c 'VELLORAN_PDF_CANVAS.* page=3 pages=3' "$dir/dump2")" "1" \
    "DDE GotoNamedDest went to the outline entry's page"

# 3. A stick mounted as OLDSTICK holds doc.pdf; now it is mounted as
# NEWSTICK. Opening the remembered path opens the file on NEWSTICK.
mkdir -p "$dir/media/NEWSTICK/papers"
make_pdf "$dir/media/NEWSTICK/papers/doc.pdf" "doc" 300x300 300x300
printf '\xef\xbb\xbfFileStates [\n\t[\n\t\tFilePath = %s\n\t\tOpenCount = 3\n\t]\n]\n' \
    "$dir/media/OLDSTICK/papers/doc.pdf" >"$settings"
VPDF_MEDIA_ROOTS="$dir/media" run_viewer "wait-window title~doc.pdf 30000
wait-idle
dump $dir/dump
quit" "$dir/media/OLDSTICK/papers/doc.pdf"
check "$code" 0 "opening the moved document (err: $(cat "$dir/err"))"
check "$(grep -c 'VELLORAN_PDF_CANVAS.* pages=2' "$dir/dump")" "1" "the document is shown"
check "$(grep -c "FilePath = $dir/media/NEWSTICK/papers/doc.pdf" "$settings")" "1" "the history follows the medium"
check "$(grep -c "OLDSTICK" "$settings")" "0" "the old place is gone from the history"

exit $fail
