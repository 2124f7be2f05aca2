// The few COM pieces the program uses: IUnknown, CoCreateInstance over a
// table of classes the layer knows, and OLE initialisation as a counter.
#pragma once

#include "win/types.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)

extern const IID IID_IUnknown;

// A class factory the layer can create; `create` returns an object with one
// reference that answers QueryInterface for riid, or an error.
typedef HRESULT (*ComClassFactory)(REFIID riid, void** ppv);
// Makes a class available to CoCreateInstance (process-wide, replaces an
// earlier registration of the same class id).
void RegisterComClass(REFCLSID clsid, ComClassFactory factory);

// The task allocator, for buffers the shell hands to callers.
LPVOID CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(LPVOID pv);

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, void** ppv);
HRESULT CoInitialize(void* reserved);
HRESULT OleInitialize(void* reserved);
void CoUninitialize();
void OleUninitialize();

// Interfaces name their IID through this trait so ComRef<T> can ask for it.
template <typename T>
struct ComIid;
template <>
struct ComIid<IUnknown> {
    static const IID& Get() { return IID_IUnknown; }
};
