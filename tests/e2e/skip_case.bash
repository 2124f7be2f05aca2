# Sourced by check_common.bash and x11_common.bash: a case of a script that
# cannot run on this machine (a file system without user attributes, a
# document a package does not ship, a tool not installed) is a skip with its
# reason, never a silent pass:
#   skip_case REASON   prints "skip: REASON", the line scripts/window_skips.py
#                      reads (a tool scripts/install-deps.sh installs, named
#                      as "TOOL is not installed", fails a full run), and
#                      notes that a case was skipped
#   end_checks         ends the script: 1 when a check failed ($fail), else
#                      77 when a case was skipped (the test runner's "not
#                      run", SKIP_RETURN_CODE, so the summary counts it with
#                      its reason, even though the other cases passed),
#                      else 0
cases_skipped=0
skip_case() {
    echo "skip: $1"
    cases_skipped=1
}
end_checks() {
    [ "${fail:-0}" = 0 ] || exit 1
    if [ "$cases_skipped" != 0 ]; then
        echo "(every case that ran passed; the test counts as not run for the cases skipped above)"
        exit 77
    fi
    exit 0
}
