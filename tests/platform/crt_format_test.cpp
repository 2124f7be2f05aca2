/*
 * Checks the Windows-style formatting entry points and GetLocaleInfoW against expected text. The
 * helpers F and W format each case twice, once through the counting call and once through the
 * truncating call, and check that both give the same length before the case tables compare the
 * text. The truncation and counting tests call the entry points directly with buffers smaller than
 * the output, and with widths too large to write. The UserLocale fixture clears LC_ALL, LC_NUMERIC
 * and LANG before each locale test and puts back their earlier state afterwards, so each test sets
 * only the variables it needs.
 */
#include "win/crt.h"
#include "win/kernel.h"
#include "win/locale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keeps the format next to its output, so a failing case can print which format produced it.
struct Narrow {
    const char* fmt;
    std::string text;
};
struct Wide {
    const wchar_t* fmt;
    std::wstring text;
};

// Formats through both the counting and the truncating entry points, so
// every case also checks that they agree on the length.
Narrow F(const char* fmt, ...) {
    // Two lists are needed because _vscprintf consumes a; b is copied before any argument is read,
    // so it still starts at the first variadic argument.
    va_list a, b;
    va_start(a, fmt);
    va_copy(b, a);
    int n = _vscprintf(fmt, a);
    EXPECT_GE(n, 0) << fmt;
    // Exactly n + 1 slots, prefilled with 'Z', so a missing terminator shows up as 'Z'. For "%d"
    // with -42, n is 3 and the buffer holds 4.
    std::vector<char> buf((size_t)n + 1, 'Z');
    // The buffer fits the whole text plus its terminator, so the truncating call must return the
    // same n as the counting call.
    int written = _vsnprintf(buf.data(), buf.size(), fmt, b);
    va_end(b);
    va_end(a);
    EXPECT_EQ(written, n) << fmt;
    EXPECT_EQ(buf[(size_t)n], '\0') << fmt;
    return {fmt, std::string(buf.data(), (size_t)n)};
}

// Wide twin of F. It checks the same things with the wide counting and truncating calls.
Wide W(const wchar_t* fmt, ...) {
    va_list a, b;
    va_start(a, fmt);
    va_copy(b, a);
    int n = _vscwprintf(fmt, a);
    EXPECT_GE(n, 0);
    std::vector<wchar_t> buf((size_t)n + 1, L'Z');
    int written = _vsnwprintf(buf.data(), buf.size(), fmt, b);
    va_end(b);
    va_end(a);
    EXPECT_EQ(written, n);
    EXPECT_EQ(buf[(size_t)n], L'\0');
    return {fmt, std::wstring(buf.data(), (size_t)n)};
}

}  // namespace

// Each expected value follows from the size prefix. "%hd" of 70000 keeps 16 bits, so 70000 − 65536
// = 4464. "%hhu" of 300 keeps 8 bits, giving 44, and "%hhd" of 255 gives −1. In "%08.3d" the
// precision turns the zero flag off, so the padding is spaces.
TEST(CrtFormat, IntegersUseWindowsSizesAndFlags) {
    struct Case {
        Narrow got;
        const char* want;
    } cases[] = {
        {F("%d|%i|%u", -42, 7, 42u), "-42|7|42"},
        {F("%08X", 0xBEEFu), "0000BEEF"},
        {F("%x %X", 0xabcdefu, 0xabcdefu), "abcdef ABCDEF"},
        {F("%#x|%#X|%#x", 255u, 255u, 0u), "0xff|0XFF|0"},
        {F("%#06x", 1u), "0x0001"},
        {F("%o|%#o|%#.0o", 8u, 8u, 0u), "10|010|0"},
        {F("[%-5d|", 42), "[42   |"},
        {F("%+d|%+d|% d", 5, -5, 5), "+5|-5| 5"},
        {F("%05d|%-05d|", -42, -42), "-0042|-42  |"},
        {F("%.3d|%5.3d|%08.3d", 7, -7, 1), "007| -007|     001"},
        {F("[%.0d]", 0), "[]"},
        {F("%*d|%-*d|%*d|", 4, 1, 3, 2, -3, 3), "   1|2  |3  |"},
        // "l" is 32-bit, as LONG and DWORD are.
        {F("%ld|%lu|%lx", -1, 0xFFFFFFFFu, 0xDEADBEEFu), "-1|4294967295|deadbeef"},
        {F("%I32d|%I32u", -1, 0xFFFFFFFFu), "-1|4294967295"},
        {F("%I64d|%I64d", (long long)INT64_MIN, (long long)-5), "-9223372036854775808|-5"},
        {F("%I64u|%llu", (unsigned long long)UINT64_MAX, 10000000000ull), "18446744073709551615|10000000000"},
        {F("%I64X", 0x123456789ABCDEFull), "123456789ABCDEF"},
        {F("%Iu|%zu|%Id", (size_t)5000000000ull, (size_t)4294967296ull, (intptr_t)-5000000000ll),
         "5000000000|4294967296|-5000000000"},
        {F("%hd|%hu|%hhu|%hhd", 70000, -1, 300, 255), "4464|65535|44|-1"},
    };
    // Every case was already formatted while the array was built, so this loop only compares the
    // texts.
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want) << c.got.fmt;
    }
}

