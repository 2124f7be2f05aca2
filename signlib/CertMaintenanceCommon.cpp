/*
 * Shared helpers for the certificate-maintenance routines: a bounded informational trace line that
 * is skipped when info tracing is off, a certificate's subject as text, thumbprint checking and
 * formatting, and UTF-8 decoding. Each function stands alone and keeps no state between calls.
 */
#include "signlib/CertMaintenanceCommon.h"

#include "base/Log.h"
#include "signlib/CertificateUtility.h"
#include "signlib/ErrorCodes.h"
#include "win/codepage.h"
#include "win/crt.h"
#include "win/kernel.h"

#include <openssl/sha.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace certmaint {

void TraceInfo(const wchar_t* fmt, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO)) {
        return;
    }
    wchar_t buf[512] = {};
    va_list args;
    va_start(args, fmt);
    // The count of 511 leaves the last element zero, so the buffer stays terminated even when the
    // text is cut short.
    _vsnwprintf(buf, 511, fmt, args);
    va_end(args);
    TraceResultMessage(S_OK, buf);
}

std::wstring SubjectText(PCCERT_CONTEXT cert) {
    WCHAR* text = nullptr;
    if (GetCertSubject(cert, CERT_X500_NAME_STR, &text, nullptr) < 0) {
        return std::wstring();
    }
    // The subject is copied out before the buffer from GetCertSubject is released with delete[].
    std::wstring out = text;
    delete[] text;
    return out;
}

namespace {

// Gives the digit's value, 0 to 15, in either case, or -1 for anything that is not a hexadecimal
// digit.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

}  // namespace

bool IsThumbprintText(const std::wstring& text) {
    if (text.size() != 40) {
        return false;
    }
    for (wchar_t c : text) {
        if (HexValue(c) < 0) {
            return false;
        }
    }
    return true;
}

std::wstring Sha1Text(const BYTE* der, size_t size) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(der, size, md);
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (unsigned char b : md) {
        // Each byte becomes two digits, high nibble first; for example, 0x3A gives "3A".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

std::wstring FromUtf8(const char* text, size_t size) {
    // strnlen stops at the first NUL inside `size`, so anything after an embedded NUL is dropped.
    size_t len = strnlen(text, size);
    if (len == 0) {
        return std::wstring();
    }
    // This first call only measures the output in WCHARs; n <= 0 covers input that is not valid
    // UTF-8.
    int n = MultiByteToWideChar(CP_UTF8, 0, text, (int)len, nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, (int)len, out.data(), n);
    return out;
}

}  // namespace certmaint
