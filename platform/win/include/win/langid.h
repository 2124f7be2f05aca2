// Language identifiers and the user's interface language. A LANGID holds the
// primary language in its low 10 bits and the sub-language above them.
#pragma once

#include "win/types.h"

#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_ENGLISH 0x09

#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define SUBLANG_CHINESE_HONGKONG 0x03
#define SUBLANG_CHINESE_SINGAPORE 0x04
#define SUBLANG_CHINESE_MACAU 0x05
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02

#define MAKELANGID(p, s) ((LANGID)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(id) ((WORD)(id)&0x3FF)
#define SUBLANGID(id) ((WORD)(id) >> 10)

// The user's interface language, from the first non-empty of LC_ALL,
// LC_MESSAGES and LANG ("ll[_CC][.codeset][@modifier]"): zh_CN 0x0804,
// zh_TW 0x0404, zh_HK 0x0C04, en_US 0x0409, en_GB 0x0809, de_DE 0x0407, ...
// A language without a country gets its default sub-language (plain "zh"
// counts as Simplified Chinese). "C", "POSIX", an unset locale and
// languages without an identifier here give English (United States).
LANGID GetUserDefaultUILanguage();

// The language the thread's user interface speaks: the language the program
// chose for itself (SetThreadUILanguage), else the user's. The layer's own
// dialogs that stand in for the system's (open, save, print) speak it.
LANGID GetThreadUILanguage();
// Sets the calling thread's user-interface language; 0 goes back to the
// user's. Returns the language set.
LANGID SetThreadUILanguage(LANGID language);
