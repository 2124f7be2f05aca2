#!/bin/bash
# Encrypted documents: a password among the settings' DefaultPasswords opens
# the file without a prompt (an unanswered prompt would fail the run); a
# wrong password typed into the prompt brings the prompt back, and the right
# one then opens the document; cancelling the prompt shows the failure.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"

make_pdf "$dir/plain.pdf" "Locked Report" 612x792 300x300
qpdf --encrypt secret owner-pw 256 -- "$dir/plain.pdf" "$dir/locked.pdf"

# A first run writes the settings file; the default passwords go into it.
run_viewer 'quit'
check "$code" 0 "first start"
set_default_passwords() {
    sed -i '/^DefaultPasswords =/d' "$settings"
    [ -z "$1" ] || printf 'DefaultPasswords = %s\n' "$1" >>"$settings"
}
set_default_passwords 'other "secret"'
run_viewer 'wait-text class=VELLORAN_PDF_FRAME "locked.pdf - [Locked Report] - VelloranPDF"
quit' "$dir/locked.pdf"
check "$code" 0 "opened with a default password"
grep -q "no answer\|unanswered" "$dir/err" && {
    echo "FAIL: a prompt showed: $(cat "$dir/err")"
    fail=1
}

# Without default passwords: wrong, then right.
set_default_passwords ""
run_viewer 'expect-dialog 130 text 1007 "wrong" press 1
expect-dialog 130 text 1007 "secret" press 1
wait-text class=VELLORAN_PDF_FRAME "locked.pdf - [Locked Report] - VelloranPDF"
quit' "$dir/locked.pdf"
check "$code" 0 "asked again after a wrong password (err: $(cat "$dir/err"))"

# Cancelled: the window shows which file failed.
run_viewer 'expect-dialog 130 press 2
wait-text class=VELLORAN_PDF_FRAME "locked.pdf - VelloranPDF"
quit' "$dir/locked.pdf"
check "$code" 0 "cancelled prompt"
exit $fail
