#!/bin/bash
# The desktop's list of recently used files, as the viewer keeps it, in its
# window under Xvfb with openbox:
# 1. another program holds the list's lock: Ctrl+Q soon after the window
#    shows ends the viewer within 500 ms and a frame (exit code 0), the
#    list as the other program left it;
# 2. a fifo where the list should be: the same, and the fifo stays;
# 3. a list written by other programs (an entry whose tag breaks its line,
#    a comment, groups): after the viewer opened the document and quit, the
#    document is in it and every other entry still is;
# 4. a full list: 600 entries of another program and 500 of the viewer's
#    own: after the viewer opened the document and quit, all 600 of the
#    other program's are there as they were, and the viewer's oldest gave
#    way to the document.
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool import python3 openbox
viewer_session
start_openbox
holder=
trap '{ [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$holder" ] && kill "$holder" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

mkdir -p "$XDG_DATA_HOME/VelloranPDF.Zol"
list="$XDG_DATA_HOME/recently-used.xbel"
python3 - "$dir/doc.pdf" "$(dirname "$0")" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
import minipdf
minipdf.write(sys.argv[1], ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                            "/Resources << /Font << /F1 5 0 R >> >> >>",
                            minipdf.stream("0.2 0.4 0.8 rg 72 72 468 648 re f 0 g BT /F1 24 Tf 72 740 Td "
                                           "(Recently used) Tj ET"),
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])
EOF
cat >"$dir/others.xbel" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <!-- kept by the editor -->
  <bookmark
      href="file:///home/u/notes.txt" added="2021-03-04T05:06:07Z" modified="2021-03-04T05:06:07Z" visited="2021-03-04T05:06:07Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:groups>
          <bookmark:group>Work</bookmark:group>
        </bookmark:groups>
        <bookmark:applications>
          <bookmark:application name="gedit" exec="&apos;gedit %u&apos;" modified="2021-03-04T05:06:07Z" count="7"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
  <bookmark href="file:///home/u/song.ogg" added="2021-01-01T00:00:00Z" modified="2021-01-01T00:00:00Z" visited="2021-01-01T00:00:00Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="audio/ogg"/>
        <bookmark:applications>
          <bookmark:application name="player" exec="&apos;player %u&apos;" modified="2021-01-01T00:00:00Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
EOF

# open_and_quit WHAT [shot]: the viewer on doc.pdf; soon after its window
# shows (while the list is written behind it), or once a shot of its page
# is kept as WHAT.png, Ctrl+Q must end it within 500 ms and a frame, with
# exit code 0.
open_and_quit() {
    local what=$1 wid t0 took rc=0
    rm -f "$dir/trace.txt"
    VPDF_TRACE="$dir/trace.txt" VPDF_TRACE_FLAGS=4 "$app" "$dir/doc.pdf" >>"$out" 2>>"$dir/err.txt" &
    pid=$!
    wid=$(find_window --first --pid "$pid" '^doc\.pdf - VelloranPDF$') || { fail=1; return; }
    activate_window "$wid" 5 || true
    if [ "${2:-}" = shot ]; then
        sleep 1
        capture_window "$wid" "$artifacts/recent_list_$what.png" || true
    else
        sleep 0.7
    fi
    t0=$(now_ms)
    xdotool key --clearmodifiers ctrl+q
    while kill -0 "$pid" 2>/dev/null && [ $(($(now_ms) - t0)) -lt 10000 ]; do
        sleep 0.01
    done
    took=$(($(now_ms) - t0))
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: $what: the viewer still ran 10 s after Ctrl+Q"
        failure_shot
        kill -9 "$pid" 2>/dev/null || true
        fail=1
    fi
    wait "$pid" 2>/dev/null || rc=$?
    pid=
    echo "$what: Ctrl+Q ended the viewer after $took ms (exit code $rc)"
    check "$rc" 0 "$what: exit code"
    if [ "$took" -gt 517 ]; then
        echo "FAIL: $what: Ctrl+Q took $took ms (more than 500 ms and a frame); Ctrl+Q at $(date -u -d @$((t0 / 1000)) +%T).$((t0 % 1000)):"
        cut -f1,6- "$dir/trace.txt" | sed 's/^/  /'
        fail=1
    fi
}

# 1. The lock held by another program, for a minute at most.
cp "$dir/others.xbel" "$list"
python3 - "$list" "$dir/locked" <<'EOF' &
import fcntl, sys, time
f = open(sys.argv[1], "r+")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)
EOF
holder=$!
wait_until 10 test -e "$dir/locked" || { echo "FAIL: the lock holder did not start"; exit 1; }
open_and_quit held_lock
cmp -s "$list" "$dir/others.xbel" || { echo "FAIL: held lock: the list changed under another program's lock"; fail=1; }
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=

