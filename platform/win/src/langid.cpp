// The user's interface language. Linux has no language identifiers; the
// message locale the user chose stands in for the language of the
// desktop's user interface.
#include "win/langid.h"

#include <cstdlib>
#include <cstring>

namespace {

struct LanguageEntry {
    const char* code;  // ISO 639 code as it appears in locale names
    WORD primary;
};

const LanguageEntry kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
    {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10},
    {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F},
    {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
    {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B}, {"az", 0x2C}, {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37},
    {"hi", 0x39}, {"ms", 0x3E}, {"kk", 0x3F}, {"sw", 0x41}, {"bn", 0x45}, {"ta", 0x49}, {"gl", 0x56},
};

struct SubLanguageEntry {
    const char* language;
    const char* country;  // null: the language without a country
    WORD sub;
};

// Countries whose sub-language is not the language's default.
const SubLanguageEntry kSubLanguages[] = {
    {"zh", nullptr, SUBLANG_CHINESE_SIMPLIFIED},
    {"zh", "CN", SUBLANG_CHINESE_SIMPLIFIED},
    {"zh", "TW", SUBLANG_CHINESE_TRADITIONAL},
    {"zh", "HK", SUBLANG_CHINESE_HONGKONG},
    {"zh", "SG", SUBLANG_CHINESE_SINGAPORE},
    {"zh", "MO", SUBLANG_CHINESE_MACAU},
    {"en", "US", SUBLANG_ENGLISH_US},
    {"en", "GB", SUBLANG_ENGLISH_UK},
    {"en", "AU", 0x03},
    {"en", "CA", 0x04},
    {"en", "NZ", 0x05},
    {"en", "IE", 0x06},
    {"en", "ZA", 0x07},
    {"en", "IN", 0x10},
    {"en", "SG", 0x12},
    {"de", "CH", 0x02},
    {"de", "AT", 0x03},
    {"fr", "BE", 0x02},
    {"fr", "CA", 0x03},
    {"fr", "CH", 0x04},
    {"pt", "BR", 0x01},
    {"pt", "PT", 0x02},
    {"nn", nullptr, 0x02},
};

const LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

const char* UserMessagesLocaleName() {
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* var : vars) {
        const char* v = getenv(var);
        if (v && *v) {
            return v;
        }
    }
    return nullptr;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Copies the run of letters at s (2 or 3 of them) into out, lower- or
// upper-cased, and returns its length; 0 when the run has another length.
size_t TakeLetters(const char* s, char out[4], bool upper) {
    size_t n = 0;
    while (IsAsciiLetter(s[n])) {
        if (n == 3) {
            return 0;
        }
        out[n] = upper ? AsciiUpper(s[n]) : AsciiLower(s[n]);
        n++;
    }
    out[n] = 0;
    return n >= 2 ? n : 0;
}

LANGID LangIdFromLocaleName(const char* name) {
    char language[4];
    char country[4] = "";
    size_t n = TakeLetters(name, language, false);
    if (n == 0) {
        return kEnglishUs;  // "C", "POSIX" and anything unreadable
    }
    const char* rest = name + n;
    bool hasCountry = false;
    if (*rest == '_') {
        hasCountry = TakeLetters(rest + 1, country, true) != 0;
    }

    WORD primary = 0;
    for (const LanguageEntry& e : kLanguages) {
        if (strcmp(e.code, language) == 0) {
            primary = e.primary;
            break;
        }
    }
    if (primary == 0) {
        return kEnglishUs;
    }
    WORD sub = SUBLANG_DEFAULT;
    for (const SubLanguageEntry& e : kSubLanguages) {
        if (strcmp(e.language, language) != 0) {
            continue;
        }
        if (!e.country) {
            sub = e.sub;  // the language's own default; a known country overrides it
        } else if (hasCountry && strcmp(e.country, country) == 0) {
            sub = e.sub;
            break;
        }
    }
    return MAKELANGID(primary, sub);
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
    const char* name = UserMessagesLocaleName();
    return name ? LangIdFromLocaleName(name) : kEnglishUs;
}

namespace {
thread_local LANGID tThreadLanguage = 0;
}

LANGID GetThreadUILanguage() {
    return tThreadLanguage ? tThreadLanguage : GetUserDefaultUILanguage();
}

LANGID SetThreadUILanguage(LANGID language) {
    tThreadLanguage = language;
    return GetThreadUILanguage();
}
