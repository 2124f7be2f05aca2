// The formatter behind _vsnprintf, _vsnwprintf and _vscprintf: one walker of
// the format, templated on the output character type, writing into a bounded
// sink that keeps counting past its end. glibc is used only for the digits
// of floating-point values, through a single conversion built here.
#include "win/crt.h"
#include "win/utf8.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Emitted in place of lone surrogates and values beyond U+10FFFF.
constexpr uint32_t kReplacementChar = 0xFFFD;

// Reads one code point from n (>= 1) wide characters. A surrogate pair that
// slipped into wide text (UTF-16 data copied unit by unit) is joined; lone
// surrogates and values outside Unicode become U+FFFD.
size_t DecodeWide(const wchar_t* s, size_t n, uint32_t* cp) {
    uint32_t w = (uint32_t)s[0];
    // A high surrogate (D800 to DBFF) is joined only if a low one (DC00 to DFFF) follows within n.
    // For example D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (w >= 0xD800 && w <= 0xDBFF && n >= 2) {
        uint32_t w2 = (uint32_t)s[1];
        if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
            *cp = 0x10000 + ((w - 0xD800) << 10) + (w2 - 0xDC00);
            return 2;
        }
    }
    if ((w >= 0xD800 && w <= 0xDFFF) || w > 0x10FFFF) {
        *cp = kReplacementChar;
        return 1;
    }
    *cp = w;
    return 1;
}

// Calls put(c) for every output character that the n source characters at
// s become in output of type Out.
template <typename Out, typename Put>
void Transcode(const char* s, size_t n, Put&& put) {
    // Narrow source into narrow output: bytes pass through as they are, with no check of their
    // encoding.
    if constexpr (sizeof(Out) == 1) {
        for (size_t i = 0; i < n; i++) {
            put((Out)s[i]);
        }
    } else {
        // Narrow source into wide output: the bytes are read as UTF-8 through utf8::Decode and
        // advanced by the count it reports, one output unit per code point.
        const unsigned char* p = (const unsigned char*)s;
        while (n > 0) {
            uint32_t cp;
            size_t used = utf8::Decode(p, n, &cp);
            put((Out)cp);
            p += used;
            n -= used;
        }
    }
}

// Wide source: copied unit by unit into wide output, or each code point written as its UTF-8 bytes
// into narrow output.
template <typename Out, typename Put>
void Transcode(const wchar_t* s, size_t n, Put&& put) {
    if constexpr (sizeof(Out) == sizeof(wchar_t)) {
        for (size_t i = 0; i < n; i++) {
            put((Out)s[i]);
        }
    } else {
        while (n > 0) {
            uint32_t cp;
            size_t used = DecodeWide(s, n, &cp);
            // Four bytes hold the longest UTF-8 sequence of one code point.
            char bytes[4];
            size_t nb = utf8::Encode(cp, bytes);
            for (size_t i = 0; i < nb; i++) {
                put((Out)bytes[i]);
            }
            s += used;
            n -= used;
        }
    }
}

// Length up to limit, never reading past it, so a precision can bound a string that has no
// terminator.
size_t BoundedLen(const char* s, size_t limit) {
    return strnlen(s, limit);
}
size_t BoundedLen(const wchar_t* s, size_t limit) {
    return wcsnlen(s, limit);
}

// Writes at most cap characters to buf and counts everything offered, so the
// caller learns the full length even when the buffer was too small.
template <typename C>
struct Sink {
    // Null with cap 0 when only the length is wanted; nothing is ever written then.
    C* buf;
    size_t cap;
    // Counts every character offered, including those beyond cap. It is the value Run returns.
    size_t len = 0;

    void Put(C c) {
        // Characters past cap are dropped but still counted.
        if (len < cap) {
            buf[len] = c;
        }
        len++;
    }
    // Writes as many of the n copies as fit and counts all n; for example cap 5, len 3 and
    // Fill('0', 4) write two zeros and leave len at 7.
    void Fill(C c, size_t n) {
        if (len < cap) {
            size_t room = cap - len;
            size_t k = n < room ? n : room;
            for (size_t i = 0; i < k; i++) {
                buf[len + i] = c;
            }
        }
        len += n;
    }
    // Narrow ASCII text (digits, signs, prefixes) in either output type.
    void PutAscii(const char* s, size_t n) {
        // The unsigned char cast keeps bytes above 0x7F from sign-extending into wide characters.
        for (size_t i = 0; i < n; i++) {
            Put((C)(unsigned char)s[i]);
        }
    }
};

