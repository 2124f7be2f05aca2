/*
 * Converts between wide strings whose elements are whole code points and UTF-16 code units, either
 * in memory or as little- or big-endian bytes. Code points past 0xFFFF split into surrogate pairs,
 * and any value with no UTF-16 form becomes kReplacement.
 */
#include "win/utf16.h"

#include <cwchar>

namespace utf16 {

static bool IsSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A null string is empty; a negative len measures up to the terminator.
static size_t WideLen(const wchar_t* s, ptrdiff_t len) {
    if (!s) {
        return 0;
    }
    return len < 0 ? wcslen(s) : (size_t)len;
}

size_t UnitCount(const wchar_t* s, ptrdiff_t len) {
    size_t n = WideLen(s, len);
    size_t units = 0;
    for (size_t i = 0; i < n; i++) {
        units += UnitsOf(s[i]);
    }
    return units;
}

std::u16string FromWide(const wchar_t* s, ptrdiff_t len) {
    size_t n = WideLen(s, len);
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        uint32_t c = (uint32_t)s[i];
        // Values above 0x10FFFF and surrogates give one replacement unit.
        if (c > 0x10FFFF || IsSurrogate(c)) {
            out.push_back((char16_t)kReplacement);
        } else if (c > 0xFFFF) {
            // 0x1F600 becomes 0xF600, split into D83D and DE00.
            c -= 0x10000;
            out.push_back((char16_t)(0xD800 + (c >> 10)));
            out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((char16_t)c);
        }
    }
    return out;
}

std::wstring ToWide(const char16_t* units, size_t count) {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint32_t u = units[i];
        // Only a high unit followed by a low unit combines; any other surrogate becomes
        // kReplacement.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            uint32_t lo = units[++i];
            out.push_back((wchar_t)(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        } else if (IsSurrogate(u)) {
            out.push_back(kReplacement);
        } else {
            out.push_back((wchar_t)u);
        }
    }
    return out;
}

static std::wstring FromBytes(const uint8_t* bytes, size_t len, bool bigEndian) {
    // An odd trailing byte is ignored.
    std::u16string units(len / 2, u'\0');
    for (size_t i = 0; i < len / 2; i++) {
        uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        units[i] = bigEndian ? (char16_t)((a << 8) | b) : (char16_t)((b << 8) | a);
    }
    return ToWide(units.data(), units.size());
}

std::wstring FromLEBytes(const uint8_t* bytes, size_t len) {
    return FromBytes(bytes, len, false);
}

std::wstring FromBEBytes(const uint8_t* bytes, size_t len) {
    return FromBytes(bytes, len, true);
}

std::string ToLEBytes(const wchar_t* s, ptrdiff_t len) {
    std::u16string units = FromWide(s, len);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back((char)(u & 0xFF));
        out.push_back((char)(u >> 8));
    }
    return out;
}

int Compare(const wchar_t* a, const wchar_t* b) {
    // Skips the common prefix; the first differing characters, or a terminator, decide the order
    // through OrderKey.
    for (; *a && *a == *b; a++, b++) {
    }
    uint32_t ka = OrderKey(*a), kb = OrderKey(*b);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

size_t CharsFittingUnits(const wchar_t* s, size_t maxUnits) {
    size_t units = 0, i = 0;
    for (; s && s[i]; i++) {
        size_t u = UnitsOf(s[i]);
        // Stops before a character whose units would pass maxUnits, so a surrogate pair is never
        // split; a null string gives 0.
        if (units + u > maxUnits) {
            break;
        }
        units += u;
    }
    return i;
}

}  // namespace utf16
