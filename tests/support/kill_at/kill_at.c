// Preloaded (LD_PRELOAD) into a program under test, this kills the process
// with SIGKILL just before its Nth file operation on a file whose path holds
// a given text, so a test can stop a save at every step it takes:
//   VPDF_KILL_MATCH  the text (required; nothing happens without it)
//   VPDF_KILL_AT     N, counted from 1 over write, writev, pwrite,
//                    copy_file_range, fsync, fdatasync, ftruncate and rename
//                    calls together
//   VPDF_KILL_LOG    a file that gets "N OPERATION PATH" before the kill
// A descriptor's path is read from /proc/self/fd; a rename matches by either
// name.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int gCount;

static void Log(const char* op, const char* path) {
    const char* log = getenv("VPDF_KILL_LOG");
    if (!log) {
        return;
    }
    char line[4200];
    int n = snprintf(line, sizeof(line), "%d %s %s\n", gCount, op, path);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0 && n > 0) {
        if (syscall(SYS_write, fd, line, (size_t)(n < (int)sizeof(line) ? n : (int)sizeof(line) - 1)) < 0) {
        }
        syscall(SYS_close, fd);
    }
}

// Counts the operation when path matches; kills at the chosen count.
static void Step(const char* op, const char* path) {
    const char* match = getenv("VPDF_KILL_MATCH");
    const char* at = getenv("VPDF_KILL_AT");
    if (!match || !*match || !at || !path || !strstr(path, match)) {
        return;
    }
    gCount++;
    if (gCount == atoi(at)) {
        Log(op, path);
        syscall(SYS_kill, getpid(), SIGKILL);
    }
}

static void StepFd(const char* op, int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n > 0) {
        path[n] = 0;
        Step(op, path);
    }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
    StepFd("write", fd);
    return NEXT(write)(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    StepFd("writev", fd);
    return NEXT(writev)(fd, iov, count);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    StepFd("pwrite", fd);
    return NEXT(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    StepFd("pwrite", fd);
    return NEXT(pwrite64)(fd, buf, n, at);
}

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t n, unsigned flags) {
    StepFd("copy_file_range", out);
    return NEXT(copy_file_range)(in, inAt, out, outAt, n, flags);
}

int fsync(int fd) {
    StepFd("fsync", fd);
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    StepFd("fdatasync", fd);
    return NEXT(fdatasync)(fd);
}

int ftruncate(int fd, off_t length) {
    StepFd("ftruncate", fd);
    return NEXT(ftruncate)(fd, length);
}

int rename(const char* from, const char* to) {
    if (from && to && getenv("VPDF_KILL_MATCH") && strstr(from, getenv("VPDF_KILL_MATCH"))) {
        Step("rename", from);
    } else {
        Step("rename", to);
    }
    return NEXT(rename)(from, to);
}
