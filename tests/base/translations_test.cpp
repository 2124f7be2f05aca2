/*
 * Checks the built-in translation tables and the lookups built on them. The English table must
 * keep its exact order, duplicates and spellings. Each Chinese table must cover every English text
 * except the size units, with the same printf directives and the same text after a tab. Codes,
 * names and indexes must map to one another, and command-line and locale forms must reduce to a
 * code. Translate must return one stable wide string per text and language, even across switches,
 * plus a bounded cache for texts outside the table. The locale test clears LC_ALL, LC_MESSAGES and
 * LANG through a fixture that restores them afterwards.
 */
#include "base/Translations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace translations;

namespace {

// Linear search of the English table (language 0) by equal bytes, so a duplicated text gives its
// first index and an absent text gives -1.
int IndexOf(const char* english) {
    for (int i = 0; i < kTextCount; i++) {
        if (strcmp(GetBuiltInText(0, i), english) == 0) {
            return i;
        }
    }
    return -1;
}

std::vector<std::string> Directives(const char* s) {
    // Flags, width, precision, an optional size prefix and a conversion letter; the prefixes are
    // tried in the listed order, so "I64" is taken before "I" and "ll" before "l". "%%" is matched
    // as one unit so its second "%" cannot start a false directive. For "%-5.2lf of %%" the result
    // is just "%-5.2lf".
    static const std::regex directive("%(?:%|[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:I64|I32|I|ll|l|h|w)?[A-Za-z])");
    std::vector<std::string> res;
    std::string str(s);
    for (auto it = std::sregex_iterator(str.begin(), str.end(), directive); it != std::sregex_iterator(); ++it) {
        // An escaped percent sign reads no argument, so it takes no part in the comparison.
        if (it->str() != "%%") {
            res.push_back(it->str());
        }
    }
    return res;
}

// The only English texts that the translated tables leave without an entry.
bool IsSizeUnit(const char* s) {
    return strcmp(s, "GB") == 0 || strcmp(s, "KB") == 0 || strcmp(s, "MB") == 0;
}

// The user's locale variables, restored after each test.
class TranslationsUserLocale : public ::testing::Test {
  protected:
    // Indexed in step with saved, which TearDown walks by position.
    static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void SetUp() override {
        for (const char* var : kVars) {
            const char* v = getenv(var);
            // "\x01" marks a variable that was unset, so TearDown can tell it apart from one set
            // to the empty string.
            saved.push_back(v ? std::string(v) : std::string("\x01"));
            // Each test starts with none of the three set and sets only what it checks.
            unsetenv(var);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < saved.size(); i++) {
            if (saved[i] == "\x01") {
                unsetenv(kVars[i]);
            } else {
                setenv(kVars[i], saved[i].c_str(), 1);
            }
        }
    }
    std::vector<std::string> saved;
};

}  // namespace

TEST(Translations, EnglishTableKeepsItsOrderDuplicatesAndTypos) {
    EXPECT_STREQ(GetBuiltInText(0, 0), "&About");
    EXPECT_STREQ(GetBuiltInText(0, 66), "Show Sidebar\tF12");
    EXPECT_STREQ(GetBuiltInText(0, 221), "The log file path:\n%s\n%s");
    EXPECT_STREQ(GetBuiltInText(0, kTextCount - 1), "Show Seal Maker Certificate...");
    // kTextCount is one past the last index; out-of-range indexes and languages give null rather
    // than a text.
    EXPECT_EQ(GetBuiltInText(0, kTextCount), nullptr);
    EXPECT_EQ(GetBuiltInText(0, -1), nullptr);
    EXPECT_EQ(GetBuiltInText(3, 0), nullptr);

    // Duplicates keep their places so that the indexes of all later texts
    // stay aligned with the other languages.
    EXPECT_STREQ(GetBuiltInText(0, 236), "Warning");
    // The second "Warning" keeps its own slot, yet IndexOf below finds the first.
    EXPECT_STREQ(GetBuiltInText(0, 250), "Warning");
    EXPECT_STREQ(GetBuiltInText(0, 264), "Contact Info:");
    EXPECT_STREQ(GetBuiltInText(0, 321), "Contact Info:");
    EXPECT_EQ(IndexOf("Warning"), 236);
    EXPECT_EQ(IndexOf("Contact Info:"), 264);

    // Callers pass these literals as they stand and the lookup compares bytes, so the table must
    // keep these exact spellings, trailing spaces included.
    for (const char* typo : {"At lease one signature field requires signing.", "Page number %u inexistant",
                             "P11 module path is not exist", "Seal Position:        ", "Digitally signed by: "}) {
        EXPECT_GE(IndexOf(typo), 0) << typo;
    }
    // Only part of that longer entry is checked, through strstr.
    EXPECT_NE(strstr(GetBuiltInText(0, 349), "the siging process."), nullptr);
}

