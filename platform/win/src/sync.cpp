/*
 * Windows-style events and waits built on one global mutex and one condition variable. Signal sets
 * an object's flag under the lock and wakes every waiter, and each waiter rechecks its own
 * objects. A wait holds a reference on each object, then loops under the lock: it runs queued APCs
 * if alertable, tries to take its objects, and otherwise sleeps until woken or the deadline
 * passes.
 */
#include "win/sync.h"

#include "win/thread.h"

#include <chrono>
#include <condition_variable>

namespace {

// Guards every object's signalled flag, and the APC queue as read here; any change wakes all
// waiters at once.
std::mutex gWaitLock;
std::condition_variable gWaitChanged;

class EventObject : public WaitableObject {
  public:
    EventObject(bool manualReset, bool initialState) : WaitableObject(manualReset, initialState) {}
    using WaitableObject::Reset;
    using WaitableObject::Signal;
};

// Null whenever the handle's object is not an EventObject, so other waitable kinds are refused.
EventObject* EventOf(HANDLE h) {
    return dynamic_cast<EventObject*>(HandleObject(h));
}

}  // namespace

std::mutex& WaitLock() {
    return gWaitLock;
}

void WakeWaiters() {
    gWaitChanged.notify_all();
}

void WaitableObject::Signal() {
    {
        std::lock_guard<std::mutex> guard(gWaitLock);
        signalled = true;
    }
    // Notified after the guard is dropped, so woken waiters can take the lock at once.
    WakeWaiters();
}

// Wakes nobody, since clearing a flag can never satisfy a wait.
void WaitableObject::Reset() {
    std::lock_guard<std::mutex> guard(gWaitLock);
    signalled = false;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return MakeHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    EventObject* obj = EventOf(event);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    obj->Signal();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    EventObject* obj = EventOf(event);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    obj->Reset();
    return TRUE;
}

// The wait itself; a friend of WaitableObject.
struct WaitEngine {
    // The destructor releases only the first count entries, so a bad handle midway still drops the
    // references already taken.
    WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    bool waitAll = false;

    ~WaitEngine() {
        for (DWORD i = 0; i < count; i++) {
            objects[i]->Release();
        }
    }

    // With the wait lock held: takes what satisfies the wait and returns its
    // result, or returns WAIT_TIMEOUT when nothing does yet.
    DWORD TryTake() {
        // All-or-nothing: with two auto-reset events and only the first signalled, this returns
        // WAIT_TIMEOUT and the first stays signalled.
        if (waitAll) {
            for (DWORD i = 0; i < count; i++) {
                if (!objects[i]->signalled) {
                    return WAIT_TIMEOUT;
                }
            }
            for (DWORD i = 0; i < count; i++) {
                Take(objects[i]);
            }
            return WAIT_OBJECT_0;
        }
        // The lowest index wins: if objects 1 and 2 are signalled, this returns WAIT_OBJECT_0 + 1
        // and takes only object 1.
        for (DWORD i = 0; i < count; i++) {
            if (objects[i]->signalled) {
                Take(objects[i]);
                return WAIT_OBJECT_0 + i;
            }
        }
        return WAIT_TIMEOUT;
    }

    static void Take(WaitableObject* obj) {
        // Auto-reset objects are consumed by a successful wait; manual-reset ones stay signalled.
        if (!obj->manualReset) {
            obj->signalled = false;
        }
    }
};

// Runs the calling thread's queued APCs, each outside the lock so that it
// may set events or queue more APCs; those queued meanwhile run as well.
static void RunApcs(ThreadObject* self, std::unique_lock<std::mutex>& lock) {
    // Rechecked after relocking, so APCs queued by a running APC also run.
    while (!self->apcs.empty()) {
        std::pair<PAPCFUNC, ULONG_PTR> apc = self->apcs.front();
        self->apcs.pop_front();
        lock.unlock();
        apc.first(apc.second);
        lock.lock();
    }
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitEngine wait;
    wait.waitAll = waitAll != FALSE;
    for (DWORD i = 0; i < count; i++) {
        WaitableObject* obj = dynamic_cast<WaitableObject*>(HandleObject(handles[i]));
        if (!obj) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Held for the wait, so that another thread closing the handle
        // cannot free the object under us.
        obj->AddRef();
        wait.objects[wait.count++] = obj;
    }
    ThreadObject* self = alertable ? ThreadObject::Current() : nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

    std::unique_lock<std::mutex> lock(gWaitLock);
    for (;;) {
        // APCs come first, so an alertable wait returns WAIT_IO_COMPLETION even when an object is
        // already signalled.
        if (self && !self->apcs.empty()) {
            RunApcs(self, lock);
            return WAIT_IO_COMPLETION;
        }
        DWORD result = wait.TryTake();
        if (result != WAIT_TIMEOUT) {
            return result;
        }
        if (milliseconds == INFINITE) {
            // Wakeups for other objects just loop back to TryTake.
            gWaitChanged.wait(lock);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        } else {
            // After waking at the deadline the loop still tries TryTake once more before returning
            // WAIT_TIMEOUT.
            gWaitChanged.wait_until(lock, deadline);
        }
    }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}
