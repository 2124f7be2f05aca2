// Kernel objects: handles with CloseHandle, the thread's last error,
// critical sections (recursive, as on Windows), and the process itself
// (pseudo handle, ending it, debugger output).
#pragma once

#include "win/types.h"

#include <mutex>

// Every kernel object behind a HANDLE derives from this; CloseHandle drops
// one reference and the object deletes itself when the last one goes.
// Objects that can be waited on derive from WaitableObject (win/sync.h).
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
// The object behind a handle, or null for null, INVALID_HANDLE_VALUE and the
// pseudo handles of the current process and thread.
KernelObject* HandleObject(HANDLE h);

BOOL CloseHandle(HANDLE h);

DWORD GetLastError();
void SetLastError(DWORD err);

// The current process. Its pseudo handle is the value of
// INVALID_HANDLE_VALUE, as on Windows; it names no object, so CloseHandle
// refuses it.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

// Ends the process at once with the exit code: no destructors or atexit
// handlers run while other threads may still use what they would destroy.
// Only the current process can be ended (other handles: FALSE with
// ERROR_INVALID_HANDLE).
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// The same after flushing the C library's output streams.
[[noreturn]] void ExitProcess(UINT exitCode);

// Debugger output: with VPDF_DEBUG_OUTPUT set (to anything) the text goes to
// standard error as it is (no line end added), written directly rather than
// through stdio so that a crash handler can use it; otherwise it goes
// nowhere.
void OutputDebugStringA(LPCSTR text);
