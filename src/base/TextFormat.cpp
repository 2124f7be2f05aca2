// Formatting into new strings, and the number texts of the user interface.
#include "GrowArray.h"
#include "TextOps.h"

#include "win/crt.h"
#include "win/locale.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

int FormatInto(char* buf, size_t count, const char* fmt, va_list args) {
    return _vsnprintf(buf, count, fmt, args);
}
int FormatInto(wchar_t* buf, size_t count, const wchar_t* fmt, va_list args) {
    return _vsnwprintf(buf, count, fmt, args);
}
int CountFormatted(const char* fmt, va_list args) {
    return _vscprintf(fmt, args);
}
int CountFormatted(const wchar_t* fmt, va_list args) {
    return _vscwprintf(fmt, args);
}

// Most texts fit the stack buffer. A longer one is measured once and
// formatted into a heap buffer of exactly its size, so long texts cost two
// passes instead of a retry for every kilobyte.
template <typename C>
C* FormatNew(const C* fmt, va_list args) {
    if (!fmt) {
        return nullptr;
    }
    constexpr size_t kStackChars = 256;
    C stackBuf[kStackChars];
    va_list copy;
    va_copy(copy, args);
    int n = FormatInto(stackBuf, kStackChars, fmt, copy);
    va_end(copy);
    if (n >= 0 && (size_t)n < kStackChars) {
        C* res = (C*)malloc(((size_t)n + 1) * sizeof(C));
        if (res) {
            memcpy(res, stackBuf, ((size_t)n + 1) * sizeof(C));
        }
        return res;
    }

    va_copy(copy, args);
    n = CountFormatted(fmt, copy);
    va_end(copy);
    if (n < 0) {
        return nullptr;
    }
    size_t size = (size_t)n + 1;
    C* buf = (C*)calloc(size, sizeof(C));
    if (!buf) {
        return nullptr;
    }
    va_copy(copy, args);
    n = FormatInto(buf, size, fmt, copy);
    va_end(copy);
    if (n < 0 || (size_t)n >= size) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// The user's separator of the given kind, or the fallback when the locale
// cannot tell. The thousands separator may have up to 3 characters.
void UserSeparator(LCTYPE type, wchar_t (&buf)[4], const wchar_t* fallback) {
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 4) == 0) {
        wcscpy(buf, fallback);
    }
}

void AppendWithThousandSep(WStrBuilder& sb, size_t n) {
    wchar_t sep[4];
    UserSeparator(LOCALE_STHOUSAND, sep, L",");
    wchar_t digits[32];
    _snwprintf(digits, 32, L"%Iu", n);
    size_t len = wcslen(digits);
    for (size_t i = 0; i < len; i++) {
        if (i > 0 && (len - i) % 3 == 0) {
            sb.Append(sep);
        }
        sb.Append(digits[i]);
    }
}

}  // namespace

namespace text {

char* FormatV(const char* fmt, va_list args) {
    return FormatNew(fmt, args);
}

wchar_t* FormatVW(const wchar_t* fmt, va_list args) {
    return FormatNew(fmt, args);
}

char* Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* res = FormatV(fmt, args);
    va_end(args);
    return res;
}

wchar_t* FormatW(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    wchar_t* res = FormatVW(fmt, args);
    va_end(args);
    return res;
}

wchar_t* FormatIntWithThousandSepW(size_t n) {
    WStrBuilder sb;
    AppendWithThousandSep(sb, n);
    return sb.StealData();
}

wchar_t* FormatFloatWithThousandSepW(double x) {
    // Hundredths, rounded half up. Values below zero (and NaN) are not
    // numbers this is meant for; they show as 0 rather than going through
    // an out-of-range conversion.
    double scaled = x * 100.0 + 0.5;
    size_t m = 0;
    if (scaled >= 18446744073709551616.0) {
        m = SIZE_MAX;
    } else if (scaled >= 1.0) {
        m = (size_t)scaled;
    }
    WStrBuilder sb;
    AppendWithThousandSep(sb, m / 100);
    wchar_t dec[4];
    UserSeparator(LOCALE_SDECIMAL, dec, L".");
    sb.Append(dec);
    wchar_t frac[8];
    _snwprintf(frac, 8, L"%02d", (int)(m % 100));
    sb.Append(frac);
    // Only one trailing zero goes: 2 shows as "2.0", 1234.5 as "1,234.5".
    if (sb.Len() > 0 && sb.Last() == L'0') {
        sb.Pop();
    }
    return sb.StealData();
}

wchar_t* FormatRomanNumeralW(int n) {
    if (n < 1) {
        return nullptr;
    }
    static const struct {
        int value;
        const wchar_t* numeral;
    } kNumerals[] = {{1000, L"M"}, {900, L"CM"}, {500, L"D"}, {400, L"CD"}, {100, L"C"}, {90, L"XC"}, {50, L"L"},
                     {40, L"XL"},  {10, L"X"},   {9, L"IX"},  {5, L"V"},    {4, L"IV"},  {1, L"I"}};
    WStrBuilder sb;
    for (const auto& entry : kNumerals) {
        while (n >= entry.value) {
            sb.Append(entry.numeral);
            n -= entry.value;
        }
    }
    return sb.StealData();
}

}  // namespace text
