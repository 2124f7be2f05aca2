// The format matcher (text::Parse), URL decoding and natural-order comparison.
#include "TextOps.h"

#include "Crash.h"
#include "Owners.h"
#include "win/crt.h"
#include "win/utf16.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The character-type specific pieces of the matcher. Numbers follow the
// runtime's strtoul/strtol/strtod with Windows' 32-bit long: out-of-range
// values saturate instead of wrapping.
struct NarrowOps {
    using C = char;
    static bool IsSpace(char c) { return text::IsWs(c); }
    static unsigned long long ToULL(const char* s, char** end, int base) { return strtoull(s, end, base); }
    static long long ToLL(const char* s, char** end, int base) { return strtoll(s, end, base); }
    static double ToD(const char* s, char** end) { return strtod(s, end); }
    static char* DupRange(const char* s, size_t n) { return text::DupN(s, n); }
};

struct WideOps {
    using C = wchar_t;
    static bool IsSpace(wchar_t c) { return win_iswspace(c) != 0; }
    static unsigned long long ToULL(const wchar_t* s, wchar_t** end, int base) { return wcstoull(s, end, base); }
    static long long ToLL(const wchar_t* s, wchar_t** end, int base) { return wcstoll(s, end, base); }
    static double ToD(const wchar_t* s, wchar_t** end) { return wcstod(s, end); }
    static wchar_t* DupRange(const wchar_t* s, size_t n) { return text::DupNW(s, n); }
};

template <typename Ops, typename C>
const C* SkipSpace(const C* s) {
    while (Ops::IsSpace(*s)) {
        s++;
    }
    return s;
}

// Each reader returns the position after the number, or s when there is none.
template <typename Ops, typename C>
const C* ReadUnsigned(const C* s, int base, unsigned* out) {
    const C* p = SkipSpace<Ops>(s);
    C* end = nullptr;
    errno = 0;
    unsigned long long v = Ops::ToULL(p, &end, base);
    if (end == p) {
        return s;
    }
    bool overflow = errno == ERANGE;
    if (*p == '-') {
        // strtoul negates the magnitude, which must itself fit in 32 bits.
        unsigned long long magnitude = 0ull - v;
        *out = overflow || magnitude > UINT32_MAX ? UINT32_MAX : 0u - (unsigned)magnitude;
    } else {
        *out = overflow || v > UINT32_MAX ? UINT32_MAX : (unsigned)v;
    }
    return end;
}

template <typename Ops, typename C>
const C* ReadSigned(const C* s, int* out) {
    const C* p = SkipSpace<Ops>(s);
    C* end = nullptr;
    long long v = Ops::ToLL(p, &end, 10);
    if (end == p) {
        return s;
    }
    *out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
    return end;
}

template <typename Ops, typename C>
const C* ReadFloat(const C* s, float* out) {
    const C* p = SkipSpace<Ops>(s);
    C* end = nullptr;
    double v = Ops::ToD(p, &end);
    if (end == p) {
        return s;
    }
    *out = (float)v;
    return end;
}

// The value of a u/d/x directive, stored only once the directive matched.
struct Number {
    char kind;
    int i = 0;
    unsigned u = 0;

    void Store(va_list& args) const {
        if (kind == 'd') {
            *va_arg(args, int*) = i;
        } else {
            *va_arg(args, unsigned*) = u;
        }
    }
};

// Returns the position after the number, or s when there is none.
template <typename Ops, typename C>
const C* ReadNumber(const C* s, Number* n) {
    if (n->kind == 'd') {
        return ReadSigned<Ops>(s, &n->i);
    }
    return ReadUnsigned<Ops>(s, n->kind == 'x' ? 16 : 10, &n->u);
}

// Longest number a width directive ("%4u") looks at.
constexpr size_t kMaxWidth = 15;

