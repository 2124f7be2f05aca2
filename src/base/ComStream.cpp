// The memory stream behind CreateStreamOnHGlobal.

#include "base/ComStream.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

// An in-memory IStream whose bytes live in a vector that grows on write. Its position may lie past
// the end. Counted references start at one, and the object deletes itself on the last Release.
class MemoryStream final : public IStream {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        // The decremented value is kept in a local because the object may already be deleted when
        // it is returned.
        ULONG left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        if (read) {
            *read = 0;
        }
        if (!pv && cb) {
            return STG_E_INVALIDPOINTER;
        }
        size_t n = 0;
        // A position at or past the end, which Seek allows, reads zero bytes and still returns
        // S_OK.
        if (position < data.size()) {
            n = data.size() - position;
            if (n > cb) {
                n = cb;
            }
            memcpy(pv, data.data() + position, n);
            position += n;
        }
        if (read) {
            *read = (ULONG)n;
        }
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        if (written) {
            *written = 0;
        }
        if (!pv && cb) {
            return STG_E_INVALIDPOINTER;
        }
        if (cb == 0) {
            return S_OK;
        }
        // The check comes before the addition, so position + cb cannot overflow.
        if (position > data.max_size() - cb) {
            return E_OUTOFMEMORY;
        }
        size_t end = position + cb;
        try {
            // Writing after a seek past the end makes resize fill the gap with zero bytes.
            if (end > data.size()) {
                data.resize(end);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The copy and the position update happen only once the resize has succeeded, so a failed
        // write leaves the data and the position as they were.
        memcpy(data.data() + position, pv, cb);
        position = end;
        if (written) {
            *written = cb;
        }
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = (int64_t)position;
                break;
            case STREAM_SEEK_END:
                base = (int64_t)data.size();
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        int64_t target;
        // Only negative targets are refused. For example, with a size of 10, STREAM_SEEK_END with
        // a move of -4 gives 6, and a move of +5 gives 15.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        position = (size_t)target;
        if (newPosition) {
            newPosition->QuadPart = (ULONGLONG)target;
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
        if (!stat) {
            return STG_E_INVALIDPOINTER;
        }
        stat->pwcsName = nullptr;
        stat->type = STGTY_STREAM;
        // Only the name, type and size are filled in; the other fields of stat keep whatever the
        // caller put there.
        stat->cbSize.QuadPart = data.size();
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs{1};
    std::vector<BYTE> data;
    size_t position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, IStream** stream) {
    if (!stream) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    if (global) {
        return E_INVALIDARG;
    }
    // The nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception. The
    // caller owns the one reference the stream starts with.
    MemoryStream* s = new (std::nothrow) MemoryStream();
    if (!s) {
        return E_OUTOFMEMORY;
    }
    *stream = s;
    return S_OK;
}
