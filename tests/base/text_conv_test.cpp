/*
 * Tests for the text-encoding conversions in base/TextOps: the UTF-8 checker, UTF-8/wide/code-page
 * conversions, the bounded UTF-8-to-wide buffer copy, code-point encoding, and the
 * byte-order-mark-then-UTF-8-then-ANSI detection used for text of unknown encoding. Most
 * conversions return heap strings that the tests hand to unique_ptr aliases ending in free(). The
 * ANSI fallback reads the VPDF_ACP environment variable, so tests that depend on it first pin that
 * variable with the AnsiCodePage guard, which puts it back when the scope ends.
 */
#include "base/TextOps.h"

#include "win/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The converters hand back memory that must be released with free(), so the owners use this
// deleter rather than delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using WideStr = std::unique_ptr<wchar_t, FreeDeleter>;
using Str = std::unique_ptr<char, FreeDeleter>;

// Maps a null result to a visible marker, so a failed conversion prints as a mismatch in EXPECT_EQ
// instead of building a std::wstring from a null pointer.
std::wstring W(const wchar_t* s) {
    return s ? std::wstring(s) : std::wstring(L"<null>");
}

// Pins the ANSI code page through the environment, as scripts do, and puts
// the previous state back afterwards.
class AnsiCodePage {
  public:
    // Saves whether VPDF_ACP was set and its value before overwriting it; setenv's last argument 1
    // forces the overwrite.
    explicit AnsiCodePage(const char* cp) {
        const char* v = getenv("VPDF_ACP");
        hadEnv = v != nullptr;
        saved = v ? v : "";
        setenv("VPDF_ACP", cp, 1);
    }
    ~AnsiCodePage() {
        // hadEnv keeps "was absent" apart from "was set to an empty string", so the destructor can
        // unset the variable instead of leaving an empty one behind.
        if (hadEnv) {
            setenv("VPDF_ACP", saved.c_str(), 1);
        } else {
            unsetenv("VPDF_ACP");
        }
    }

  private:
    bool hadEnv;
    std::string saved;
};

}  // namespace

// The cursor is passed by address and advanced in place; the stop column records where it must be
// left, which is the end for valid input and the start of the first bad sequence otherwise (e.g.
// "ab" then an overlong pair stops at 2).
TEST(TextConv, IsValidUtf8StopsAtTheFirstBadSequence) {
    struct Case {
        std::string bytes;
        bool valid;
        size_t stop;  // where the cursor ends up
    } cases[] = {
        {"", true, 0},
        {std::string("a\0b", 3), true, 3},  // zero bytes are one-byte sequences
        {"\xF4\x8F\xBF\xBF", true, 4},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, 14},
        {"ab\xC0\x80", false, 2},  // overlong lead byte
        {"\xC1\xBF", false, 0},
        {"x\xED\xA0\x80", false, 1},     // surrogate code point
        {"\xED\x9F\xBF", true, 3},       // U+D7FF, just below the surrogates
        {"\xF4\x90\x80\x80", false, 0},  // past U+10FFFF
        {"\xE0\x9F\xBF", false, 0},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false, 0},  // overlong four-byte form
        {"\xF5\x80\x80\x80", false, 0},
        {"\xF8\x88\x80\x80\x80", false, 0},  // five-byte form
        {"a\x80", false, 1},                 // continuation byte as lead
        {"ab\xE2\x82", false, 2},            // cut at the end
        {"\xC3\x28", false, 0},              // bad continuation byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const char* cursor = c.bytes.data();
        EXPECT_EQ(text::IsValidUtf8(&cursor, c.bytes.data() + c.bytes.size()), c.valid);
        // Checking the offset as well as the verdict shows that the function does not skip over a
        // bad sequence or stop short of it.
        EXPECT_EQ((size_t)(cursor - c.bytes.data()), c.stop);
    }
}

