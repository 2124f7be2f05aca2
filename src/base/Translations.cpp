// Translation lookup: English text -> index -> the current language's text,
// converted to wide text once per language and index.
#include "Translations.h"

#include "Crash.h"
#include "TextOps.h"
#include "win/langid.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace translations {

// The tables of TranslationsTable.cpp, generated from the texts in
// resources/translations.
extern const char* const gEnglishTexts[kTextCount];
extern const char gCnTexts[];
extern const size_t gCnTextsSize;
extern const char gTwTexts[];
extern const size_t gTwTextsSize;

namespace {

const char* const kLanguageCodes[kLanguageCount] = {"en", "cn", "tw"};
const char* const kLanguageNames[kLanguageCount] = {
    "English",
    "Chinese Simplified (简体中文)",
    "Chinese Traditional (繁體中文)",
};
// English is listed by its primary language only, so that every English
// variant matches it.
const LANGID kLanguageIds[kLanguageCount] = {
    MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL),
    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL),
};

struct UntranslatedText {
    const char* text;  // the caller's pointer
    const wchar_t* wide;
};

const char* gCurrentCode = nullptr;
int gCurrentIndex = 0;
const char** gCurrentTexts = nullptr;        // kTextCount texts, null where untranslated
const wchar_t*** gLanguageCaches = nullptr;  // kLanguageCount caches, each made on first use
UntranslatedText gUntranslated[kUntranslatedCacheSize];
int gUntranslatedCount = 0;

// The translation block of a language other than English: kTextCount texts,
// each ended by a zero byte.
void GetBlock(int languageIndex, const char** block, size_t* size) {
    if (languageIndex == 1) {
        *block = gCnTexts;
        *size = gCnTextsSize;
    } else {
        *block = gTwTexts;
        *size = gTwTextsSize;
    }
}

// Fills texts with the block's texts, null for empty ones. A block that
// ends early leaves the rest untranslated.
void FillFromBlock(int languageIndex, const char** texts) {
    const char* p;
    size_t size;
    GetBlock(languageIndex, &p, &size);
    const char* end = p + size;
    for (int i = 0; i < kTextCount; i++) {
        if (p >= end) {
            texts[i] = nullptr;
            continue;
        }
        size_t len = strnlen(p, (size_t)(end - p));
        texts[i] = len > 0 ? p : nullptr;
        p += len + 1;
    }
}

int FindEnglishIndex(const char* english) {
    for (int i = 0; i < kTextCount; i++) {
        if (gEnglishTexts[i] == english || text::Equal(gEnglishTexts[i], english)) {
            return i;
        }
    }
    return -1;
}

const wchar_t* TranslateUnknown(const char* english) {
    for (int i = 0; i < gUntranslatedCount; i++) {
        if (gUntranslated[i].text == english) {
            return gUntranslated[i].wide;
        }
    }
    if (gUntranslatedCount >= kUntranslatedCacheSize) {
        return kMissingTranslation;
    }
    const wchar_t* wide = text::Utf8ToWide(english);
    gUntranslated[gUntranslatedCount++] = {english, wide};
    return wide;
}

}  // namespace

void SetCurrentLanguage(const char* code) {
    if (!gCurrentTexts) {
        gCurrentTexts = static_cast<const char**>(calloc(kTextCount, sizeof(const char*)));
        gLanguageCaches = static_cast<const wchar_t***>(calloc(kLanguageCount, sizeof(const wchar_t**)));
        CrashIf(!gCurrentTexts || !gLanguageCaches);
    }
    int index = GetLanguageIndex(code);
    if (index < 0) {
        index = 0;
    }
    // The dialogs that stand in for the system's (open, save, print) speak
    // the program's language too.
    SetThreadUILanguage(kLanguageIds[index]);
    if (gCurrentCode && text::Equal(gCurrentCode, code)) {
        return;
    }
    gCurrentIndex = index;
    gCurrentCode = kLanguageCodes[index];
    if (index == 0) {
        memcpy(static_cast<void*>(gCurrentTexts), gEnglishTexts, sizeof(gEnglishTexts));
    } else {
        FillFromBlock(index, gCurrentTexts);
    }
}