// Argument size picked by the length prefix. Pointer stands for z, t, j and a bare I, which are
// read as 64-bit values.
enum class ArgSize { Default, Char, Short, Int32, Int64, Pointer };
// Set only by the h, l and w prefixes; WantsWide alone reads it.
enum class StrKind { Default, Narrow, Wide };

// One parsed % directive. The flags come from '-', '+', ' ', '#' and '0' in any order.
struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    size_t width = 0;
    // Kept apart from precision because ".0" (print no digits for zero) differs from no precision
    // at all.
    bool hasPrecision = false;
    size_t precision = 0;
    ArgSize size = ArgSize::Default;
    StrKind strKind = StrKind::Default;
};

template <typename C>
class Formatter {
  public:
    // va_copy gives the formatter its own argument list to consume, and the destructor ends it.
    Formatter(C* buf, size_t cap, va_list args) : out{buf, cap} { va_copy(ap, args); }
    ~Formatter() { va_end(ap); }
    // A copy would share the va_list without va_copy and end it twice.
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // Copies plain text and expands each directive in order, consuming arguments as it goes. It
    // returns the full length the output needs; no terminator is written here.
    size_t Run(const C* fmt) {
        const C* p = fmt;
        while (*p) {
            if (*p != '%') {
                out.Put(*p++);
                continue;
            }
            // start keeps the '%', so an unknown or cut-off directive can be written back
            // literally.
            const C* start = p++;
            Directive d;
            p = ParseDirective(p, d);
            C conv = *p;
            if (conv == 0) {
                // A directive cut off by the end of the format stays as text.
                for (const C* q = start; q < p; q++) {
                    out.Put(*q);
                }
                break;
            }
            p++;
            if (!Convert(conv, d)) {
                // An unknown conversion such as "%5q" is output as "%5q". Any argument taken by a
                // '*' in it stays consumed.
                for (const C* q = start; q < p; q++) {
                    out.Put(*q);
                }
            }
        }
        return out.len;
    }

  private:
    static bool IsDigit(C c) { return c >= '0' && c <= '9'; }

    // Digits of a width or precision; saturates instead of overflowing.
    static const C* ParseNumber(const C* p, size_t* value) {
        size_t v = 0;
        while (IsDigit(*p)) {
            size_t d = (size_t)(*p - '0');
            // Once v would pass INT_MAX it stays at INT_MAX: since (INT_MAX - d) / 10 is below
            // INT_MAX, the saturated value always takes the first branch again.
            v = v > ((size_t)INT_MAX - d) / 10 ? (size_t)INT_MAX : v * 10 + d;
            p++;
        }
        *value = v;
        return p;
    }

    const C* ParseDirective(const C* p, Directive& d) {
        for (;; p++) {
            if (*p == '-') {
                d.left = true;
            } else if (*p == '+') {
                d.plus = true;
            } else if (*p == ' ') {
                d.space = true;
            } else if (*p == '#') {
                d.alt = true;
            } else if (*p == '0') {
                d.zero = true;
            } else {
                break;
            }
        }
        // A '*' width comes from the next int argument. A negative one means left alignment with
        // its magnitude; INT_MIN is handled separately because negating it would overflow.
        if (*p == '*') {
            int w = va_arg(ap, int);
            if (w < 0) {
                d.left = true;
                d.width = w == INT_MIN ? (size_t)INT_MAX + 1 : (size_t)-w;
            } else {
                d.width = (size_t)w;
            }
            p++;
        } else {
            p = ParseNumber(p, &d.width);
        }
        // "." with no digits yields precision 0, so "%.d" of 0 prints nothing.
        if (*p == '.') {
            p++;
            d.hasPrecision = true;
            if (*p == '*') {
                int prec = va_arg(ap, int);
                // A negative precision counts as none at all.
                d.hasPrecision = prec >= 0;
                d.precision = prec >= 0 ? (size_t)prec : 0;
                p++;
            } else {
                p = ParseNumber(p, &d.precision);
            }
        }
        // The l prefix means 32 bits, as long is on Windows; ll, L and I64 mean 64. The h, l and w
        // prefixes also choose the string width for %c and %s.
        switch (*p) {
            case 'h':
                p++;
                d.strKind = StrKind::Narrow;
                d.size = ArgSize::Short;
                if (*p == 'h') {
                    p++;
                    d.size = ArgSize::Char;
                }
                break;
            case 'l':
                p++;
                d.strKind = StrKind::Wide;
                d.size = ArgSize::Int32;
                if (*p == 'l') {
                    p++;
                    d.size = ArgSize::Int64;
                }
                break;
            case 'w':
                p++;
                d.strKind = StrKind::Wide;
                break;
            case 'L':
                p++;
                d.size = ArgSize::Int64;
                break;
            case 'z':
            case 't':
            case 'j':
                p++;
                d.size = ArgSize::Pointer;
                break;
            case 'I':
                p++;
                if (p[0] == '3' && p[1] == '2') {
                    p += 2;
                    d.size = ArgSize::Int32;
                } else if (p[0] == '6' && p[1] == '4') {
                    p += 2;
                    d.size = ArgSize::Int64;
                } else {
                    d.size = ArgSize::Pointer;
                }
                break;
            default:
                break;
        }
        return p;
    }

