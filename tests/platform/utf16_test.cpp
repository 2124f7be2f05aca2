/*
 * Checks the UTF-16 conversions against each other and against iconv. Encoding every Unicode
 * scalar value must match iconv's UTF-16LE output and decode back unchanged. Surrogate pairs must
 * combine, and lone or misordered surrogates must become U+FFFD, in both byte orders. Wide values
 * that are not scalar values must also become U+FFFD. CharsFittingUnits must never cut a pair when
 * it fills a unit budget.
 */
#include "win/utf16.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>

namespace {

// Each int is narrowed to one char, so the test tables can spell out raw bytes such as 0xD8.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) {
        s.push_back((char)v);
    }
    return s;
}

// The pointer aims into the string's own buffer, so it is good only while that string lives
// unchanged.
const uint8_t* U8(const std::string& s) {
    return (const uint8_t*)s.data();
}

}  // namespace

TEST(Utf16, ToLEBytesMatchesIconvAndRoundTripsEveryScalarValue) {
    std::wstring all;
    // Starts at 1 because a 0 would end the c_str() early, and skips 0xD800–0xDFFF because
    // surrogates are not scalar values.
    for (uint32_t c = 1; c <= 0x10FFFF; c++) {
        if (c < 0xD800 || c > 0xDFFF) {
            all.push_back((wchar_t)c);
        }
    }
    std::string ours = utf16::ToLEBytes(all.c_str());

    iconv_t cd = iconv_open("UTF-16LE", "WCHAR_T");
    ASSERT_NE(cd, (iconv_t)-1);
    // Four bytes is the most any one character needs (a surrogate pair), so iconv cannot run out
    // of room.
    std::string ref(all.size() * 4, '\0');
    char* ip = (char*)all.data();
    size_t il = all.size() * sizeof(wchar_t);
    char* op = ref.data();
    size_t ol = ref.size();
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
    iconv_close(cd);
    // iconv leaves ol as the unused space, so this trims the buffer to the bytes actually written.
    ref.resize(ref.size() - ol);

    // EXPECT_TRUE on == keeps a failure from printing megabytes of both strings.
    EXPECT_TRUE(ours == ref);
    EXPECT_EQ(utf16::UnitCount(all.c_str()), ours.size() / 2);
    EXPECT_TRUE(utf16::FromLEBytes(U8(ours), ours.size()) == all);
}

TEST(Utf16, PairsCombineAndLoneSurrogatesBecomeReplacement) {
    struct Case {
        const char* what;
        std::string le;  // UTF-16LE bytes; the BE form is derived by swapping
        std::wstring expected;
    } cases[] = {
        {"pair", Bytes({0x3D, 0xD8, 0x00, 0xDE}), L"\x1F600"},
        {"pair between letters", Bytes({0x58, 0x00, 0xFF, 0xDB, 0xFF, 0xDF, 0x59, 0x00}), L"X\x10FFFFY"},
        {"high surrogate at the end", Bytes({0x41, 0x00, 0x3D, 0xD8}), L"A\xFFFD"},
        {"low surrogate alone", Bytes({0x00, 0xDE, 0x5A, 0x00}), L"\xFFFDZ"},
        {"pair in the wrong order", Bytes({0x00, 0xDE, 0x3D, 0xD8}), L"\xFFFD\xFFFD"},
        {"high surrogate then letter", Bytes({0x3D, 0xD8, 0x5A, 0x00}), L"\xFFFDZ"},
        {"two high surrogates then low", Bytes({0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), L"\xFFFD\x1F600"},
        {"odd trailing byte", Bytes({0x41, 0x00, 0x42}), L"A"},
        {"empty", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16::FromLEBytes(U8(c.le), c.le.size()), c.expected);
        std::string be = c.le;
        // Swaps bytes two at a time, so 0x3D,0xD8 becomes 0xD8,0x3D. The i + 1 bound leaves an odd
        // trailing byte where it is, at the end.
        for (size_t i = 0; i + 1 < be.size(); i += 2) {
            std::swap(be[i], be[i + 1]);
        }
        EXPECT_EQ(utf16::FromBEBytes(U8(be), be.size()), c.expected);
    }
}

TEST(Utf16, WideValuesThatAreNoScalarValuesBecomeReplacement) {
    std::wstring bad = {L'a', (wchar_t)0xD800, (wchar_t)0xDFFF, (wchar_t)0x110000, (wchar_t)-1, (wchar_t)0x10000};
    EXPECT_EQ(utf16::FromWide(bad.data(), (ptrdiff_t)bad.size()),
              std::u16string({u'a', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xD800, 0xDC00}));
    // Seven units: 'a', four replacements, and two for U+10000's pair.
    EXPECT_EQ(utf16::UnitCount(bad.data(), (ptrdiff_t)bad.size()), 7u);
    EXPECT_EQ(utf16::ToLEBytes(L"A\x1F600"), Bytes({0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(utf16::UnitCount(nullptr), 0u);
    EXPECT_EQ(utf16::FromWide(nullptr), u"");
}

TEST(Utf16, CharsFittingUnitsNeverSplitsAPair) {
    const wchar_t* s = L"ab\x1F600z";
    struct Case {
        size_t maxUnits, chars;
    } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {100, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(utf16::CharsFittingUnits(s, c.maxUnits), c.chars) << c.maxUnits;
    }
    EXPECT_EQ(utf16::CharsFittingUnits(nullptr, 10), 0u);
}
