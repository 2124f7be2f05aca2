// The unhandled-exception filter over POSIX signals. Everything done before
// the filter is called is async-signal-safe: the record and context are
// filled from the siginfo and ucontext into the handler's own stack frame.

#include "win/exception.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> gFilter{nullptr};
std::atomic<bool> gHandlersInstalled{false};

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Room for the filter and whatever it calls before the process ends.
constexpr size_t kAltStackSize = 256 * 1024;

// A fault this close to the stack pointer is the stack running into its
// guard: pushes and probes of a new frame land just below or inside it.
constexpr uintptr_t kStackOverflowDistance = 64 * 1024;

// Page-fault error code bits of x86-64.
constexpr greg_t kPfWrite = 0x2;
constexpr greg_t kPfInstructionFetch = 0x10;

thread_local bool tHasAltStack = false;

void FillContext(CONTEXT* c, const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    c->ContextFlags = CONTEXT_FULL;
    c->Rax = (DWORD64)g[REG_RAX];
    c->Rbx = (DWORD64)g[REG_RBX];
    c->Rcx = (DWORD64)g[REG_RCX];
    c->Rdx = (DWORD64)g[REG_RDX];
    c->Rsi = (DWORD64)g[REG_RSI];
    c->Rdi = (DWORD64)g[REG_RDI];
    c->Rbp = (DWORD64)g[REG_RBP];
    c->Rsp = (DWORD64)g[REG_RSP];
    c->R8 = (DWORD64)g[REG_R8];
    c->R9 = (DWORD64)g[REG_R9];
    c->R10 = (DWORD64)g[REG_R10];
    c->R11 = (DWORD64)g[REG_R11];
    c->R12 = (DWORD64)g[REG_R12];
    c->R13 = (DWORD64)g[REG_R13];
    c->R14 = (DWORD64)g[REG_R14];
    c->R15 = (DWORD64)g[REG_R15];
    c->Rip = (DWORD64)g[REG_RIP];
    c->EFlags = (DWORD)g[REG_EFL];
    // cs, gs, fs and ss in 16-bit fields, low to high.
    uint64_t segs = (uint64_t)g[REG_CSGSFS];
    c->SegCs = (WORD)(segs & 0xFFFF);
    c->SegGs = (WORD)((segs >> 16) & 0xFFFF);
    c->SegFs = (WORD)((segs >> 32) & 0xFFFF);
    c->SegSs = (WORD)((segs >> 48) & 0xFFFF);
}

void DescribeFault(int sig, const siginfo_t* si, const ucontext_t* uc, EXCEPTION_RECORD* rec) {
    const greg_t* g = uc->uc_mcontext.gregs;
    rec->ExceptionAddress = (PVOID)g[REG_RIP];
    // A sent signal carries the sender's pid where a fault has its address.
    bool sent = si->si_code <= 0;
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: {
            if (sent) {
                rec->ExceptionCode = sig == SIGSEGV ? EXCEPTION_ACCESS_VIOLATION : EXCEPTION_IN_PAGE_ERROR;
                break;
            }
            uintptr_t addr = (uintptr_t)si->si_addr;
            uintptr_t sp = (uintptr_t)g[REG_RSP];
            uintptr_t distance = addr > sp ? addr - sp : sp - addr;
            if (sig == SIGSEGV && distance < kStackOverflowDistance) {
                rec->ExceptionCode = EXCEPTION_STACK_OVERFLOW;
                break;
            }
            rec->ExceptionCode = sig == SIGSEGV ? EXCEPTION_ACCESS_VIOLATION : EXCEPTION_IN_PAGE_ERROR;
            greg_t err = g[REG_ERR];
            rec->ExceptionInformation[0] = (err & kPfInstructionFetch) ? 8 : (err & kPfWrite) ? 1 : 0;
            rec->ExceptionInformation[1] = addr;
            rec->NumberParameters = 2;
            break;
        }
        case SIGFPE:
            switch (si->si_code) {
                case FPE_INTOVF:
                    rec->ExceptionCode = EXCEPTION_INT_OVERFLOW;
                    break;
                case FPE_FLTDIV:
                    rec->ExceptionCode = EXCEPTION_FLT_DIVIDE_BY_ZERO;
                    break;
                case FPE_FLTOVF:
                    rec->ExceptionCode = EXCEPTION_FLT_OVERFLOW;
                    break;
                case FPE_FLTUND:
                    rec->ExceptionCode = EXCEPTION_FLT_UNDERFLOW;
                    break;
                case FPE_FLTRES:
                    rec->ExceptionCode = EXCEPTION_FLT_INEXACT_RESULT;
                    break;
                case FPE_FLTINV:
                    rec->ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION;
                    break;
                case FPE_FLTSUB:
                    rec->ExceptionCode = EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
                    break;
                default:
                    rec->ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
            }
            break;
        default:
            rec->ExceptionCode = (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG)
                                     ? EXCEPTION_PRIV_INSTRUCTION
                                     : EXCEPTION_ILLEGAL_INSTRUCTION;
    }
}

