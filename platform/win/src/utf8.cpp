/*
 * Decodes UTF-8 byte by byte into code points and encodes code points back, turning every invalid
 * sequence or value into kReplacement. FromWide and ToWide apply these to whole strings, one
 * wchar_t per code point.
 */
#include "win/utf8.h"

namespace utf8 {

size_t Decode(const uint8_t* s, size_t n, uint32_t* cp, bool* valid) {
    uint8_t b = s[0];
    if (b < 0x80) {
        *cp = b;
        if (valid) {
            *valid = true;
        }
        return 1;
    }
    size_t need;
    uint32_t c;
    // Narrowing the second byte rejects overlong forms (E0 needs A0 or more, F0 needs 90 or more),
    // surrogates (ED up to 9F) and values past U+10FFFF (F4 up to 8F), so the decoded value needs
    // no later check.
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        c = b & 0x0F;
        if (b == 0xE0) {
            lo = 0xA0;
        } else if (b == 0xED) {
            hi = 0x9F;
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        c = b & 0x07;
        if (b == 0xF0) {
            lo = 0x90;
        } else if (b == 0xF4) {
            hi = 0x8F;
        }
    } else {
        *cp = kReplacement;
        if (valid) {
            *valid = false;
        }
        return 1;
    }
    size_t used = 1;
    for (size_t k = 0; k < need; k++, used++) {
        uint8_t lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
        // Consumes only the bytes checked before the fault: E2 28 returns 1, so the next call
        // starts at 28; a truncated E2 82 returns 2.
        if (used >= n || s[used] < lower || s[used] > upper) {
            *cp = kReplacement;
            if (valid) {
                *valid = false;
            }
            return used;
        }
        c = (c << 6) | (s[used] & 0x3F);
    }
    *cp = c;
    if (valid) {
        *valid = true;
    }
    return used;
}

// out must hold four bytes; a surrogate or value past U+10FFFF is encoded as kReplacement.
size_t Encode(uint32_t cp, char* out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

std::string FromWide(std::wstring_view wide) {
    std::string out;
    char buf[4];
    for (wchar_t c : wide) {
        out.append(buf, Encode((uint32_t)c, buf));
    }
    return out;
}

std::wstring ToWide(std::string_view bytes) {
    std::wstring out;
    const auto* s = (const uint8_t*)bytes.data();
    size_t n = bytes.size();
    while (n) {
        uint32_t cp;
        // Decode consumes at least one byte, so the loop always ends.
        size_t used = Decode(s, n, &cp);
        out.push_back((wchar_t)cp);
        s += used;
        n -= used;
    }
    return out;
}

}  // namespace utf8
