#include "win/codepage.h"
#include "win/utf8.h"

#include "win/kernel.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <mutex>
#include <vector>

// The ANSI code page chosen by SetACP; 0 means "not set".
static std::atomic<UINT> gAcpSetting{0};

static const UINT kReplacementChar = 0xFFFD;

// The Windows code pages we convert through iconv, under glibc's names.
static const char* IconvNameOf(UINT cp) {
    switch (cp) {
        case 437:
            return "CP437";
        case 874:
            return "CP874";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 1250:
            return "CP1250";
        case 1251:
            return "CP1251";
        case 1252:
            return "CP1252";
        case 1253:
            return "CP1253";
        case 1254:
            return "CP1254";
        case 1255:
            return "CP1255";
        case 1256:
            return "CP1256";
        case 1257:
            return "CP1257";
        case 1258:
            return "CP1258";
    }
    return nullptr;
}

// iconv descriptors are not thread-safe and costly to open, so each
// (code page, direction) keeps a pool of idle ones: a conversion takes one
// out, uses it alone and puts it back.
namespace {

const char* const kWideName = "WCHAR_T";

struct IconvPool {
    std::mutex lock;
    std::map<UINT, std::vector<iconv_t>> idle[2];  // [0] to wide, [1] from wide
    std::map<UINT, bool> available;
};

IconvPool& Pool() {
    static IconvPool* pool = new IconvPool();  // lives for the whole process
    return *pool;
}

iconv_t OpenIconv(UINT cp, bool fromWide) {
    const char* name = IconvNameOf(cp);
    if (!name) {
        return (iconv_t)-1;
    }
    return fromWide ? iconv_open(name, kWideName) : iconv_open(kWideName, name);
}

class IconvLease {
  public:
    IconvLease(UINT cp, bool fromWide) : cp(cp), dir(fromWide ? 1 : 0) {
        IconvPool& pool = Pool();
        {
            std::lock_guard<std::mutex> guard(pool.lock);
            std::vector<iconv_t>& idle = pool.idle[dir][cp];
            if (!idle.empty()) {
                cd = idle.back();
                idle.pop_back();
                return;
            }
        }
        cd = OpenIconv(cp, fromWide);
    }
    ~IconvLease() {
        if (!ok()) {
            return;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        IconvPool& pool = Pool();
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.idle[dir][cp].push_back(cd);
    }
    IconvLease(const IconvLease&) = delete;
    IconvLease& operator=(const IconvLease&) = delete;

    bool ok() const { return cd != (iconv_t)-1; }
    iconv_t get() const { return cd; }

  private:
    UINT cp;
    int dir;
    iconv_t cd = (iconv_t)-1;
};

// Collects output into the caller's buffer, or only counts it when there is
// no buffer (a size query). `overflow` is set once the buffer is full.
template <typename T>
struct Sink {
    T* buf;
    size_t cap;
    size_t n = 0;
    bool overflow = false;

    Sink(T* buf, size_t cap) : buf(buf), cap(cap) {}
    void Put(T c) {
        if (buf) {
            if (n >= cap) {
                overflow = true;
                return;
            }
            buf[n] = c;
        }
        n++;
    }
    void Put(const T* s, size_t len) {
        for (size_t i = 0; i < len; i++) {
            Put(s[i]);
        }
    }
};

}  // namespace

static UINT AcpFromLocale() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : names) {
        const char* v = getenv(name);
        if (!v || !*v) {
            continue;
        }
        if (strncmp(v, "zh_CN", 5) == 0) {
            return 936;
        }
        if (strncmp(v, "zh_TW", 5) == 0 || strncmp(v, "zh_HK", 5) == 0) {
            return 950;
        }
        return 1252;
    }
    return 1252;
}

UINT GetACP() {
    // The environment wins so that tests and scripts can pin the code page
    // of a whole process tree.
    const char* env = getenv("VPDF_ACP");
    if (env && *env) {
        char* end = nullptr;
        unsigned long v = strtoul(env, &end, 10);
        if (*end == '\0' && v > 0 && v <= 0xFFFF && IsValidCodePage((UINT)v)) {
            return (UINT)v;
        }
    }
    UINT set = gAcpSetting.load();
    if (set != 0) {
        return set;
    }
    return AcpFromLocale();
}

// SetACP(CP_ACP) forgets an earlier setting, so the locale decides again.
bool SetACP(UINT cp) {
    if (cp == CP_ACP) {
        gAcpSetting.store(0);
        return true;
    }
    if (cp == CP_OEMCP || !IsValidCodePage(cp)) {
        return false;
    }
    gAcpSetting.store(cp);
    return true;
}

BOOL IsValidCodePage(UINT cp) {
    if (cp == CP_UTF8) {
        return TRUE;
    }
    if (!IconvNameOf(cp)) {
        return FALSE;
    }
    IconvPool& pool = Pool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        auto it = pool.available.find(cp);
        if (it != pool.available.end()) {
            return it->second ? TRUE : FALSE;
        }
    }
    bool ok = true;
    for (bool fromWide : {false, true}) {
        iconv_t cd = OpenIconv(cp, fromWide);
        if (cd == (iconv_t)-1) {
            ok = false;
            continue;
        }
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.idle[fromWide ? 1 : 0][cp].push_back(cd);
    }
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.available[cp] = ok;
    return ok ? TRUE : FALSE;
}

static UINT ResolveCodePage(UINT cp) {
    return cp == CP_ACP || cp == CP_OEMCP ? GetACP() : cp;
}

