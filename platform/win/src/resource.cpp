// Lookups in the resource tables that the generated sources register.
#include "win/resource.h"

#include "accel_table.h"

#include "win/kernel.h"
#include "win/langid.h"
#include "win/utf16.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


namespace {

// Holds only the pointer and count given to RegisterResourceTable; the entries are not copied, so
// a registered array must outlive every lookup that can reach it.
struct Table {
    const ResourceEntry* entries;
    size_t count;
};

// Tables register from static initialisers in other files, so the registry
// must exist before the first of them runs, whatever the order.
struct Registry {
    std::mutex lock;
    std::vector<Table> tables;
    // Parsed accelerator tables keyed by the entry they came from and owned here, so each HACCEL
    // handed out stays valid while the registry lives.
    std::map<const ResourceEntry*, std::unique_ptr<HACCEL__>> accelerators;
};

// A function-local static is constructed on the first call, whichever file's initialiser makes
// that call, and C++ makes that construction thread-safe.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The address LoadResource gives for a resource without bytes.
const BYTE kNoBytes[4] = {};

// A null module or the executable's own handle means the registered tables; any other module finds
// nothing.
bool IsOwnModule(HMODULE module) {
    return !module || module == GetModuleHandleW(nullptr);
}

wchar_t AsciiUpper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c;
}

// An integer query matches only entries with a numeric id and no name, and a string query matches
// only named entries, with ASCII letter case ignored. The loop returns on the first mismatch, so
// it reaches a terminator in query only where name ends too: "Icon" against "ICON" is true, but
// "Icon" against "Icons" is false.
bool Matches(LPCWSTR query, const wchar_t* name, WORD id) {
    if (IS_INTRESOURCE(query)) {
        return !name && id == (WORD)(ULONG_PTR)query;
    }
    if (!name) {
        return false;
    }
    for (size_t i = 0;; i++) {
        if (AsciiUpper(query[i]) != AsciiUpper(name[i])) {
            return false;
        }
        if (!query[i]) {
            return true;
        }
    }
}

const ResourceEntry* Find(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language) {
    if (!IsOwnModule(module)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Ranks 0 to 3 by preference: for US English (0x0409) the list is 0x0409, 0x0009, 0x0000,
    // 0x0409, so the last slot matters only for other languages.
    const LANGID order[] = {language, MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};
    // Rank 4 is for an entry in none of the four slots. bestRank starts at 5, so such an entry is
    // still taken when nothing ranks better, and the strict comparison keeps the first of equal
    // ranks in registration order.
    constexpr size_t kAnyLanguage = sizeof order / sizeof order[0];
    const ResourceEntry* best = nullptr;
    size_t bestRank = kAnyLanguage + 1;
    bool typeSeen = false;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const Table& table : r.tables) {
        for (size_t i = 0; i < table.count; i++) {
            const ResourceEntry& e = table.entries[i];
            if (!Matches(type, e.typeName, e.typeId)) {
                continue;
            }
            typeSeen = true;
            if (!Matches(name, e.name, e.nameId)) {
                continue;
            }
            size_t rank = 0;
            while (rank < kAnyLanguage && order[rank] != e.language) {
                rank++;
            }
            if (rank < bestRank) {
                best = &e;
                bestRank = rank;
            }
        }
    }
    if (!best) {
        SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return best;
}

HRSRC ToHandle(const ResourceEntry* e) {
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

const ResourceEntry* FromHandle(HRSRC h) {
    return reinterpret_cast<const ResourceEntry*>(h);
}

uint16_t Get16(const BYTE* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

// String `index` (0-15) of a string-table block as UTF-16 units; false when
// the block ends before it.
bool StringOfBlock(const ResourceEntry& block, unsigned index, std::u16string* out) {
    // Strings follow one another, each a 16-bit unit count and then its units. For index 2, with
    // counts 0 and 3 first, pos is 2 after string 0 and 10 after string 1, where string 2's count
    // is read.
    const BYTE* p = block.data;
    size_t n = block.size, pos = 0;
    for (unsigned i = 0;; i++) {
        if (n - pos < 2) {
            return false;
        }
        size_t units = Get16(p + pos);
        pos += 2;
        if (units > (n - pos) / 2) {
            return false;
        }
        if (i == index) {
            out->resize(units);
            for (size_t k = 0; k < units; k++) {
                (*out)[k] = (char16_t)Get16(p + pos + 2 * k);
            }
            return true;
        }
        pos += 2 * units;
    }
}

}  // namespace

void RegisterResourceTable(const ResourceEntry* entries, size_t count) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.tables.push_back(Table{entries, count});
}

// Name comes before type here and is swapped when passed to Find; the language is the user's UI
// language.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return ToHandle(Find(module, type, name, GetUserDefaultUILanguage()));
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return ToHandle(Find(module, type, name, language));
}

