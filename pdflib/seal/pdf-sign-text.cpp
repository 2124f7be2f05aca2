// The texts a signature dictionary holds: UTF-8 made PDF text (UTF-16BE
// with its mark) and the signing date with the local offset.

#include "seal/pdf-sign.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

bool vp_utf8_to_pdf_text(const char* utf8, unsigned char** out, size_t* out_len) {
    *out = nullptr;
    *out_len = 0;
    size_t n = strlen(utf8);
    // At most two UTF-16 units (4 bytes) per input byte, plus the mark.
    unsigned char* buf = (unsigned char*)malloc(2 + 4 * n);
    if (!buf) {
        return false;
    }
    size_t o = 0;
    buf[o++] = 0xFE;
    buf[o++] = 0xFF;
    const unsigned char* s = (const unsigned char*)utf8;
    size_t i = 0;
    while (i < n) {
        unsigned c = s[i];
        unsigned cp;
        int extra;
        if (c < 0x80) {
            cp = c, extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            free(buf);
            return false;
        }
        if (extra && i + extra >= n) {
            free(buf);
            return false;
        }
        for (int k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80) {
                free(buf);
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            free(buf);
            return false;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unsigned hi = 0xD800 + (cp >> 10), lo = 0xDC00 + (cp & 0x3FF);
            buf[o++] = (unsigned char)(hi >> 8);
            buf[o++] = (unsigned char)hi;
            buf[o++] = (unsigned char)(lo >> 8);
            buf[o++] = (unsigned char)lo;
        } else {
            buf[o++] = (unsigned char)(cp >> 8);
            buf[o++] = (unsigned char)cp;
        }
    }
    *out = buf;
    *out_len = o;
    return true;
}

int pdf_signing_date_string(char buf[26]) {
    time_t now = time(nullptr);
    struct tm lt;
    if (!localtime_r(&now, &lt)) {
        return 0;
    }
    char date[26];
    if (strftime(date, sizeof(date), "D:%Y%m%d%H%M%S", &lt) == 0) {
        return 0;
    }
    // The true offset, daylight saving and half hours included: the signing
    // time is what a verifier checks the certificate at.
    long off = lt.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) {
        off = -off;
    }
    int n = snprintf(buf, 26, "%s%c%02ld'%02ld'", date, sign, (off / 3600) % 100, (off / 60) % 60);
    return n > 0 && n < 26 ? n : 0;
}