TEST(Translations, ChineseTablesTranslateEverythingButTheSizeUnits) {
    // Starts at 1 to skip English, which is the reference.
    for (int lang = 1; lang < kLanguageCount; lang++) {
        for (int i = 0; i < kTextCount; i++) {
            const char* en = GetBuiltInText(0, i);
            const char* t = GetBuiltInText(lang, i);
            if (IsSizeUnit(en)) {
                // A missing size unit is expected; Translate then shows the English, as "KB" in
                // TranslateInEachLanguage.
                EXPECT_EQ(t, nullptr) << GetLanguageCode(lang) << " " << i;
                continue;
            }
            // ASSERT stops here, so Directives and strchr below never get a null translation.
            ASSERT_NE(t, nullptr) << GetLanguageCode(lang) << " " << i << " " << en;
            // A format whose directives moved or changed would read the
            // wrong arguments.
            EXPECT_EQ(Directives(t), Directives(en)) << GetLanguageCode(lang) << " " << i << " " << en;
            // Everything from the tab on, such as "\tF12", must be identical in the translation.
            const char* tab = strchr(en, '\t');
            if (tab) {
                const char* ttab = strchr(t, '\t');
                ASSERT_NE(ttab, nullptr) << i;
                EXPECT_STREQ(ttab, tab) << i;
            }
        }
    }
}

TEST(Translations, LanguageListAndLookup) {
    // Listed in index order, so code i must be at index i.
    const char* codes[] = {"en", "cn", "tw"};
    for (int i = 0; i < kLanguageCount; i++) {
        EXPECT_STREQ(GetLanguageCode(i), codes[i]);
        EXPECT_EQ(GetLanguageIndex(codes[i]), i);
    }
    EXPECT_STREQ(GetLanguageName(1), "Chinese Simplified (简体中文)");
    EXPECT_STREQ(GetLanguageName(2), "Chinese Traditional (繁體中文)");
    EXPECT_EQ(GetLanguageId(0), 0x0009);
    EXPECT_EQ(GetLanguageId(1), 0x0804);
    EXPECT_EQ(GetLanguageId(2), 0x0404);
    // Index lookup is exact and case-sensitive: "CN" and a trailing space fail, and "zh" is
    // refused here even though LanguageCodeFor accepts it.
    for (const char* bad : {"CN", "zh", "", "en "}) {
        EXPECT_EQ(GetLanguageIndex(bad), -1) << bad;
    }
    EXPECT_EQ(GetLanguageIndex(nullptr), -1);
    EXPECT_EQ(GetLanguageCode(3), nullptr);
    EXPECT_EQ(GetLanguageCode(-1), nullptr);
}

// The forms a language is written in on a command line, and what is not a
// language the program has.
TEST(Translations, LanguageCodeForCommonForms) {
    struct Case {
        const char* name;
        // The cases below with a null code must be refused.
        const char* code;  // null: refused
    } cases[] = {
        // clang-format off
        {"en", "en"}, {"cn", "cn"}, {"tw", "tw"}, {"EN", "en"}, {"Cn", "cn"},
        {"en-US", "en"}, {"en_GB", "en"}, {"en_US.UTF-8", "en"},
        {"zh", "cn"}, {"zh-CN", "cn"}, {"zh_CN", "cn"}, {"zh_CN.UTF-8", "cn"}, {"zh-SG", "cn"}, {"zh-Hans", "cn"},
        {"zh-Hans-TW", "cn"},
        {"zh-TW", "tw"}, {"zh_TW", "tw"}, {"zh-HK", "tw"}, {"zh_MO", "tw"}, {"zh-Hant", "tw"}, {"zh-Hant-CN", "tw"},
        {"", nullptr}, {"de", nullptr}, {"fr-FR", nullptr}, {"zh-XX", nullptr}, {"zhCN", nullptr},
        {"english", nullptr}, {"en US", nullptr}, {"cn;rm", nullptr}, {"../en", nullptr},
        // clang-format on
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(LanguageCodeFor(c.name), c.code) << c.name;
    }
    EXPECT_EQ(LanguageCodeFor(nullptr), nullptr);
    // A 103-character tag is refused even though it starts with a valid "en-".
    std::string longTag = "en-" + std::string(100, 'a');
    EXPECT_EQ(LanguageCodeFor(longTag.c_str()), nullptr);
}

TEST(Translations, TranslateInEachLanguage) {
    struct Case {
        const char* code;
        const char* english;
        const wchar_t* expected;
    } cases[] = {
        {"en", "&File", L"&File"},
        {"cn", "&File", L"文件(&F)"},
        {"tw", "&File", L"檔案(&F)"},
        {"cn", "&Open...\tCtrl+O", L"打开(&O)...\tCtrl+O"},
        {"tw", "Printing page %d of %d...", L"正在列印第 %d 頁，共 %d 頁..."},
        {"cn", "KB", L"KB"},
        {"tw", "GB", L"GB"},
        {"cn", "Warning", L"警告"},
        {"xx", "&File", L"&File"},  // an unknown code selects English
        {"CN", "&File", L"&File"},  // codes match case-sensitively
        {nullptr, "&File", L"&File"},
    };
    for (const Case& c : cases) {
        // An unknown or null code leaves English selected, which is why the check below expects
        // "en" whenever GetLanguageIndex is negative.
        SetCurrentLanguage(c.code);
        EXPECT_STREQ(GetCurrentLanguageCode(), GetLanguageIndex(c.code) < 0 ? "en" : c.code);
        EXPECT_STREQ(Translate(c.english), c.expected) << (c.code ? c.code : "null") << " " << c.english;
    }
}

