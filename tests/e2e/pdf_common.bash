# Sourced by the pdf end-to-end scripts: $tool, a temporary folder $work
# (removed at exit), $fail (0 until a check fails) and the ways to record a
# failure; skip_case and end_checks for a case this machine cannot run.
. "$(dirname "${BASH_SOURCE[0]}")/skip_case.bash"
tool="$VPDF_BIN/vpdftool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# bad TEXT...: records a failure described by TEXT.
bad() {
    echo "FAIL: $*"
    fail=1
}

# check DESCRIPTION COMMAND...: runs the command; when it fails, records a
# failure under DESCRIPTION.
check() {
    local what=$1
    shift
    if ! "$@"; then
        bad "$what"
    fi
}

# signature_surfaces_setup: for the scripts that read one file on every
# surface (vpdftool and the viewer): $viewer, a fixed headless environment
# whose settings, registry and home lie in $work, the current folder $work,
# and the test PKI in $work/pki.
signature_surfaces_setup() {
    viewer="$VPDF_BIN/velloranpdf"
    export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8 TZ=UTC
    export VPDF_REGISTRY="$work/reg" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" HOME="$work"
    cd "$work" || return 1
    "$VPDF_SRC/tests/fixtures/pki/make_test_pki.sh" pki >/dev/null
}

# field FILE KEY: the value of KEY in the first record.
field() { grep -m1 "^$2: " "$1" | sed "s/^$2: //"; }

# heading VERDICT: the panel's heading for a signature with that verdict.
heading() {
    case $1 in
    1) echo "Signature is valid:" ;;
    -90 | -100) echo "Signature is invalid:" ;;
    *) echo "There is an issue with the signature:" ;;
    esac
}

# panel_dump_script: a viewer script that dumps the frame (its banner and
# signatures panel) into $work/frame.dump once the document is shown.
panel_dump_script() {
    cat <<SCRIPT
wait-window class=VELLORAN_PDF_FRAME
wait-idle
dump $work/frame.dump
quit
SCRIPT
}
