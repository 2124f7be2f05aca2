/*
 * Tests for the plain string helpers in base/TextOps: length and duplicate, comparisons,
 * white-space trimming and folding, newline folding, character translation, replace-all, bounded
 * copy and hex dumps. Helpers that allocate return heap strings, and Take/TakeW copy each one into
 * a std::string and free it, so each check is a single expression. Many helpers edit the buffer in
 * place and return how many characters they removed or replaced; the tests check both the count
 * and the text left behind.
 */
#include "base/TextOps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Frees a new string after the test has looked at it.
std::string Take(char* s) {
    // A null result becomes "<null>", so a wrong null shows up as a readable mismatch rather than
    // undefined behaviour in the std::string constructor.
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

std::wstring TakeW(wchar_t* s) {
    std::wstring r = s ? s : L"<null>";
    free(s);
    return r;
}

}  // namespace

TEST(TextOps, LengthsAndCopiesAcceptNull) {
    EXPECT_EQ(text::Len(nullptr), 0u);
    EXPECT_EQ(text::LenW(nullptr), 0u);
    EXPECT_EQ(text::Len("abc"), 3u);
    EXPECT_EQ(text::LenW(L"\u4e2d\u6587"), 2u);
    EXPECT_EQ(text::Dup(nullptr), nullptr);
    EXPECT_EQ(text::DupW(nullptr), nullptr);
    EXPECT_EQ(text::DupN(nullptr, 3), nullptr);
    EXPECT_EQ(text::DupNW(nullptr, 3), nullptr);
    EXPECT_EQ(Take(text::Dup("abc")), "abc");
    EXPECT_EQ(TakeW(text::DupW(L"")), L"");
}

TEST(TextOps, DupNCopiesThePrefixAndStopsAtTheTerminator) {
    EXPECT_EQ(Take(text::DupN("abcdef", 3)), "abc");
    EXPECT_EQ(Take(text::DupN("abcdef", 0)), "");
    EXPECT_EQ(TakeW(text::DupNW(L"abcdef", 4)), L"abcd");
    // n beyond the string does not read past its terminator.
    EXPECT_EQ(Take(text::DupN("ab", 100)), "ab");
}

TEST(TextOps, ReplaceWithCopyFreesTheOldValueAndCopies) {
    char* var = text::Dup("old");
    text::ReplaceWithCopy(&var, "new");
    EXPECT_STREQ(var, "new");
    // The new value may be the one being replaced.
    text::ReplaceWithCopy(&var, var);
    EXPECT_STREQ(var, "new");
    text::ReplaceWithCopy(&var, nullptr);
    EXPECT_EQ(var, nullptr);

    wchar_t* wvar = nullptr;
    text::ReplaceWithCopyW(&wvar, L"x");
    EXPECT_STREQ(wvar, L"x");
    text::ReplaceWithCopyW(&wvar, nullptr);
    EXPECT_EQ(wvar, nullptr);
}

// Each function pair goes through the same null rules: the same pointer, or two nulls, compare as
// equal, and exactly one null compares as unequal. The narrow EndsWith has no entry here, so its
// slot is null and only the wide form runs.
TEST(TextOps, ComparisonsTreatSamePointerAsEqualAndOneNullAsDifferent) {
    const char* s = "Abc";
    const wchar_t* w = L"Abc";
    struct Check {
        const char* name;
        bool (*narrow)(const char*, const char*);
        bool (*wide)(const wchar_t*, const wchar_t*);
    };
    const Check checks[] = {
        {"Equal", text::Equal, text::EqualW},
        {"EqualI", text::EqualI, text::EqualIW},
        {"EqualNoSpaceI", text::EqualNoSpaceI, text::EqualNoSpaceIW},
        {"StartsWith", text::StartsWith, text::StartsWithW},
        {"StartsWithI", text::StartsWithI, text::StartsWithIW},
        {"EndsWithW", nullptr, text::EndsWithW},
        {"EndsWithIW", nullptr, text::EndsWithIW},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        if (c.narrow) {
            EXPECT_TRUE(c.narrow(s, s));
            EXPECT_TRUE(c.narrow(nullptr, nullptr));
            EXPECT_FALSE(c.narrow(s, nullptr));
            EXPECT_FALSE(c.narrow(nullptr, s));
            // An empty string and null are kept apart: "" against nullptr is false.
            EXPECT_FALSE(c.narrow("", nullptr));
        }
        EXPECT_TRUE(c.wide(w, w));
        EXPECT_TRUE(c.wide(nullptr, nullptr));
        EXPECT_FALSE(c.wide(w, nullptr));
        EXPECT_FALSE(c.wide(nullptr, w));
        EXPECT_FALSE(c.wide(L"", nullptr));
    }
    EXPECT_TRUE(text::EqualN(nullptr, nullptr, 3));
    EXPECT_FALSE(text::EqualN("abc", nullptr, 3));
    EXPECT_FALSE(text::EqualNI(nullptr, "abc", 3));
}

