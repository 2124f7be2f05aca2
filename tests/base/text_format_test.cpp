#include "base/TextOps.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes ownership of a returned string; nullopt for null.
std::optional<std::string> Take(char* s) {
    if (!s) {
        return std::nullopt;
    }
    std::string res(s);
    free(s);
    return res;
}

std::optional<std::wstring> Take(wchar_t* s) {
    if (!s) {
        return std::nullopt;
    }
    std::wstring res(s);
    free(s);
    return res;
}

}  // namespace

TEST(TextFormat, ResultsOfEveryLengthComeBackWhole) {
    // Around the stack buffer and each heap size that is tried: the result
    // must be complete whether it fits a buffer exactly or overflows it by one.
    for (size_t len : {0, 1, 254, 255, 256, 257, 511, 512, 4095, 4096, 5119, 5120, 6000, 20000}) {
        SCOPED_TRACE(len);
        std::string body(len, 'x');
        for (size_t i = 0; i < len; i += 7) {
            body[i] = (char)('a' + i % 26);
        }
        EXPECT_EQ(Take(text::Format("%s", body.c_str())), body);
        std::wstring wbody(body.begin(), body.end());
        EXPECT_EQ(Take(text::FormatW(L"%s", wbody.c_str())), wbody);
    }
}

TEST(TextFormat, EveryRetryReadsTheArgumentsFromTheStart) {
    // Several arguments after a long one: a retry that reused a consumed
    // argument list would print the wrong numbers or crash.
    std::string big(6000, 'q');
    std::wstring wbig(300, L'中');
    auto res = Take(text::Format("%d:%s:%I64d:%ls:%.1f", 1, big.c_str(), (long long)-3, L"é", 2.5));
    EXPECT_EQ(res, "1:" + big + ":-3:é:2.5");
    auto wres = Take(text::FormatW(L"%u-%s-%S-%Iu", 7u, wbig.c_str(), "ü", (size_t)5000000000ull));
    EXPECT_EQ(wres, L"7-" + wbig + L"-ü-5000000000");
    EXPECT_EQ(Take(text::Format(nullptr)), std::nullopt);
    EXPECT_EQ(Take(text::FormatW(nullptr)), std::nullopt);
}

namespace {

// Fixes the user's locale for one test through the environment, restoring
// it afterwards; the process locale stays "C" throughout.
class UserNumberLocale : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* var : kVars) {
            const char* v = getenv(var);
            saved.emplace_back(v ? v : "", v != nullptr);
            unsetenv(var);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < 3; i++) {
            if (saved[i].second) {
                setenv(kVars[i], saved[i].first.c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
    }
    static constexpr const char* kVars[3] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    std::vector<std::pair<std::string, bool>> saved;
};

}  // namespace

TEST_F(UserNumberLocale, CLocaleFallsBackToCommaAndPoint) {
    // "C" has no thousands separator, and an unknown locale has nothing.
    for (const char* name : {"C", "xx_NOWHERE.UTF-8"}) {
        SCOPED_TRACE(name);
        setenv("LC_ALL", name, 1);
        struct IntCase {
            size_t n;
            const wchar_t* want;
        } ints[] = {
            {0, L"0"},
            {999, L"999"},
            {1000, L"1,000"},
            {123456, L"123,456"},
            {1234567, L"1,234,567"},
            {SIZE_MAX, L"18,446,744,073,709,551,615"},
        };
        for (const IntCase& c : ints) {
            EXPECT_EQ(Take(text::FormatIntWithThousandSepW(c.n)), c.want) << c.n;
        }
        struct FloatCase {
            double x;
            const wchar_t* want;
        } floats[] = {
            {1234.567, L"1,234.57"},
            {0, L"0.0"},
            {2, L"2.0"},
            {1234.5, L"1,234.5"},
            {0.256, L"0.26"},
            {0.05, L"0.05"},
            {10.1, L"10.1"},
            {999999.999, L"1,000,000.0"},
            // Only one trailing zero goes.
            {100, L"100.0"},
            // Below zero is outside what this is for; it shows as zero.
            {-5, L"0.0"},
        };
        for (const FloatCase& c : floats) {
            EXPECT_EQ(Take(text::FormatFloatWithThousandSepW(c.x)), c.want) << c.x;
        }
    }
}

TEST_F(UserNumberLocale, GermanSeparatorsWhenInstalled) {
    locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t)0);
    if (de == (locale_t)0) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    freelocale(de);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(Take(text::FormatIntWithThousandSepW(1234567)), L"1.234.567");
    EXPECT_EQ(Take(text::FormatFloatWithThousandSepW(1234.567)), L"1.234,57");
    EXPECT_EQ(Take(text::FormatFloatWithThousandSepW(2)), L"2,0");
}

TEST(TextFormat, RomanNumerals) {
    struct Case {
        int n;
        std::optional<std::wstring> want;
    } cases[] = {
        {0, std::nullopt}, {-5, std::nullopt}, {1, L"I"},    {4, L"IV"},         {9, L"IX"},           {14, L"XIV"},
        {40, L"XL"},       {90, L"XC"},        {400, L"CD"}, {1994, L"MCMXCIV"}, {3999, L"MMMCMXCIX"}, {4000, L"MMMM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(text::FormatRomanNumeralW(c.n)), c.want) << c.n;
    }
}
