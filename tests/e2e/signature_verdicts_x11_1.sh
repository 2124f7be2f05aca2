#!/bin/bash
# Signature verdicts in the viewer's window, part 1 of 3 of the documents
# (signature_verdicts.bash says what each is and what is checked; the parts
# run side by side, each in an Xvfb of its own).
set -eu
. "$(dirname "$0")/x11_common.bash"
need_x11 "$0" "${1:-}" xdotool xwininfo openbox import convert python3
. "$(dirname "$0")/signature_verdicts.bash"
view forged 143 "$invalid" red "red yellow" "Signature is INVALID." red 1213 "$altered"
view forged-expired 143 "$invalid" red "red yellow" "Signature is INVALID." red 1213 "$altered"
view control 143 "$valid" green "green green" "Signature is VALID, signed by Velloran Verdict chain." green 1213 "$intact"
view seal-picture 144 "$invalid" red red "Signature is INVALID." red 1215 "The seal's signature is invalid."
view seal-maker 144 "At least one signature has problems." yellow yellow "There is an issue with the signature" yellow \
    1215 "There is an issue with the seal maker's certificate."
view seal 144 "$valid" green green "Signature is VALID, signed by Velloran Test SM2 Signer." green 1215 \
    "The signer's seal is valid."
exit $fail
