#include "Crash.h"

#include "CrashHandler.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
// Read through a volatile pointer so that the compiler cannot see the null
// and turn the write into a trap instruction of its own.
int* volatile gNullTarget = nullptr;
}  // namespace

void CrashTrap(const char* what) {
    // Only async-signal-safe calls: this can run with the heap broken.
    static const char prefix[] = "fatal: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    if (what) {
        ignored = write(STDERR_FILENO, what, strlen(what));
    }
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    if (gCrashHandlerInstalled.load()) {
        // An access violation (a write to address 0) ends the process
        // through the crash handler, with a report of where we were.
        *gNullTarget = 0;
    }
    abort();
}
