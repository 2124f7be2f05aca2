// The text toolkit of the viewer code. Narrow strings are UTF-8 (or the ANSI
// code page where a caller says so); wide strings are wchar_t. Every function
// that returns a new string returns a malloc block the caller frees.
//
// Null handling: lengths, copies, comparisons, conversions and Parse accept
// null; the length of null is 0, a copy or conversion of null is null, the
// same pointer passed twice compares equal and null never equals a non-null
// string. The in-place operations, ReplaceAllW, MemToHex, CompareNaturalW and
// the URL decoders need non-null strings.
//
// Ignoring case folds ASCII letters only. White space is 9-13 and 32 for
// narrow text and win_iswspace (Unicode-aware) for wide text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

template <typename T>
class ScopedFree;

namespace text {

// Lengths, copies, comparisons
size_t Len(const char* s);
size_t LenW(const wchar_t* s);
char* Dup(const char* s);
wchar_t* DupW(const wchar_t* s);
char* DupN(const char* s, size_t n);
wchar_t* DupNW(const wchar_t* s, size_t n);
// Frees the string held in *var and stores a copy of s (or null).
void ReplaceWithCopy(char** var, const char* s);
void ReplaceWithCopyW(wchar_t** var, const wchar_t* s);

bool Equal(const char* a, const char* b);
bool EqualW(const wchar_t* a, const wchar_t* b);
bool EqualI(const char* a, const char* b);
bool EqualIW(const wchar_t* a, const wchar_t* b);
bool EqualN(const char* a, const char* b, size_t n);
bool EqualNI(const char* a, const char* b, size_t n);
// Equal ignoring case and white space: white space is skipped before each
// comparison, so 'a b' equals 'AB'.
bool EqualNoSpaceI(const char* a, const char* b);
bool EqualNoSpaceIW(const wchar_t* a, const wchar_t* b);
bool StartsWith(const char* s, const char* prefix);
bool StartsWithW(const wchar_t* s, const wchar_t* prefix);
bool StartsWithI(const char* s, const char* prefix);
bool StartsWithIW(const wchar_t* s, const wchar_t* prefix);
// False when either is null (unless both are the same pointer).
bool EndsWithW(const wchar_t* s, const wchar_t* suffix);
bool EndsWithIW(const wchar_t* s, const wchar_t* suffix);
bool IsEmptyW(const wchar_t* s);
bool IsWs(char c);

// In-place clean-up; the result counts what changed.
void ToLowerInPlaceW(wchar_t* s);
size_t TrimWsW(wchar_t* s);
size_t NormalizeWs(char* s);
size_t NormalizeWsW(wchar_t* s);
// Works on [s, end): drops leading CR/LF, turns runs of CR/LF into one LF,
// drops a final LF, terminates when there is room. Returns the new length.
size_t NormalizeNewlines(char* s, char* end);
size_t RemoveSpacesW(wchar_t* s);
// Each character of s found in `from` becomes the character of `to` at the
// same index; a zero there cuts s. Returns the number replaced.
size_t TransChars(char* s, const char* from, const char* to);
size_t TransCharsW(wchar_t* s, const wchar_t* from, const wchar_t* to);

// New strings
wchar_t* ReplaceAllW(const wchar_t* s, const wchar_t* find, const wchar_t* repl);
// Copies at most bufSize - 1 characters and a terminator; returns the count
// copied. bufSize 0 ends the process.
size_t CopyToBuf(char* buf, size_t bufSize, const char* s);
size_t CopyToBufW(wchar_t* buf, size_t bufSize, const wchar_t* s);
char* MemToHex(const unsigned char* data, size_t len);

// Formatting with the Microsoft C runtime conventions (see win/crt.h).
char* Format(const char* fmt, ...);
wchar_t* FormatW(const wchar_t* fmt, ...);
char* FormatV(const char* fmt, va_list args);
wchar_t* FormatVW(const wchar_t* fmt, va_list args);
// Number texts with the user's thousands and decimal separators.
wchar_t* FormatIntWithThousandSepW(size_t n);
wchar_t* FormatFloatWithThousandSepW(double x);
// Upper-case Roman numeral; null below 1.
wchar_t* FormatRomanNumeralW(int n);

// Conversions. Code page 65001 is UTF-8, 0 the ANSI code page. count -1
// means the whole (terminated) string.
char* WideToCodePage(const wchar_t* s, unsigned cp, int count = -1);
wchar_t* CodePageToWide(const char* s, unsigned cp, int count = -1);
wchar_t* Utf8ToWide(const char* s);
char* WideToUtf8(const wchar_t* s);
// UTF-8 copy of text in code page cp (a plain copy for 65001).
char* CodePageToUtf8(const char* s, unsigned cp);
// Size of the buffer Utf8ToWideBuf fills, counted in UTF-16 units.
constexpr size_t kUtf8ToWideBufUnits = 512;
// Converts count bytes (-1: up to the terminator) into `out`, which has room
// for kUtf8ToWideBufUnits wide characters: as many characters as fit into 511
// UTF-16 units, and a terminator. Returns the number of wide characters.
size_t Utf8ToWideBuf(wchar_t* out, const char* utf8, int count);
// Writes cp as 1 to 4 UTF-8 bytes at *cursor and advances it; no terminator.
void AppendUtf8CodePoint(uint32_t cp, char** cursor);
// True when [*cursor, end) is valid UTF-8; *cursor stops at the first bad
// sequence (at end when valid).
bool IsValidUtf8(const char** cursor, const char* end);
// UTF-16 text from bytes of unstated encoding: BOMs for UTF-16LE/BE and
// UTF-8, then valid UTF-8, else the ANSI code page. len 0: up to the first
// zero byte.
wchar_t* DecodeTextToWide(const char* bytes, size_t len);
// UTF-8 from bytes of unstated encoding. Returns `bytes` itself when no
// conversion is needed (shorter than 3 bytes, UTF-8 BOM, valid UTF-8), else a
// new string the caller frees. len 0: up to the first zero byte.
const char* ToUtf8FromUnknown(const char* bytes, size_t len);

// The format matcher (not sscanf): returns the position after the match, or
// null. Directives: %u %d %x %f %c %s %S, %<digits>u/d/x, %?<c>, %_, "% ",
// %$, %%, %Q. %s stores a new char** (wchar_t** for ParseW) the caller frees;
// %S stores into a ScopedFree<char>* (ScopedFree<wchar_t>* for ParseW); %Q
// reads a non-empty string in double quotes, where "" stands for one quote
// (the form DDE commands carry names in), into a ScopedFree like %S.
const char* Parse(const char* s, const char* fmt, ...);
// The same over the first n bytes of s; the result points into s.
const char* ParseN(const char* s, size_t n, const char* fmt, ...);
const wchar_t* ParseW(const wchar_t* s, const wchar_t* fmt, ...);

// URLs
// Replaces each "%" followed by two hex digits by the character of that
// value (in the wide form, one unit per decoded byte).
void UrlDecodeInPlace(char* url);
void UrlDecodeInPlaceW(wchar_t* url);
// Copy of url cut at its first "#" or "?", then URL-decoded.
wchar_t* UrlDecodedPathW(const wchar_t* url);

// Natural order: digit runs by value, letters ignoring case. Both non-null.
int CompareNaturalW(const wchar_t* a, const wchar_t* b);

}  // namespace text
