#!/bin/bash
# The program's own files where another user may plant something (a shared
# sticky folder S, mode 1777, as the system's temporary folder), each row
# beside its twin of the user's own:
# - the trace log: another user's link there is not written through (the
#   victim's file keeps its bytes); the user's own link and a fifo: the link
#   is written through, the fifo refused at once;
# - the built-in PDF printer's folder: another user's link to a folder is not
#   followed (nothing written there, exit non-zero); the user's own link is,
#   and the run names the file it wrote; with no VPDF_PRINT_DIR the user's
#   documents folder (the rule of user-dirs.dirs, else ~/Documents) is made
#   when missing and used;
# - the settings: in another user's folder, or a file others may write, or
#   the user's own link to a file another user made, they are not read (and
#   not saved over), told why; the user's own settings are read;
# - fifos in place of a document's .synctex.gz and of a module's .p7s, or
#   named as the module: answered at once, never waited on;
# - temporaries: a print killed part way leaves no spool file, and what it
#   left (its fonts) the next print sweeps.
# Links of another user are made as nobody with setpriv (root only); without
# it those rows are skipped and said so, the others run.
set -u
. "$(dirname "$0")/viewer_open_common.bash"
tool="$VPDF_BIN/vpdftool"
unset VPDF_TRACE
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0
cd "$dir"
chmod 755 "$dir"
root=0
[ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && root=1
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
mkdir -m 700 private
printf 'PRIVATE\n' >private/notes
mkdir S
chmod 1777 S
make_pdf doc.pdf "Doc" 612x792 612x792
# print [ENV...]: the document printed by the command line to the PDF
# printer, within 60 s; its output in print.out, print.err.
print() {
    env "$@" timeout 60 "$viewer" -print-to PDF -silent doc.pdf >print.out 2>print.err
}

# ---- The trace log ----
: >private/mine.log
ln -s "$dir/private/mine.log" S/mytrace.log
mkdir -p out1
print VPDF_TRACE=S/mytrace.log VPDF_PRINT_DIR="$dir/out1"
check "$?" 0 "the user's own trace link: exit code ($(tail -1 print.err))"
check "$([ -s private/mine.log ] && echo written)" written "the user's own trace link: the trace lines"
mkfifo S/fifo.log
print VPDF_TRACE=S/fifo.log VPDF_PRINT_DIR="$dir/out1"
check "$?" 0 "a fifo as the trace file: exit code (not held)"
grep -q "VPDF_TRACE: cannot open S/fifo.log: .*S/fifo.log is a fifo, not a regular file" print.err ||
    { echo "FAIL: a fifo as the trace file: $(head -2 print.err)"; fail=1; }
if [ $root = 1 ]; then
    as_nobody ln -s "$dir/private/notes" S/trace.log
    print VPDF_TRACE=S/trace.log VPDF_PRINT_DIR="$dir/out1"
    grep -q "VPDF_TRACE: cannot open S/trace.log: S/trace.log is a symbolic link owned by nobody in the shared folder S" \
        print.err || { echo "FAIL: another user's trace link: $(head -2 print.err)"; fail=1; }
    check "$(cat private/notes)" PRIVATE "another user's trace link: the file it names"
else
    echo "SKIP: another user's trace link: not root"
fi

# ---- The PDF printer's folder ----
mkdir mine
ln -s "$dir/mine" S/myprints
print VPDF_PRINT_DIR=S/myprints
check "$?" 0 "the user's own print folder link: exit code ($(tail -1 print.err))"
check "$(cat print.out)" "printed to $(realpath mine)/doc.pdf" "the user's own print folder link: the message"
check "$(pdfinfo mine/doc.pdf 2>/dev/null | awk '/^Pages:/ {print $2}')" 2 "the user's own print folder link: the file"
if [ $root = 1 ]; then
    mkdir loot
    as_nobody ln -s "$dir/loot" S/prints
    print VPDF_PRINT_DIR=S/prints
    code=$?
    [ "$code" != 0 ] || { echo "FAIL: another user's print folder link: exit code 0"; fail=1; }
    check "$(ls loot)" "" "another user's print folder link: the folder it names"
    check "$(cat print.out)" "" "another user's print folder link: no file named"
else
    echo "SKIP: another user's print folder link: not root"
fi
# No VPDF_PRINT_DIR and no documents folder: ~/Documents is made; with a
# rule in user-dirs.dirs, the folder it names.
mkdir h1 h2
print -u VPDF_PRINT_DIR HOME="$dir/h1" XDG_CONFIG_HOME="$dir/h1/.config"
check "$?" 0 "no documents folder: exit code ($(tail -1 print.err))"
check "$(cat print.out)" "printed to $(realpath h1)/Documents/doc.pdf" "no documents folder: the message"
check "$([ -f h1/Documents/doc.pdf ] && echo there)" there "no documents folder: the file in ~/Documents"
mkdir -p h2/.config
printf '# xdg-user-dirs\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Papers"\n' >h2/.config/user-dirs.dirs
print -u VPDF_PRINT_DIR HOME="$dir/h2" XDG_CONFIG_HOME="$dir/h2/.config"
check "$(cat print.out)" "printed to $(realpath h2)/Papers/doc.pdf" "the documents folder of user-dirs.dirs: the message"
check "$([ -f h2/Papers/doc.pdf ] && echo there)" there "the documents folder of user-dirs.dirs: the file"

# The same from the window: Print to "PDF" with no documents folder; a
# notification says where the file went (a "/" cannot be matched in a window
# path of the driver, so its words are matched, and the file is looked for).
mkdir h3
frame=class=VELLORAN_PDF_FRAME
HOME="$dir/h3" XDG_CONFIG_HOME="$dir/h3/.config" run_viewer "wait-window $frame
wait-idle
expect-dialog 1549 select 1153 \"PDF\" press 1
key ctrl+p
wait-window $frame/class=VELLORAN_PDF_NOTIFICATION_WINDOW,title~\"Printed to\" 60000
quit" "$dir/doc.pdf"
set +e  # run_viewer leaves errexit on; the rows below check exit codes themselves
check "$code" 0 "the window's print with no documents folder: exit code ($(tail -2 "$dir/err" | tr '\n' ' '))"
check "$([ -f h3/Documents/doc.pdf ] && echo there)" there "the window's print with no documents folder: the file"

# ---- The settings ----
# roundtrip DATA_HOME NAME: prefs-roundtrip with that data folder.
roundtrip() { XDG_DATA_HOME="$1" timeout 30 "$tool" prefs-roundtrip >"$2.out" 2>"$2.err"; }
mkdir -p own/VelloranPDF.Zol
printf 'DefaultZoom = 400\n' >own/VelloranPDF.Zol/VelloranPDF_Settings.txt
roundtrip "$dir/own" own
check "$(grep '^default-zoom: ' own.out)" "default-zoom: 400" "the user's own settings"
# A file others may write: not read, not saved over.
mkdir -p loose/VelloranPDF.Zol
printf 'DefaultZoom = 400\n' >loose/VelloranPDF.Zol/VelloranPDF_Settings.txt
chmod 666 loose/VelloranPDF.Zol/VelloranPDF_Settings.txt
roundtrip "$dir/loose" loose
check "$(grep -c '^default-zoom: 400$' loose.out)" 0 "settings others may write: not read"
check "$(grep '^saved: ' loose.out)" "saved: no" "settings others may write: not saved over"
grep -q "the settings are not read: .*other users may write it (mode 0666)" loose.err ||
    { echo "FAIL: settings others may write: not said: $(head -2 loose.err)"; fail=1; }
check "$(cat loose/VelloranPDF.Zol/VelloranPDF_Settings.txt)" "DefaultZoom = 400" "settings others may write: the file"
if [ $root = 1 ]; then
    # Another user's folder in the shared folder, with his settings.
    mkdir -p S/VelloranPDF.Zol
    printf 'DefaultZoom = 400\n' >S/VelloranPDF.Zol/VelloranPDF_Settings.txt
    chown -R 65534:65534 S/VelloranPDF.Zol
    chmod 777 S/VelloranPDF.Zol
    before=$(sha256sum <S/VelloranPDF.Zol/VelloranPDF_Settings.txt)
    roundtrip "$dir/S" theirs
    check "$(grep -c '^default-zoom: 400$' theirs.out)" 0 "another user's settings folder: not read"
    grep -q "the settings are not read: .*belongs to nobody" theirs.err ||
        { echo "FAIL: another user's settings folder: not said: $(head -2 theirs.err)"; fail=1; }
    check "$(sha256sum <S/VelloranPDF.Zol/VelloranPDF_Settings.txt)" "$before" "another user's settings folder: his file"
    # The user's own settings kept as a link to a file another user made in
    # the shared folder.
    printf 'DefaultZoom = 400\n' >S/his.txt
    chown 65534:65534 S/his.txt
    mkdir -p linked/VelloranPDF.Zol
    ln -s "$dir/S/his.txt" linked/VelloranPDF.Zol/VelloranPDF_Settings.txt
    roundtrip "$dir/linked" linked
    check "$(grep -c '^default-zoom: 400$' linked.out)" 0 "settings linked to another user's file: not read"
    grep -q "the settings are not read: .*it belongs to nobody" linked.err ||
        { echo "FAIL: settings linked to another user's file: not said: $(head -2 linked.err)"; fail=1; }
else
    echo "SKIP: another user's settings: not root"
fi

# ---- Fifos beside a document and in the module list ----
mkdir sync
cp "$VPDF_SRC/tests/fixtures/tex/sample.pdf" sync/
mkfifo sync/sample.synctex.gz
timeout 20 "$tool" invsearch sync/sample.pdf 1 100 100 >sync.out 2>&1
code=$?
[ "$code" != 124 ] || { echo "FAIL: a fifo as the .synctex.gz: the inverse search waits on it"; fail=1; }
check "$(sed -n 's/^result: //p' sync.out)" 2 "a fifo as the .synctex.gz: cannot open"
mkfifo module.so
timeout 20 "$tool" module-check "$dir/module.so" >module.out 2>&1
[ "$?" != 124 ] || { echo "FAIL: a fifo as a module: module-check waits on it"; fail=1; }
cp /bin/true plain.so
mkfifo plain.so.p7s
timeout 20 "$tool" module-check "$dir/plain.so" >p7s.out 2>&1
[ "$?" != 124 ] || { echo "FAIL: a fifo as a module's .p7s: module-check waits on it"; fail=1; }
grep -qi 'trusted: yes' p7s.out && { echo "FAIL: a fifo as a module's .p7s: trusted"; fail=1; }

# ---- Temporaries ----
mkdir tmp out2
pages=()
for _ in $(seq 1 300); do pages+=(612x792); done
make_pdf long.pdf "Long" "${pages[@]}"
TMPDIR="$dir/tmp" VPDF_PRINT_DIR="$dir/out2" "$viewer" -print-to PDF -silent long.pdf >/dev/null 2>&1 &
pid=$!
# The spool file never has a name: none while the job runs.
seen=""
for _ in $(seq 1 20); do
    seen+=$(ls tmp | grep '^vpdf-print-' || true)
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
done
kill -KILL $pid 2>/dev/null
wait $pid 2>/dev/null
check "$seen" "" "the print spool while the job runs"
# What a killed job of an earlier version left, and its fonts: swept by the
# next job (files of a live job, which holds them locked, are not).
printf 'part of a job\n' >tmp/vpdf-print-AbC123
printf 'a font\n' >tmp/DG+XyZ789
touch -d '1 hour ago' tmp/vpdf-print-AbC123 tmp/DG+XyZ789
TMPDIR="$dir/tmp" VPDF_PRINT_DIR="$dir/out2" timeout 60 "$viewer" -print-to PDF -silent doc.pdf >/dev/null 2>&1
check "$?" 0 "the next print: exit code"
check "$(ls tmp)" "" "the next print: temporaries left"
exit $fail