TEST(Translations, SameTextGivesSamePointerAndCachesSurviveSwitches) {
    SetCurrentLanguage("cn");
    const wchar_t* cn = Translate("Zoom In");
    // Found by equal bytes, not only by the table's own pointer.
    std::string copy = "Zoom In";
    // A copy in another buffer gets the very pointer the literal got, so lookup is by content.
    EXPECT_EQ(Translate(copy.c_str()), cn);
    EXPECT_EQ(Translate("Zoom In"), cn);

    SetCurrentLanguage("tw");
    const wchar_t* tw = Translate("Zoom Out");
    EXPECT_STREQ(tw, L"縮小");
    SetCurrentLanguage("cn");
    // Switching away and back returns the earlier pointer, so a string handed out earlier stays
    // the one returned after any number of switches.
    EXPECT_EQ(Translate("Zoom In"), cn);
    SetCurrentLanguage("tw");
    EXPECT_EQ(Translate("Zoom Out"), tw);

    SetCurrentLanguage("en");
    // English texts are converted to wide strings too, once, and the same pointer comes back each
    // time.
    const wchar_t* en = Translate("Zoom In");
    EXPECT_STREQ(en, L"Zoom In");
    EXPECT_EQ(Translate("Zoom In"), en);
}

// The only test that passes texts outside the table, so that it sees the
// untranslated-text cache empty when the tests share a process.
TEST(Translations, UntranslatedTextsShownUntilTheCacheIsFull) {
    SetCurrentLanguage("cn");
    // Static so the pointers stay valid for the whole process, since the cache keys on them. The
    // two extra slots hold the text that overflows the cache and a copy of texts[0].
    static char texts[kUntranslatedCacheSize + 2][32];
    std::vector<const wchar_t*> shown;
    for (int i = 0; i < kUntranslatedCacheSize; i++) {
        snprintf(texts[i], sizeof(texts[i]), "not in the table %d", i);
        const wchar_t* w = Translate(texts[i]);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::wstring(w), L"not in the table " + std::to_wstring(i));
        shown.push_back(w);
    }
    snprintf(texts[kUntranslatedCacheSize], 32, "one too many");
    // Once the cache is full, a new outside text gets the fixed "missing translation" string
    // instead of its own conversion.
    EXPECT_STREQ(Translate(texts[kUntranslatedCacheSize]), L"missing translation");
    // Earlier texts keep their conversions, found by pointer.
    for (int i = 0; i < kUntranslatedCacheSize; i++) {
        EXPECT_EQ(Translate(texts[i]), shown[i]);
    }
    // The cache is keyed by the caller's pointer: the same bytes elsewhere
    // are another text.
    strcpy(texts[kUntranslatedCacheSize + 1], texts[0]);
    // The copy sits at another address, so it counts as a new text, and the cache is full.
    EXPECT_STREQ(Translate(texts[kUntranslatedCacheSize + 1]), L"missing translation");
    // Table texts are unaffected.
    EXPECT_STREQ(Translate("Cancel"), L"取消");
}

TEST_F(TranslationsUserLocale, DetectUserLanguage) {
    struct Case {
        const char* var;
        const char* value;
        const char* expected;
    } cases[] = {
        {"LANG", "zh_CN.UTF-8", "cn"},  {"LANG", "zh_TW.UTF-8", "tw"}, {"LANG", "zh_HK.UTF-8", "tw"},
        {"LANG", "zh_SG.UTF-8", "en"},  {"LANG", "en_GB.UTF-8", "en"}, {"LANG", "en_US", "en"},
        {"LANG", "de_DE.UTF-8", "en"},  {"LANG", "C.UTF-8", "en"},     {"LC_ALL", "zh_TW", "tw"},
        {"LC_MESSAGES", "zh_CN", "cn"},
    };
    for (const Case& c : cases) {
        setenv(c.var, c.value, 1);
        // Unlike LanguageCodeFor, which maps "zh-SG" to "cn", detection from the environment gives
        // "en" for zh_SG.
        EXPECT_STREQ(DetectUserLanguage(), c.expected) << c.var << "=" << c.value;
        unsetenv(c.var);
    }
    // With all three variables unset the result is "en".
    EXPECT_STREQ(DetectUserLanguage(), "en");

    // LC_ALL wins over LC_MESSAGES and LANG; an empty variable counts as unset.
    setenv("LANG", "zh_CN.UTF-8", 1);
    setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
    setenv("LC_ALL", "", 1);
    // LC_ALL is empty, so LC_MESSAGES (zh_TW) wins over LANG (zh_CN).
    EXPECT_STREQ(DetectUserLanguage(), "tw");
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_STREQ(DetectUserLanguage(), "en");
}
