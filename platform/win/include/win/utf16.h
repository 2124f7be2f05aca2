// Explicit UTF-16 where it matters: bytes that leave the process, hashes over
// code units, limits counted in units. In memory, wide strings hold code
// points (wchar_t is 32-bit); a lone surrogate in UTF-16 input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf16 {

constexpr wchar_t kReplacement = 0xFFFD;

// Number of UTF-16 units a code point takes (2 above U+FFFF, else 1).
inline size_t UnitsOf(wchar_t c) { return (uint32_t)c > 0xFFFF && (uint32_t)c <= 0x10FFFF ? 2 : 1; }

// Number of UTF-16 units of the first `len` characters of s (len -1 = up to
// the terminator). Null counts as 0.
size_t UnitCount(const wchar_t* s, ptrdiff_t len = -1);

// Wide text to UTF-16 code units (values that are not Unicode scalar values
// become U+FFFD).
std::u16string FromWide(const wchar_t* s, ptrdiff_t len = -1);
// UTF-16 code units to wide text: pairs combine, lone surrogates are U+FFFD.
std::wstring ToWide(const char16_t* units, size_t count);

// UTF-16LE / UTF-16BE bytes to wide text (an odd trailing byte is dropped).
std::wstring FromLEBytes(const uint8_t* bytes, size_t len);
std::wstring FromBEBytes(const uint8_t* bytes, size_t len);
// Wide text to UTF-16LE bytes, without terminator.
std::string ToLEBytes(const wchar_t* s, ptrdiff_t len = -1);

// Sort key of one character for plain UTF-16 code-unit order: characters
// above U+FFFF are surrogate pairs there, so they sort below U+E000..U+FFFF
// although their code points are larger. Values with no UTF-16 form order as
// U+FFFD, which is what they become in UTF-16.
inline uint32_t OrderKey(wchar_t ch) {
    uint32_t c = (uint32_t)ch;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = kReplacement;
    }
    if (c >= 0xE000 && c <= 0xFFFF) {
        return c + 0x110000;
    }
    return c;
}

// -1, 0 or 1 as two non-null strings compare by their UTF-16 code units.
int Compare(const wchar_t* a, const wchar_t* b);

// Number of leading characters of s that fit into `maxUnits` UTF-16 units
// without splitting a pair.
size_t CharsFittingUnits(const wchar_t* s, size_t maxUnits);

}  // namespace utf16
