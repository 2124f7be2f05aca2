// System error codes and their texts: the codes the program reports that
// types.h does not already name, and FormatMessageA/W for the system's
// message table (the English texts of the common errors).
#pragma once

#include "win/heap.h"
#include "win/langid.h"
#include "win/types.h"

#include <cstdarg>


#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// The text of a system error code, ended by "\r\n" as the system's texts are.
// Only FORMAT_MESSAGE_FROM_SYSTEM is supported (other sources fail with
// ERROR_INVALID_PARAMETER); the texts have no inserts and the width bits are
// not used; every language gets the English text.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a pointer to the
// pointer that receives a new text, at least `size` characters, which the
// caller frees with LocalFree. Otherwise the text and its terminator must fit
// into `size` characters (ERROR_INSUFFICIENT_BUFFER).
// Returns the characters stored without the terminator; 0 on failure, with
// ERROR_MR_MID_NOT_FOUND for a code without a text.
DWORD FormatMessageA(DWORD flags,
                     LPCVOID source,
                     DWORD messageId,
                     DWORD languageId,
                     LPSTR buffer,
                     DWORD size,
                     va_list* arguments);
DWORD FormatMessageW(DWORD flags,
                     LPCVOID source,
                     DWORD messageId,
                     DWORD languageId,
                     LPWSTR buffer,
                     DWORD size,
                     va_list* arguments);

