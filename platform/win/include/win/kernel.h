// Kernel objects: handles with CloseHandle, the thread's last error, and
// critical sections (recursive, as on Windows).
#pragma once

#include "win/types.h"

#include <mutex>

// Every kernel object behind a HANDLE derives from this; CloseHandle drops
// one reference and the object deletes itself when the last one goes.
class KernelObject {
  public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;
    void AddRef();
    void Release();

  private:
    int refs = 1;
    std::mutex refLock;
};

// Wraps a new object in a handle the caller owns (one reference).
HANDLE MakeHandle(KernelObject* obj);
// The object behind a handle, or null for null/INVALID_HANDLE_VALUE.
KernelObject* HandleObject(HANDLE h);

BOOL CloseHandle(HANDLE h);

DWORD GetLastError();
void SetLastError(DWORD err);

struct CRITICAL_SECTION {
    std::recursive_mutex* mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