TEST(TextConv, NullConvertsToNull) {
    EXPECT_EQ(text::WideToCodePage(nullptr, CP_UTF8), nullptr);
    EXPECT_EQ(text::CodePageToWide(nullptr, 936), nullptr);
    EXPECT_EQ(text::Utf8ToWide(nullptr), nullptr);
    EXPECT_EQ(text::WideToUtf8(nullptr), nullptr);
    EXPECT_EQ(text::CodePageToUtf8(nullptr, 1252), nullptr);
    EXPECT_EQ(text::DecodeTextToWide(nullptr, 4), nullptr);
    EXPECT_EQ(text::ToUtf8FromUnknown(nullptr, 4), nullptr);
    // buf starts as 'x' so the check below proves that a null source still writes an empty
    // terminated string and returns 0.
    wchar_t buf[text::kUtf8ToWideBufUnits];
    buf[0] = L'x';
    EXPECT_EQ(text::Utf8ToWideBuf(buf, nullptr, -1), 0u);
    EXPECT_EQ(buf[0], L'\0');
}

TEST(TextConv, Utf8RoundTripsNonBmpText) {
    const char* utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    WideStr wide(text::Utf8ToWide(utf8));
    EXPECT_EQ(W(wide.get()), L"a\xE9\x4E2D\x1F600\x10FFFF");
    Str back(text::WideToUtf8(wide.get()));
    EXPECT_STREQ(back.get(), utf8);
    // Bad input turns into replacement characters, not into a failure.
    WideStr bad(text::Utf8ToWide("a\xED\xA0\x80z"));
    // The invalid three-byte sequence becomes three U+FFFD, one for each byte, and decoding picks
    // up again at 'z'.
    EXPECT_EQ(W(bad.get()), L"a\xFFFD\xFFFD\xFFFDz");
}

TEST(TextConv, CodePageConversions) {
    // count limits the input; the result is terminated either way.
    Str gbk(text::WideToCodePage(L"\x4E2D\x6587\x6D4B", 936, 2));
    EXPECT_STREQ(gbk.get(), "\xD6\xD0\xCE\xC4");
    WideStr fromGbk(text::CodePageToWide("\xD6\xD0\xCE\xC4xyz", 936, 5));
    EXPECT_EQ(W(fromGbk.get()), L"\x4E2D\x6587x");

    Str big5ToUtf8(text::CodePageToUtf8("\xA4\xA4\xA4\xE5", 950));
    EXPECT_STREQ(big5ToUtf8.get(), "\xE4\xB8\xAD\xE6\x96\x87");
    Str cp1252ToUtf8(text::CodePageToUtf8("caf\xE9 \x80", 1252));
    EXPECT_STREQ(cp1252ToUtf8.get(), "caf\xC3\xA9 \xE2\x82\xAC");

    // 65001 is a plain copy, even of bytes that are not valid UTF-8.
    const char* raw = "a\xFF";
    Str copy(text::CodePageToUtf8(raw, CP_UTF8));
    // Even for code page 65001 the result is a new heap copy, never the input pointer, so it is
    // always passed to free().
    EXPECT_NE(copy.get(), raw);
    EXPECT_STREQ(copy.get(), raw);

    // Characters the code page lacks become "?".
    Str lossy(text::WideToCodePage(L"a\x4E2D", 1252));
    EXPECT_STREQ(lossy.get(), "a?");
    // An unknown code page is a failure.
    EXPECT_EQ(text::WideToCodePage(L"a", 12345), nullptr);
    EXPECT_EQ(text::CodePageToWide("a", 12345), nullptr);
}

