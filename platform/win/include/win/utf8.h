// The one UTF-8 codec of the program. Invalid input is never fatal: a bad
// sequence decodes to U+FFFD, consuming the longest prefix of a well-formed
// sequence that is there (at least one byte), as Windows' converter does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one character from the n (>= 1) bytes at s into *cp and returns
// the bytes used. Overlong forms, surrogates and values above U+10FFFF are
// invalid. *valid (when given) tells whether the sequence was well formed.
size_t Decode(const uint8_t* s, size_t n, uint32_t* cp, bool* valid = nullptr);

// Writes cp as 1 to 4 bytes and returns the count; values that are not
// Unicode scalar values are written as U+FFFD.
size_t Encode(uint32_t cp, char* out);

// Whole strings, by the two functions above: wide text (one code point a
// wchar_t) to UTF-8, and UTF-8 to wide text.
std::string FromWide(std::wstring_view wide);
std::wstring ToWide(std::string_view bytes);

}  // namespace utf8
