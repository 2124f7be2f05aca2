#!/bin/bash
# Every open, openat, fopen, creat and mkstemp (and their kin) in the
# program's sources outside the checked opener of its own files is listed in
# own_file_opens.allowed with why it opens no file of the program's own; one
# that is not listed fails (own_file_opens.py says which, and where).
here=$(dirname "$0")
exec python3 "$here/own_file_opens.py" "${VPDF_SRC:-$here/../..}" "$here/own_file_opens.allowed"
