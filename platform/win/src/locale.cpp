// The user's number separators. They are read from a separately loaded
// locale object so that the process locale, which every parser and
// formatter relies on being "C", never changes.
#include "win/locale.h"

#include "win/kernel.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

namespace {

// The locale the user chose for numbers, in the order POSIX gives the
// variables precedence; an empty variable counts as unset.
const char* UserLocaleName(const char* category) {
    const char* vars[] = {"LC_ALL", category, "LANG"};
    for (const char* var : vars) {
        const char* v = getenv(var);
        if (v && *v) {
            return v;
        }
    }
    return "C";
}

const char* UserNumericLocaleName() {
    return UserLocaleName("LC_NUMERIC");
}

// glibc's measurement item is 1 for metric and 2 for US units.
bool UserMeasuresMetric() {
    locale_t loc = newlocale(LC_MEASUREMENT_MASK, UserLocaleName("LC_MEASUREMENT"), (locale_t)0);
    if (loc == (locale_t)0) {
        return true;
    }
    const char* m = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
    bool metric = !m || m[0] != 2;
    freelocale(loc);
    return metric;
}

// Strict UTF-8 to wide; false on any malformed sequence. At most cap
// characters are stored; *outLen receives the full count.
bool DecodeUtf8Strict(const char* s, wchar_t* out, size_t cap, size_t* outLen) {
    const unsigned char* p = (const unsigned char*)s;
    size_t n = 0;
    while (*p) {
        unsigned char b = *p;
        uint32_t cp;
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            len = 3;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (size_t i = 1; i < len; i++) {
            unsigned char c = p[i];
            if (c < lo || c > hi) {
                return false;
            }
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (n < cap) {
            out[n] = (wchar_t)cp;
        }
        n++;
        p += len;
    }
    *outLen = n;
    return true;
}

}  // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int cchData) {
    nl_item item;
    if (type == LOCALE_IMEASURE) {
        item = 0;
    } else if (type == LOCALE_STHOUSAND) {
        item = THOUSEP;
    } else if (type == LOCALE_SDECIMAL) {
        item = RADIXCHAR;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) || cchData < 0 || (cchData > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    if (type == LOCALE_IMEASURE) {
        if (cchData == 0) {
            return 2;
        }
        if (cchData < 2) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        data[0] = UserMeasuresMetric() ? L'0' : L'1';
        data[1] = 0;
        return 2;
    }
    locale_t loc = newlocale(LC_NUMERIC_MASK, UserNumericLocaleName(), (locale_t)0);
    if (loc == (locale_t)0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Separators are at most a few characters; anything longer than this
    // buffer is not a separator we could show anyway.
    wchar_t value[16];
    size_t len = 0;
    const char* raw = nl_langinfo_l(item, loc);
    bool ok = raw && *raw && DecodeUtf8Strict(raw, value, sizeof(value) / sizeof(value[0]), &len) &&
              len < sizeof(value) / sizeof(value[0]);
    freelocale(loc);
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    int needed = (int)len + 1;
    if (cchData == 0) {
        return needed;
    }
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(data, value, len * sizeof(wchar_t));
    data[len] = 0;
    return needed;
}
