// The stream interface that image decoding and the COM pieces pass bytes
// through, and a stream over memory that grows as it is written.
//
// Only the calls the program makes are offered: Read, Write, Seek and Stat.
#pragma once

#include "win/com.h"
#include "win/file.h"
#include "win/heap.h"
#include "win/types.h"

#include <cstdint>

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

// A new stream over memory, with one reference, positioned at the start.
// Only new memory is offered: `global` must be null (E_INVALIDARG
// otherwise), and the memory always goes with the stream's last release.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, IStream** stream);
