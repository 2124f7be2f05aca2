// Code-page conversions with the Windows contract. Wide results are wchar_t
// code points. UTF-8 (65001) is converted here; other code pages go through
// iconv. The ANSI code page (CP_ACP) is a setting: VPDF_ACP in the
// environment, else SetACP, else the locale (zh_CN 936, zh_TW/zh_HK 950,
// otherwise 1252).
#pragma once

#include "win/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x8
#define WC_ERR_INVALID_CHARS 0x80

UINT GetACP();
// Sets the ANSI code page for the process; false when iconv cannot convert it.
bool SetACP(UINT cp);
// True when conversions to and from `cp` are available.
BOOL IsValidCodePage(UINT cp);

// As on Windows: cbMultiByte -1 converts up to and including the terminator;
// cchWideChar 0 asks for the size needed. Invalid input becomes U+FFFD unless
// MB_ERR_INVALID_CHARS is given (then 0 with ERROR_NO_UNICODE_TRANSLATION).
// Returns the number of wchar_t written (or needed), 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, int cbMultiByte, LPWSTR wide, int cchWideChar);
// cchWideChar -1 converts up to and including the terminator; cbMultiByte 0
// asks for the size needed. Characters the code page lacks become `defChar`
// (default "?"), and *usedDefChar tells whether that happened (not for UTF-8).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, LPSTR mb, int cbMultiByte,
                        LPCSTR defChar, BOOL* usedDefChar);
