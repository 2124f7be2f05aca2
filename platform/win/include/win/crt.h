// The Microsoft C runtime conventions the program's own format strings rely
// on. glibc's printf family reads these formats differently (in wide formats
// "%s" is a char string there, and "%I" is a flag), so every program format
// goes through this formatter instead.
//
// Conversions: d i u o x X c C s S p e E f F g G a A, "%%"; flags - + space # 0;
// width and precision as numbers or "*"; size prefixes hh h l ll L w z j t I
// I32 I64. Sizes follow the Windows ABI: "l" is 32-bit (LONG, DWORD), "ll",
// "I64" are 64-bit, "I", "z", "j", "t" are pointer-sized.
// Strings: in narrow formats %s is char*, %S and %ls/%ws are wchar_t*; in wide
// formats %s is wchar_t*, %S and %hs are char*. Narrow strings are taken as
// UTF-8 when a wide result needs them, and wide strings are written as UTF-8
// into narrow results (invalid sequences and lone surrogates become U+FFFD).
// A null string prints "(null)". "%p" prints 16 upper-case hex digits. "%n" is
// refused as the runtime refuses it: its argument is skipped, nothing written.
#pragma once

#include <cstdarg>
#include <cstddef>

// Truncating forms: write at most `count` characters. The result is the
// length written when it fits with room for the terminator (which is then
// written); `count` when it fits exactly (no terminator); -1 when the output
// was cut short (no terminator).
int _vsnprintf(char* buf, size_t count, const char* fmt, va_list args);
int _vsnwprintf(wchar_t* buf, size_t count, const wchar_t* fmt, va_list args);
int _snprintf(char* buf, size_t count, const char* fmt, ...);
int _snwprintf(wchar_t* buf, size_t count, const wchar_t* fmt, ...);

// Length the formatted text needs, without the terminator.
int _vscprintf(const char* fmt, va_list args);
int _vscwprintf(const wchar_t* fmt, va_list args);

// Wide character classes and case mapping of the Windows runtime: Unicode-aware
// whatever the locale (U+3000 is white space, CJK ideographs are alphanumeric).
int win_iswspace(wchar_t c);
int win_iswalnum(wchar_t c);
int win_iswalpha(wchar_t c);
int win_iswdigit(wchar_t c);
wchar_t win_towlower(wchar_t c);
wchar_t win_towupper(wchar_t c);
// Value of an ASCII hexadecimal digit (either case), -1 for anything else.
inline int win_hexvalue(unsigned c) {
    if (c >= '0' && c <= '9') {
        return (int)(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return (int)(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return (int)(c - 'A' + 10);
    }
    return -1;
}
