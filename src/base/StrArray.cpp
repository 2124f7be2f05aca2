/*
 * WStrArray keeps malloc'd wide strings or nulls that it owns: the copy constructor duplicates
 * every string, and the destructor and Reset free them. Find, FindI, Split, Join and two
 * qsort-based sorts work directly on the element buffer. HashedWStrList pairs each owned string
 * with the result of Hash when it is appended. Its lookups compare that stored hash first and
 * compare the strings only when the hashes agree, so Hash must give equal values to strings that
 * FindI treats as equal.
 */
#include "StrArray.h"

#include "MurmurHash.h"
#include "TextOps.h"

#include "win/utf16.h"

#include <cstdlib>
#include <cwchar>

// WStrArray

WStrArray::WStrArray(const WStrArray& other) : GrowArray(other) {
    // The base copied the pointers; each copy owns its own strings.
    for (size_t i = 0; i < len; i++) {
        // Null entries stay null in the copy, and each other entry gets its own duplicate, so
        // freeing one array never touches the other.
        if (els[i]) {
            els[i] = Allocator::DupW(nullptr, els[i]);
            CrashIf(!els[i]);
        }
    }
}

WStrArray::~WStrArray() {
    FreeMembers();
}

int WStrArray::Find(const wchar_t* s, size_t start) const {
    for (size_t i = start; i < len; i++) {
        // Comparing pointers first lets a null s find a null entry, and a start at or past len
        // returns -1 at once.
        if (els[i] == s || text::EqualW(els[i], s)) {
            return (int)i;
        }
    }
    return -1;
}

wchar_t* WStrArray::Join(const wchar_t* separator) const {
    WStrBuilder res(256);
    for (size_t i = 0; i < len; i++) {
        // The separator goes between neighbours even when an entry is null, because
        // WStrBuilder::Append ignores a null string. For example, {"a", null, "b"} joined with ","
        // gives "a,,b".
        if (i > 0 && separator) {
            res.Append(separator);
        }
        res.Append(els[i]);
    }
    return res.StealData();
}

// Null entries sort before every string.
static int CompareNulls(const wchar_t* a, const wchar_t* b) {
    // Gives 0 when both are null and -1 when only a is null, so null entries sort before every
    // string.
    return (a ? 1 : 0) - (b ? 1 : 0);
}

static int CompareNatural(const void* pa, const void* pb) {
    const wchar_t* a = *static_cast<const wchar_t* const*>(pa);
    const wchar_t* b = *static_cast<const wchar_t* const*>(pb);
    if (!a || !b) {
        return CompareNulls(a, b);
    }
    return text::CompareNaturalW(a, b);
}

void WStrArray::SortNatural() {
    qsort(els, len, sizeof(wchar_t*), CompareNatural);
}

int WStrArray::FindI(const wchar_t* s) const {
    for (size_t i = 0; i < len; i++) {
        if (els[i] == s || (els[i] && s && text::EqualIW(els[i], s))) {
            return (int)i;
        }
    }
    return -1;
}

// For example, "a,,b" split on "," appends "a", "" and "b" (3), or only "a" and "b" (2) with
// collapse. A trailing separator adds a final empty piece unless collapse is set.
size_t WStrArray::Split(const wchar_t* text, const wchar_t* separator, bool collapse) {
    if (!text || !separator || !*separator) {
        return 0;
    }
    size_t sepLen = wcslen(separator);
    size_t added = 0;
    const wchar_t* start = text;
    for (;;) {
        const wchar_t* next = wcsstr(start, separator);
        size_t n = next ? (size_t)(next - start) : wcslen(start);
        // An empty text still gives one empty piece without collapse.
        if (n > 0 || !collapse) {
            wchar_t* piece = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
            CrashIf(!piece);
            wmemcpy(piece, start, n);
            piece[n] = 0;
            Append(piece);
            added++;
        }
        if (!next) {
            return added;
        }
        // The search restarts just past the separator, so occurrences never overlap.
        start = next + sepLen;
    }
}

