// translations: the built-in user-interface texts and the language choice.
//   translations                      one record per language
//   translations --dump CODE          "index: text" for every text of a language
//   translations --translate CODE TEXT  what the user interface shows for TEXT
//   translations --detect             the language matching the user's locale
// Texts are printed with "\\", "\t", "\n" and "\r" escaped, so each is one line.

#include "base/Translations.h"
#include "base/TextOps.h"
#include "commands.h"
#include "win/langid.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Escaped(const char* s) {
    std::string out;
    for (; s && *s; s++) {
        switch (*s) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += *s;
        }
    }
    return out;
}

int LanguageArg(const char* code) {
    int index = translations::GetLanguageIndex(code);
    if (index < 0) {
        Fail("translations: unknown language '%s' (en, cn or tw)", code);
    }
    return index;
}

int CmdTranslations(int argc, char** argv) {
    const Command& self = *FindCommand("translations");
    if (argc == 0) {
        for (int i = 0; i < translations::kLanguageCount; i++) {
            printf("%sindex: %d\ncode: %s\nname: %s\nlangid: 0x%04x\n", i ? "\n" : "", i,
                   translations::GetLanguageCode(i), translations::GetLanguageName(i),
                   (unsigned)translations::GetLanguageId(i));
        }
        return 0;
    }
    if (strcmp(argv[0], "--dump") == 0 && argc == 2) {
        int lang = LanguageArg(argv[1]);
        if (lang < 0) {
            return 1;
        }
        for (int i = 0; i < translations::kTextCount; i++) {
            printf("%d: %s\n", i, Escaped(translations::GetBuiltInText(lang, i)).c_str());
        }
        return 0;
    }
    if (strcmp(argv[0], "--translate") == 0 && argc == 3) {
        if (LanguageArg(argv[1]) < 0) {
            return 1;
        }
        translations::SetCurrentLanguage(argv[1]);
        char* utf8 = text::WideToUtf8(translations::Translate(argv[2]));
        if (!utf8) {
            return Fail("translations: no text for '%s'", argv[2]);
        }
        printf("language: %s\ntext: %s\n", translations::GetCurrentLanguageCode(), Escaped(utf8).c_str());
        free(utf8);
        return 0;
    }
    if (strcmp(argv[0], "--detect") == 0 && argc == 1) {
        printf("langid: 0x%04x\nlanguage: %s\n", (unsigned)GetUserDefaultUILanguage(),
               translations::DetectUserLanguage());
        return 0;
    }
    return Usage(self);
}

}  // namespace

VPDF_COMMAND(translations,
             "translations",
             "translations [--dump en|cn|tw | --translate en|cn|tw TEXT | --detect]",
             "built-in user-interface texts: languages, table dumps, lookups, detected language",
             CmdTranslations);
