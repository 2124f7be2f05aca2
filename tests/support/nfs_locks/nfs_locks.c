// Preloaded (LD_PRELOAD) into a program under test, this makes local files
// lock as NFS locks them: flock becomes a lock of the whole file as a
// record lock of the open file description (what the NFS client sends to
// the server), so an exclusive one needs a descriptor open for writing
// (EBADF on one open for reading only) and conflicts with record (fcntl)
// locks, also with those of the same process. VPDF_NFS_LOCKS_LOG, when set,
// names a file that gets a line for every lock refused with EBADF.
#define _GNU_SOURCE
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
    struct flock fl = {0};
    fl.l_whence = SEEK_SET;
    int kind = operation & (LOCK_SH | LOCK_EX | LOCK_UN);
    fl.l_type = kind == LOCK_EX ? F_WRLCK : kind == LOCK_SH ? F_RDLCK : F_UNLCK;
    int r = fcntl(fd, (operation & LOCK_NB) || kind == LOCK_UN ? F_OFD_SETLK : F_OFD_SETLKW, &fl);
    if (r != 0 && errno == EBADF) {
        Log(fd);
    }
    if (r != 0 && (errno == EAGAIN || errno == EACCES)) {
        errno = EWOULDBLOCK;
    }
    return r;
}
