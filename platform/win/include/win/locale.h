// Locale information for number texts in the user interface. The user's
// locale comes from LC_ALL, LC_NUMERIC or LANG; the process itself keeps the
// "C" locale for everything it parses and formats.
#pragma once

#include "win/types.h"

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_STHOUSAND 0x0000000F
// "0" metric, "1" US units; from LC_ALL, LC_MEASUREMENT or LANG.
#define LOCALE_IMEASURE 0x0000000D

// Copies the value with its terminator into data (at most cchData characters)
// and returns the characters written including the terminator; cchData 0 asks
// for the size. 0 when the value cannot be read (unknown type, or the locale
// leaves it empty) with ERROR_INVALID_PARAMETER / ERROR_INSUFFICIENT_BUFFER.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int cchData);
