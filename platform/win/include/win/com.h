// The few COM pieces the program uses: IUnknown, CoCreateInstance over a
// table of classes the layer knows, and OLE initialisation as a counter.
#pragma once

#include "win/file.h"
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

// The stream interface that image decoding and the COM pieces pass bytes
// through. Only the calls the program makes are offered: Read, Write, Seek
// and Stat.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};

#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009)

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1

#define STGTY_STREAM 2

struct STATSTG {
    LPWSTR pwcsName;  // null: no stream here has a name
    DWORD type;
    ULARGE_INTEGER cbSize;
};

extern const IID IID_ISequentialStream;
extern const IID IID_IStream;

struct ISequentialStream : public IUnknown {
    // Copies up to cb bytes from the current position and moves past them;
    // *read (when given) gets the count, which is smaller only at the end.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* written) = 0;

  protected:
    ~ISequentialStream() = default;
};

struct IStream : public ISequentialStream {
    // origin is STREAM_SEEK_SET, _CUR or _END; a position before the start
    // fails with STG_E_INVALIDFUNCTION, one past the end is allowed (a write
    // there fills the gap with zeros).
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;

  protected:
    ~IStream() = default;
};

template <>
struct ComIid<IStream> {
    static const IID& Get() { return IID_IStream; }
};
