// Conversions between UTF-8, wide text and Windows code pages, and the
// sniffing of text whose encoding nobody stated.

#include "TextOps.h"

#include "win/utf8.h"

#include "win/codepage.h"
#include "win/utf16.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace text {

char* WideToCodePage(const wchar_t* s, unsigned cp, int count) {
    if (!s) {
        return nullptr;
    }
    int n = WideCharToMultiByte(cp, 0, s, count, nullptr, 0, nullptr, nullptr);
    if (n == 0) {
        return nullptr;
    }
    // With an explicit count the converted text carries no terminator.
    char* res = (char*)malloc((size_t)n + 1);
    if (!res) {
        return nullptr;
    }
    if (WideCharToMultiByte(cp, 0, s, count, res, n, nullptr, nullptr) != n) {
        free(res);
        return nullptr;
    }
    res[n] = '\0';
    return res;
}

wchar_t* CodePageToWide(const char* s, unsigned cp, int count) {
    if (!s) {
        return nullptr;
    }
    int n = MultiByteToWideChar(cp, 0, s, count, nullptr, 0);
    if (n == 0) {
        return nullptr;
    }
    wchar_t* res = (wchar_t*)malloc(((size_t)n + 1) * sizeof(wchar_t));
    if (!res) {
        return nullptr;
    }
    if (MultiByteToWideChar(cp, 0, s, count, res, n) != n) {
        free(res);
        return nullptr;
    }
    res[n] = L'\0';
    return res;
}

wchar_t* Utf8ToWide(const char* s) {
    return CodePageToWide(s, CP_UTF8, -1);
}

char* WideToUtf8(const wchar_t* s) {
    return WideToCodePage(s, CP_UTF8, -1);
}

char* CodePageToUtf8(const char* s, unsigned cp) {
    if (!s) {
        return nullptr;
    }
    if (cp == CP_UTF8) {
        size_t n = strlen(s) + 1;
        char* res = (char*)malloc(n);
        if (res) {
            memcpy(res, s, n);
        }
        return res;
    }
    wchar_t* wide = CodePageToWide(s, cp, -1);
    char* res = WideToUtf8(wide);
    free(wide);
    return res;
}

size_t Utf8ToWideBuf(wchar_t* out, const char* utf8, int count) {
    const size_t maxUnits = kUtf8ToWideBufUnits - 1;
    // No character or ill-formed piece takes more than 4 bytes, and none
    // yields more UTF-16 units than it has bytes, so this many leading bytes
    // decode the first maxUnits units exactly as the whole input would.
    const size_t maxBytes = kUtf8ToWideBufUnits * 4;
    out[0] = L'\0';
    if (!utf8) {
        return 0;
    }
    size_t len = count < 0 ? strnlen(utf8, maxBytes) : (size_t)count;
    if (len > maxBytes) {
        len = maxBytes;
    }
    if (len == 0) {
        return 0;
    }
    wchar_t tmp[maxBytes];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, (int)len, tmp, (int)maxBytes);
    size_t units = 0, i = 0;
    for (; i < (size_t)n && tmp[i]; i++) {
        size_t u = utf16::UnitsOf(tmp[i]);
        if (units + u > maxUnits) {
            // A pair is never split: a character that does not fit whole is left out.
            break;
        }
        out[i] = tmp[i];
        units += u;
    }
    out[i] = L'\0';
    return i;
}

void AppendUtf8CodePoint(uint32_t cp, char** cursor) {
    // Surrogates and values past U+10FFFF have no UTF-8 form: they are
    // written as U+FFFD rather than as bytes no reader accepts.
    *cursor += utf8::Encode(cp, *cursor);
}

