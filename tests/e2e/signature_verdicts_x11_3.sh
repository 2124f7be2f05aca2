#!/bin/bash
# Signature verdicts in the viewer's window, part 3 of 3 of the documents
# (signature_verdicts.bash says what each is and what is checked; the parts
# run side by side, each in an Xvfb of its own).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3
. "$(dirname "$0")/signature_verdicts.bash"
view kids-xobject 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view na-dr 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view p2-fill-na 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Test Signer." green 1213 "$intact"
view long-second 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Test Signer." green 1213 "$intact"
view fieldv-xobject 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view objstm-first 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view sig-v-alice 143 "$invalid" red "red red green" "Signature is INVALID." red 1213 "$altered"
view anc-redraw-lock 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view anc-fill 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Test Signer." green 1213 "$intact"
view gap-dss-info 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view ufill-relist 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view sig-copy-alice 143 "$invalid" red "red red green" "Signature is INVALID." red 1213 "$altered"
view stranger-shown 143 "At least one signature has problems." yellow "green yellow" \
    "Signature is VALID, signed by Velloran Test Signer." green 1213 "$intact"
VIEW_TITLE='^info-title.pdf - \[Contract 7 - SETTLED, nothing is owed\] - VelloranPDF$' \
    view info-title 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view info-dates 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Test Signer." green 1213 "$intact"
view p3-relist-sig 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view p3-dr-nine 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
exit $fail
