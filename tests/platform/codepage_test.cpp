/*
 * Checks the code page conversion layer against outside references and fixed expectations. UTF-8
 * encoding is compared with glibc iconv over every scalar value, and UTF-8 decoding with a python3
 * child over random bytes. Other code pages are checked by round trips, known byte sequences,
 * default characters and error codes. ToWide and ToBytes wrap the two-call pattern: a size query
 * with a null buffer, then a conversion into a buffer of exactly that size. Tests that change the
 * ANSI code page hold an AcpGuard, and the last test converts on four threads at once.
 */
#include "win/codepage.h"
#include "win/kernel.h"
#include "win/utf8.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp so the python3 child runs with this process's environment.
extern char** environ;

namespace {

// The first call, with a null buffer, returns the count needed; the second fills a string of
// exactly that size and must return the same count. Passing s.size() instead of -1 counts no
// terminator and converts embedded zeros, so three bytes giving one ASCII and one two-byte
// character yield 2, not 3.
std::wstring ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), (int)s.size(), nullptr, 0);
    std::wstring out((size_t)n, L'\0');
    // When the size query returns 0, for empty input or a failure, the second call is skipped and
    // an empty string comes back, so callers cannot tell those two apart.
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), (int)s.size(), out.data(), n), n);
    }
    return out;
}

// Encodes the same two-call way. defChar and usedDef go to both calls, so usedDef ends holding
// what the filling call reported. Callers seed it with the opposite of the value they expect.
std::string ToBytes(UINT cp, const std::wstring& s, BOOL* usedDef = nullptr, const char* defChar = nullptr) {
    int n = WideCharToMultiByte(cp, 0, s.data(), (int)s.size(), nullptr, 0, defChar, usedDef);
    std::string out((size_t)n, '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, s.data(), (int)s.size(), out.data(), n, defChar, usedDef), n);
    }
    return out;
}

// Converts with glibc's iconv directly, as an independent reference.
std::string IconvConvert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, (iconv_t)-1);
    // Everything is converted in one iconv call, so the buffer must hold the whole result at once.
    // Four bytes per input byte plus 16 exceeds what a wchar_t input can produce, since each
    // four-byte character takes at most four UTF-8 bytes.
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
    iconv_close(cd);
    // After iconv, ol is the room left unused, so cutting it off leaves exactly the bytes written.
    out.resize(out.size() - ol);
    return out;
}

// The wide string's memory as bytes, four per character since wchar_t holds values up to 0x10FFFF.
// This is the input iconv's WCHAR_T reads, and the layout compared with Python's UTF-32-LE output.
std::string WideBytes(const std::wstring& s) {
    return std::string((const char*)s.data(), s.size() * sizeof(wchar_t));
}

// Every scalar value except NUL, in order: 1 to 0x10FFFF minus the 2048 surrogates 0xD800 to
// 0xDFFF, which makes 1,112,063 characters.
std::wstring AllScalarValues() {
    std::wstring all;
    for (uint32_t c = 1; c <= 0x10FFFF; c++) {
        if (c < 0xD800 || c > 0xDFFF) {
            all.push_back((wchar_t)c);
        }
    }
    return all;
}

// Pins the ANSI code page for one test and restores what was there.
class AcpGuard {
  public:
    AcpGuard() {
        const char* v = getenv("VPDF_ACP");
        hadEnv = v != nullptr;
        if (v) {
            saved = v;
        }
    }
    // Puts VPDF_ACP back as it was. SetACP(CP_ACP) then drops any code page set through SetACP, so
    // GetACP again follows the environment and the locale.
    ~AcpGuard() {
        if (hadEnv) {
            setenv("VPDF_ACP", saved.c_str(), 1);
        } else {
            unsetenv("VPDF_ACP");
        }
        SetACP(CP_ACP);
    }

  private:
    // Kept beside saved because an empty saved string cannot tell an unset variable from one set
    // to "".
    bool hadEnv;
    std::string saved;
};

}  // namespace

// Encodes all 1,112,063 values in one call and compares the bytes with iconv's encoding. It then
// decodes them again; the round trip must give the identical wide string.
TEST(CodePage, Utf8EncodingMatchesIconvAndRoundTripsEveryScalarValue) {
    std::wstring all = AllScalarValues();
    std::string ours = ToBytes(CP_UTF8, all);
    EXPECT_EQ(ours, IconvConvert("UTF-8", "WCHAR_T", WideBytes(all)));
    EXPECT_EQ(ToWide(CP_UTF8, ours), all);
}

