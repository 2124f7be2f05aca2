#include "Crash.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

void CrashTrap(const char* what) {
    // Only async-signal-safe calls: this can run with the heap broken.
    static const char prefix[] = "fatal: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    if (what) {
        ignored = write(STDERR_FILENO, what, strlen(what));
    }
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    abort();
}