TEST(TextOps, EqualityAndPrefixes) {
    EXPECT_TRUE(text::Equal("abc", "abc"));
    EXPECT_FALSE(text::Equal("abc", "abC"));
    EXPECT_FALSE(text::Equal("abc", "ab"));
    EXPECT_TRUE(text::EqualW(L"\u4e2d", L"\u4e2d"));
    EXPECT_TRUE(text::EqualI("Hello World", "hELLO wORLD"));
    EXPECT_FALSE(text::EqualI("abc", "abcd"));
    EXPECT_TRUE(text::EqualIW(L"PDF", L"pdf"));

    EXPECT_TRUE(text::EqualN("abcX", "abcY", 3));
    EXPECT_FALSE(text::EqualN("abcX", "abCY", 3));
    // A count past both ends compares only up to the terminators, so "ab" against "abc" still
    // differs at the third character.
    EXPECT_TRUE(text::EqualN("ab", "ab", 10));
    EXPECT_FALSE(text::EqualN("ab", "abc", 10));
    EXPECT_TRUE(text::EqualN("x", "y", 0));
    EXPECT_TRUE(text::EqualNI("ABcX", "abCY", 3));

    EXPECT_TRUE(text::StartsWith("prefix-rest", "prefix"));
    EXPECT_TRUE(text::StartsWith("abc", ""));
    EXPECT_FALSE(text::StartsWith("pre", "prefix"));
    EXPECT_TRUE(text::StartsWithI("HTTP://x", "http://"));
    EXPECT_FALSE(text::StartsWithW(L"HTTP://x", L"http://"));
    EXPECT_TRUE(text::StartsWithIW(L"HTTP://x", L"http://"));

    EXPECT_TRUE(text::EndsWithW(L"file.pdf", L".pdf"));
    EXPECT_FALSE(text::EndsWithW(L"file.PDF", L".pdf"));
    EXPECT_TRUE(text::EndsWithIW(L"file.PDF", L".pdf"));
    EXPECT_TRUE(text::EndsWithW(L".pdf", L".pdf"));
    EXPECT_FALSE(text::EndsWithW(L"pdf", L".pdf"));
    EXPECT_TRUE(text::EndsWithW(L"x", L""));
}

// Case folding affects only A-Z and a-z. Accented and Greek capitals, UTF-8 bytes, and the
// punctuation next to the letter ranges all stay distinct.
TEST(TextOps, IgnoringCaseFoldsAsciiLettersOnly) {
    EXPECT_FALSE(text::EqualIW(L"\u00c4", L"\u00e4"));
    EXPECT_FALSE(text::EqualI("\xc3\x84", "\xc3\xa4"));
    EXPECT_FALSE(text::StartsWithIW(L"\u0391x", L"\u03b1"));
    // '@' and '`' sit next to the letters; folding must not touch them.
    EXPECT_FALSE(text::EqualI("@", "`"));
    EXPECT_FALSE(text::EqualI("[", "{"));
}

TEST(TextOps, EqualNoSpaceIIgnoresCaseAndInnerWhiteSpace) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Inner and leading white space is skipped, but the table shows that trailing white space on
    // one side only ("a " against "a", "" against " ") still makes the strings unequal.
    const Case cases[] = {
        {"a b", "AB", true}, {"AB", "a b", true}, {"  a\tb", "ab", true}, {"ab", "\n a b", true}, {"a ", "a  ", true},
        {"a ", "a", false},  {"a", "a ", false},  {"ab", "abc", false},   {"abc", "ab", false},   {"a c", "abc", false},
        {"", "", true},      {"", " ", false},    {" ", "  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.a + "' vs '" + c.b + "'");
        EXPECT_EQ(text::EqualNoSpaceI(c.a, c.b), c.equal);
        std::wstring wa(c.a, c.a + strlen(c.a)), wb(c.b, c.b + strlen(c.b));
        EXPECT_EQ(text::EqualNoSpaceIW(wa.c_str(), wb.c_str()), c.equal);
    }
    // The wide form knows the Unicode spaces.
    EXPECT_TRUE(text::EqualNoSpaceIW(L"a\u3000b", L"AB"));
    // The narrow form does not treat the 0xA0 byte as white space, while the wide form above skips
    // U+3000.
    EXPECT_FALSE(
        text::EqualNoSpaceI("a\xa0"
                            "b",
                            "ab"));
}

