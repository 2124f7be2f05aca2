#include "ThreadUtil.h"

#include "win/thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

// Linux keeps 16 bytes of a thread name, its terminator included.
static const size_t kMaxThreadNameLen = 15;

void SetThreadName(DWORD threadId, const char* name) {
    if (!name) {
        return;
    }
    size_t len = strlen(name);
    if (len > kMaxThreadNameLen) {
        len = kMaxThreadNameLen;
        // Back up over UTF-8 continuation bytes so that the cut leaves whole
        // characters.
        while (len > 0 && ((unsigned char)name[len] & 0xC0) == 0x80) {
            len--;
        }
    }
    char buf[kMaxThreadNameLen + 1];
    memcpy(buf, name, len);
    buf[len] = 0;

    if (threadId == GetCurrentThreadId()) {
        pthread_setname_np(pthread_self(), buf);
        return;
    }
    // Another thread of this process is named through its entry in /proc;
    // pthread_setname_np would need its pthread_t, which a thread id does not
    // give.
    char procPath[64];
    snprintf(procPath, sizeof(procPath), "/proc/self/task/%u/comm", (unsigned)threadId);
    int fd = open(procPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ssize_t written = write(fd, buf, len);
    (void)written;
    close(fd);
}

static LONG volatile gThreadNoCounter = 0;

ThreadBase::ThreadBase() : threadNo(InterlockedIncrement(&gThreadNoCounter)) {}

ThreadBase::~ThreadBase() {
    if (hThread) {
        CloseHandle(hThread);
    }
    free(threadName);
}

static DWORD ThreadBaseRoutine(LPVOID parameter) {
    ThreadBase* self = (ThreadBase*)parameter;
    if (self->threadName) {
        SetThreadName(GetCurrentThreadId(), self->threadName);
    }
    self->Run();
    return 0;
}

bool ThreadBase::Start() {
    hThread = CreateThread(nullptr, 0, ThreadBaseRoutine, this, 0, nullptr);
    return hThread != nullptr;
}
