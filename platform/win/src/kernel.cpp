#include "win/kernel.h"
#include "win/power.h"
#include "win/exception.h"


#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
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
// The threads that went past the hold on their way out while no crash held
// it (exit() runs the libraries' destructors after every atexit handler),
// each noted once: a crash that begins meanwhile stops every one of them
// with the hold signal (0: none could be had) wherever it is. Two threads
// may end the process at once.
constexpr int kMaxExitingThreads = 32;
static std::atomic<pid_t> gExitingThreads[kMaxExitingThreads];
static std::atomic<int> gHoldSignal{0};

static void NoteExitingThread(pid_t self) {
    for (std::atomic<pid_t>& slot : gExitingThreads) {
        pid_t seen = slot.load();
        if (seen == 0 && slot.compare_exchange_strong(seen, self)) {
            return;
        }
        if (seen == self) {
            return;
        }
    }
    // All taken (a thread id the system has given again since): the last
    // one is this thread's.
    gExitingThreads[kMaxExitingThreads - 1].store(self);
}

static void OnHoldSignal(int, siginfo_t*, void*) {
    int savedErrno = errno;
    WaitIfProcessEndHeld();
    errno = savedErrno;
}

int InstallOnFreeSignal(void (*action)(int, siginfo_t*, void*), int flags) {
    for (int sig = SIGRTMIN + 2; sig <= SIGRTMAX; sig++) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) {
            continue;
        }
        // A handler of anyone else's, or a signal someone ignores, is theirs.
        if (old.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_sigaction = action;
        sa.sa_flags = flags | SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sig, &sa, nullptr) != 0) {
            continue;
        }
        // The mask the program inherited may block it: ours from now on.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return sig;
    }
    return 0;
}

// The last hold on the way out of exit(): after the libraries' destructors
// the C library flushes its streams, and this one holds a byte from the
// moment a thread passed the hold in an atexit handler. Its flush waits for
// a crash that began meanwhile whatever the thread's signal mask is (a
// destructor may have blocked the hold signal).
static FILE* gLateHoldStream = nullptr;
static char gLateHoldBuffer[16];

static ssize_t LateHoldWrite(void*, const char*, size_t size) {
    WaitIfProcessEndHeld();
    return (ssize_t)size;
}

static void HoldAtExit() {
    WaitIfProcessEndHeld();
    if (gLateHoldStream) {
        fputc(0, gLateHoldStream);
    }
}

void InstallProcessEndHold() {
    gHoldSignal.store(InstallOnFreeSignal(OnHoldSignal, SA_RESTART | SA_ONSTACK));
    cookie_io_functions_t io;
    memset(&io, 0, sizeof(io));
    io.write = LateHoldWrite;
    gLateHoldStream = fopencookie(nullptr, "w", io);
    if (gLateHoldStream) {
        setvbuf(gLateHoldStream, gLateHoldBuffer, _IOFBF, sizeof(gLateHoldBuffer));
    }
    atexit(HoldAtExit);
    at_quick_exit(WaitIfProcessEndHeld);
}

void HoldProcessEndForCrash() {
    pid_t self = (pid_t)syscall(SYS_gettid);
    gCrashedThread.store(self);
    gHeldProcess.store(getpid());
    // One of the two sees the other: an exiting thread notes itself before
    // it looks for a crash, the crash holds the process before it looks
    // for exiting threads.
    int sig = gHoldSignal.load();
    if (sig == 0) {
        return;
    }
    for (std::atomic<pid_t>& slot : gExitingThreads) {
        pid_t exiting = slot.load();
        if (exiting != 0 && exiting != self) {
            syscall(SYS_tgkill, getpid(), exiting, sig);
        }
    }
}

void WaitIfProcessEndHeld() {
    pid_t self = (pid_t)syscall(SYS_gettid);
    NoteExitingThread(self);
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
    // Once more: a crash may have begun meanwhile, and this thread's mask
    // may block the hold signal.
    WaitIfProcessEndHeld();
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