# 2. A fifo in the list's place.
rm -f "$list"
mkfifo "$list"
open_and_quit fifo
[ -p "$list" ] || { echo "FAIL: fifo: the fifo was replaced"; fail=1; }
rm -f "$list"

# 3. Other programs' entries kept, the document added.
cp "$dir/others.xbel" "$list"
open_and_quit entries shot
python3 - "$list" "file://$dir/doc.pdf" <<'EOF' || fail=1
import sys
import xml.etree.ElementTree as ET
B = "{http://www.freedesktop.org/standards/desktop-bookmarks}"
text = open(sys.argv[1]).read()
root = ET.fromstring(text)
entries = {b.get("href"): b for b in root.findall("bookmark")}
problems = []
if "<!-- kept by the editor -->" not in text:
    problems.append("the comment went")
notes = entries.get("file:///home/u/notes.txt")
if notes is None:
    problems.append("the entry whose tag breaks its line went")
else:
    if [g.text for g in notes.iter(B + "group")] != ["Work"]:
        problems.append("the notes' group went")
    apps = {a.get("name"): a.get("count") for a in notes.iter(B + "application")}
    if apps != {"gedit": "7"}:
        problems.append("the notes' applications changed: %r" % apps)
if "file:///home/u/song.ogg" not in entries:
    problems.append("the song's entry went")
doc = entries.get(sys.argv[2])
if doc is None:
    problems.append("the document is not in the list")
elif [a.get("name") for a in doc.iter(B + "application")] != ["VelloranPDF"]:
    problems.append("the document's entry has no application of the viewer")
for p in problems:
    print("FAIL: entries: " + p)
sys.exit(1 if problems else 0)
EOF

# 4. A full list, in the shape GLib writes it.
python3 - "$list" <<'EOF'
import sys
stamp = "2023-05-06T07:08:09.123456Z"
def entry(href, apps, groups=()):
    lines = ['  <bookmark href="%s" added="%s" modified="%s" visited="%s">' % (href, stamp, stamp, stamp),
             '    <info>', '      <metadata owner="http://freedesktop.org">',
             '        <mime:mime-type type="text/plain"/>']
    if groups:
        lines += ['        <bookmark:groups>'] + ['          <bookmark:group>%s</bookmark:group>' % g for g in groups] + \
                 ['        </bookmark:groups>']
    lines += ['        <bookmark:applications>']
    lines += ['          <bookmark:application name="%s" exec="&apos;%s %%u&apos;" modified="%s" count="%d"/>'
              % (name, name.lower(), stamp, count) for name, count in apps]
    lines += ['        </bookmark:applications>', '      </metadata>', '    </info>', '  </bookmark>']
    return "\n".join(lines)
out = ['<?xml version="1.0" encoding="UTF-8"?>',
       '<xbel version="1.0"',
       '      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"',
       '      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"',
       '>']
for i in range(500):
    out.append(entry("file:///own/%d.pdf" % i, [("VelloranPDF", 1)]))
for i in range(600):
    out.append(entry("file:///other/%d.txt" % i, [("editor", i + 1)], ["Work"]))
out.append("</xbel>")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
EOF
cp "$list" "$dir/full.xbel"
open_and_quit full
python3 - "$dir/full.xbel" "$list" "file://$dir/doc.pdf" <<'EOF' || fail=1
import sys
import xml.etree.ElementTree as ET
def entries(path):
    found = {}
    for b in ET.parse(path).getroot().findall("bookmark"):
        b.tail = None  # the white space after an entry is the next one's
        found[b.get("href")] = ET.tostring(b)
    return found
before, after = entries(sys.argv[1]), entries(sys.argv[2])
problems = []
others = [h for h in before if h.startswith("file:///other/")]
changed = [h for h in others if after.get(h) != before[h]]
if changed:
    problems.append("%d of the other program's 600 entries went or changed (%s ...)" % (len(changed), changed[0]))
own = [h for h in after if h.startswith("file:///own/")]
if len(own) != 499 or "file:///own/0.pdf" in after:
    problems.append("the viewer's own entries: %d kept, the oldest %s" %
                    (len(own), "kept" if "file:///own/0.pdf" in after else "gone"))
if sys.argv[3] not in after:
    problems.append("the document is not in the list")
for p in problems:
    print("FAIL: full list: " + p)
if not problems:
    print("full list: the other program's 600 entries kept, the viewer's oldest gave way")
sys.exit(1 if problems else 0)
EOF
exit $fail