const char* GetCurrentLanguageCode() {
    return gCurrentCode ? gCurrentCode : kLanguageCodes[0];
}

const wchar_t* Translate(const char* english) {
    if (!gCurrentCode) {
        SetCurrentLanguage("en");
    }
    int index = FindEnglishIndex(english);
    if (index < 0) {
        return TranslateUnknown(english);
    }
    const wchar_t**& cache = gLanguageCaches[gCurrentIndex];
    if (!cache) {
        cache = static_cast<const wchar_t**>(calloc(kTextCount, sizeof(const wchar_t*)));
        CrashIf(!cache);
    }
    if (!cache[index]) {
        const char* s = gCurrentTexts[index] ? gCurrentTexts[index] : gEnglishTexts[index];
        cache[index] = text::Utf8ToWide(s);
    }
    return cache[index];
}

const char* GetLanguageCode(int index) {
    return index >= 0 && index < kLanguageCount ? kLanguageCodes[index] : nullptr;
}

int GetLanguageIndex(const char* code) {
    for (int i = 0; i < kLanguageCount; i++) {
        if (text::Equal(kLanguageCodes[i], code)) {
            return i;
        }
    }
    return -1;
}

const char* LanguageCodeFor(const char* name) {
    if (!name) {
        return nullptr;
    }
    // Lower case, "_" as "-", without an encoding or modifier (".UTF-8",
    // "@euro"); at most a short tag.
    std::string tag;
    for (const char* p = name; *p && *p != '.' && *p != '@'; p++) {
        char c = *p == '_' ? '-' : *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') ||
            tag.size() >= 32) {
            return nullptr;
        }
        tag += (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    for (int i = 0; i < kLanguageCount; i++) {
        if (tag == kLanguageCodes[i]) {
            return kLanguageCodes[i];
        }
    }
    auto hasPart = [&](const char* part) {
        std::string padded = "-" + tag + "-";
        return padded.find(std::string("-") + part + "-") != std::string::npos;
    };
    if (tag == "en" || tag.rfind("en-", 0) == 0) {
        return kLanguageCodes[0];
    }
    if (tag != "zh" && tag.rfind("zh-", 0) != 0) {
        return nullptr;
    }
    // The script decides first, then the region; plain "zh" is simplified.
    if (hasPart("hans")) {
        return kLanguageCodes[1];
    }
    if (hasPart("hant") || hasPart("tw") || hasPart("hk") || hasPart("mo")) {
        return kLanguageCodes[2];
    }
    if (tag == "zh" || hasPart("cn") || hasPart("sg")) {
        return kLanguageCodes[1];
    }
    return nullptr;
}

const char* GetLanguageName(int index) {
    return index >= 0 && index < kLanguageCount ? kLanguageNames[index] : nullptr;
}

unsigned short GetLanguageId(int index) {
    return index >= 0 && index < kLanguageCount ? kLanguageIds[index] : 0;
}

const char* DetectUserLanguage() {
    LANGID id = GetUserDefaultUILanguage();
    if (id == MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG)) {
        id = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
    }
    for (int i = 0; i < kLanguageCount; i++) {
        if (id == kLanguageIds[i]) {
            return kLanguageCodes[i];
        }
    }
    for (int i = 0; i < kLanguageCount; i++) {
        if (PRIMARYLANGID(id) == kLanguageIds[i]) {
            return kLanguageCodes[i];
        }
    }
    return kLanguageCodes[0];
}

const char* GetBuiltInText(int languageIndex, int textIndex) {
    if (languageIndex < 0 || languageIndex >= kLanguageCount || textIndex < 0 || textIndex >= kTextCount) {
        return nullptr;
    }
    if (languageIndex == 0) {
        return gEnglishTexts[textIndex];
    }
    // The block is walked on every call; this serves tools and tests, not
    // the user interface.
    const char* texts[kTextCount];
    FillFromBlock(languageIndex, texts);
    return texts[textIndex];
}

}  // namespace translations