TEST(TextOps, IsWsIsTheAsciiSet) {
    // c runs over every char value, including the negative ones that high bytes give when char is
    // signed, so only space and 9..13 may count as white space.
    for (int c = -128; c < 128; c++) {
        bool expected = c == 32 || (c >= 9 && c <= 13);
        EXPECT_EQ(text::IsWs((char)c), expected) << c;
    }
    EXPECT_TRUE(text::IsEmptyW(nullptr));
    EXPECT_TRUE(text::IsEmptyW(L""));
    EXPECT_FALSE(text::IsEmptyW(L" "));
}

TEST(TextOps, ToLowerInPlaceIsUnicodeAware) {
    wchar_t s[] = L"AbC \u00c4\u0391Z1";
    text::ToLowerInPlaceW(s);
    EXPECT_STREQ(s, L"abc \u00e4\u03b1z1");
}

TEST(TextOps, TrimAndNormalizeWhiteSpace) {
    wchar_t t[] = L"\u3000 a b\t\n";
    // Returns how many characters were removed: two leading (U+3000 and a space) plus two trailing
    // (tab, newline) gives 4.
    EXPECT_EQ(text::TrimWsW(t), 4u);
    EXPECT_STREQ(t, L"a b");
    wchar_t allWs[] = L" \t ";
    EXPECT_EQ(text::TrimWsW(allWs), 3u);
    EXPECT_STREQ(allWs, L"");
    wchar_t none[] = L"x";
    EXPECT_EQ(text::TrimWsW(none), 0u);

    struct Case {
        const char* in;
        const char* out;
        size_t removed;
    };
    const Case cases[] = {
        {"  a \t b  ", "a b", 6}, {"a\tb", "a b", 0}, {"a\r\n\r\nb", "a b", 3},
        {"   ", "", 3},           {"", "", 0},        {"abc", "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        // Each white-space run becomes one space and the ends are trimmed; the count is characters
        // removed, e.g. 9 characters become "a b", so 6.
        EXPECT_EQ(text::NormalizeWs(s.data()), c.removed);
        EXPECT_STREQ(s.c_str(), c.out);
        std::wstring w(c.in, c.in + strlen(c.in));
        EXPECT_EQ(text::NormalizeWsW(w.data()), c.removed);
        EXPECT_EQ(std::wstring(w.c_str()), std::wstring(c.out, c.out + strlen(c.out)));
    }
    wchar_t ideographic[] = L"\u3000x\u3000\u3000y\u3000";
    EXPECT_EQ(text::NormalizeWsW(ideographic), 3u);
    EXPECT_STREQ(ideographic, L"x y");
}

TEST(TextOps, NormalizeNewlines) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\r\n\r\nab\r\n\r\ncd\n\r", "ab\ncd"},
        {"a\rb\nc\r\nd", "a\nb\nc\nd"},
        {"\n\n\n", ""},
        {"no newline", "no newline"},
        {"a\n", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string buf = c.in + "#";  // byte after end must stay
        char* s = buf.data();
        // Blank lines and leading or trailing newlines go away, and CR, LF or CRLF each become one
        // LF. The return value is the new length.
        size_t len = text::NormalizeNewlines(s, s + c.in.size());
        EXPECT_EQ(len, c.out.size());
        EXPECT_EQ(std::string(s, len), c.out);
        // A terminator is written only when the text got shorter; the '#' after the range must
        // survive either way.
        if (len < c.in.size()) {
            EXPECT_EQ(s[len], '\0');
        }
        EXPECT_EQ(buf[c.in.size()], '#');
    }
    // The range ends at `end`, not at a terminator, and nothing is written
    // at or after end.
    char raw[] = {'a', '\n', 'b', 'X'};
    // Nothing changes, so nothing is written at raw[3], not even a terminator.
    EXPECT_EQ(text::NormalizeNewlines(raw, raw + 3), 3u);
    EXPECT_EQ(raw[3], 'X');
}

