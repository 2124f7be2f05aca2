#include "signlib/CertMaintenanceCommon.h"

#include "base/Log.h"
#include "signlib/ErrorCodes.h"
#include "win/codepage.h"
#include "win/crt.h"
#include "win/kernel.h"

#include <openssl/sha.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace certmaint {

void TraceFailed(const wchar_t* source,
                 int line,
                 const wchar_t* routine,
                 const wchar_t* step,
                 HRESULT code,
                 const wchar_t* reason) {
    wchar_t buf[512] = {};
    _snwprintf(buf, 511, L"[%ws(%d):] %ws - %ws [Reason:%ws]", source, line, routine, step, reason);
    TraceResultMessage(code, buf);
    SetLastError((DWORD)code);
}

void TraceDone(const wchar_t* routine, const wchar_t* step) {
    wchar_t buf[512] = {};
    _snwprintf(buf, 511, L"%ws - %ws", routine, step);
    TraceResultMessage(S_OK, buf);
}

void TraceInfo(const wchar_t* fmt, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO)) {
        return;
    }
    wchar_t buf[512] = {};
    va_list args;
    va_start(args, fmt);
    _vsnwprintf(buf, 511, fmt, args);
    va_end(args);
    TraceResultMessage(S_OK, buf);
}

HRESULT LastErrorResult() {
    HRESULT hr = ResultFromLastError(GetLastError());
    // A call that failed without saying why still failed.
    return hr == S_OK ? E_FAIL : hr;
}

std::wstring NameText(const CERT_NAME_BLOB* name) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
    CERT_NAME_BLOB copy = *name;
    DWORD n = CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &copy, type, nullptr, 0);
    std::wstring text(n ? n : 1, L'\0');
    CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &copy, type, text.data(), (DWORD)text.size());
    text.resize(wcslen(text.c_str()));
    return text;
}

std::wstring SubjectText(PCCERT_CONTEXT cert) {
    return NameText(&cert->pCertInfo->Subject);
}

bool ContainsNoCase(const std::wstring& text, const std::wstring& piece) {
    std::wstring a = text;
    std::wstring b = piece;
    for (wchar_t& c : a) {
        c = win_towupper(c);
    }
    for (wchar_t& c : b) {
        c = win_towupper(c);
    }
    return a.find(b) != std::wstring::npos;
}

std::vector<std::wstring> SplitPieces(const wchar_t* text) {
    std::vector<std::wstring> pieces;
    if (!text) {
        return pieces;
    }
    std::wstring cur;
    for (const wchar_t* p = text; *p; p++) {
        if (*p == L'#') {
            pieces.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    pieces.push_back(cur);
    return pieces;
}

namespace {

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

bool SerialTextToBytes(const wchar_t* text, std::vector<BYTE>* bytes) {
    bytes->clear();
    if (!text) {
        return false;
    }
    size_t n = wcslen(text);
    if (n % 2) {
        return false;
    }
    for (size_t i = n; i >= 2; i -= 2) {
        int hi = HexValue(text[i - 2]);
        int lo = HexValue(text[i - 1]);
        if (hi < 0 || lo < 0) {
            bytes->clear();
            return false;
        }
        bytes->push_back((BYTE)(hi * 16 + lo));
    }
    return true;
}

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
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

std::string ToUtf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return std::string();
    }
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

std::wstring FromUtf8(const char* text, size_t size) {
    size_t len = strnlen(text, size);
    if (len == 0) {
        return std::wstring();
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text, (int)len, nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, (int)len, out.data(), n);
    return out;
}

bool DecodeBase64(const std::string& text, std::vector<BYTE>* out) {
    out->clear();
    if (text.empty()) {
        return false;
    }
    out->reserve(text.size() / 4 * 3 + 3);
    uint32_t group = 0;
    int count = 0;
    for (char ch : text) {
        if (ch == '\0' && count == 0) {
            break;
        }
        int v;
        if (ch >= 'A' && ch <= 'Z') {
            v = ch - 'A';
        } else if (ch >= 'a' && ch <= 'z') {
            v = ch - 'a' + 26;
        } else if (ch >= '0' && ch <= '9') {
            v = ch - '0' + 52;
        } else if (ch == '+') {
            v = 62;
        } else if (ch == '/') {
            v = 63;
        } else {
            continue;
        }
        group = (group << 6) | (uint32_t)v;
        if (++count == 4) {
            out->push_back((BYTE)(group >> 16));
            out->push_back((BYTE)(group >> 8));
            out->push_back((BYTE)group);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out->push_back((BYTE)(group >> 4));
    } else if (count == 3) {
        out->push_back((BYTE)(group >> 10));
        out->push_back((BYTE)(group >> 2));
    }
    return true;
}

}  // namespace certmaint