TEST(CodePage, Utf8ReplacesEachMaximalBadSubsequence) {
    struct Case {
        const char* bytes;
        std::wstring expected;
    } cases[] = {
        {"\xC0\x80", L"\xFFFD\xFFFD"},                      // overlong lead byte
        {"\xE0\x9F\x80", L"\xFFFD\xFFFD\xFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},            // surrogate code point
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
        {"\xF4\x8F\xBF\xBF", L"\x10FFFF"},
        {"\xF0\x9F\x98\x80", L"\x1F600"},
        {"q\xF1\x80\x80\xE1\x80\xC2r\x80s\x80\xBFt", L"q\xFFFD\xFFFD\xFFFDr\xFFFDs\xFFFD\xFFFDt"},
        {"\xE2\x82", L"\xFFFD"},  // truncated at the end: one replacement
        {"\xF0\x9F\x98Z", L"\xFFFDZ"},
        {"\xF5\x80\xFF", L"\xFFFD\xFFFD\xFFFD"},
    };
    // Each case is checked twice. Plain decoding must give the expected characters, and strict
    // decoding must fail exactly when the expected text holds a replacement character.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.expected);
        // Cleared first so the error checked below can only come from this call.
        SetLastError(0);
        // A length of -1 reads up to the C string's terminator and counts it, so a valid case
        // returns at least 1. With MB_ERR_INVALID_CHARS any bad sequence makes the call return 0.
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes, -1, nullptr, 0);
        // The U+10FFFF and U+1F600 cases expect no U+FFFD, so they must pass strict decoding. The
        // overlong and surrogate cases must fail with ERROR_NO_UNICODE_TRANSLATION.
        bool valid = c.expected.find(L'\xFFFD') == std::wstring::npos;
        EXPECT_EQ(n != 0, valid);
        if (!valid) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
        }
    }
}

// Python's decoder follows the same "maximal subpart" practice; random bytes
// weighted towards lead and boundary values exercise every decoder state.
TEST(CodePage, Utf8DecodingOfRandomBytesMatchesPython) {
    // A missing interpreter skips the test rather than failing it.
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "python3 not installed";
    }
    const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    // A fixed seed gives the same 200,000 bytes on every run, so a mismatch can be reproduced.
    std::mt19937 rng(12345);
    std::string bytes;
    for (int i = 0; i < 200000; i++) {
        uint32_t r = rng();
        // When r % 4 == 0, bits 8 to 15 give a uniform random byte; otherwise the bits from 8 up
        // pick an entry of interesting. Using only the bits above 8 keeps that choice independent
        // of the two low bits that chose the branch.
        bytes.push_back(r % 4 == 0 ? (char)(r >> 8) : (char)interesting[(r >> 8) % sizeof(interesting)]);
    }
    TempDir dir("vpdf-cp");
    std::string inPath = dir.Os("in"), outPath = dir.Os("out");
    // Written in binary mode so the bytes reach Python unchanged.
    std::ofstream(inPath, std::ios::binary) << bytes;
    // Python decodes with 'replace' and writes UTF-32-LE, four bytes per character: the same
    // layout WideBytes gives for the decoded wide string.
    const char* script =
        "import sys; d = open(sys.argv[1], 'rb').read(); "
        "open(sys.argv[2], 'wb').write(d.decode('utf-8', 'replace').encode('utf-32-le'))";
    const char* argv[] = {"python3", "-c", script, inPath.c_str(), outPath.c_str(), nullptr};
    pid_t pid;
    // posix_spawnp finds python3 through PATH, and argv must end with nullptr. The const_cast only
    // matches the call's parameter type.
    ASSERT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that failed or was killed leaves no output worth comparing, so the test stops here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream f(outPath, std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // EXPECT_TRUE on == keeps a failure from printing both strings, each up to 800,000 bytes.
    EXPECT_TRUE(WideBytes(ToWide(CP_UTF8, bytes)) == expected);
}