// The HGLOBAL points straight at the entry's bytes, which LockResource hands back unchanged.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (!IsOwnModule(module) || !resource) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const ResourceEntry* e = FromHandle(resource);
    return const_cast<BYTE*>(e->data ? e->data : kNoBytes);
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (!IsOwnModule(module) || !resource) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return FromHandle(resource)->size;
}

// Sixteen strings share a block: id 37 is in block (37 >> 4) + 1 = 3, at index 37 & 15 = 5. An
// empty string counts as missing, as does an index past the block's end.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Cleared first, so every failure after the argument check leaves an empty string.
    buffer[0] = 0;
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const ResourceEntry* block = Find(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), GetUserDefaultUILanguage());
    if (!block) {
        return 0;
    }
    std::u16string units;
    if (!StringOfBlock(*block, id & 15, &units) || units.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    std::wstring text = utf16::ToWide(units.data(), units.size());
    // One unit is kept for the terminator, and the loop stops before the first character whose
    // units would not fit. If each character counts one unit, size 4 and text "abcd" copy three
    // characters and return 3.
    size_t room = (size_t)size - 1, used = 0, n = 0;
    while (n < text.size() && used + utf16::UnitsOf(text[n]) <= room) {
        used += utf16::UnitsOf(text[n]);
        buffer[n] = text[n];
        n++;
    }
    buffer[n] = 0;
    return (int)n;
}

// Parsed once per entry, so later calls for the same resource return the same cached handle. Find
// takes the lock itself, so it runs before the lock is taken here.
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
    const ResourceEntry* e = Find(instance, RT_ACCELERATOR, name, GetUserDefaultUILanguage());
    if (!e) {
        return nullptr;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::unique_ptr<HACCEL__>& table = r.accelerators[e];
    if (!table) {
        // Entries of eight bytes (flags, key, command, padding); bit 0x80 of
        // the flags marks the last one.
        auto loaded = std::make_unique<HACCEL__>();
        // Ignores a trailing piece shorter than eight bytes, and keeps every whole entry when none
        // carries the last-entry bit.
        for (size_t pos = 0; e->size - pos >= 8; pos += 8) {
            const BYTE* p = e->data + pos;
            WORD flags = Get16(p);
            loaded->entries.push_back(ACCEL{(BYTE)(flags & 0x7F), Get16(p + 2), Get16(p + 4)});
            if (flags & 0x80) {
                break;
            }
        }
        if (loaded->entries.empty()) {
            r.accelerators.erase(e);
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        table = std::move(loaded);
    }
    return table.get();
}

// With null entries it returns the table's size. Otherwise it copies min(count, size), and a
// negative count copies none: size 5 with count 3 copies 3.
int CopyAcceleratorTableW(HACCEL table, LPACCEL entries, int count) {
    if (!table) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    int total = (int)table->entries.size();
    if (!entries) {
        return total;
    }
    int n = count < 0 ? 0 : (count < total ? count : total);
    for (int i = 0; i < n; i++) {
        entries[i] = table->entries[i];
    }
    return n;
}
