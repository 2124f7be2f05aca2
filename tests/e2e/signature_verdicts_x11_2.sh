#!/bin/bash
# Signature verdicts in the viewer's window, part 2 of 3 of the documents
# (signature_verdicts.bash says what each is and what is checked; the parts
# run side by side, each in an Xvfb of its own).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3
. "$(dirname "$0")/signature_verdicts.bash"
view pss 143 "$valid" green green "Signature is VALID, signed by Velloran Verdict chain." green 1213 "$intact"
view apart 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Verdict chain." green 1213 "$intact"
view unannot 143 "$invalid" red red "Signature is INVALID." red 1213 "$altered"
view paid 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view p2-annot 143 "$invalid" red "red green" "Signature is INVALID." red 1213 "$altered"
view p2-fill 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Test Signer." green 1213 "$intact"
# A signature that cannot be checked at all gives its cause.
view bare-sig 143 "$invalid" red "red red" "Signature is INVALID." red 1213 "the signature dictionary names no SubFilter"
exit $fail
