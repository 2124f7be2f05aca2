// The viewer's own texts in the user-interface language. The code writes its
// texts in English and shows translations::Translate(text); the English
// table's index of a text is its identity in every language. Built in:
// English ("en"), Simplified Chinese ("cn") and Traditional Chinese ("tw").
//
// Tables and caches are process-wide, created on first use, never freed and
// not locked: call from the UI thread.
#pragma once

#include <cstddef>

namespace translations {

constexpr int kTextCount = 407;
constexpr int kLanguageCount = 3;
// The maximum number of texts outside the English table that are still shown
// as they are; later ones show kMissingTranslation.
constexpr int kUntranslatedCacheSize = 64;
constexpr const wchar_t* kMissingTranslation = L"missing translation";

// The text to show for an English UTF-8 text, in the current language (the
// English text where the language has no translation). The result belongs to
// the translation caches, stays valid until the process ends and is the same
// pointer for the same text and language every time.
const wchar_t* Translate(const char* english);

// Makes code the current language; a code that is not built in selects
// English.
void SetCurrentLanguage(const char* code);
// The current language's code ("en" before any language was set).
const char* GetCurrentLanguageCode();

// The code of a language index, or null outside 0 .. kLanguageCount - 1.
const char* GetLanguageCode(int index);
// The index of a code (exact, case-sensitive), -1 when not built in.
int GetLanguageIndex(const char* code);
// The built-in code for a language as people write it: a built-in code or a
// language tag or locale name, in any case, with "-" or "_" ("en-GB",
// "zh-CN", "zh_TW.UTF-8", "zh-Hant"): English, Chinese of China or
// Singapore or in simplified script "cn", of Taiwan, Hong Kong or Macao or
// in traditional script "tw". Null for anything else.
const char* LanguageCodeFor(const char* name);
// The name shown in the language choice ("English", "Chinese Simplified
// (简体中文)", ...), or null for an index out of range.
const char* GetLanguageName(int index);
// The Windows language identifier of a language index (0 out of range).
unsigned short GetLanguageId(int index);

// The code of the built-in language that matches the user's interface
// language; "en" when none does.
const char* DetectUserLanguage();

// The built-in UTF-8 text of a language for a text index: the English
// table's text for "en"; for the others the translation, or null when the
// language has none for that index. Null for indexes out of range.
const char* GetBuiltInText(int languageIndex, int textIndex);

}  // namespace translations