// UTF-8 to wide. Each maximal subpart of an ill-formed sequence becomes one
// U+FFFD: the longest prefix of a well-formed sequence that is there, or a
// single byte when not even the lead byte can start one. Overlong forms and
// surrogate code points cannot start a well-formed sequence.
static bool DecodeUtf8(const uint8_t* s, size_t len, bool failOnInvalid, Sink<wchar_t>& out) {
    for (size_t i = 0; i < len;) {
        uint32_t c;
        bool valid;
        i += utf8::Decode(s + i, len - i, &c, &valid);
        if (!valid && failOnInvalid) {
            return false;
        }
        out.Put((wchar_t)c);
    }
    return true;
}

static bool EncodeUtf8(const wchar_t* s, size_t len, bool failOnInvalid, Sink<char>& out) {
    for (size_t i = 0; i < len; i++) {
        uint32_t c = (uint32_t)s[i];
        if (failOnInvalid && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
            return false;
        }
        char buf[4];
        out.Put(buf, utf8::Encode(c, buf));
    }
    return true;
}

// Bytes in a code page to wide through iconv. A byte iconv rejects becomes
// U+FFFD and conversion goes on after it.
static bool DecodeIconv(iconv_t cd, const char* s, size_t len, bool failOnInvalid, Sink<wchar_t>& out) {
    wchar_t chunk[1024];
    char* in = const_cast<char*>(s);
    size_t inLeft = len;
    auto flush = [&]() {
        // Hands out what a composing converter still holds back.
        char* o = (char*)chunk;
        size_t oLeft = sizeof(chunk);
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        out.Put(chunk, (size_t)((wchar_t*)o - chunk));
    };
    while (inLeft > 0) {
        char* o = (char*)chunk;
        size_t oLeft = sizeof(chunk);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        int err = errno;
        out.Put(chunk, (size_t)((wchar_t*)o - chunk));
        if (r != (size_t)-1 || err == E2BIG) {
            continue;
        }
        if (err != EILSEQ && err != EINVAL) {
            return false;
        }
        flush();
        if (failOnInvalid) {
            return false;
        }
        out.Put((wchar_t)kReplacementChar);
        in++;
        inLeft--;
    }
    flush();
    return true;
}

// Wide to a code page through iconv. Characters the code page lacks (and
// values that are no characters at all) become defChar.
static bool EncodeIconv(iconv_t cd, const wchar_t* s, size_t len, const char* defChar, bool* usedDef, Sink<char>& out) {
    char chunk[4096];
    char* in = (char*)const_cast<wchar_t*>(s);
    size_t inLeft = len * sizeof(wchar_t);
    auto flush = [&]() {
        char* o = chunk;
        size_t oLeft = sizeof(chunk);
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        out.Put(chunk, (size_t)(o - chunk));
    };
    while (inLeft > 0) {
        char* o = chunk;
        size_t oLeft = sizeof(chunk);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        int err = errno;
        out.Put(chunk, (size_t)(o - chunk));
        if (r != (size_t)-1 || err == E2BIG) {
            continue;
        }
        if (err != EILSEQ && err != EINVAL) {
            return false;
        }
        flush();
        out.Put(defChar, strlen(defChar));
        *usedDef = true;
        size_t skip = inLeft < sizeof(wchar_t) ? inLeft : sizeof(wchar_t);
        in += skip;
        inLeft -= skip;
    }
    flush();
    return true;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, int cbMultiByte, LPWSTR wide, int cchWideChar) {
    if (!mb || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = ResolveCodePage(codePage);
    size_t len = cbMultiByte == -1 ? strlen(mb) + 1 : (size_t)cbMultiByte;
    bool failOnInvalid = (flags & MB_ERR_INVALID_CHARS) != 0;
    Sink<wchar_t> out(cchWideChar > 0 ? wide : nullptr, (size_t)cchWideChar);
    bool ok;
    if (cp == CP_UTF8) {
        ok = DecodeUtf8((const uint8_t*)mb, len, failOnInvalid, out);
    } else {
        if (!IsValidCodePage(cp)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        IconvLease cd(cp, false);
        if (!cd.ok()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        ok = DecodeIconv(cd.get(), mb, len, failOnInvalid, out);
    }
    if (!ok) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (out.overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (out.n > (size_t)INT_MAX) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return (int)out.n;
}

int WideCharToMultiByte(UINT codePage,
                        DWORD flags,
                        LPCWSTR wide,
                        int cchWideChar,
                        LPSTR mb,
                        int cbMultiByte,
                        LPCSTR defChar,
                        BOOL* usedDefChar) {
    if (!wide || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !mb)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = ResolveCodePage(codePage);
    size_t len = cchWideChar == -1 ? wcslen(wide) + 1 : (size_t)cchWideChar;
    Sink<char> out(cbMultiByte > 0 ? mb : nullptr, (size_t)cbMultiByte);
    bool usedDef = false;
    bool ok;
    DWORD failure = ERROR_NO_UNICODE_TRANSLATION;
    if (cp == CP_UTF8) {
        ok = EncodeUtf8(wide, len, (flags & WC_ERR_INVALID_CHARS) != 0, out);
    } else {
        if (!IsValidCodePage(cp)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        IconvLease cd(cp, true);
        if (!cd.ok()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const char* def = defChar && *defChar ? defChar : "?";
        ok = EncodeIconv(cd.get(), wide, len, def, &usedDef, out);
        failure = ERROR_INVALID_PARAMETER;
    }
    if (usedDefChar) {
        *usedDefChar = usedDef ? TRUE : FALSE;
    }
    if (!ok) {
        SetLastError(failure);
        return 0;
    }
    if (out.overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A character can take several bytes, so a long input can need more
    // than an int can count.
    if (out.n > (size_t)INT_MAX) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return (int)out.n;
}
