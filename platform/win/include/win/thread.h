// Threads: CreateThread with a waitable handle (signalled when the thread
// ends), thread and process ids, Sleep.
//
// A thread id is the kernel's id of the thread (gettid), the same number the
// trace file and /proc/self/task show. It is stable for the thread's life
// and, as on Windows, may be reused once the thread has ended. Threads not
// made by CreateThread (the main thread, std::thread) have ids too.
#pragma once

#include "win/sync.h"
#include "win/types.h"

#include <deque>
#include <utility>

#define STILL_ACTIVE 259

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// The object behind a thread handle. Layer-internal beyond its handle.
class ThreadObject : public WaitableObject {
  public:
    ThreadObject() : WaitableObject(true, false) {}
    // The object of the calling thread when CreateThread made it, else null.
    static ThreadObject* Current();

    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;

    // Guarded by the wait lock (win/sync.h).
    DWORD id = 0;  // published by the thread before it runs the routine
    DWORD exitCode = STILL_ACTIVE;
    bool ended = false;
    std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs;  // queued, not yet run

    // Records the end and signals the handle; APCs still queued are dropped.
    void Finish(DWORD code);
};


// Starts routine(parameter) on a new thread with the system's default stack
// (the stack size is not used) and returns its handle; *threadId (optional)
// gets its id, for which the call waits until the new thread runs (without
// it the call returns at once). Creation flags must be 0 (ERROR_INVALID_PARAMETER otherwise:
// suspended starts are not offered). The routine's result becomes the exit
// code. Fails with ERROR_NOT_ENOUGH_MEMORY when no thread can be started.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes,
                    size_t stackSize,
                    LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter,
                    DWORD creationFlags,
                    DWORD* threadId);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

DWORD GetCurrentThreadId();

// Sleep(0) gives up the rest of the time slice; INFINITE never returns.
void Sleep(DWORD milliseconds);