namespace {

// The UTF-16 code units of a code point: one, or a surrogate pair.
int Utf16Units(wchar_t c, uint16_t units[2]) {
    uint32_t cp = (uint32_t)c;
    // Only a wchar_t wider than 16 bits can hold a value this high. For example, U+1F600 becomes
    // 0xD83D 0xDE00: 0xF600 >> 10 is 0x3D, and 0xF600 & 0x3FF is 0x200.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        units[0] = (uint16_t)(0xD800 + (cp >> 10));
        units[1] = (uint16_t)(0xDC00 + (cp & 0x3FF));
        return 2;
    }
    units[0] = (uint16_t)cp;
    return 1;
}

int CompareUtf16Units(const void* pa, const void* pb) {
    const wchar_t* a = *(const wchar_t* const*)pa;
    const wchar_t* b = *(const wchar_t* const*)pb;
    if (!a || !b) {
        return CompareNulls(a, b);
    }
    uint16_t ua[2], ub[2];
    int na = 0, nb = 0, ia = 0, ib = 0;
    for (;;) {
        // Each side fetches its next character only after all of its units are compared, so a pair
        // is compared unit by unit against the other side.
        if (ia == na) {
            na = *a ? Utf16Units(*a++, ua) : 0;
            ia = 0;
        }
        if (ib == nb) {
            nb = *b ? Utf16Units(*b++, ub) : 0;
            ib = 0;
        }
        // At a terminator the string that ended first sorts first, so a prefix comes before the
        // longer string.
        if (na == 0 || nb == 0) {
            return (na != 0) - (nb != 0);
        }
        // Unit order differs from code point order above U+FFFF. For example, U+1F600 (0xD83D...)
        // sorts before U+FF21, although its code point is larger.
        if (ua[ia] != ub[ib]) {
            return ua[ia] < ub[ib] ? -1 : 1;
        }
        ia++;
        ib++;
    }
}

}  // namespace

void WStrArray::Sort() {
    qsort(els, len, sizeof(wchar_t*), CompareUtf16Units);
}

// HashedWStrList

uint32_t HashedWStrList::Hash(const wchar_t* s) {
    // One byte per UTF-16 unit: ASCII lower-cased, every other unit 0x80, so
    // case-insensitive lookups can trust the hash and confirm with a compare.
    size_t n = utf16::UnitCount(s);
    // Strings of up to 256 units hash without a heap allocation; longer ones get a malloc buffer
    // that is freed before returning.
    uint8_t stackBuf[256];
    uint8_t* bytes = stackBuf;
    if (n > sizeof(stackBuf)) {
        bytes = static_cast<uint8_t*>(malloc(n));
        CrashIf(!bytes);
    }
    size_t pos = 0;
    for (const wchar_t* p = s; p && *p; p++) {
        uint32_t c = (uint32_t)*p;
        if (c < 128) {
            // For example, "Ab" and "aB" both hash the bytes 'a' 'b', and "é" and "É" both give
            // 0x80, so case variants share a hash and EqualIW makes the final decision.
            bytes[pos++] = (uint8_t)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else {
            for (size_t u = utf16::UnitsOf(*p); u > 0; u--) {
                bytes[pos++] = 0x80;
            }
        }
    }
    uint32_t h = MurmurHash2(bytes, pos);
    if (bytes != stackBuf) {
        free(bytes);
    }
    return h;
}

void HashedWStrList::Append(wchar_t* s) {
    // The hash is computed once here and stored, so each lookup hashes only the string it searches
    // for.
    entries.Append(HashedWStrEntry{s, Hash(s)});
    count++;
}

int HashedWStrList::Find(const wchar_t* s) const {
    uint32_t h = Hash(s);
    // count grows in step with entries in Append, so it bounds the valid indexes.
    for (int i = 0; i < count; i++) {
        const HashedWStrEntry& e = entries.At((size_t)i);
        if (e.hash == h && (e.str == s || text::EqualW(e.str, s))) {
            return i;
        }
    }
    return -1;
}

int HashedWStrList::FindI(const wchar_t* s) const {
    uint32_t h = Hash(s);
    for (int i = 0; i < count; i++) {
        const HashedWStrEntry& e = entries.At((size_t)i);
        if (e.hash == h && (e.str == s || text::EqualIW(e.str, s))) {
            return i;
        }
    }
    return -1;
}

HashedWStrList::~HashedWStrList() {
    for (const HashedWStrEntry& e : entries) {
        // Entries are freed through the allocator given at construction, so appended strings must
        // come from it.
        Allocator::MemFree(allocator, e.str);
    }
}
