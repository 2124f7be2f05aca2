// Preloaded (LD_PRELOAD) into a program under test, this makes local files
// lock as NFS locks them: an exclusive flock (which NFS turns into a
// whole-file record lock) needs a descriptor open for writing, and fails
// with EBADF on one open for reading only. Record locks (fcntl) already
// follow that rule everywhere. VPDF_NFS_LOCKS_LOG, when set, names a file
// that gets a line for every lock refused that way.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

static void Log(int fd) {
    const char* log = getenv("VPDF_NFS_LOCKS_LOG");
    if (!log) {
        return;
    }
    char line[64];
    int n = snprintf(line, sizeof(line), "%ld refused fd %d\n", (long)getpid(), fd);
    int out = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        if (syscall(SYS_write, out, line, (size_t)n) < 0) {
        }
        syscall(SYS_close, out);
    }
}

int flock(int fd, int operation) {
    if (operation & LOCK_EX) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
            Log(fd);
            errno = EBADF;
            return -1;
        }
    }
    return (int)syscall(SYS_flock, fd, operation);
}
