#include "win/errors.h"

#include "win/kernel.h"

#include <cstdlib>
#include <cstring>

namespace {

struct SystemMessage {
    DWORD code;
    const char* text;
};

const SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
};

const char* FindSystemText(DWORD code) {
    for (const SystemMessage& m : kSystemMessages) {
        if (m.code == code) {
            return m.text;
        }
    }
    return nullptr;
}

// The table is ASCII, so both widths copy it character by character; the
// line end is the one the system's texts carry.
template <typename Char>
DWORD FormatSystemMessage(DWORD flags, DWORD messageId, Char* buffer, DWORD size) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) ||
        !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = FindSystemText(messageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    size_t textLen = strlen(text);
    size_t len = textLen + 2;  // "\r\n"
    Char* out;
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t chars = len + 1 > size ? len + 1 : size;
        out = static_cast<Char*>(LocalAlloc(LMEM_ZEROINIT, chars * sizeof(Char)));
        if (!out) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<Char**>(buffer) = out;
    } else {
        if (len + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        out = buffer;
    }
    for (size_t i = 0; i < textLen; i++) {
        out[i] = (Char)(unsigned char)text[i];
    }
    out[textLen] = '\r';
    out[textLen + 1] = '\n';
    out[len] = 0;
    return (DWORD)len;
}

}  // namespace

DWORD FormatMessageA(DWORD flags,
                     LPCVOID source,
                     DWORD messageId,
                     DWORD languageId,
                     LPSTR buffer,
                     DWORD size,
                     va_list* arguments) {
    return FormatSystemMessage(flags, messageId, buffer, size);
}

DWORD FormatMessageW(DWORD flags,
                     LPCVOID source,
                     DWORD messageId,
                     DWORD languageId,
                     LPWSTR buffer,
                     DWORD size,
                     va_list* arguments) {
    return FormatSystemMessage(flags, messageId, buffer, size);
}

