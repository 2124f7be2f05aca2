// Structured exceptions as far as a crash handler needs them: the
// unhandled-exception filter, and the exception record and processor context
// it is given.
//
// Hardware faults arrive as signals. SetUnhandledExceptionFilter installs
// handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL that run on an alternate
// signal stack (so a stack overflow still reaches the filter), describe the
// fault as the exception Windows would raise, and call the filter on the
// faulting thread:
//   SIGSEGV          EXCEPTION_ACCESS_VIOLATION; parameter 0 is 0 (read),
//                    1 (write) or 8 (instruction fetch) from the page-fault
//                    error code, parameter 1 the fault address. A fault
//                    within 64 KiB of the stack pointer is a stack overflow
//                    (EXCEPTION_STACK_OVERFLOW, no parameters).
//   SIGBUS           EXCEPTION_IN_PAGE_ERROR with the same two parameters
//   SIGFPE           by si_code: integer divide by zero or overflow, the
//                    floating-point exceptions
//   SIGILL           EXCEPTION_PRIV_INSTRUCTION for privileged opcodes or
//                    registers, else EXCEPTION_ILLEGAL_INSTRUCTION
// A fault signal that was sent (kill, tgkill, sigqueue) rather than raised
// by an instruction has no fault address: it keeps the exception code of its
// signal, with no parameters, and the filter learns who sent it from
// EXCEPTION_POINTERS::Signal (this layer's addition; Windows has no such
// thing).
// SIGTRAP is left alone: breakpoints belong to a debugger. A filter result of
// EXCEPTION_CONTINUE_EXECUTION resumes the thread; any other result lets the
// signal take its default action, as if no filter had been installed.
#pragma once

#include "win/types.h"

#include <csignal>
#include <cstdint>

typedef uint64_t DWORD64;
typedef void* PVOID;

#define EXCEPTION_GUARD_PAGE 0x80000001u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_SINGLE_STEP 0x80000004u
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_INVALID_HANDLE 0xC0000008u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define EXCEPTION_INVALID_DISPOSITION 0xC0000026u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu

#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The x86-64 integer registers of the faulting thread. DS and ES are not
// saved by the kernel and read 0.
struct CONTEXT {
    DWORD ContextFlags;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
};
#define CONTEXT_FULL 0x0010000Bu

// The signal behind an exception. Sent is TRUE when a process sent it (its
// own or another; SenderPid and SenderUid name the sender), FALSE when the
// faulting instruction raised it.
struct EXCEPTION_SIGNAL {
    int Signal;
    BOOL Sent;
    DWORD SenderPid;
    DWORD SenderUid;
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
    EXCEPTION_SIGNAL* Signal;  // null when no signal stands behind it
};

typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* pointers);

// Makes filter the process's unhandled-exception filter (null: none) and
// returns the previous one. The first call installs the signal handlers and
// gives the calling thread its alternate signal stack. The filter runs
// inside a signal handler: until it decides to end the process it should do
// only what is safe there.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// A crash holds every other end of the process. From the moment the crash
// handler calls HoldProcessEndForCrash on the thread that crashed, an end of
// the process on any other thread -- ExitProcess, TerminateProcess of the
// current process, exit() or a return from main, quick_exit -- waits for
// the crash handler, which ends the process itself with its own exit code:
// a crash never ends with the exit code of a thread that happened to finish
// meanwhile, nor cuts its report short. A thread already past the hold on
// its way out (exit() runs the libraries' destructors after every atexit
// handler) is stopped where it is by a signal (the first free real-time
// signal, see InstallOnFreeSignal); so is every thread that is ending it at
// the same time. A thread whose mask blocks that signal is held after the
// libraries' destructors, when exit() flushes the C library's streams.
// Children that share the memory (vfork) are not held. Async-signal-safe, as
// is WaitIfProcessEndHeld.
void HoldProcessEndForCrash();
// Waits for good when a crash holds the end of the process and the caller is
// not the thread that crashed; returns at once otherwise. Every end of the
// process calls it first.
void WaitIfProcessEndHeld();
// Registers WaitIfProcessEndHeld with atexit and at_quick_exit, and installs
// the signal that stops a thread already past them (in the libraries'
// destructors, which run after every atexit handler) when a crash begins.
// SetUnhandledExceptionFilter calls it once.
void InstallProcessEndHold();

// Installs action (with SA_SIGINFO and flags) for the first real-time signal
// from SIGRTMIN + 2 on that nobody handles or ignores yet -- a preloaded
// library's handler is never replaced -- unblocks it on the calling thread
// (the mask the program inherited may block it) and returns it; 0 when none
// is free.
int InstallOnFreeSignal(void (*action)(int, siginfo_t*, void*), int flags);

// Gives the calling thread its own alternate signal stack (once), so that a
// stack overflow on it reaches the filter. FALSE when no memory could be
// mapped. Every thread started through pthread_create (std::thread,
// CreateThread, libraries' threads) gets one before it runs, in programs
// that link the layer's exception support.
BOOL SetThreadExceptionStack();
// Takes the calling thread's alternate signal stack away again; for threads
// of the layer when they end (the main thread keeps its stack).
void ReleaseThreadExceptionStack();
