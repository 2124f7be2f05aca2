#include "win/thread.h"

#include "win/exception.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

thread_local ThreadObject* tSelf = nullptr;
thread_local DWORD tThreadId = 0;

// Waits for the new thread to publish its id.
std::condition_variable gIdPublished;

void* ThreadMain(void* arg) {
    ThreadObject* self = static_cast<ThreadObject*>(arg);
    tSelf = self;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        self->id = GetCurrentThreadId();
    }
    gIdPublished.notify_all();
    // Every thread gets a stack for fault signals, so that a stack overflow
    // on it still reaches the crash report.
    SetThreadExceptionStack();
    DWORD code = self->routine(self->parameter);
    ReleaseThreadExceptionStack();
    self->Finish(code);
    tSelf = nullptr;
    self->Release();  // the running thread's reference
    return nullptr;
}

}  // namespace

ThreadObject* ThreadObject::Current() {
    return tSelf;
}

void ThreadObject::Finish(DWORD code) {
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        exitCode = code;
        ended = true;
        apcs.clear();  // never to run: the thread will not wait again
        SetSignalledLocked(true);
    }
    WakeWaiters();
}

HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes,
                    size_t stackSize,
                    LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter,
                    DWORD creationFlags,
                    DWORD* threadId) {
    if (!routine || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadObject* obj = new ThreadObject();
    obj->routine = routine;
    obj->parameter = parameter;
    obj->AddRef();  // for the thread itself, dropped when it ends

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, ThreadMain, obj);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        obj->Release();
        obj->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only a caller that asks for the id waits for the thread to run: on a
    // busy machine the new thread may not get a processor for several
    // milliseconds, which every start-up would otherwise wait out.
    if (threadId) {
        std::unique_lock<std::mutex> lock(WaitLock());
        gIdPublished.wait(lock, [obj] { return obj->id != 0; });
        *threadId = obj->id;
    }
    return MakeHandle(obj);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    ThreadObject* obj = dynamic_cast<ThreadObject*>(HandleObject(thread));
    if (!obj || !exitCode) {
        SetLastError(!obj ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitLock());
    *exitCode = obj->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    if (tThreadId == 0) {
        tThreadId = (DWORD)gettid();
    }
    return tThreadId;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            pause();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
