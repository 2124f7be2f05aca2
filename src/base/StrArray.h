// Owning lists of wide strings: WStrArray (plain list) and HashedWStrList
// (with a stored hash per entry for fast exact and case-insensitive lookup).
#pragma once

#include "GrowArray.h"

#include <cstdint>

// Each entry is a malloc string or null, owned by the array.
class WStrArray : public GrowArray<wchar_t*> {
  public:
    WStrArray() = default;
    WStrArray(const WStrArray& other);
    WStrArray& operator=(const WStrArray& other) = delete;
    ~WStrArray();

    // Takes ownership of s.
    void Append(wchar_t* s) { GrowArray::Append(s); }
    // First index at or after start whose string equals s exactly; -1 when
    // none. The same pointer counts as equal, so null finds a null entry.
    int Find(const wchar_t* s, size_t start = 0) const;
    // First index whose string equals s ignoring case; -1 when none. The
    // same pointer counts as equal, so null finds a null entry.
    int FindI(const wchar_t* s) const;
    // Appends the pieces of text between occurrences of separator (which
    // must not be empty) as new strings; with collapse, empty pieces are
    // skipped. Returns the number of pieces appended.
    size_t Split(const wchar_t* text, const wchar_t* separator, bool collapse = false);
    // New string of all entries with separator (or nothing when null)
    // between neighbours; null entries add nothing.
    wchar_t* Join(const wchar_t* separator = nullptr) const;
    // Sorts with the natural order of text::CompareNaturalW (numbers by
    // value); null entries come first.
    void SortNatural();
    // Sorts by UTF-16 code units (text above U+FFFF sorts by its
    // surrogates, as the files and registry this list feeds store it);
    // null entries come first.
    void Sort();
    // Frees every string and empties the array.
    void Reset() { FreeMembers(); }
};

struct HashedWStrEntry {
    wchar_t* str;
    uint32_t hash;
};

class HashedWStrList {
  public:
    explicit HashedWStrList(Allocator* allocator = nullptr) : allocator(allocator) {}
    HashedWStrList(const HashedWStrList&) = delete;
    HashedWStrList& operator=(const HashedWStrList&) = delete;
    ~HashedWStrList();

    // Takes ownership of s (freed through the list's allocator).
    void Append(wchar_t* s);
    int Find(const wchar_t* s) const;
    int FindI(const wchar_t* s) const;
    const wchar_t* At(size_t i) const { return entries.At(i).str; }
    int Count() const { return count; }

    // The hash of an entry: one byte per UTF-16 unit (ASCII lower-cased,
    // everything else 0x80), hashed with MurmurHash2.
    static uint32_t Hash(const wchar_t* s);

  private:
    GrowArray<HashedWStrEntry> entries;
    int count = 0;
    Allocator* allocator;
};