template <typename Ops, typename C>
const C* ParseV(const C* s, const C* fmt, va_list& args) {
    if (!s || !fmt) {
        return nullptr;
    }
    for (const C* f = fmt; *f; f++) {
        if (*f != '%') {
            if (*s != *f) {
                return nullptr;
            }
            s++;
            continue;
        }
        f++;
        // Position after the input this directive consumed; every directive
        // that reaches the end of the switch must consume something.
        const C* end = s;
        switch (*f) {
            case 'u':
            case 'd':
            case 'x': {
                Number n{(char)*f};
                end = ReadNumber<Ops>(s, &n);
                if (end != s) {
                    n.Store(args);
                }
                break;
            }
            case 'f': {
                float v = 0;
                end = ReadFloat<Ops>(s, &v);
                if (end != s) {
                    *va_arg(args, float*) = v;
                }
                break;
            }
            case 'c':
                if (*s) {
                    *va_arg(args, C*) = *s;
                    end = s + 1;
                }
                break;
            case 's':
            case 'S': {
                // Up to the next format character, which the next round then
                // matches as a literal; to the end when the format ends here.
                C stop = f[1];
                while (*end && *end != stop) {
                    end++;
                }
                if (*end != stop || end == s) {
                    return nullptr;
                }
                C* str = Ops::DupRange(s, (size_t)(end - s));
                if (!str) {
                    return nullptr;
                }
                if (*f == 's') {
                    *va_arg(args, C**) = str;
                } else {
                    va_arg(args, ScopedFree<C>*)->Set(str);
                }
                break;
            }
            case 'Q': {
                // A quoted string: a doubled quote inside stands for one
                // quote, and the first single quote ends it. A name without
                // quotes reads exactly as "%S" between two quotes does.
                if (*s != '"') {
                    return nullptr;
                }
                size_t len = 0;
                const C* p = s + 1;
                for (; *p; p++) {
                    if (*p == '"') {
                        if (p[1] != '"') {
                            break;
                        }
                        p++;
                    }
                    len++;
                }
                if (*p != '"' || len == 0) {
                    return nullptr;
                }
                C* str = Ops::DupRange(s + 1, (size_t)(p - s - 1));
                if (!str) {
                    return nullptr;
                }
                C* w = str;
                for (const C* r = str; *r; r++) {
                    *w++ = *r;
                    if (*r == '"') {
                        r++;
                    }
                }
                *w = 0;
                va_arg(args, ScopedFree<C>*)->Set(str);
                end = p + 1;
                break;
            }
            case '$':
                if (*s) {
                    return nullptr;
                }
                continue;
            case '%':
                if (*s == '%') {
                    end = s + 1;
                }
                break;
            case ' ':
                if (Ops::IsSpace(*s)) {
                    end = s + 1;
                }
                break;
            case '_':
                s = SkipSpace<Ops>(s);
                continue;
            case '?':
                if (!f[1]) {
                    return nullptr;
                }
                f++;
                if (*s == *f) {
                    s++;
                }
                continue;
            default: {
                if (*f < '0' || *f > '9') {
                    return nullptr;
                }
                size_t width = 0;
                for (; *f >= '0' && *f <= '9'; f++) {
                    width = width * 10 + (size_t)(*f - '0');
                    if (width > kMaxWidth) {
                        width = kMaxWidth + 1;
                    }
                }
                if (*f != 'u' && *f != 'd' && *f != 'x') {
                    return nullptr;
                }
                // The number is read from a copy, so that it cannot run on
                // past its width; a width above the limit never matches.
                C buf[kMaxWidth + 1];
                size_t n = 0;
                while (n < width && n < kMaxWidth && s[n]) {
                    buf[n] = s[n];
                    n++;
                }
                if (width == 0 || n < width) {
                    return nullptr;
                }
                buf[n] = 0;
                Number num{(char)*f};
                const C* bufEnd = ReadNumber<Ops>((const C*)buf, &num);
                if ((size_t)(bufEnd - buf) != width) {
                    return nullptr;
                }
                num.Store(args);
                end = s + width;
                break;
            }
        }
        if (end == s) {
            return nullptr;
        }
        s = end;
    }
    return s;
}

inline int HexValue(unsigned c) {
    return win_hexvalue(c);
}