// A negative precision passed through "*" counts as no precision, so "%.*f" with −1 prints six
// digits. "%p" always prints 16 uppercase hex digits, even for null.
TEST(CrtFormat, FloatsAndPointers) {
    struct Case {
        Narrow got;
        const char* want;
    } cases[] = {
        {F("%.2f|%.2f|%f", 3.14159, -0.004, 1.5), "3.14|-0.00|1.500000"},
        {F("%g|%g|%g|%g", 0.0001, 0.00001, 100.0, 0.5), "0.0001|1e-05|100|0.5"},
        {F("%g|%g|%G", 123456.0, 1234567.0, 1e-10), "123456|1.23457e+06|1E-10"},
        {F("%e|%E|%.0e", 12345.678, 0.00012, 5.0), "1.234568e+04|1.200000E-04|5e+00"},
        {F("%08.2f|%-8.1f|%+.1f", -3.5, 2.5, 2.5), "-0003.50|2.5     |+2.5"},
        {F("%7.1f|%#.0f", -1.25, 3.0), "   -1.2|3."},
        {F("%.*f|%.*f", 1, 2.25, -1, 1.5), "2.2|1.500000"},
        {F("%Lf", 0.5), "0.500000"},
        {F("%p", (void*)0x1234ab), "00000000001234AB"},
        {F("[%p]", (void*)nullptr), "[0000000000000000]"},
        {F("%-18p|", (void*)0xffull), "00000000000000FF  |"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want) << c.got.fmt;
    }
}

