#!/bin/bash
# What the viewer tells the desktop, under Xvfb with openbox:
# - a document opened in the window joins the desktop's recently used files
#   ($XDG_DATA_HOME/recently-used.xbel), next to another program's entry,
#   which stays;
# - while -stress-test runs, display power saving is off; when the run ends
#   it is on again (read through the DPMS extension; skipped where the
#   server has none).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool openbox python3
program_session
fail=0
app="$VPDF_BIN/velloranpdf"
unset VPDF_HEADLESS
start_openbox
trap '{ [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$wm" 2>/dev/null; } || true; rm -rf "$dir"' EXIT

home="$dir/home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" VPDF_REGISTRY="$home/reg"
export VPDF_SYSTEM_ROOTS=0
mkdir -p "$home/docs" "$XDG_DATA_HOME"
cp "$(dirname "$0")/../fixtures/tex/sample.pdf" "$home/docs/report one.pdf"
list="$XDG_DATA_HOME/recently-used.xbel"
cat >"$list" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///elsewhere/notes.txt" added="2020-01-01T00:00:00Z" modified="2020-01-01T00:00:00Z" visited="2020-01-01T00:00:00Z">
  </bookmark>
</xbel>
EOF

# 1. Recent documents.
"$app" "$home/docs/report one.pdf" >"$out" 2>"$dir/err.txt" &
pid=$!
find_window --pid "$pid" "report one" >/dev/null
uri="file://$home/docs/report%20one.pdf"
listed() { grep -q "href=\"$uri\"" "$list"; }
if wait_until 10 listed; then
    check "$(grep -c 'href="file:///elsewhere/notes.txt"' "$list")" 1 "another program's entry kept"
    check "$(grep -c 'application/pdf' "$list")" 1 "the document's type"
else
    check "not listed" "listed" "the opened document in $list"
fi
kill "$pid" 2>/dev/null || true
wait_pid "$pid" 10 || true
pid=

# 2. Keep-awake during the stress test, read through DPMS.
dpms() {  # dpms state|enable: "on", "off" or "none"
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
try:
    e = ctypes.CDLL("libXext.so.6")
except OSError:
    print("none"); sys.exit(0)
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
ev, er = ctypes.c_int(), ctypes.c_int()
if not d or not e.DPMSQueryExtension(d, ctypes.byref(ev), ctypes.byref(er)) or not e.DPMSCapable(d):
    print("none"); sys.exit(0)
if sys.argv[1] == "enable":
    e.DPMSEnable(d)
    x.XSync(d, 0)
level, state = ctypes.c_ushort(), ctypes.c_ubyte()
e.DPMSInfo(d, ctypes.byref(level), ctypes.byref(state))
print("on" if state.value else "off")
x.XCloseDisplay(d)
PY
}
if [ "$(dpms enable)" = none ]; then
    skip_case "the X server has no DPMS: keep-awake is not checked"
else
    check "$(dpms state)" on "display power saving before the stress test"
    "$app" -stress-test "$home/docs/report one.pdf" 100000x >"$out" 2>"$dir/err.txt" &
    pid=$!
    off() { [ "$(dpms state)" = off ]; }
    if ! wait_until 20 off; then
        check "$(dpms state)" off "display power saving while the stress test runs"
    fi
    # Quit through the window: the process's end gives the display back.
    w=$(find_window --pid "$pid" "report one") || true
    if [ -n "$w" ]; then
        xdotool key --window "$w" --clearmodifiers ctrl+q 2>/dev/null || true
    fi
    if ! wait_pid "$pid" 30; then
        check "running" "ended" "the viewer after Ctrl+Q"
        kill "$pid" 2>/dev/null || true
    fi
    pid=
    check "$(dpms state)" on "display power saving after the stress test"
fi
end_checks