    // False for a conversion this runtime does not know.
    bool Convert(C conv, const Directive& d) {
        switch (conv) {
            case 'd':
            case 'i':
                FormatSigned(d);
                return true;
            case 'u':
                FormatUnsigned(d, 10, false);
                return true;
            case 'o':
                FormatUnsigned(d, 8, false);
                return true;
            case 'x':
                FormatUnsigned(d, 16, false);
                return true;
            case 'X':
                FormatUnsigned(d, 16, true);
                return true;
            // Pointers print in upper-case hex zero-padded to two digits per byte, 16 digits with
            // 8-byte pointers. Only the '-' flag and the width carry over; '#', '0' and '+' are
            // ignored.
            case 'p': {
                Directive pd;
                pd.left = d.left;
                pd.width = d.width;
                pd.hasPrecision = true;
                pd.precision = 2 * sizeof(void*);
                EmitInteger((uint64_t)(uintptr_t)va_arg(ap, void*), false, 16, true, pd, false);
                return true;
            }
            case 'c':
            case 'C':
                FormatChar(d, WantsWide(conv == 'C', d));
                return true;
            case 's':
            case 'S':
                FormatString(d, WantsWide(conv == 'S', d));
                return true;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                FormatFloat(d, (char)conv);
                return true;
            // The argument is consumed so the ones after it stay aligned, but nothing is stored
            // through it.
            case 'n':
                (void)va_arg(ap, void*);
                return true;
            // A "%%" directive prints one '%' and ignores any flags or width given with it.
            case '%':
                out.Put('%');
                return true;
            default:
                return false;
        }
    }

    // The width of the character or string argument: "h" is narrow, "l" and
    // "w" wide; otherwise lower-case conversions match the output and
    // upper-case ones take the other width.
    static bool WantsWide(bool upper, const Directive& d) {
        // In _snwprintf %s reads a wide string and %S a narrow one, the reverse in _snprintf; %hs
        // is always narrow and %ls or %ws always wide.
        if (d.strKind == StrKind::Narrow) {
            return false;
        }
        if (d.strKind == StrKind::Wide) {
            return true;
        }
        bool outputWide = sizeof(C) != 1;
        return upper ? !outputWide : outputWide;
    }

    void FormatSigned(const Directive& d) {
        int64_t v;
        switch (d.size) {
            case ArgSize::Char:
                // Char and short arrive promoted to int and are truncated back here.
                v = (signed char)va_arg(ap, int);
                break;
            case ArgSize::Short:
                v = (short)va_arg(ap, int);
                break;
            case ArgSize::Int64:
            case ArgSize::Pointer:
                v = va_arg(ap, long long);
                break;
            default:
                v = va_arg(ap, int);
                break;
        }
        // Subtracting in uint64_t gives the magnitude even for INT64_MIN, whose negation overflows
        // int64_t; -5 becomes 5.
        uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
        EmitInteger(mag, v < 0, 10, false, d, true);
    }

    void FormatUnsigned(const Directive& d, unsigned base, bool upper) {
        uint64_t v;
        switch (d.size) {
            case ArgSize::Char:
                v = (unsigned char)va_arg(ap, int);
                break;
            case ArgSize::Short:
                v = (unsigned short)va_arg(ap, int);
                break;
            case ArgSize::Int64:
            case ArgSize::Pointer:
                v = va_arg(ap, unsigned long long);
                break;
            default:
                v = va_arg(ap, unsigned);
                break;
        }
        EmitInteger(v, false, base, upper, d, false);
    }

