// Waiting: events, waits on any waitable kernel object (events, threads,
// processes), alertable waits with user APCs, and interlocked operations.
//
// All waitable objects share one wait lock and one condition variable: a
// change of any object's state wakes every waiting thread, which then looks
// at its own objects again. With the handful of threads this program runs,
// that costs nothing and makes waiting for several objects at once (and
// waiting for all of them atomically) simple and exact.
//
// Not async-signal-safe: a signal handler must not set an event or wait.
#pragma once

#include "win/kernel.h"
#include "win/types.h"

#include <mutex>


#define INFINITE 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// The lock that guards the state of every waitable object (and what other
// layer objects keep beside it, such as a thread's queued APCs), and the
// wake-up of all waiting threads after that state changed. Layer-internal.
std::mutex& WaitLock();
void WakeWaiters();

// A kernel object with a signalled state. Manual-reset objects stay
// signalled until reset; auto-reset objects are reset by the one wait they
// satisfy. Other parts of the layer make their objects waitable by deriving
// from this and calling Signal() when the awaited thing has happened, e.g. a
// process object constructed as WaitableObject(true, false) and signalled
// when the child has been reaped.
class WaitableObject : public KernelObject {
  public:
    WaitableObject(bool manualReset, bool initiallySignalled)
        : manualReset(manualReset), signalled(initiallySignalled) {}

  protected:
    // Safe from any thread; Signal wakes every waiting thread.
    void Signal();
    void Reset();
    // For a subclass that changes more state in the same step: with
    // WaitLock() held, then WakeWaiters() after releasing it.
    void SetSignalledLocked(bool on) { signalled = on; }

  private:
    friend struct WaitEngine;  // the wait functions (sync.cpp)
    bool manualReset;
    bool signalled;  // guarded by the wait lock
};


// Only unnamed events: a name fails with ERROR_NOT_SUPPORTED. The security
// attributes are not used.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled (WAIT_OBJECT_0) or the time-out in
// milliseconds passes (WAIT_TIMEOUT; 0 only looks, INFINITE never ends).
// WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits for any (WAIT_OBJECT_0 + index of the first signalled one) or all of
// 1..MAXIMUM_WAIT_OBJECTS objects (else WAIT_FAILED with
// ERROR_INVALID_PARAMETER). A wait for all takes them in one step, so an
// auto-reset object is only reset when every object is signalled.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// Alertable waits first run the APCs queued to the calling thread, one after
// the other, and then return WAIT_IO_COMPLETION without taking any object;
// an APC queued during the wait ends it the same way.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable);

// A user APC: run on its target thread, only inside that thread's alertable
// wait, in the order queued.
typedef void (*PAPCFUNC)(ULONG_PTR parameter);

// Interlocked operations, sequentially consistent. Increment and Decrement
// return the new value; Exchange, ExchangeAdd and CompareExchange the old
// one.
inline LONG InterlockedIncrement(LONG volatile* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* target, void* value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
