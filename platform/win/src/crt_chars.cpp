// Character classes of the Windows runtime. Wide classes are Unicode-aware
// whatever the process locale, so they come from glibc's built-in C.UTF-8
// tables rather than the "C" locale the process runs under; white space is
// the Unicode space set (as the Windows type tables have it).
#include "win/crt.h"

#include <clocale>
#include <cstdint>
#include <cwctype>

namespace {

locale_t Utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return loc;
}

}  // namespace

int win_iswspace(wchar_t c) {
    switch ((uint32_t)c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
        case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return 1;
        default:
            return 0;
    }
}

int win_iswalpha(wchar_t c) {
    if ((uint32_t)c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    locale_t loc = Utf8Locale();
    return loc ? iswalpha_l((wint_t)c, loc) != 0 : 0;
}

int win_iswdigit(wchar_t c) {
    return c >= '0' && c <= '9';
}

int win_iswalnum(wchar_t c) {
    if ((uint32_t)c < 0x80) {
        return win_iswdigit(c) || win_iswalpha(c);
    }
    locale_t loc = Utf8Locale();
    return loc ? iswalnum_l((wint_t)c, loc) != 0 : 0;
}

wchar_t win_towlower(wchar_t c) {
    if ((uint32_t)c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    }
    locale_t loc = Utf8Locale();
    return loc ? (wchar_t)towlower_l((wint_t)c, loc) : c;
}

wchar_t win_towupper(wchar_t c) {
    if ((uint32_t)c < 0x80) {
        return c >= 'a' && c <= 'z' ? c - 32 : c;
    }
    locale_t loc = Utf8Locale();
    return loc ? (wchar_t)towupper_l((wint_t)c, loc) : c;
}
