/*
 * Checks that GetUserDefaultUILanguage derives the language id from LANG alone, with LC_ALL and
 * LC_MESSAGES cleared, and that the id macros join and split the primary and sub-language parts.
 */
#include "win/langid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Cleared before each lookup and restored after it; saved and wasSet are indexed in this same
// order.
const char* const kLocaleVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Runs with only LANG set to the given value (or nothing set for null) and
// restores the variables afterwards.
LANGID LangIdWithLang(const char* lang) {
    std::vector<std::string> saved;
    // Kept apart from saved because an empty value and an unset variable differ, so unset ones are
    // restored with unsetenv.
    std::vector<bool> wasSet;
    for (const char* var : kLocaleVars) {
        const char* v = getenv(var);
        wasSet.push_back(v != nullptr);
        saved.push_back(v ? v : "");
        unsetenv(var);
    }
    if (lang) {
        setenv("LANG", lang, 1);
    }
    // Read while LANG is the only locale variable set.
    LANGID id = GetUserDefaultUILanguage();
    for (size_t i = 0; i < saved.size(); i++) {
        if (wasSet[i]) {
            setenv(kLocaleVars[i], saved[i].c_str(), 1);
        } else {
            unsetenv(kLocaleVars[i]);
        }
    }
    return id;
}

}  // namespace

TEST(LangId, UserInterfaceLanguageFromLocaleName) {
    struct Case {
        const char* lang;
        LANGID expected;
    } cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404},
        {"zh_HK.UTF-8", 0x0C04}, {"zh_SG", 0x1004},
        {"zh_MO.UTF-8", 0x1404}, {"zh.UTF-8", 0x0804},
        {"zh_XX.UTF-8", 0x0804}, {"en_US.UTF-8", 0x0409},
        {"en_GB.UTF-8", 0x0809}, {"en", 0x0409},
        {"en_NL.UTF-8", 0x0409}, {"de_DE.UTF-8@euro", 0x0407},
        {"de_AT", 0x0C07},       {"pt_BR.UTF-8", 0x0416},
        {"pt_PT", 0x0816},       {"ja_JP.eucJP", 0x0411},
        {"EN_gb", 0x0809},       {"C", 0x0409},
        {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},
        {"xx_YY.UTF-8", 0x0409}, {"", 0x0409},
        {nullptr, 0x0409},       {"e", 0x0409},
        {"engl_US", 0x0409},     {"_CN", 0x0409},
    };
    // A region picks the sub-language and an unknown one falls back to the language's default
    // (zh_XX gives the id of zh_CN); case is ignored (EN_gb); unknown, empty, unset or malformed
    // names give 0x0409.
    for (const Case& c : cases) {
        EXPECT_EQ(LangIdWithLang(c.lang), c.expected) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(LangId, MacrosSplitAndJoin) {
    EXPECT_EQ(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG), 0x0C04);
    EXPECT_EQ(PRIMARYLANGID(0x0809), LANG_ENGLISH);
    EXPECT_EQ(SUBLANGID(0x0809), SUBLANG_ENGLISH_UK);
}
