// Worker threads: ThreadBase, the base of every worker of the program, and
// thread names as debuggers and /proc show them.
//
// The owners' pattern for stopping a worker: set cancelRequested to 1, wait
// for hThread without a time-out, close it and set it null, then delete the
// object. A worker that delivers a result is usually also a UITask and posts
// itself when Run ends (unless cancelRequested is set); its Perform then
// joins the thread on the UI thread.
#pragma once

#include "win/types.h"

#include <atomic>

// Names the thread with the given id (a thread of this process). Linux keeps
// at most 15 bytes of a thread name: longer names are cut there, never inside
// a UTF-8 sequence. Failure is ignored: a name only helps debugging.
void SetThreadName(DWORD threadId, const char* name);

class ThreadBase {
  public:
    // Takes the next thread number (the first worker of the process gets 1).
    ThreadBase();
    ThreadBase(const ThreadBase&) = delete;
    ThreadBase& operator=(const ThreadBase&) = delete;
    // Closes hThread when still open and frees threadName. The thread must
    // have ended.
    virtual ~ThreadBase();

    // The thread's work; it polls cancelRequested to stop early.
    virtual void Run() = 0;

    // Starts a thread that names itself threadName (when set) and then calls
    // Run; the handle goes to hThread. False when no thread could be made.
    // The thread never deletes the object.
    bool Start();

    int32_t threadNo;
    HANDLE hThread = nullptr;
    // Set to 1 by the owner, read by the worker without a lock.
    std::atomic<int32_t> cancelRequested{0};
    // Owned malloc string or null.
    char* threadName = nullptr;
};
