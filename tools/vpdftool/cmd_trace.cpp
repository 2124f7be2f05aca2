// trace-logf: sends one debug-log line of a given length through the
// program's trace provider, so scripts can check the trace file that
// VPDF_TRACE and VPDF_TRACE_FLAGS select.

#include "base/Log.h"
#include "commands.h"

#include <cstdlib>
#include <string>

static int CmdTraceLogF(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("trace-logf"));
    }
    char* end = nullptr;
    unsigned long length = strtoul(argv[0], &end, 10);
    if (end == argv[0] || *end || argv[0][0] == '-' || length > 1000000) {
        return Fail("trace-logf: LENGTH must be a number from 0 to 1000000");
    }
    // "x" repeated, ended by "y" so that a cut is visible at a glance.
    std::string text(length, 'x');
    if (length > 0) {
        text.back() = 'y';
    }
    RegisterTraceProvider();
    LogF("%s", text.c_str());
    UnregisterTraceProvider();
    printf("length: %lu\n", length);
    return 0;
}

VPDF_COMMAND(trace_logf,
             "trace-logf",
             "trace-logf LENGTH",
             "send a LENGTH-byte text through LogF to the trace file (VPDF_TRACE, VPDF_TRACE_FLAGS)",
             CmdTraceLogF);