// The output budget is counted in UTF-16 units. 509 'a' plus a pair is 511 units and fits, 510 'a'
// plus a pair would need 512, so the pair is dropped, and 300 pairs stop at 255 (510 units)
// because the 256th would pass 511.
TEST(TextConv, Utf8ToWideBufKeepsTo511UnitsWithoutSplittingAPair) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    struct Case {
        const char* what;
        std::string utf8;
        int count;
        size_t chars;  // wide characters written
        wchar_t last;  // the last one written
    } cases[] = {
        {"pair ends on unit 511", std::string(509, 'a') + emoji, -1, 510, (wchar_t)0x1F600},
        {"pair would straddle 511", std::string(510, 'a') + emoji, -1, 510, L'a'},
        {"pair would straddle, more after", std::string(510, 'a') + emoji + "bbbb", -1, 510, L'a'},
        {"long ASCII", std::string(5000, 'a'), -1, 511, L'a'},
        {"long three-byte text",
         [] {
             std::string s;
             for (int i = 0; i < 600; i++) {
                 s += "\xE4\xB8\xAD";
             }
             return s;
         }(),
         -1, 511, (wchar_t)0x4E2D},
        {"only pairs",
         [&] {
             std::string s;
             for (int i = 0; i < 300; i++) {
                 s += emoji;
             }
             return s;
         }(),
         -1, 255, (wchar_t)0x1F600},
        {"count limits the input", "abcdef", 3, 3, L'c'},
        {"count cuts a character", "ab\xC3\xA9", 3, 3, (wchar_t)0xFFFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extra slot at index kUtf8ToWideBufUnits lies past the area the function may use; the
        // '#' there catches any write beyond it.
        wchar_t buf[text::kUtf8ToWideBufUnits + 1];
        buf[text::kUtf8ToWideBufUnits] = L'#';  // must stay untouched
        size_t n = text::Utf8ToWideBuf(buf, c.utf8.c_str(), c.count);
        EXPECT_EQ(n, c.chars);
        EXPECT_EQ(buf[n], L'\0');
        // ASSERT so that buf[n - 1] is never read with n == 0.
        ASSERT_GT(n, 0u);
        EXPECT_EQ(buf[n - 1], c.last);
        EXPECT_EQ(buf[text::kUtf8ToWideBufUnits], L'#');
    }
}