// A "%" followed by exactly two hex digits becomes one unit of that value;
// anything else (including a sign or blank where a digit should be) stays.
template <typename C>
void UrlDecodeImpl(C* url) {
    C* dst = url;
    const C* src = url;
    while (*src) {
        int hi = -1, lo = -1;
        if (*src == '%' && (hi = HexValue((unsigned)src[1])) >= 0 && (lo = HexValue((unsigned)src[2])) >= 0) {
            *dst++ = (C)(unsigned char)(hi * 16 + lo);
            src += 3;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = 0;
}

inline bool IsAsciiDigit(wchar_t c) {
    return c >= '0' && c <= '9';
}

}  // namespace

namespace text {

const char* Parse(const char* s, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const char* res = ParseV<NarrowOps>(s, fmt, args);
    va_end(args);
    return res;
}

const char* ParseN(const char* s, size_t n, const char* fmt, ...) {
    if (!s || !fmt) {
        return nullptr;
    }
    // Parse needs a terminated string; short inputs are copied to the stack.
    size_t len = strnlen(s, n);
    char stackBuf[128];
    char* buf = len < sizeof(stackBuf) ? stackBuf : (char*)malloc(len + 1);
    if (!buf) {
        return nullptr;
    }
    memcpy(buf, s, len);
    buf[len] = 0;

    va_list args;
    va_start(args, fmt);
    const char* res = ParseV<NarrowOps>((const char*)buf, fmt, args);
    va_end(args);

    const char* pos = res ? s + (res - buf) : nullptr;
    if (buf != stackBuf) {
        free(buf);
    }
    return pos;
}

const wchar_t* ParseW(const wchar_t* s, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const wchar_t* res = ParseV<WideOps>(s, fmt, args);
    va_end(args);
    return res;
}

void UrlDecodeInPlace(char* url) {
    UrlDecodeImpl(url);
}

void UrlDecodeInPlaceW(wchar_t* url) {
    UrlDecodeImpl(url);
}

wchar_t* UrlDecodedPathW(const wchar_t* url) {
    if (!url) {
        return nullptr;
    }
    wchar_t* path = DupNW(url, wcscspn(url, L"#?"));
    if (path) {
        UrlDecodeInPlaceW(path);
    }
    return path;
}

int CompareNaturalW(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) {
        CrashTrap("CompareNaturalW with a null string");
    }
    const wchar_t* aStart = a;
    const wchar_t* bStart = b;
    for (bool atStart = true;; atStart = false) {
        // Leading and trailing white space and differences in the amount of
        // white space do not count.
        if (atStart || !*a || !*b || (win_iswspace(*a) && win_iswspace(*b))) {
            while (win_iswspace(*a)) {
                a++;
            }
            while (win_iswspace(*b)) {
                b++;
            }
        }
        if (!*a && !*b) {
            // Equal but for case, zeros and white space: a stable order.
            return utf16::Compare(aStart, bStart);
        }
        if (IsAsciiDigit(*a) && IsAsciiDigit(*b)) {
            // Numbers compare by value: the longer run (without leading zeros)
            // is larger, runs of one length by their first differing digit.
            while (*a == '0') {
                a++;
            }
            while (*b == '0') {
                b++;
            }
            const wchar_t* aEnd = a;
            const wchar_t* bEnd = b;
            while (IsAsciiDigit(*aEnd)) {
                aEnd++;
            }
            while (IsAsciiDigit(*bEnd)) {
                bEnd++;
            }
            if (aEnd - a != bEnd - b) {
                return aEnd - a < bEnd - b ? -1 : 1;
            }
            for (; a < aEnd; a++, b++) {
                if (*a != *b) {
                    return (int)*a - (int)*b;
                }
            }
            continue;
        }
        int diff;
        bool aAlnum = win_iswalnum(*a) != 0;
        bool bAlnum = win_iswalnum(*b) != 0;
        if (aAlnum && bAlnum) {
            diff = (int)win_towlower(*a) - (int)win_towlower(*b);
        } else if (aAlnum) {
            return 1;
        } else if (bAlnum) {
            return -1;
        } else {
            diff = (int)utf16::OrderKey(*a) - (int)utf16::OrderKey(*b);
        }
        if (diff != 0) {
            return diff;
        }
        a++;
        b++;
    }
}

}  // namespace text