TEST(TextOps, RemoveSpacesRemovesOnlyTheSpaceCharacter) {
    wchar_t s[] = L" a b\tc\u3000d ";
    // Only U+0020 counts: tab and U+3000 stay, and three spaces are removed.
    EXPECT_EQ(text::RemoveSpacesW(s), 3u);
    EXPECT_STREQ(s, L"ab\tc\u3000d");
}

TEST(TextOps, TransChars) {
    wchar_t path[] = L"a/b/c";
    // Each character of `from` maps to the character at the same index in `to`; the return value
    // counts replacements.
    EXPECT_EQ(text::TransCharsW(path, L"/", L"\\"), 2u);
    EXPECT_STREQ(path, L"a\\b\\c");

    char s[] = "abcabc";
    EXPECT_EQ(text::TransChars(s, "ac", "xy"), 4u);
    EXPECT_STREQ(s, "xbyxby");

    // A zero in `to` cuts the string there.
    char cut[] = "key=value=x";
    // Mapping to the terminator ends the string, and the count stops there: the second '=' is
    // never reached, so the count is 1.
    EXPECT_EQ(text::TransChars(cut, "=", ""), 1u);
    EXPECT_STREQ(cut, "key");
    char cutMid[] = "a;b,c";
    // ";," maps ';' to ',' and ',' to the explicit zero, so "a;b,c" becomes "a,b" after two
    // replacements.
    EXPECT_EQ(text::TransChars(cutMid, ";,", ",\0"), 2u);
    EXPECT_STREQ(cutMid, "a,b");
}

TEST(TextOps, ReplaceAll) {
    struct Case {
        const wchar_t* s;
        const wchar_t* find;
        const wchar_t* repl;
        const wchar_t* out;
    };
    // Matches are found left to right without overlap ("aaa" with "aa" gives "ba"). An empty find
    // string returns an unchanged copy.
    const Case cases[] = {
        {L"a--b--c", L"--", L"+", L"a+b+c"},
        {L"--a--", L"--", L"<>", L"<>a<>"},
        {L"aaa", L"aa", L"b", L"ba"},
        {L"abab", L"ab", L"", L""},
        {L"x", L"x", L"longer", L"longer"},
        {L"abc", L"z", L"y", L"abc"},
        {L"", L"z", L"y", L""},
        {L"abc", L"", L"y", L"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(TakeW(text::ReplaceAllW(c.s, c.find, c.repl)), c.out);
    }
}

TEST(TextOps, CopyToBufTruncatesAndTerminates) {
    char buf[8];
    memset(buf, 'X', sizeof(buf));
    // The size counts the terminator: 4 leaves room for "hel", the return value is the number of
    // characters copied, and buf[4] is left untouched.
    EXPECT_EQ(text::CopyToBuf(buf, 4, "hello"), 3u);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(buf[4], 'X');
    EXPECT_EQ(text::CopyToBuf(buf, sizeof(buf), "hi"), 2u);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(text::CopyToBuf(buf, 1, "hi"), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(text::CopyToBuf(buf, sizeof(buf), nullptr), 0u);
    EXPECT_STREQ(buf, "");

    wchar_t wbuf[4];
    EXPECT_EQ(text::CopyToBufW(wbuf, 4, L"\u4e2d\u6587abc"), 3u);
    EXPECT_STREQ(wbuf, L"\u4e2d\u6587a");
    EXPECT_EQ(text::CopyToBufW(wbuf, 4, L"abc"), 3u);
    EXPECT_STREQ(wbuf, L"abc");
}

TEST(TextOpsDeathTest, CopyToBufWithSizeZeroEndsTheProcess) {
    // The threadsafe style runs the death statement in a re-executed child process. The expected
    // output has to contain "CopyToBuf" for both forms.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buf[4];
    wchar_t wbuf[4];
    EXPECT_DEATH(text::CopyToBuf(buf, 0, "x"), "CopyToBuf");
    EXPECT_DEATH(text::CopyToBufW(wbuf, 0, L"x"), "CopyToBuf");
}

TEST(TextOps, MemToHex) {
    const unsigned char data[] = {0x00, 0x0f, 0xab, 0x7f, 0xff};
    // Each byte becomes two lowercase hex digits, and a zero length gives an empty string rather
    // than null.
    EXPECT_EQ(Take(text::MemToHex(data, sizeof(data))), "000fab7fff");
    EXPECT_EQ(Take(text::MemToHex(data, 0)), "");
}
