// The growable array every list and string builder of the program is built
// on. Elements are plain data, copied and cleared as raw bytes. Invariants:
// the buffer holds cap + 1 elements and everything from index len on is zero
// bytes, so a builder is always a terminated string and a pointer array
// always has a null behind its last element; a new or reset array uses its
// 16 built-in elements (15 usable). Out of memory and size overflow end the
// process; nothing returns an error.
#pragma once

#include "Allocator.h"
#include "Crash.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
class GrowArray {
    static_assert(std::is_trivially_copyable_v<T>, "GrowArray holds plain data only");

  public:
    static constexpr size_t kInlineCount = 16;

    explicit GrowArray(size_t capHint = 0, Allocator* allocator = nullptr)
        : capacityHint(capHint), allocator(allocator) {
        els = inlineBuf;
        Reset();
    }
    GrowArray(const GrowArray& other) : capacityHint(other.capacityHint), allocator(other.allocator) {
        els = inlineBuf;
        Reset();
        *this = other;
    }
    ~GrowArray() { FreeHeapBuffer(); }

    GrowArray& operator=(const GrowArray& other) {
        if (this == &other) {
            return *this;
        }
        Reserve(other.cap);
        memcpy(static_cast<void*>(els), other.els, other.len * sizeof(T));
        len = other.len;
        ZeroFrom(len, cap + 1);
        return *this;
    }

    void Reset() {
        FreeHeapBuffer();
        els = inlineBuf;
        len = 0;
        cap = kInlineCount - 1;
        memset(static_cast<void*>(inlineBuf), 0, sizeof(inlineBuf));
    }

    void Reserve(size_t n) {
        if (cap >= n) {
            return;
        }
        size_t newCap = cap * 2;
        if (n > newCap) {
            newCap = n;
        }
        if (capacityHint > newCap) {
            newCap = capacityHint;
        }
        CrashIf(newCap + 1 >= SIZE_MAX / sizeof(T) || newCap + 1 > (size_t)INT_MAX);
        size_t bytes = (newCap + 1) * sizeof(T);
        T* newEls;
        if (els == inlineBuf) {
            newEls = static_cast<T*>(Allocator::MemAlloc(allocator, bytes));
            CrashIf(!newEls);
            memcpy(static_cast<void*>(newEls), inlineBuf, len * sizeof(T));
        } else {
            newEls = static_cast<T*>(Allocator::MemRealloc(allocator, els, bytes));
            CrashIf(!newEls);
        }
        els = newEls;
        cap = newCap;
        ZeroFrom(len, cap + 1);
    }

    // Room for count elements at index; the slots keep whatever they held
    // (zero when index is at or past the end) and the caller fills them.
    T* OpenGapAt(size_t index, size_t count) {
        size_t newLen = (len > index ? len : index) + count;
        Reserve(newLen);
        if (index < len) {
            memmove(static_cast<void*>(els + index + count), els + index, (len - index) * sizeof(T));
        }
        len = newLen;
        return els + index;
    }
    T* InsertSlotsAt(size_t index) { return OpenGapAt(index, 1); }

    void Append(const T& el) {
        T copy = el;  // el may live in our own buffer
        *InsertSlotsAt(len) = copy;
    }
    void Append(const T* src, size_t count) {
        if (count == 0) {
            return;
        }
        if (src >= els && src <= els + cap) {
            // Appending part of ourselves: growth may move the source.
            GrowArray copy(*this);
            Append(copy.els + (src - els), count);
            return;
        }
        size_t at = len;
        OpenGapAt(at, count);
        memcpy(static_cast<void*>(els + at), src, count * sizeof(T));
    }
    void InsertAt(const T& el, size_t index) {
        T copy = el;
        *InsertSlotsAt(index) = copy;
    }

    void RemoveAt(size_t index) {
        memmove(static_cast<void*>(els + index), els + index + 1, (len - index - 1) * sizeof(T));
        len--;
        memset(static_cast<void*>(els + len), 0, sizeof(T));
    }

    T Pop() {
        T res;
        memset(static_cast<void*>(&res), 0, sizeof(T));
        if (len == 0) {
            return res;
        }
        len--;
        res = els[len];
        memset(static_cast<void*>(els + len), 0, sizeof(T));
        return res;
    }