void OnFaultSignal(int sig, siginfo_t* si, void* context) {
    int savedErrno = errno;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    EXCEPTION_RECORD rec;
    CONTEXT ctx;
    memset(&rec, 0, sizeof(rec));
    memset(&ctx, 0, sizeof(ctx));
    DescribeFault(sig, si, uc, &rec);
    rec.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    FillContext(&ctx, uc);
    EXCEPTION_SIGNAL origin;
    memset(&origin, 0, sizeof(origin));
    origin.Signal = sig;
    if (si->si_code <= 0) {
        origin.Sent = TRUE;
        origin.SenderPid = (DWORD)si->si_pid;
        origin.SenderUid = (DWORD)si->si_uid;
    }
    EXCEPTION_POINTERS pointers = {&rec, &ctx, &origin};

    LPTOP_LEVEL_EXCEPTION_FILTER filter = gFilter.load();
    LONG result = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (result == EXCEPTION_CONTINUE_EXECUTION) {
        errno = savedErrno;
        return;
    }
    // Not handled: the signal ends the process the way it would have without
    // us. A fault repeats when the instruction runs again; a signal that was
    // sent stays pending until the handler returns.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (si->si_code <= 0) {
        raise(sig);
    }
    errno = savedErrno;
}

}  // namespace

BOOL SetThreadExceptionStack() {
    if (tHasAltStack) {
        return TRUE;
    }
    void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) {
        return FALSE;
    }
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, kAltStackSize);
        return FALSE;
    }
    // Threads started through pthread_create give it back when their own
    // code is done (ReleaseThreadExceptionStack); the main thread keeps it.
    tHasAltStack = true;
    return TRUE;
}

void ReleaseThreadExceptionStack() {
    if (!tHasAltStack) {
        return;
    }
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_flags = SS_DISABLE;
    stack_t old;
    if (sigaltstack(&ss, &old) == 0 && old.ss_sp) {
        munmap(old.ss_sp, old.ss_size);
    }
    tHasAltStack = false;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = gFilter.exchange(filter);
    if (!gHandlersInstalled.exchange(true)) {
        InstallProcessEndHold();
        SetThreadExceptionStack();
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_sigaction = OnFaultSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigset_t faults;
        sigemptyset(&faults);
        for (int sig : kFaultSignals) {
            sigaction(sig, &sa, nullptr);
            sigaddset(&faults, sig);
        }
        // A fault whose signal is blocked ends the process on the spot, with
        // no handler: the mask the program inherited must not block them.
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    }
    return previous;
}

// ---- every thread's alternate stack ----
//
// A stack overflow can only be reported from a stack of its own, and that
// is a property of each thread: every thread the process starts (std::thread,
// CreateThread, the threads of the libraries it loads) is started through
// pthread_create, which is taken over here so that the thread runs with an
// alternate signal stack from its first instruction to its end. The
// sanitizers take pthread_create over themselves; under them threads keep
// the sanitizer's handling.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VPDF_SANITIZED_THREADS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VPDF_SANITIZED_THREADS 1
#endif
#endif

#ifndef VPDF_SANITIZED_THREADS

namespace {

typedef int (*PthreadCreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ThreadStart {
    void* (*routine)(void*);
    void* arg;
};

void ReleaseAtThreadEnd(void*) {
    ReleaseThreadExceptionStack();
}

void* StartWithExceptionStack(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    free(p);
    SetThreadExceptionStack();
    void* result = nullptr;
    // Also when the thread ends through pthread_exit or is cancelled.
    pthread_cleanup_push(ReleaseAtThreadEnd, nullptr);
    result = start.routine(start.arg);
    pthread_cleanup_pop(1);
    return result;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread,
                              const pthread_attr_t* attr,
                              void* (*routine)(void*),
                              void* arg) {
    static const PthreadCreateFn real = (PthreadCreateFn)dlsym(RTLD_NEXT, "pthread_create");
    if (!real) {
        return EAGAIN;
    }
    ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (!start) {
        return EAGAIN;
    }
    start->routine = routine;
    start->arg = arg;
    int err = real(thread, attr, StartWithExceptionStack, start);
    if (err != 0) {
        free(start);
    }
    return err;
}

#endif
