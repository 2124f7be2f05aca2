/*
 * Append adds n characters, or the whole zero-terminated string when n is (size_t)-1, and a null
 * string adds nothing. The formatted variants build their text with text::FormatV, append it, then
 * free it.
 */
#include "GrowArray.h"
#include "TextOps.h"

#include <cwchar>

void StrBuilder::Append(const char* s, size_t n) {
    if (!s) {
        return;
    }
    if (n == (size_t)-1) {
        n = strlen(s);
    }
    GrowArray::Append(s, n);
}

void StrBuilder::AppendFormattedV(const char* fmt, va_list args) {
    char* s = text::FormatV(fmt, args);
    Append(s);
    free(s);
}

void StrBuilder::AppendFormatted(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendFormattedV(fmt, args);
    va_end(args);
}

void StrBuilder::RemoveAt(size_t index, size_t count) {
    // Requires index + count <= len. The count bytes that fall free at the end are zeroed
    // afterwards.
    memmove(els + index, els + index + count, len - index - count);
    len -= count;
    memset(els + len, 0, count);
}

void WStrBuilder::Append(const wchar_t* s, size_t n) {
    if (!s) {
        return;
    }
    if (n == (size_t)-1) {
        n = wcslen(s);
    }
    GrowArray::Append(s, n);
}

// Takes ownership of s and frees it once the text is copied in; a null s appends nothing.
void WStrBuilder::AppendOwned(wchar_t* s) {
    Append(s);
    free(s);
}
