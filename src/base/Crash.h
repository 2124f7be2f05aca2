// The process-ending trap of the foundation: containers and arenas that run
// out of memory or overflow a size end the process here instead of returning
// an error. The crash handler reports what it is given.
#pragma once

// Ends the process at once (SIGABRT after writing `what` to stderr).
[[noreturn]] void CrashTrap(const char* what);

// Ends the process through CrashTrap when cond holds.
#define CrashIf(cond)                      \
    do {                                   \
        if (cond)                          \
            CrashTrap("CrashIf(" #cond ")"); \
    } while (0)