    // Builds the digits, sign or 0x prefix, precision zeros and width padding, then writes them in
    // that order.
    void EmitInteger(uint64_t mag, bool negative, unsigned base, bool upper, const Directive& d, bool isSigned) {
        const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // 24 digits hold the longest case, a 64-bit value in octal at 22 digits.
        char digits[24];
        size_t nd = 0;
        bool isZero = mag == 0;
        // Precision 0 prints no digits at all for the value 0.
        if (!(isZero && d.hasPrecision && d.precision == 0)) {
            // Digits are produced least significant first and written out in reverse below.
            do {
                digits[nd++] = digitSet[mag % base];
                mag /= base;
            } while (mag != 0);
        }
        char prefix[2];
        size_t np = 0;
        // A sign or the '+' and ' ' flags only apply to signed conversions.
        if (isSigned) {
            if (negative) {
                prefix[np++] = '-';
            } else if (d.plus) {
                prefix[np++] = '+';
            } else if (d.space) {
                prefix[np++] = ' ';
            }
        }
        // "#" adds 0x or 0X only to nonzero hex values.
        if (d.alt && base == 16 && !isZero) {
            prefix[np++] = '0';
            prefix[np++] = upper ? 'X' : 'x';
        }
        // Precision is a minimum digit count; %.5x of 0x1f gives "0001f".
        size_t zeros = d.hasPrecision && d.precision > nd ? d.precision - nd : 0;
        // "#" with octal guarantees one leading zero; digits[nd - 1] is the most significant
        // digit, '0' only for the value 0. When the precision zeros already supply one, none is
        // added.
        if (d.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) {
            zeros = 1;
        }
        size_t total = np + zeros + nd;
        // The '0' flag pads with zeros between prefix and digits, but only when right-aligned and
        // without a precision. For example %08d of -42 has total 3, so five zeros give "-0000042".
        if (!d.left && d.zero && !d.hasPrecision && d.width > total) {
            zeros += d.width - total;
            total = d.width;
        }
        size_t pad = d.width > total ? d.width - total : 0;
        if (!d.left) {
            out.Fill(' ', pad);
        }
        out.PutAscii(prefix, np);
        out.Fill('0', zeros);
        for (size_t i = nd; i > 0; i--) {
            out.Put((C)digits[i - 1]);
        }
        if (d.left) {
            out.Fill(' ', pad);
        }
    }

    // Width pads with spaces only; the '0' flag is ignored for characters.
    void FormatChar(const Directive& d, bool wide) {
        // Characters arrive promoted to int (wchar_t as a 32-bit wint_t).
        int v = va_arg(ap, int);
        // Four units hold the UTF-8 bytes of one code point in narrow output.
        C chars[4];
        size_t n = 0;
        auto put = [&](C c) { chars[n++] = c; };
        if (wide) {
            wchar_t w = (wchar_t)v;
            Transcode<C>(&w, 1, put);
        } else {
            char b = (char)v;
            Transcode<C>(&b, 1, put);
        }
        size_t pad = d.width > n ? d.width - n : 0;
        if (!d.left) {
            out.Fill(' ', pad);
        }
        for (size_t i = 0; i < n; i++) {
            out.Put(chars[i]);
        }
        if (d.left) {
            out.Fill(' ', pad);
        }
    }

    template <typename Src>
    void EmitString(const Src* s, const Directive& d) {
        // Precision limits the source characters read, not the output units.
        size_t limit = d.hasPrecision ? d.precision : SIZE_MAX;
        size_t n = BoundedLen(s, limit);
        size_t outLen = 0;
        // Width is measured in output units after transcoding, so a wide "é" in narrow output
        // counts as two bytes. This counting pass runs only when a width was given.
        if (d.width > 0) {
            Transcode<C>(s, n, [&](C) { outLen++; });
        }
        size_t pad = d.width > outLen ? d.width - outLen : 0;
        if (!d.left) {
            out.Fill(' ', pad);
        }
        Transcode<C>(s, n, [&](C c) { out.Put(c); });
        if (d.left) {
            out.Fill(' ', pad);
        }
    }

    void FormatString(const Directive& d, bool wide) {
        if (wide) {
            const wchar_t* s = va_arg(ap, const wchar_t*);
            // A null argument prints "(null)", cut by the precision like any other string.
            EmitString(s ? s : L"(null)", d);
        } else {
            const char* s = va_arg(ap, const char*);
            EmitString(s ? s : "(null)", d);
        }
    }

