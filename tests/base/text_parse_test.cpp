/*
 * Tests for the scanf-like matcher text::Parse/ParseN/ParseW, URL percent-decoding, URL path
 * extraction, and natural-order comparison. Parse walks the format against the input, storing each
 * directive's value through the matching pointer argument, and returns a pointer just past what it
 * matched, or null on a mismatch. Table tests turn that pointer into an offset with Offset, so -1
 * stands for failure. %s captures are heap strings the test frees, and %S writes into a ScopedFree
 * holder.
 */
#include "base/Owners.h"
#include "base/TextOps.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Offset of a Parse result in its input, -1 for a failed parse.
template <typename C>
long Offset(const C* s, const C* res) {
    // res points into s, so the difference is how many characters Parse consumed.
    return res ? (long)(res - s) : -1;
}

// CompareNaturalW promises only a sign, so results are reduced to -1, 0 or 1 before comparing.
int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

}  // namespace

TEST(TextParse, NumberDirectives) {
    struct Case {
        const char* fmt;
        const char* in;
        long end;  // -1: no match
        long long value;
    };
    // A leading minus on %u wraps ("-1" gives 0xFFFFFFFF); out-of-range values saturate. A width
    // needs exactly that many characters, is capped at 15 (16 fails, so does 0), and cannot be
    // used with %s or %f.
    const Case cases[] = {
        {"%u", "42", 2, 42},
        {"%u", "+7x", 2, 7},
        {"%u", " 9", 2, 9},
        {"%u", "-1", 2, 0xFFFFFFFF},
        // Out of range saturates, as with a 32-bit unsigned long.
        {"%u", "4294967296", 10, 0xFFFFFFFF},
        {"%u", "x", -1, 0},
        {"%u", "", -1, 0},
        {"%u", "-", -1, 0},
        {"%d", "-12,", 3, -12},
        {"%d", "2147483648", 10, INT_MAX},
        {"%d", "-2147483649", 11, INT_MIN},
        {"%d", "a1", -1, 0},
        {"%x", "ff", 2, 0xff},
        {"%x", "0x1Ag", 4, 0x1a},
        {"%x", "100000000", 9, 0xFFFFFFFF},
        {"%x", "g", -1, 0},
        // With a width exactly that many characters form the number.
        {"%3d", "1234", 3, 123},
        {"%3d", "-12", 3, -12},
        {"%3d", "12", -1, 0},
        {"%3d", "12a", -1, 0},
        {"%2x", "4142", 2, 0x41},
        {"%2u", "7", -1, 0},
        {"%15u", "000000000000042", 15, 42},
        {"%15u", "0000000000000429", 15, 42},
        {"%16u", "0000000000000042", -1, 0},
        {"%0u", "5", -1, 0},
        {"%2s", "ab", -1, 0},
        {"%2f", "1.5", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " on '" + c.in + "'");
        const char* res;
        long long value;
        // The last format character picks whether the value is read through an int or an unsigned.
        const char kind = c.fmt[strlen(c.fmt) - 1];
        if (kind == 'd') {
            int v = 0;
            res = text::Parse(c.in, c.fmt, &v);
            value = v;
        } else {
            unsigned v = 0;
            res = text::Parse(c.in, c.fmt, &v);
            value = v;
        }
        EXPECT_EQ(Offset(c.in, res), c.end);
        // Values are compared only on success; a failed parse may leave any value.
        if (res) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(TextParse, FloatAndCharacterDirectives) {
    float f = 0;
    const char* s = "1.5e2x";
    // %f stops at the first character that cannot extend the number: "1.5e2" takes 5 characters
    // and gives 150.
    EXPECT_EQ(text::Parse(s, "%f", &f), s + 5);
    EXPECT_FLOAT_EQ(f, 150.0f);
    // %$ matches only at the end of input, so the whole "-0.25" must be the number.
    EXPECT_EQ(text::Parse("-0.25", "%f%$", &f) != nullptr, true);
    EXPECT_FLOAT_EQ(f, -0.25f);
    EXPECT_EQ(text::Parse("abc", "%f", &f), nullptr);

    char c = 0;
    s = "a:z";
    EXPECT_EQ(text::Parse(s, "a:%c", &c), s + 3);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(text::Parse("a:", "a:%c", &c), nullptr);
    EXPECT_EQ(text::Parse("", "%c", &c), nullptr);
}

TEST(TextParse, StringCaptures) {
    int n = 0;
    char* str = nullptr;
    const char* s = "12,ab";
    EXPECT_EQ(text::Parse(s, "%d,%s", &n, &str), s + 5);
    EXPECT_EQ(n, 12);
    EXPECT_STREQ(str, "ab");
    free(str);
    str = nullptr;

    // Capturing nothing fails.
    EXPECT_EQ(text::Parse("12,", "%d,%s", &n, &str), nullptr);
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(text::Parse(",x", "%s,", &str), nullptr);
    EXPECT_EQ(str, nullptr);

    // The capture runs to the next format character, which then matches.
    s = "key=5;rest";
    // The capture runs up to the next literal in the format ('='); it is consumed and matched
    // before %d, so parsing stops at offset 6 after ';'.
    EXPECT_EQ(text::Parse(s, "%s=%d;", &str, &n), s + 6);
    EXPECT_STREQ(str, "key");
    EXPECT_EQ(n, 5);
    free(str);
    str = nullptr;
    EXPECT_EQ(text::Parse("key5", "%s=%d", &str, &n), nullptr);
    EXPECT_EQ(str, nullptr);

    // %S replaces what its holder had.
    ScopedFree<char> held(text::Dup("old"));
    s = "a b";
    // Both %S write into the same holder, so "b" replaces "a", which had replaced "old"; each
    // earlier value is released by the holder.
    EXPECT_EQ(text::Parse(s, "%S %S", &held, &held), s + 3);
    EXPECT_STREQ(held.Get(), "b");
}

TEST(TextParse, PlacementDirectives) {
    struct Case {
        const char* fmt;
        const char* in;
        long end;
    };
    // %_ skips any white-space run, even an empty one; "% " needs exactly one white-space
    // character; %% is a literal '%'; %? makes the next literal optional. Plain literals need only
    // a prefix match.
    const Case cases[] = {
        {"a%_b", "a b", 3},
        {"a%_b", "ab", 2},
        {"a%_b", "a \t\r\n b", 7},
        {"a% b", "a b", 3},
        {"a% b", "a\tb", 3},
        {"a% b", "ab", -1},
        {"a% b", "a  b", -1},
        {"%%", "%x", 1},
        {"%%", "x", -1},
        {"ab%$", "ab", 2},
        {"ab%$", "abc", -1},
        {"ab", "abc", 2},
        {"abc", "ab", -1},
        {"%?-x", "-x", 2},
        {"%?-x", "x", 1},
        {"%?-x", "+x", -1},
        // "%" followed by anything else, or by nothing, fails.
        {"a%q", "aq", -1},
        {"a%", "a", -1},
        {"a%?", "a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " on '" + c.in + "'");
        EXPECT_EQ(Offset(c.in, text::Parse(c.in, c.fmt)), c.end);
    }
}

TEST(TextParse, ExamplesOfTheFormatLanguage) {
    int n = 0;
    const char* s = "2x";
    // Without %$, leftover input is allowed; with it, the 'x' makes the parse fail.
    EXPECT_EQ(text::Parse(s, "%d%$", &n), nullptr);
    EXPECT_EQ(text::Parse(s, "%d", &n), s + 1);
    EXPECT_EQ(n, 2);

    unsigned u = 0;
    s = "%41";
    // "%%" matches the '%', then %2x reads exactly two hex digits; "%4" has only one, so that
    // parse fails.
    EXPECT_EQ(text::Parse(s, "%%%2x", &u), s + 3);
    EXPECT_EQ(u, 0x41u);
    EXPECT_EQ(text::Parse("%4", "%%%2x", &u), nullptr);

    for (const char* in : {"-5", "5"}) {
        u = 0;
        EXPECT_EQ(text::Parse(in, "%?-%u", &u), in + strlen(in)) << in;
        EXPECT_EQ(u, 5u) << in;
    }

    // What was stored before a failure stays stored.
    int a = 0, b = 0;
    // Stores are made as each directive matches, so a later failure leaves a set but b untouched.
    EXPECT_EQ(text::Parse("5,x", "%d,%d", &a, &b), nullptr);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 0);

    EXPECT_EQ(text::Parse(nullptr, "%d", &n), nullptr);
    EXPECT_EQ(text::Parse("1", nullptr), nullptr);
}

TEST(TextParse, ParseNWorksOnAPrefixAndPointsIntoTheInput) {
    unsigned u = 0;
    const char* s = "12345";
    // ParseN sees only the first n characters, so %$ succeeds after "123"; the returned pointer
    // still points into the original string.
    EXPECT_EQ(text::ParseN(s, 3, "%u%$", &u), s + 3);
    EXPECT_EQ(u, 123u);
    // n beyond the string stops at its terminator.
    EXPECT_EQ(text::ParseN(s, 100, "%u%$", &u), s + 5);
    EXPECT_EQ(u, 12345u);
    EXPECT_EQ(text::ParseN(s, 0, "%u", &u), nullptr);

    // Longer than the stack copy.
    std::string longInput(200, 'a');
    longInput += ",42;tail";
    char* str = nullptr;
    int n = 0;
    // The 200-character input is longer than the stack copy, yet the capture and the end pointer
    // must come out the same.
    const char* res = text::ParseN(longInput.c_str(), longInput.size() - 5, "%s,%d%$", &str, &n);
    EXPECT_EQ(res, longInput.c_str() + longInput.size() - 5);
    EXPECT_EQ(std::string(str ? str : ""), std::string(200, 'a'));
    EXPECT_EQ(n, 42);
    free(str);
}

TEST(TextParse, ParseW) {
    int n = 0;
    wchar_t* str = nullptr;
    const wchar_t* s = L"12,\u4e2d\u6587";
    EXPECT_EQ(text::ParseW(s, L"%d,%s", &n, &str), s + 5);
    EXPECT_EQ(n, 12);
    EXPECT_STREQ(str, L"\u4e2d\u6587");
    free(str);

    ScopedFree<wchar_t> held(text::DupW(L"old"));
    unsigned u = 0;
    s = L"name:ff";
    EXPECT_EQ(text::ParseW(s, L"%S:%x%$", &held, &u), s + 7);
    EXPECT_STREQ(held.Get(), L"name");
    EXPECT_EQ(u, 0xffu);

    wchar_t c = 0;
    EXPECT_NE(text::ParseW(L"\u20ac", L"%c", &c), nullptr);
    EXPECT_EQ(c, L'\u20ac');

    // White space is the Unicode set.
    EXPECT_NE(text::ParseW(L"a\u3000b", L"a%_b"), nullptr);
    // ParseW treats U+3000 as white space for both %_ and "% ".
    EXPECT_NE(text::ParseW(L"a\u3000b", L"a% b"), nullptr);
    EXPECT_EQ(text::ParseW(L"ab", L"a% b"), nullptr);

    // The width rule holds in the wide form too: %3u then %$ rejects a fourth digit.
    EXPECT_EQ(text::ParseW(L"1234", L"%3u%$", &u), nullptr);
    EXPECT_NE(text::ParseW(L"123", L"%3u%$", &u), nullptr);
    EXPECT_EQ(u, 123u);
    EXPECT_EQ(text::ParseW(nullptr, L"%u", &u), nullptr);
}

TEST(TextParse, UrlDecodeInPlace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Decoding is a single pass ("%2541" gives "%41"). A '%' that is not followed by two hex
    // digits, including a sign or a space, stays as it is.
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%41%4a%4A", "AJJ"},
        {"%2541", "%41"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%", "%zz%"},
        {"%%41", "%A"},
        {"%+1%-1% 1", "%+1%-1% 1"},
        {"%e2%82%ac", "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        text::UrlDecodeInPlace(s.data());
        EXPECT_STREQ(s.c_str(), c.out);
        std::wstring w(c.in, c.in + strlen(c.in));
        text::UrlDecodeInPlaceW(w.data());
        std::wstring expected;
        for (const char* p = c.out; *p; p++) {
            // The expected wide text widens each decoded byte to a unit of its own, the same way
            // the wide decoder works.
            expected += (wchar_t)(unsigned char)*p;
        }
        EXPECT_EQ(std::wstring(w.c_str()), expected);
    }
}

TEST(TextParse, WideUrlDecodingGivesOneUnitPerByte) {
    // The two escapes give two separate units, not one combined character.
    wchar_t s[] = L"%C3%A9";
    text::UrlDecodeInPlaceW(s);
    EXPECT_EQ(s[0], (wchar_t)0xC3);
    EXPECT_EQ(s[1], (wchar_t)0xA9);
    EXPECT_EQ(s[2], L'\0');
}

TEST(TextParse, UrlDecodedPath) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // The path ends at the first raw '#' or '?', and decoding happens only after that cut, so
    // escaped "%3F" and "%23" come out as '?' and '#' inside the path.
    const Case cases[] = {
        {L"a%20b.htm#top", L"a b.htm"}, {L"dir/x.htm?q=%20#z", L"dir/x.htm"}, {L"a%3Fb%23c", L"a?b#c"}, {L"#only", L""},
        {L"plain", L"plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        wchar_t* res = text::UrlDecodedPathW(c.in);
        EXPECT_STREQ(res, c.out);
        free(res);
    }
}

TEST(TextParse, CompareNatural) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    // Digit runs compare by numeric value even past 64 bits, and more leading zeros sort first on
    // a tie ("007" before "7").
    const Case cases[] = {
        {L"file2", L"file10", -1},
        {L"x9y", L"x10y", -1},
        {L"a 2", L"a  1", 1},
        {L"a 1", L"a1", -1},
        {L"007", L"7", -1},
        {L"a010b", L"a10b", -1},
        {L"12345678901234567890", L"12345678901234567891", -1},
        {L"99999999999999999999", L"100000000000000000000", -1},
        {L"abc", L"abc", 0},
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"a0", L"a", 1},
        // Letters ignore case; identical but for case, the raw order decides.
        {L"apple", L"Banana", -1},
        {L"File", L"file", -1},
        {L"\u00c4b", L"\u00e4c", -1},
        // White space at the ends does not count until the final tie-break.
        {L"  abc", L"abc", -1},
        {L"abc\u3000", L"abc", 1},
        // Non-alphanumerics sort before alphanumerics, and by code unit
        // among themselves.
        {L"a-b", L"ab", -1},
        {L"a_", L"a-", 1},
        {L"-", L"", 1},
        // Code-unit order of UTF-16: a character above U+FFFF is a surrogate
        // pair there and sorts below U+E000..U+FFFF.
        {L"\U0001F600", L"\uFF01", -1},
        {L"\U0001F600", L"\u2603", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // Each case is also checked with its arguments swapped, so the comparison must be
        // antisymmetric.
        EXPECT_EQ(Sign(text::CompareNaturalW(c.a, c.b)), c.sign);
        EXPECT_EQ(Sign(text::CompareNaturalW(c.b, c.a)), -c.sign);
    }
}

TEST(TextParseDeathTest, CompareNaturalWithNullEndsTheProcess) {
    // CompareNaturalW ends the process on a null argument, and the death message must name the
    // function.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(text::CompareNaturalW(nullptr, L"a"), "CompareNaturalW");
    EXPECT_DEATH(text::CompareNaturalW(L"a", nullptr), "CompareNaturalW");
}
