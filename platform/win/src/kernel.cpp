#include "win/kernel.h"

#include <cerrno>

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
    if (!h || h == INVALID_HANDLE_VALUE) {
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

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->mutex = new std::recursive_mutex();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete cs->mutex;
    cs->mutex = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    cs->mutex->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return cs->mutex->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    cs->mutex->unlock();
}