    // Builds a conversion such as "%+.*f" for snprintf with only the sign, space and '#' flags.
    // Width and the '0' flag are applied here instead, so the output can be placed in the sink.
    void FormatFloat(const Directive& d, char conv) {
        // long double is double in the Windows ABI, so "L" changes nothing.
        double v = va_arg(ap, double);
        // The longest conversion is "%+ #.*" and one letter plus the terminator, 8 characters.
        char conversion[12];
        size_t k = 0;
        conversion[k++] = '%';
        if (d.plus) {
            conversion[k++] = '+';
        }
        if (d.space) {
            conversion[k++] = ' ';
        }
        if (d.alt) {
            conversion[k++] = '#';
        }
        conversion[k++] = '.';
        conversion[k++] = '*';
        conversion[k++] = conv;
        conversion[k] = 0;
        // -1 is passed when there is no precision, and a negative precision makes snprintf use its
        // default.
        int precision = d.hasPrecision ? (int)d.precision : -1;

        char stackBuf[128];
        char* digits = stackBuf;
        int n = snprintf(stackBuf, sizeof(stackBuf), conversion, precision, v);
        if (n < 0) {
            return;
        }
        // Output of 128 characters or more, such as %f of 1e300, is formatted again into a heap
        // buffer of the exact size. If that fails, nothing is written for this directive, but the
        // argument stays consumed.
        if ((size_t)n >= sizeof(stackBuf)) {
            digits = (char*)malloc((size_t)n + 1);
            if (!digits || snprintf(digits, (size_t)n + 1, conversion, precision, v) != n) {
                free(digits);
                return;
            }
        }
        size_t len = (size_t)n;
        size_t pad = d.width > len ? d.width - len : 0;
        if (d.left) {
            out.PutAscii(digits, len);
            out.Fill(' ', pad);
        } else if (d.zero && std::isfinite(v)) {
            // Zeros go between the sign (and the "0x" of %a) and the digits.
            size_t head = 0;
            if (digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') {
                head = 1;
            }
            if ((conv == 'a' || conv == 'A') && digits[head] == '0' &&
                (digits[head + 1] == 'x' || digits[head + 1] == 'X')) {
                head += 2;
            }
            out.PutAscii(digits, head);
            out.Fill('0', pad);
            out.PutAscii(digits + head, len - head);
        } else {
            out.Fill(' ', pad);
            out.PutAscii(digits, len);
        }
        if (digits != stackBuf) {
            free(digits);
        }
    }

    Sink<C> out;
    va_list ap;
};

// Returns the length when the output fits with its terminator, the length without a terminator
// when it exactly fills count, and -1 otherwise, with the first count characters written and
// unterminated. With count 5, "abc" gives 3, "abcde" gives 5 and "abcdef" gives -1.
template <typename C>
int FormatTruncating(C* buf, size_t count, const C* fmt, va_list args) {
    if (!fmt) {
        return -1;
    }
    // A null buffer makes count 0, so nothing is written and any nonempty output returns -1.
    if (!buf) {
        count = 0;
    }
    Formatter<C> f(buf, count, args);
    size_t n = f.Run(fmt);
    // Lengths past INT_MAX cannot be returned as an int.
    if (n > (size_t)INT_MAX) {
        return -1;
    }
    if (n < count) {
        buf[n] = 0;
        return (int)n;
    }
    return n == count ? (int)n : -1;
}

// The length the formatted text needs, without its terminator. Nothing is written.
template <typename C>
int FormatCount(const C* fmt, va_list args) {
    if (!fmt) {
        return -1;
    }
    Formatter<C> f(nullptr, 0, args);
    size_t n = f.Run(fmt);
    return n > (size_t)INT_MAX ? -1 : (int)n;
}

}  // namespace

int _vsnprintf(char* buf, size_t count, const char* fmt, va_list args) {
    return FormatTruncating(buf, count, fmt, args);
}

int _vsnwprintf(wchar_t* buf, size_t count, const wchar_t* fmt, va_list args) {
    return FormatTruncating(buf, count, fmt, args);
}

// Each variadic form starts its own argument list and returns what FormatTruncating returns.
int _snprintf(char* buf, size_t count, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int res = FormatTruncating(buf, count, fmt, args);
    va_end(args);
    return res;
}

int _snwprintf(wchar_t* buf, size_t count, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int res = FormatTruncating(buf, count, fmt, args);
    va_end(args);
    return res;
}

int _vscprintf(const char* fmt, va_list args) {
    return FormatCount(fmt, args);
}

int _vscwprintf(const wchar_t* fmt, va_list args) {
    return FormatCount(fmt, args);
}