TEST(CrtFormat, NarrowOutputStringsAndCharacters) {
    // A surrogate pair, which must come out as one four-byte UTF-8 character.
    const wchar_t pair[] = {0xD83D, 0xDE00, 0};
    // Holds a lone high surrogate, a lone low surrogate and the out-of-range value 0x110000. Each
    // of the three becomes EF BF BD, the UTF-8 form of U+FFFD, while 'a' and 'b' pass through.
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0xDC00, 0x110000, 0};
    struct Case {
        Narrow got;
        const char* want;
    } cases[] = {
        {F("%s|%hs", "abc", "d"), "abc|d"},
        // Wide strings become UTF-8, whatever the prefix says them to be.
        {F("%S|%ls|%ws|%lS", L"中文😀", L"é", L"x", L"y"), "中文😀|é|x|y"},
        {F("%S", pair), "😀"},
        {F("%S", lone),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Precision limits characters of the source; width counts output.
        {F("%5.1s|%-5.1s|%.2s", "abc", "abc", "abc"), "    a|a    |ab"},
        {F("%.1S|%5S|", L"😀x", L"é"), "😀|   é|"},
        {F("%s|%S|%.3s", (const char*)nullptr, (const wchar_t*)nullptr, (const char*)nullptr), "(null)|(null)|(nu"},
        {F("%c%c|%3c|%-3c|", 'a', 'b', 'c', 'd'), "ab|  c|d  |"},
        {F("%C|%lc|%wc", (wchar_t)L'中', (wchar_t)L'é', (wchar_t)L'z'), "中|é|z"},
        {F("%C", (wchar_t)0xDC00), "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want) << c.got.fmt;
    }
}

// In "c\xC0\x80" the impossible lead byte C0 and the stray continuation byte 80 each give their
// own U+FFFD. In "%.3S" of "é中", é takes 2 bytes and the third byte starts 中, so the cut sequence
// becomes a single U+FFFD.
TEST(CrtFormat, WideOutputStringsAndCharacters) {
    struct Case {
        Wide got;
        const wchar_t* want;
    } cases[] = {
        // In wide formats "%s" is a wide string.
        {W(L"%s|%ws|%ls", L"中文😀", L"w", L"l"), L"中文😀|w|l"},
        {W(L"%S|%hs|%hS", "中文😀", "abc", "d"), L"中文😀|abc|d"},
        // Each maximal bad subsequence becomes one U+FFFD, as in the code-page
        // converter: a cut sequence is one, an impossible lead byte is one.
        {W(L"%S",
           "a\xFF"
           "b\xE4\xB8"
           "c\xC0\x80"),
         L"a\xFFFD"
         L"b\xFFFD"
         L"c\xFFFD\xFFFD"},
        {W(L"%5.1s|%-4.2S|", L"abc", "xyz"), L"    a|xy  |"},
        // Precision counts source bytes, so a cut sequence shows as U+FFFD.
        {W(L"%.3S", "é中"), L"é\xFFFD"},
        {W(L"%s|%S", (const wchar_t*)nullptr, (const char*)nullptr), L"(null)|(null)"},
        {W(L"%c|%C|%hc|%lc", (wchar_t)L'中', 'A', 'B', (wchar_t)L'é'), L"中|A|B|é"},
        {W(L"%C", 0xE9), L"\xFFFD"},
        {W(L"%Iu|%I64d|%08X|%#x", (size_t)5000000000ull, (long long)-7, 0xBEEFu, 16u), L"5000000000|-7|0000BEEF|0x10"},
        {W(L"%.2f|%g|%e", 2.5, 1234567.0, 0.5), L"2.50|1.23457e+06|5.000000e-01"},
        {W(L"%p", (void*)0xABCDEFull), L"0000000000ABCDEF"},
        {W(L"%d%%", 50), L"50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want) << testing::PrintToString(std::wstring(c.got.fmt));
    }
}

// Unknown conversions, and a '%' at the end of the format, are copied through as plain text. The
// check after the loop makes sure "%n" never stored a count into untouched.
TEST(CrtFormat, OddDirectivesStayText) {
    int untouched = 12345;
    struct Case {
        Narrow got;
        const char* want;
    } cases[] = {
        {F("100%%"), "100%"},
        {F("%y|%5k|"), "%y|%5k|"},
        {F("abc%"), "abc%"},
        {F("abc%-0"), "abc%-0"},
        // "%n" consumes its pointer and writes nothing.
        {F("%n%d", &untouched, 5), "5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want) << c.got.fmt;
    }
    EXPECT_EQ(untouched, 12345);
}

namespace {

// Passes count through unchanged, so these tests can ask for buffers smaller than the output,
// which F never does.
int TruncN(char* buf, size_t count, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vsnprintf(buf, count, fmt, args);
    va_end(args);
    return n;
}

int TruncW(wchar_t* buf, size_t count, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vsnwprintf(buf, count, fmt, args);
    va_end(args);
    return n;
}

// Takes the format as given, so a null format can be passed through to _vscprintf.
int CountN(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vscprintf(fmt, args);
    va_end(args);
    return n;
}

}  // namespace

TEST(CrtFormat, TruncationAtTheBufferSize) {
    // "ab-12345" is 8 characters.
    struct Case {
        size_t count;
        int result;
        // The expected text is ASCII, so it also serves as the wide expectation once each char is
        // widened.
        const char* contents;  // the first min(count, 8) characters
        bool terminated;
    } cases[] = {
        {16, 8, "ab-12345", true}, {9, 8, "ab-12345", true}, {8, 8, "ab-12345", false},
        {7, -1, "ab-1234", false}, {3, -1, "ab-", false},    {0, -1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        char buf[20];
        // '#' marks the bytes that were not written, so the check on buf[n] can tell a terminator
        // apart from untouched memory.
        memset(buf, '#', sizeof(buf));
        EXPECT_EQ(TruncN(buf, c.count, "%s-%d", "ab", 12345), c.result);
        size_t n = strlen(c.contents);
        EXPECT_EQ(std::string(buf, n), c.contents);
        EXPECT_EQ(buf[n], c.terminated ? '\0' : '#');

        wchar_t wbuf[20];
        for (wchar_t& ch : wbuf) {
            ch = L'#';
        }
        EXPECT_EQ(TruncW(wbuf, c.count, L"%s-%d", L"ab", 12345), c.result);
        std::wstring want(c.contents, c.contents + n);
        EXPECT_EQ(std::wstring(wbuf, n), want);
        EXPECT_EQ(wbuf[n], c.terminated ? L'\0' : L'#');
    }
    // _snprintf follows the same contract.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(_snprintf(small, 3, "%d", 1234), -1);
    // Only 3 characters fit, so "123" is written, there is no NUL, and the fourth byte keeps its
    // '#'.
    EXPECT_EQ(std::string(small, 4), "123#");
    wchar_t wsmall[4];
    // The two UTF-8 bytes of "é" become one wide character. The return value counts wide output,
    // so it is 1 and the terminator fits in the buffer.
    EXPECT_EQ(_snwprintf(wsmall, 4, L"%S", "é"), 1);
    EXPECT_EQ(std::wstring(wsmall), L"é");
}

TEST(CrtFormat, CountingHandlesHugeWidthsWithoutWriting) {
    EXPECT_EQ(CountN("%100000d", 1), 100000);
    // "1." followed by 70000 zeros makes 70002 characters.
    EXPECT_EQ(CountN("%.70000f", 1.0), 70002);
    // More than INT_MAX characters cannot be reported.
    EXPECT_EQ(CountN("%2147483647d%d", 1, 2), -1);
    EXPECT_EQ(CountN(nullptr), -1);
}

namespace {

// Sets the locale variables for one test and restores them afterwards. The
// process locale itself is never touched.
class UserLocale : public testing::Test {
  protected:
    // Stores each value together with whether it was set at all. An empty value and an unset
    // variable act differently (an empty LC_ALL counts as unset), so TearDown has to bring back
    // the exact state.
    void SetUp() override {
        for (const char* var : kVars) {
            const char* v = getenv(var);
            saved.emplace_back(v ? v : "", v != nullptr);
            unsetenv(var);
        }
    }
    void TearDown() override {
        // The index runs in step with kVars, which is also the order SetUp filled saved.
        for (size_t i = 0; i < 3; i++) {
            if (saved[i].second) {
                setenv(kVars[i], saved[i].first.c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
    }
    // Listed in the order the lookup searches them: LC_ALL, then LC_NUMERIC, then LANG.
    static constexpr const char* kVars[3] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    std::vector<std::pair<std::string, bool>> saved;
};

}  // namespace

TEST_F(UserLocale, CLocaleHasADecimalPointButNoThousandsSeparator) {
    setenv("LC_ALL", "C", 1);
    wchar_t buf[8] = {};
    // A null buffer with size 0 asks for the needed size: "." plus its terminator makes 2.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, nullptr, 0), 2);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8), 2);
    EXPECT_EQ(std::wstring(buf), L".");

    // Clearing the error first makes the following check see a value set by this call, not one
    // left over from earlier.
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

    // An empty value cannot be read.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buf, 8), 0);
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x1234, buf, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(UserLocale, MeasurementSystemOfTheCLocaleIsMetric) {
    setenv("LC_ALL", "C", 1);
    wchar_t buf[2] = {};
    // The value "0" plus its terminator makes 2.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, nullptr, 0), 2);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, 2), 2);
    EXPECT_EQ(std::wstring(buf), L"0");
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, 1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(UserLocale, VariablesAreTakenInPosixOrder) {
    wchar_t buf[8];
    // LC_ALL wins over LC_NUMERIC: an unknown locale there cannot be read.
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    setenv("LC_NUMERIC", "C", 1);
    // LC_ALL holds an unknown locale and hides the valid LC_NUMERIC, so the lookup fails.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8), 0);
    // LC_NUMERIC wins over LANG; an empty LC_ALL counts as unset.
    setenv("LC_ALL", "", 1);
    setenv("LANG", "xx_NOWHERE.UTF-8", 1);
    // With LC_ALL empty, LC_NUMERIC "C" is used before LANG, giving "." and a return of 2.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8), 2);
    unsetenv("LC_NUMERIC");
    // With LC_NUMERIC gone as well, the unknown LANG is used and the lookup returns 0.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8), 0);
}
