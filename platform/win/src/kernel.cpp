#include "win/kernel.h"
#include "win/power.h"
#include "win/exception.h"


#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

// The pseudo handle of the calling thread on Windows; it names no object.
static const HANDLE kCurrentThreadPseudo = (HANDLE)(intptr_t)-2;

void KernelObject::AddRef() {
    std::lock_guard<std::mutex> guard(refLock);
    refs++;
}

void KernelObject::Release() {
    bool last;
    {
        std::lock_guard<std::mutex> guard(refLock);
        last = --refs == 0;
    }
    if (last) {
        delete this;
    }
}

HANDLE MakeHandle(KernelObject* obj) {
    return static_cast<HANDLE>(obj);
}

KernelObject* HandleObject(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE || h == kCurrentThreadPseudo) {
        return nullptr;
    }
    return static_cast<KernelObject*>(h);
}

BOOL CloseHandle(HANDLE h) {
    KernelObject* obj = HandleObject(h);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    obj->Release();
    return TRUE;
}

static thread_local DWORD gLastError = 0;

DWORD GetLastError() {
    return gLastError;
}

void SetLastError(DWORD err) {
    gLastError = err;
}

HANDLE GetCurrentProcess() {
    return INVALID_HANDLE_VALUE;
}

DWORD GetCurrentProcessId() {
    return (DWORD)getpid();
}

// The process (a vfork child shares the memory, not the crash) and the
// thread that hold the end of the process for a crash; 0: no crash. Here
// rather than with the exception filter, so that every program that ends
// through ExitProcess has them.
static std::atomic<pid_t> gHeldProcess{0};
static std::atomic<pid_t> gCrashedThread{0};
// The last thread that went past the hold on its way out while no crash
// held it (an exit() that runs the libraries' destructors after every
// atexit handler): a crash that begins meanwhile stops it with the hold
// signal (0: not installed) wherever it is.
static std::atomic<pid_t> gExitingThread{0};
static std::atomic<int> gHoldSignal{0};

static void OnHoldSignal(int) {
    int savedErrno = errno;
    WaitIfProcessEndHeld();
    errno = savedErrno;
}

void InstallProcessEndHold() {
    int sig = SIGRTMIN + 3;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnHoldSignal;
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) == 0) {
        gHoldSignal.store(sig);
    }
    atexit(WaitIfProcessEndHeld);
    at_quick_exit(WaitIfProcessEndHeld);
}

void HoldProcessEndForCrash() {
    pid_t self = (pid_t)syscall(SYS_gettid);
    gCrashedThread.store(self);
    gHeldProcess.store(getpid());
    // One of the two sees the other: the exiting thread notes itself before
    // it looks for a crash, the crash holds the process before it looks
    // for an exiting thread.
    pid_t exiting = gExitingThread.load();
    int sig = gHoldSignal.load();
    if (exiting != 0 && exiting != self && sig != 0) {
        syscall(SYS_tgkill, getpid(), exiting, sig);
    }
}

void WaitIfProcessEndHeld() {
    pid_t self = (pid_t)syscall(SYS_gettid);
    gExitingThread.store(self);
    if (gHeldProcess.load() != getpid() || gCrashedThread.load() == self) {
        return;
    }
    // The crash handler ends the process within its own deadlines; signals
    // are still taken here (the report stops this thread to read its stack).
    for (;;) {
        pause();
    }
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    WaitIfProcessEndHeld();
    _exit((int)exitCode);
}

void ExitProcess(UINT exitCode) {
    WaitIfProcessEndHeld();
    // What a continuous request holds on the display ends with the process.
    SetThreadExecutionState(ES_CONTINUOUS);
    fflush(nullptr);
    _exit((int)exitCode);
}

// No stdio and no allocation here: the crash handler writes through this
// while the heap may be damaged.
static void WriteDebugOutput(const char* text, size_t len) {
    if (!getenv("VPDF_DEBUG_OUTPUT")) {
        return;
    }
    while (len > 0) {
        ssize_t n = write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        len -= (size_t)n;
    }
}

void OutputDebugStringA(LPCSTR text) {
    if (text) {
        WriteDebugOutput(text, strlen(text));
    }
}