TEST(TextConv, AppendUtf8CodePoint) {
    struct Case {
        uint32_t cp;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // No UTF-8 form: written as U+FFFD so the text stays valid.
        {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        char buf[8];
        memset(buf, 'z', sizeof(buf));
        // The cursor starts one byte into the 'z'-filled buffer, so buf[0] shows nothing was
        // written before it and *cursor shows nothing was written after the encoded bytes.
        char* cursor = buf + 1;
        text::AppendUtf8CodePoint(c.cp, &cursor);
        EXPECT_EQ(std::string(buf + 1, cursor), c.bytes);
        EXPECT_EQ(buf[0], 'z');
        EXPECT_EQ(*cursor, 'z');  // no terminator
    }
}

TEST(TextConv, DecodeTextToWideFollowsMarksThenUtf8ThenAnsi) {
    // Pins code page 1252 so that the ANSI cases decode the same way on every machine.
    AnsiCodePage acp("1252");
    struct Case {
        const char* what;
        std::string bytes;
        size_t len;  // 0: up to the first zero byte
        std::wstring expected;
    } cases[] = {
        {"UTF-16BE", std::string("\xFE\xFF\x00\x41\x00\x42", 6), 6, L"AB"},
        {"UTF-16LE", std::string("\xFF\xFE\x41\x00\x42\x00", 6), 6, L"AB"},
        {"UTF-16LE pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), 6, L"\x1F600"},
        {"UTF-16BE pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), 6, L"\x1F600"},
        {"UTF-16LE lone high surrogate", std::string("\xFF\xFE\x3D\xD8\x5A\x00", 6), 6, L"\xFFFDZ"},
        {"UTF-16BE lone low surrogate", std::string("\xFE\xFF\xDE\x00\x00\x5A", 6), 6, L"\xFFFDZ"},
        {"UTF-16LE mark only", "\xFF\xFE", 2, L""},
        {"UTF-8 mark", "\xEF\xBB\xBFsm\xC3\xA9t", 0, L"sm\xE9t"},
        {"UTF-8 mark only", "\xEF\xBB\xBF", 0, L""},
        {"UTF-8 mark, len bounds the text", "\xEF\xBB\xBFXYZ", 5, L"XY"},
        {"valid UTF-8", "\xE4\xB8\xAD\xF0\x9F\x98\x80", 0, L"\x4E2D\x1F600"},
        {"valid UTF-8 up to a zero byte", std::string("ab\0cd", 5), 5, L"ab"},
        {"ANSI", "caf\xE9 \x80", 0, L"caf\xE9 \x20AC"},
        {"ANSI, len bounds the text", "caf\xE9xyz", 5, L"caf\xE9x"},
        {"empty", "", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // len 0 means the input runs up to its first zero byte. A nonzero len bounds the input
        // even after a mark, as in the "XY" case.
        WideStr res(text::DecodeTextToWide(c.bytes.data(), c.len));
        EXPECT_EQ(W(res.get()), c.expected);
    }
}

TEST(TextConv, AnsiFallbackFollowsThePinnedCodePage) {
    const char* gbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK, not valid UTF-8
    {
        AnsiCodePage acp("936");
        WideStr wide(text::DecodeTextToWide(gbk, 0));
        EXPECT_EQ(W(wide.get()), L"\x4E2D\x6587");
        // ToUtf8FromUnknown may return its own input, so it must be checked against gbk before
        // being freed.
        const char* utf8 = text::ToUtf8FromUnknown(gbk, 4);
        ASSERT_NE(utf8, gbk);
        EXPECT_STREQ(utf8, "\xE4\xB8\xAD\xE6\x96\x87");
        free(const_cast<char*>(utf8));
    }
    {
        // The same bytes read as 1252 text.
        AnsiCodePage acp("1252");
        WideStr wide(text::DecodeTextToWide(gbk, 0));
        EXPECT_EQ(W(wide.get()), L"\xD6\xD0\xCE\xC4");
    }
    {
        // SetACP decides when the environment does not.
        const char* v = getenv("VPDF_ACP");
        std::string saved = v ? v : "";
        unsetenv("VPDF_ACP");
        ASSERT_TRUE(SetACP(950));
        WideStr wide(text::DecodeTextToWide("\xA4\xA4\xA4\xE5", 0));
        EXPECT_EQ(W(wide.get()), L"\x4E2D\x6587");
        // Puts back the default code page so that later tests do not decode with 950.
        SetACP(CP_ACP);
        if (v) {
            setenv("VPDF_ACP", saved.c_str(), 1);
        }
    }
}

TEST(TextConv, ToUtf8FromUnknownReturnsTheInputWhenNothingNeedsConverting) {
    AnsiCodePage acp("1252");
    const char* same[] = {"ab", "\xFF\xFE", "\xEF\xBB\xBFxyz", "caf\xC3\xA9", "\xEF\xBB\xBF\xFF\xFF"};
    for (const char* s : same) {
        SCOPED_TRACE(testing::PrintToString(std::string(s)));
        // Pointer identity: for these inputs no copy is made, so callers must not free the result
        // when it equals the input.
        EXPECT_EQ(text::ToUtf8FromUnknown(s, 0), s);
    }

    struct Case {
        const char* what;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"UTF-16LE",
         std::string("\xFF\xFE"
                     "A\0\xE9\0",
                     6),
         "A\xC3\xA9"},
        {"UTF-16LE pair and lone surrogate", std::string("\xFF\xFE\x3D\xD8\x00\xDE\x00\xDC", 8),
         "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"UTF-16LE odd byte dropped",
         std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "A"},
        {"UTF-16LE no whole unit",
         std::string("\xFF\xFE"
                     "A",
                     3),
         ""},
        {"ANSI", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* res = text::ToUtf8FromUnknown(c.bytes.data(), c.bytes.size());
        ASSERT_NE(res, nullptr);
        // These inputs need converting, so the result is a new allocation and is freed below; an
        // odd trailing byte, or a mark with no whole unit after it, is dropped.
        ASSERT_NE(res, c.bytes.data());
        EXPECT_STREQ(res, c.expected);
        free(const_cast<char*>(res));
    }
}