    void Reverse() {
        for (size_t i = 0; i < len / 2; i++) {
            T tmp = els[i];
            els[i] = els[len - 1 - i];
            els[len - 1 - i] = tmp;
        }
    }

    // Linear search by value, for numbers and pointers.
    int Find(T el, size_t start = 0) const
        requires std::is_scalar_v<T>
    {
        for (size_t i = start; i < len; i++) {
            if (els[i] == el) {
                return (int)i;
            }
        }
        return -1;
    }
    bool Contains(T el) const
        requires std::is_scalar_v<T>
    {
        return Find(el) != -1;
    }
    bool Remove(T el)
        requires std::is_scalar_v<T>
    {
        int i = Find(el);
        if (i < 0) {
            return false;
        }
        RemoveAt((size_t)i);
        return true;
    }

    // free() on every element (arrays of malloc blocks), then Reset.
    void FreeMembers()
        requires std::is_pointer_v<T>
    {
        for (cursor = els; cursor < els + len; cursor++) {
            free((void*)*cursor);
        }
        cursor = nullptr;
        Reset();
    }
    // delete on every non-null element (objects with a virtual destructor),
    // then Reset.
    void DeleteMembers()
        requires std::is_pointer_v<T>
    {
        for (cursor = els; cursor < els + len; cursor++) {
            delete *cursor;
        }
        cursor = nullptr;
        Reset();
    }

    // Hands the buffer (len elements and a zero element) to the caller and
    // leaves the array reset. Null only when copying out of the built-in
    // buffer fails.
    T* TakeBuffer() {
        T* res;
        if (els == inlineBuf) {
            res = static_cast<T*>(Allocator::MemAlloc(allocator, (len + 1) * sizeof(T)));
            if (res) {
                memcpy(static_cast<void*>(res), inlineBuf, (len + 1) * sizeof(T));
            }
        } else {
            res = els;
        }
        els = inlineBuf;
        Reset();
        return res;
    }

    size_t Len() const { return len; }
    size_t Cap() const { return cap; }
    size_t CapacityHint() const { return capacityHint; }
    bool IsInline() const { return els == inlineBuf; }
    T* LendData() const { return els; }
    T& At(size_t i) const { return els[i]; }
    T& operator[](size_t i) const { return els[i]; }
    T& Last() const { return els[len - 1]; }
    T* begin() const { return els; }
    T* end() const { return els + len; }

  protected:
    void FreeHeapBuffer() {
        if (els != inlineBuf) {
            Allocator::MemFree(allocator, els);
            els = inlineBuf;
        }
    }
    void ZeroFrom(size_t from, size_t to) {
        if (to > from) {
            memset(static_cast<void*>(els + from), 0, (to - from) * sizeof(T));
        }
    }

    size_t len = 0;
    size_t cap = 0;
    size_t capacityHint = 0;
    T* els = nullptr;
    T inlineBuf[kInlineCount];
    Allocator* allocator = nullptr;
    T* cursor = nullptr;
};

// UTF-8 (or ANSI) text builder; always terminated.
class StrBuilder : public GrowArray<char> {
  public:
    explicit StrBuilder(size_t capHint = 0, Allocator* allocator = nullptr) : GrowArray(capHint, allocator) {}

    using GrowArray::Append;
    // Appends len characters of s (-1: up to the terminator); null or empty
    // appends nothing.
    void Append(const char* s, size_t len = (size_t)-1);
    void AppendFormatted(const char* fmt, ...);
    void AppendFormattedV(const char* fmt, va_list args);
    using GrowArray::RemoveAt;
    void RemoveAt(size_t index, size_t count);

    const char* Get() const { return els; }
    char* StealData() { return TakeBuffer(); }
};

// Wide text builder; always terminated.
class WStrBuilder : public GrowArray<wchar_t> {
  public:
    explicit WStrBuilder(size_t capHint = 0, Allocator* allocator = nullptr) : GrowArray(capHint, allocator) {}

    using GrowArray::Append;
    void Append(const wchar_t* s, size_t len = (size_t)-1);
    // Appends a malloc string and frees it; null is allowed.
    void AppendOwned(wchar_t* s);

    const wchar_t* Get() const { return els; }
    wchar_t* StealData() { return TakeBuffer(); }
};