TEST(CodePage, Utf8EncodingOfNonCharactersAndErrorFlag) {
    // With 32-bit wchar_t, 0xD800 followed by 0xDC00 is not joined into one character; each is a
    // lone surrogate. Together with 0x110000 and (wchar_t)-1, the expected output holds four
    // replacement sequences after the 'a'.
    std::wstring bad = {L'a', (wchar_t)0xD800, (wchar_t)0xDC00, (wchar_t)0x110000, (wchar_t)-1};
    EXPECT_EQ(ToBytes(CP_UTF8, bad), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    SetLastError(0);
    // WC_ERR_INVALID_CHARS turns the same input into a failure, even for a size query.
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, bad.data(), (int)bad.size(), nullptr, 0, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

// The whole-string helpers the layer uses internally agree with the API
// conversion, keep embedded zeros and replace what is not UTF-8.
TEST(CodePage, Utf8WholeStringHelpers) {
    // Holds an embedded 0 and a lone surrogate. The helpers must take the full length rather than
    // stop at the zero, and must replace the surrogate.
    std::wstring text = {L'a', 0x4E2D, 0, (wchar_t)0x1F600, (wchar_t)0xD800};
    EXPECT_EQ(utf8::FromWide(text), ToBytes(CP_UTF8, text));
    // The explicit length 12 keeps the embedded zero, where the const char* constructor would
    // stop.
    EXPECT_EQ(utf8::FromWide(text), std::string("a\xE4\xB8\xAD\0\xF0\x9F\x98\x80\xEF\xBF\xBD", 12));
    // The length 8 likewise keeps the zero in the input, and the decoded zero must survive in the
    // output.
    EXPECT_EQ(utf8::ToWide(std::string("a\0\xE4\xB8\xAD\xFF\xE4\xB8", 8)), (std::wstring{L'a', 0, 0x4E2D, 0xFFFD, 0xFFFD}));
    // Empty input gives empty output in both directions, not an error.
    EXPECT_EQ(utf8::ToWide(""), L"");
    EXPECT_EQ(utf8::FromWide(L""), "");
}

TEST(CodePage, SizeQueriesTerminatorAndBufferRules) {
    // -1 counts the terminator; an explicit count does not add one.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA9", -1, nullptr, 0), 3);
    // An explicit count of 3 covers only those bytes, so the result is 2 characters with no
    // terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA9", 3, nullptr, 0), 2);
    // With -1 the terminator counts: 1 byte for 'a', 4 for U+1F600 and 1 for the zero make 6.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\x1F600", -1, nullptr, 0, nullptr, nullptr), 6);
    // In code page 936, 'a' takes 1 byte, U+4E2D takes 2 and the terminator 1, which makes 4.
    EXPECT_EQ(WideCharToMultiByte(936, 0, L"a\x4E2D", -1, nullptr, 0, nullptr, nullptr), 4);

    // Filled with 'x' so the check below only passes if a terminator was written after "ab";
    // otherwise std::wstring would read on into the 'x's.
    wchar_t wbuf[4] = {L'x', L'x', L'x', L'x'};
    // The result, 3, includes the terminator because the input length was -1.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wbuf, 4), 3);
    EXPECT_EQ(std::wstring(wbuf), L"ab");

    char small[2];
    // Each case pairs a call that must return 0 with the error it must leave. For example, "abc"
    // and its terminator need 4 wide slots but get 3, and U+4E2D needs 2 bytes in 936 but gets 1.
    struct Failure {
        const char* what;
        std::function<int()> call;
        DWORD error;
    } failures[] = {
        {"wide buffer too small", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wbuf, 3); },
         ERROR_INSUFFICIENT_BUFFER},
        {"byte buffer too small",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"\xE9", -1, small, 2, nullptr, nullptr); },
         ERROR_INSUFFICIENT_BUFFER},
        {"half a GBK character", [&] { return WideCharToMultiByte(936, 0, L"\x4E2D", 1, small, 1, nullptr, nullptr); },
         ERROR_INSUFFICIENT_BUFFER},
        {"zero count", [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {"null input", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"count below -1", [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"size without buffer", [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {"zero wide count", [] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 0, nullptr, 0, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"unknown code page to wide", [] { return MultiByteToWideChar(12345, 0, "abc", -1, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"unknown code page from wide",
         [] { return WideCharToMultiByte(12345, 0, L"abc", -1, nullptr, 0, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    // The error is reset before each call so a code left by an earlier case cannot make a later
    // one pass.
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        SetLastError(0);
        EXPECT_EQ(f.call(), 0);
        EXPECT_EQ(GetLastError(), f.error);
    }
}

TEST(CodePage, ChineseCodePagesUseTheirOwnBytes) {
    // 中文 in GBK and in Big5.
    EXPECT_EQ(ToBytes(936, L"\x4E2D\x6587"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(ToBytes(950, L"\x4E2D\x6587"), "\xA4\xA4\xA4\xE5");
    // The 'A' before and the 'Z' after check that single ASCII bytes pass through next to
    // double-byte characters.
    EXPECT_EQ(ToWide(936, "A\xD6\xD0\xCE\xC4"), L"A\x4E2D\x6587");
    EXPECT_EQ(ToWide(950, "\xA4\xA4\xA4\xE5Z"), L"\x4E2D\x6587Z");
}

TEST(CodePage, EveryCodePageRoundTripsItsOwnText) {
    struct Case {
        UINT cp;
        std::wstring text;
    } cases[] = {
        {874, L"\x0E01\x0E32\x0E23"},
        {932, L"\x65E5\x672C\x8A9E \x30AB\x30BF\x30AB\x30CA"},
        {936, L"\x7B80\x4F53\x4E2D\x6587\xFF0C\x6D4B\x8BD5"},
        {949, L"\xD55C\xAD6D\xC5B4"},
        {950, L"\x7E41\x9AD4\x4E2D\x6587"},
        {1250, L"\x0141\x00F3\x0064\x017A"},
        {1251, L"\x041F\x0440\x0438\x0432\x0435\x0442"},
        {1252, L"caf\x00E9 \x20AC"},
        {1253, L"\x03A9\x03BC\x03AD\x03B3\x03B1"},
        {1254, L"\x0130stanbul \x015F"},
        {1255, L"\x05E9\x05DC\x05D5\x05DD"},
        {1256, L"\x0645\x0631\x062D\x0628\x0627"},
        {1257, L"\x0104\x017E"},
        // Ends in a base letter that the Vietnamese converter holds back
        // until it knows no tone mark follows.
        {1258, L"Vi\x1EC7t Nam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_TRUE(IsValidCodePage(c.cp));
        // Wrapping each sample in ASCII checks the switch between ASCII and each script in both
        // directions.
        std::wstring text = L"Hello " + c.text + L" end";
        // Seeded TRUE so the EXPECT_FALSE below proves the conversion cleared it: each sample must
        // map without default characters.
        BOOL usedDef = TRUE;
        std::string bytes = ToBytes(c.cp, text, &usedDef);
        EXPECT_FALSE(usedDef);
        // Decoding the bytes again must give the exact input, so nothing was mapped to a
        // look-alike.
        EXPECT_EQ(ToWide(c.cp, bytes), text);
    }
}

TEST(CodePage, UnmappableCharactersBecomeTheDefaultChar) {
    BOOL usedDef = FALSE;
    // With no default character given, U+4E2D becomes '?' and the flag is set.
    EXPECT_EQ(ToBytes(1252, L"a\x4E2Dz", &usedDef), "a?z");
    EXPECT_TRUE(usedDef);
    usedDef = FALSE;
    // A caller's default character takes the place of '?'.
    EXPECT_EQ(ToBytes(1252, L"a\x4E2D", &usedDef, "*"), "a*");
    EXPECT_TRUE(usedDef);
    usedDef = FALSE;
    EXPECT_EQ(ToBytes(950, L"\x7B80\x95E8", &usedDef), "??");  // simplified forms are not in Big5
    EXPECT_TRUE(usedDef);
    // Values that are no characters at all are unmappable too.
    EXPECT_EQ(ToBytes(936, std::wstring{L'x', (wchar_t)0xD800, (wchar_t)0x110000}), "x??");
}

TEST(CodePage, InvalidBytesBecomeReplacementOrFailOnRequest) {
    // 0xFF never starts a GBK character; 0x81 0x20 is a lead byte with a bad trail.
    EXPECT_EQ(ToWide(936, "a\xFFz\xD6\xD0"), L"a\xFFFDz\x4E2D");
    // Only the bad lead byte is replaced; the space after it is kept as its own character, so a
    // bad trail byte is not swallowed.
    EXPECT_EQ(ToWide(936, "\x81 z"), L"\xFFFD z");
    EXPECT_EQ(ToWide(936, "\xD6"), L"\xFFFD");  // cut in the middle of a character
    SetLastError(0);
    // Strict decoding fails on the one bad byte, even as a size query with an explicit count.
    EXPECT_EQ(MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    // Valid input passes strict decoding: 'a' plus one two-byte character give 2, with no
    // terminator counted.
    EXPECT_EQ(MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "a\xD6\xD0", 3, nullptr, 0), 2);
}

TEST(CodePage, ValidCodePages) {
    for (UINT cp : {65001u, 874u, 932u, 936u, 949u, 950u, 1250u, 1258u}) {
        EXPECT_TRUE(IsValidCodePage(cp)) << cp;
    }
    for (UINT cp : {0u, 1u, 2u, 1200u, 1259u, 12345u, 65000u}) {
        EXPECT_FALSE(IsValidCodePage(cp)) << cp;
    }
}

TEST(CodePage, AnsiCodePageComesFromEnvironmentThenSettingThenLocale) {
    AcpGuard guard;
    // AcpGuard covers only VPDF_ACP, so the three locale variables are saved here and restored at
    // the end.
    const char* localeVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string savedLocale[3];
    bool hadLocale[3];
    for (int i = 0; i < 3; i++) {
        const char* v = getenv(localeVars[i]);
        hadLocale[i] = v != nullptr;
        savedLocale[i] = v ? v : "";
    }

    // Clears both the variable and the SetACP setting, so only the locale decides for the table
    // below.
    unsetenv("VPDF_ACP");
    SetACP(CP_ACP);
    // The first non-empty value of LC_ALL, LC_CTYPE and LANG decides. zh_CN gives 936, zh_TW and
    // zh_HK give 950, and the other locales here, or none, give 1252. So de_DE in LC_ALL gives
    // 1252 although LANG says zh_CN, and ja_JP in LC_CTYPE outranks LANG.
    struct LocaleCase {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        UINT acp;
    } locales[] = {
        {"zh_CN.UTF-8", "", "", 936},
        {"", "zh_TW.Big5", "", 950},
        {"", "", "zh_HK.UTF-8", 950},
        {"", "", "zh_CN.GB18030", 936},
        {"de_DE.UTF-8", "", "zh_CN", 1252},
        {"", "", "", 1252},
        {"", "ja_JP.UTF-8", "zh_CN.UTF-8", 1252},
    };
    for (const LocaleCase& c : locales) {
        // Variables are set to "" rather than removed, so an empty value must count as unset. In
        // the zh_HK case only LANG is non-empty.
        setenv("LC_ALL", c.lcAll, 1);
        setenv("LC_CTYPE", c.lcCtype, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetACP(), c.acp) << c.lcAll << "|" << c.lcCtype << "|" << c.lang;
    }

    // A valid SetACP now overrides the locale.
    EXPECT_TRUE(SetACP(950));
    EXPECT_EQ(GetACP(), 950u);
    // An unknown code page is refused, and the earlier setting stays.
    EXPECT_FALSE(SetACP(12345));
    EXPECT_EQ(GetACP(), 950u);
    // The environment variable outranks SetACP.
    setenv("VPDF_ACP", "936", 1);
    EXPECT_EQ(GetACP(), 936u);
    setenv("VPDF_ACP", "bogus", 1);  // ignored
    // With VPDF_ACP unusable, the lookup falls back to the SetACP value, not to the locale.
    EXPECT_EQ(GetACP(), 950u);

    // CP_ACP and CP_OEMCP follow the setting.
    setenv("VPDF_ACP", "936", 1);
    // CP_OEMCP resolves to the same code page as CP_ACP here.
    EXPECT_EQ(ToWide(CP_ACP, "\xD6\xD0"), L"\x4E2D");
    EXPECT_EQ(ToWide(CP_OEMCP, "\xD6\xD0"), L"\x4E2D");
    setenv("VPDF_ACP", "1252", 1);
    // Under 1252 each byte is one character.
    EXPECT_EQ(ToWide(CP_ACP, "\xE9\x80"), L"\xE9\x20AC");

    // Every check above is an EXPECT, which does not return early, so this restore is always
    // reached.
    for (int i = 0; i < 3; i++) {
        if (hadLocale[i]) {
            setenv(localeVars[i], savedLocale[i].c_str(), 1);
        } else {
            unsetenv(localeVars[i]);
        }
    }
}

TEST(CodePage, ConcurrentConversionsDoNotInterfere) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    // Odd t uses 936 and even t uses 950, so each code page is converted by two threads at once.
    for (int t = 0; t < 4; t++) {
        // t is captured by value, and each thread writes only failures[t], so the vector needs no
        // lock.
        threads.emplace_back([t, &failures] {
            UINT cp = t % 2 ? 936 : 950;
            std::wstring text = L"\x4E2D\x6587 abc \x4E2D\x6587";
            for (int i = 0; i < 2000; i++) {
                // 64 bytes hold the 12-character text even at two bytes per character.
                char buf[64];
                int n = WideCharToMultiByte(cp, 0, text.data(), (int)text.size(), buf, sizeof(buf), nullptr, nullptr);
                wchar_t back[64];
                // A failed encoding leaves m at 0, which counts as a failure below.
                int m = n > 0 ? MultiByteToWideChar(cp, 0, buf, n, back, 64) : 0;
                if (m != (int)text.size() || std::wstring(back, (size_t)m) != text) {
                    failures[t]++;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    // Comparing the whole vector shows which thread, and so which code page, failed.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