bool IsValidUtf8(const char** cursor, const char* end) {
    const uint8_t* p = (const uint8_t*)*cursor;
    const uint8_t* e = (const uint8_t*)end;
    if (!p) {
        return true;
    }
    bool valid = true;
    while (p < e) {
        uint8_t b = p[0];
        size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        if ((b >= 0x80 && b <= 0xC1) || b > 0xF4 || n > (size_t)(e - p)) {
            valid = false;
            break;
        }
        for (size_t k = 1; k < n && valid; k++) {
            valid = p[k] >= 0x80 && p[k] <= 0xBF;
        }
        if (valid && n > 1) {
            uint8_t second = p[1];
            valid = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second >= 0xA0) && !(b == 0xF0 && second < 0x90) &&
                    !(b == 0xF4 && second >= 0x90);
        }
        if (!valid) {
            break;
        }
        p += n;
    }
    *cursor = (const char*)p;
    return valid;
}

static wchar_t* DupWide(const std::wstring& s) {
    wchar_t* res = (wchar_t*)malloc((s.size() + 1) * sizeof(wchar_t));
    if (res) {
        memcpy(res, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
    }
    return res;
}

static char* EmptyString() {
    return (char*)calloc(1, 1);
}

// UTF-8 up to its terminator, but never past len bytes.
static wchar_t* Utf8ToWideBounded(const char* s, size_t len) {
    size_t n = strnlen(s, len);
    if (n == 0) {
        return (wchar_t*)calloc(1, sizeof(wchar_t));
    }
    if (n > INT_MAX) {
        return nullptr;
    }
    return CodePageToWide(s, CP_UTF8, (int)n);
}

static wchar_t* AnsiToWide(const char* s, size_t len) {
    if (len > INT_MAX) {
        return nullptr;
    }
    return CodePageToWide(s, CP_ACP, (int)len);
}

static bool StartsWithBytes(const char* s, size_t len, const char* mark, size_t markLen) {
    return len >= markLen && memcmp(s, mark, markLen) == 0;
}

wchar_t* DecodeTextToWide(const char* bytes, size_t len) {
    if (!bytes) {
        return nullptr;
    }
    if (len == 0) {
        len = strlen(bytes);
    }
    const uint8_t* b = (const uint8_t*)bytes;
    // UTF-16 text goes through explicit code units so that surrogate pairs
    // combine and lone surrogates become U+FFFD.
    if (len > 1 && StartsWithBytes(bytes, len, "\xFF\xFE", 2)) {
        return DupWide(utf16::FromLEBytes(b + 2, len - 2));
    }
    if (len > 1 && StartsWithBytes(bytes, len, "\xFE\xFF", 2)) {
        return DupWide(utf16::FromBEBytes(b + 2, len - 2));
    }
    if (len > 2 && StartsWithBytes(bytes, len, "\xEF\xBB\xBF", 3)) {
        return Utf8ToWideBounded(bytes + 3, len - 3);
    }
    const char* cursor = bytes;
    if (IsValidUtf8(&cursor, bytes + len)) {
        return Utf8ToWideBounded(bytes, len);
    }
    return AnsiToWide(bytes, len);
}

const char* ToUtf8FromUnknown(const char* bytes, size_t len) {
    if (!bytes) {
        return nullptr;
    }
    if (len == 0) {
        len = strlen(bytes);
    }
    if (len < 3 || StartsWithBytes(bytes, len, "\xEF\xBB\xBF", 3)) {
        return bytes;
    }
    const char* cursor = bytes;
    if (IsValidUtf8(&cursor, bytes + len)) {
        return bytes;
    }
    if (StartsWithBytes(bytes, len, "\xFF\xFE", 2)) {
        size_t units = (len - 2) / 2;
        std::wstring wide = utf16::FromLEBytes((const uint8_t*)bytes + 2, units * 2);
        if (wide.empty()) {
            return EmptyString();
        }
        if (wide.size() > INT_MAX) {
            return nullptr;
        }
        return WideToCodePage(wide.data(), CP_UTF8, (int)wide.size());
    }
    wchar_t* wide = AnsiToWide(bytes, len);
    char* res = WideToUtf8(wide);
    free(wide);
    return res;
}

}  // namespace text
