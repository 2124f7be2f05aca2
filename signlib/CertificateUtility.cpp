// Store extraction, conversions between CryptoAPI and text, and the
// certificate queries.
#include "signlib/CertificateUtility.h"

#include "CertificateUtilityTrace.h"
#include "signlib/CaseFold.h"
#include "crypt/cryptui.h"
#include "crypt/pin_audit.h"
#include "win/codepage.h"
#include "win/crt.h"
#include "win/kernel.h"
#include "win/time.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Returns a new[] copy of s with its terminator, or null when allocation fails; the caller
// releases it with delete[].
WCHAR* CopyText(const std::wstring& s) {
    WCHAR* out = new (std::nothrow) WCHAR[s.size() + 1];
    if (out) {
        wmemcpy(out, s.c_str(), s.size() + 1);
    }
    return out;
}

}  // namespace

// ---- store extraction ----

void FreeCertContextSet(CertContextSet& set) {
    // Releases the one reference each entry holds, then empties the vector so the set can be
    // reused or freed again without a second release.
    for (PCCERT_CONTEXT c : set) {
        CertFreeCertificateContext(c);
    }
    set.clear();
}

// Appends a duplicated reference for every certificate in the store to set without clearing it
// first. On any failure the whole set, including entries the caller put there earlier, is released
// and emptied.
HRESULT ExtractCertificatesFromStore(HCERTSTORE store, CertContextSet& set) {
    TraceHelper trace(L"ExtractCertificatesFromStore");
    if (!store) {
        CU_FAILED(L"Check parameter.", L"NULL == hCertStore", E_INVALIDARG);
        FreeCertContextSet(set);
        return E_INVALIDARG;
    }
    PCCERT_CONTEXT c = nullptr;
    // CertEnumCertificatesInStore frees the context passed back in, so each enumerated context is
    // only borrowed; keeping it requires the duplicate below.
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        // Clears the thread error so LastErrorResult reports the duplication failure rather than
        // an older code.
        SetLastError(0);
        PCCERT_CONTEXT copy = CertDuplicateCertificateContext(c);
        if (!copy) {
            HRESULT hr = LastErrorResult();
            CU_FAILED(L"CertDuplicateCertificateContext", L"NULL == pCertContext", hr);
            // Releasing the current enumeration context ends the walk; without it the borrowed
            // context would stay referenced after returning.
            CertFreeCertificateContext(c);
            FreeCertContextSet(set);
            return hr;
        }
        set.push_back(copy);
    }
    return NORV_OK;
}

// Opens the named system store of the current user read-only, copies its certificates into set
// through ExtractCertificatesFromStore, and closes the store on both paths. The copies hold their
// own references, so they outlive the store.
HRESULT ExtractCertificatesFromLocalStore(LPCWSTR storeName, CertContextSet& set) {
    TraceHelper trace(L"ExtractCertificatesFromLocalStore");
    if (!storeName) {
        CU_FAILED(L"Check parameter.", L"NULL == pwszStoreName", E_INVALIDARG);
        FreeCertContextSet(set);
        return E_INVALIDARG;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, storeName);
    if (!store) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CertOpenStore", L"NULL == hCertStore", hr);
        FreeCertContextSet(set);
        return hr;
    }
    HRESULT hr = ExtractCertificatesFromStore(store, set);
    if (hr < 0) {
        CU_FAILED(L"ExtractCertificatesFromStore FAILED.", L"FAILED(hResult)", hr);
        FreeCertContextSet(set);
    }
    CertCloseStore(store, 0);
    // Any non-negative result from the extraction is folded into NORV_OK.
    return hr < 0 ? hr : NORV_OK;
}

// ---- text conversions ----

HRESULT UTF16ToUTF8(LPCWSTR text, char** out, DWORD* length) {
    // Two-pass conversion: the first call measures the UTF-8 size including the terminator (length
    // -1 input), the second fills a buffer of exactly that size.
    TraceHelper trace(L"UTF16ToUTF8");
    if (!text || !out) {
        return E_POINTER;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"WideCharToMultiByte", L"0 == nSize", hr);
        return hr;
    }
    char* buf = new (std::nothrow) char[size]();
    if (!buf) {
        CU_FAILED(L"New Memory", L"NULL == pszText", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    *out = buf;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, size, nullptr, nullptr) <= 0) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"WideCharToMultiByte", L"0 == nResult", hr);
        return hr;
    }
    // The length is taken with strlen, so it counts bytes without the terminator, e.g. one
    // non-ASCII character of three UTF-8 bytes gives 3.
    if (length) {
        *length = (DWORD)strlen(buf);
    }
    return NORV_OK;
}

namespace {

// Shared body of UTF8ToUTF16; traceText decides whether both the input and the converted text are
// written to the log.
HRESULT Utf8ToWideImpl(const char* text, WCHAR** out, DWORD* length, bool traceText) {
    TraceHelper trace(L"UTF8ToUTF16");
    if (!text || !out) {
        return E_POINTER;
    }
    // The byte count includes the terminator, so units also counts it and the buffer comes back
    // terminated; e.g. "abc" gives bytes 4 and units 4, and *length is 3.
    int bytes = (int)strlen(text) + 1;
    int units = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
    if (units <= 0) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"MultiByteToWideChar", L"0 == nSize", hr);
        return hr;
    }
    WCHAR* buf = new (std::nothrow) WCHAR[units]();
    if (!buf) {
        CU_FAILED(L"New Memory", L"NULL == pwszText", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    *out = buf;
    if (MultiByteToWideChar(CP_UTF8, 0, text, bytes, buf, units) <= 0) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"MultiByteToWideChar", L"0 == nResult", hr);
        return hr;
    }
    if (length) {
        *length = (DWORD)wcslen(buf);
    }
    if (traceText) {
        LogF("UTF8ToUTF16: [%s] %d bytes -> %d units", text, bytes, units);
        LogFW(L"UTF8ToUTF16: [%ws]", buf);
    }
    return NORV_OK;
}

}  // namespace

// Always logs the input and output texts, so every text passed here ends up in the trace.
HRESULT UTF8ToUTF16(const char* text, WCHAR** out, DWORD* length) {
    return Utf8ToWideImpl(text, out, length, true);
}


namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one symbol of the standard alphabet to its 6-bit value; '=', whitespace and every other
// character give -1, which the decoder skips.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// Pads to a multiple of four symbols. For size 5, n is (5+2)/3*4 = 8: the first group of three
// bytes gives four symbols, the last two bytes give three symbols and one '='. The extra four
// zeroed chars keep the text terminated; *length excludes the terminator.
HRESULT Base64EncodeEx(char** out, const BYTE* data, DWORD size, DWORD* length) {
    TraceHelper trace(L"Base64EncodeEx");
    // Null data is accepted only with size 0, which yields an empty, terminated text.
    if (!out || (!data && size)) {
        return E_POINTER;
    }
    size_t n = ((size_t)size + 2) / 3 * 4;
    char* buf = new (std::nothrow) char[n + 4]();
    if (!buf) {
        CU_FAILED(L"New Memory", L"NULL == pszText", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    size_t o = 0;
    for (DWORD i = 0; i < size; i += 3) {
        // Packs up to three bytes into a 24-bit value, missing bytes as zero, then emits four
        // 6-bit indexes from the top down.
        uint32_t v = (uint32_t)data[i] << 16;
        if (i + 1 < size)
            v |= (uint32_t)data[i + 1] << 8;
        if (i + 2 < size)
            v |= data[i + 2];
        buf[o++] = kBase64[(v >> 18) & 63];
        buf[o++] = kBase64[(v >> 12) & 63];
        buf[o++] = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        buf[o++] = i + 2 < size ? kBase64[v & 63] : '=';
    }
    *out = buf;
    if (length) {
        *length = (DWORD)o;
    }
    return NORV_OK;
}

// Returns E_FAIL, not E_POINTER, for a non-positive length or null pointers. The output buffer
// holds textLength bytes, which always suffices since every four accepted symbols produce only
// three bytes.
HRESULT Base64DecodeEx(int textLength, const char* text, BYTE** out, DWORD* size) {
    TraceHelper trace(L"Base64DecodeEx");
    if (textLength <= 0 || !text || !out) {
        return E_FAIL;
    }
    BYTE* buf = new (std::nothrow) BYTE[textLength]();
    if (!buf) {
        CU_FAILED(L"New Memory", L"NULL == pbyData", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    size_t o = 0;
    int group[4];
    int have = 0;
    for (int i = 0; i < textLength; i++) {
        // A NUL ends decoding only between groups; inside a group it is skipped like any other
        // non-alphabet character.
        if (text[i] == 0 && have == 0) {
            break;
        }
        int v = Base64Value(text[i]);
        if (v < 0) {
            continue;
        }
        group[have++] = v;
        if (have == 4) {
            uint32_t x =
                (uint32_t)group[0] << 18 | (uint32_t)group[1] << 12 | (uint32_t)group[2] << 6 | (uint32_t)group[3];
            buf[o++] = (BYTE)(x >> 16);
            buf[o++] = (BYTE)(x >> 8);
            buf[o++] = (BYTE)x;
            have = 0;
        }
    }
    // Finishes a partial group: two leftover symbols give one byte, three give two, and a single
    // leftover symbol is dropped. For ten accepted symbols, two full groups give 6 bytes and the
    // last two give 1, so *size is 7.
    if (have >= 2) {
        uint32_t x = (uint32_t)group[0] << 18 | (uint32_t)group[1] << 12 | (have > 2 ? (uint32_t)group[2] << 6 : 0);
        buf[o++] = (BYTE)(x >> 16);
        if (have == 3) {
            buf[o++] = (BYTE)(x >> 8);
        }
    }
    *out = buf;
    if (size) {
        *size = (DWORD)o;
    }
    return NORV_OK;
}

// Renders the bytes as lowercase hex, last byte first, into a zeroed, terminated buffer of
// 2*size+1 units; e.g. bytes 01 AB give "ab01". This turns a little-endian CryptoAPI serial number
// into the usual most-significant-first text.
HRESULT ConvertBinaryDataToString(DWORD size, const BYTE* data, WCHAR** out) {
    TraceHelper trace(L"ConvertBinaryDataToString");
    if (!out || (!data && size)) {
        return E_POINTER;
    }
    WCHAR* buf = new (std::nothrow) WCHAR[(size_t)size * 2 + 1]();
    if (!buf) {
        CU_FAILED(L"Dispatch memory failed.", L"NULL == pwszText", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    static const wchar_t digits[] = L"0123456789abcdef";
    for (DWORD i = 0; i < size; i++) {
        BYTE b = data[size - 1 - i];
        buf[2 * i] = digits[b >> 4];
        buf[2 * i + 1] = digits[b & 15];
    }
    *out = buf;
    return NORV_OK;
}

// Swaps mirror-image pairs up to the middle; for length 5 positions 0↔4 and 1↔3 swap and position
// 2 stays.
void SwapByteOrder(BYTE* buffer, DWORD length) {
    for (DWORD i = 0; i < length / 2; i++) {
        BYTE t = buffer[i];
        buffer[i] = buffer[length - 1 - i];
        buffer[length - 1 - i] = t;
    }
}

// Inverse of ConvertBinaryDataToString: "ab01" gives bytes 01 AB. Text must be non-null, of even
// length and all hex digits, checked before any allocation. An empty text passes with size 0.
HRESULT ConvertStringToBinaryData(DWORD* size, LPCWSTR text, BYTE** out) {
    TraceHelper trace(L"ConvertStringToBinaryData");
    size_t len = text ? wcslen(text) : 0;
    if (!text || len % 2 != 0) {
        CU_FAILED(L"Check parameter.", L"odd length", E_INVALIDARG);
        return E_INVALIDARG;
    }
    for (size_t i = 0; i < len; i++) {
        if (win_hexvalue((unsigned)text[i]) < 0) {
            CU_FAILED(L"Check parameter.", L"not hexadecimal", E_INVALIDARG);
            return E_INVALIDARG;
        }
    }
    size_t n = len / 2;
    // Four spare zero bytes keep even an empty result a valid allocation.
    BYTE* buf = new (std::nothrow) BYTE[n + 4]();
    if (!buf) {
        CU_FAILED(L"Dispatch memory failed.", L"NULL == pbyData", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < n; i++) {
        size_t pos = 2 * (n - 1 - i);
        buf[i] = (BYTE)(win_hexvalue((unsigned)text[pos]) << 4 | win_hexvalue((unsigned)text[pos + 1]));
    }
    // With a null out the buffer is freed, so the call only validates and reports the byte count.
    if (out) {
        *out = buf;
    } else {
        delete[] buf;
    }
    if (size) {
        *size = (DWORD)n;
    }
    return NORV_OK;
}

// Standard two-call pattern: first asks the provider for the parameter's size, then reads it into
// a buffer of that size. A size of 0 is treated as failure, and the buffer is freed if the second
// read fails.
HRESULT GetProviderInfo(DWORD* length, HCRYPTPROV prov, DWORD param, BYTE** out) {
    TraceHelper trace(L"GetProviderInfo");
    DWORD size = 0;
    if (!CryptGetProvParam(prov, param, nullptr, &size, 0)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptGetProvParam", L"FALSE == bResult", hr);
        return hr;
    }
    if (size == 0) {
        return E_FAIL;
    }
    BYTE* buf = new (std::nothrow) BYTE[size]();
    if (!buf) {
        CU_FAILED(L"New Memory", L"NULL == pbyData", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    if (!CryptGetProvParam(prov, param, buf, &size, 0)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptGetProvParam", L"FALSE == bResult", hr);
        delete[] buf;
        return hr;
    }
    *out = buf;
    if (length) {
        *length = size;
    }
    return NORV_OK;
}

// Looks the hash id up in the fixed table and hands back new[] copies of that row's texts; either
// output may be null to skip it. These allocations use throwing new, unlike the rest of the file.
bool GetAlgorithmIdentifiers(ALG_ID alg, char** signatureAlgOid, char** digestOid) {
    TraceHelper trace(L"GetAlgorithmIdentifiers");
    static const struct {
        ALG_ID alg;
        const char* digest;
        const char* signature;
    } table[] = {
        {CALG_MD5, "1.2.840.113549.2.5", "1.2.840.113549.1.1.4"},
        {CALG_SHA1, "1.3.14.3.2.26", "1.2.840.113549.1.1.1"},
        {CALG_SHA_256, "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
        {CALG_SHA_384, "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"},
        {CALG_SHA_512, "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
        {CALG_SM3, "1.2.156.10197.1.401", "1.2.156.10197.1.301.1"},
    };
    for (const auto& e : table) {
        if (e.alg == alg) {
            if (signatureAlgOid) {
                *signatureAlgOid = new char[strlen(e.signature) + 1];
                strcpy(*signatureAlgOid, e.signature);
            }
            if (digestOid) {
                *digestOid = new char[strlen(e.digest) + 1];
                strcpy(*digestOid, e.digest);
            }
            return true;
        }
    }
    CU_FAILED(L"Check algorithm.", L"unknown ALG_ID", E_INVALIDARG);
    return false;
}

// ---- queries ----

HRESULT GetCertCN(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length) {
    TraceHelper trace(L"GetCertCN");
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    // With a zero-size buffer the call returns the needed count including the terminator, which is
    // also what *length receives.
    DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    // Allocates at least one unit so a zero count still yields a valid, terminated buffer.
    WCHAR* buf = new (std::nothrow) WCHAR[n ? n : 1]();
    if (!buf) {
        CU_FAILED(L"New memory failed.", L"NULL == pwszName", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, n);
    *out = buf;
    if (length) {
        *length = n;
    }
    return NORV_OK;
}

namespace {

// Formats an encoded name as text in the requested string type. The reverse flag lists the
// relative names in reverse of their encoded order, and no-quoting leaves values unquoted. Sized
// by a first call whose count includes the terminator.
HRESULT NameText(const CERT_NAME_BLOB* name, DWORD strType, WCHAR** out, DWORD* length) {
    TraceHelper trace(L"CertNameToStr");
    DWORD flags = strType | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
    DWORD n =
        CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(name), flags, nullptr, 0);
    if (n == 0) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CertNameToStr", L"0 == dwSize", hr);
        return hr;
    }
    WCHAR* buf = new (std::nothrow) WCHAR[n]();
    if (!buf) {
        CU_FAILED(L"Dispatch memory failed.", L"NULL == pwszName", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(name), flags, buf, n);
    *out = buf;
    if (length) {
        *length = n;
    }
    return NORV_OK;
}

// The private key's provider parameter as wide text.
HRESULT ProviderText(PCCERT_CONTEXT cert, DWORD param, WCHAR** out, DWORD* length) {
    // Opens the certificate's private key to reach its provider, then reads the parameter through
    // GetProviderInfo. The provider is released only when CryptoAPI says the caller owns it, and
    // before the result is checked, so both paths release it.
    TraceHelper trace(L"GetCertProviderName");
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptAcquireCertificatePrivateKey FAILED.", L"FALSE == bResult", hr);
        return hr;
    }
    BYTE* raw = nullptr;
    DWORD rawLen = 0;
    HRESULT hr = GetProviderInfo(&rawLen, prov, param, &raw);
    if (callerFree) {
        CryptReleaseContext(prov, 0);
    }
    if (hr < 0) {
        CU_FAILED(L"GetProviderInfo FAILED.", L"FAILED(hResult)", hr);
        return hr;
    }
    // The raw parameter bytes are read as UTF-8 text; the temporary byte buffer is freed whichever
    // way the conversion goes.
    hr = UTF8ToUTF16(reinterpret_cast<const char*>(raw), out, length);
    delete[] raw;
    if (hr < 0) {
        CU_FAILED(L"UTF8ToUTF16 FAILED.", L"FAILED(hResult)", hr);
    }
    return hr;
}

// Finds the extension by OID and decodes it into out, returning the caller-chosen missing code
// when the certificate lacks it. With the no-copy flag the decoded structure may point into the
// certificate's own encoding, so it is valid only while cert lives.
HRESULT DecodeExtension(PCCERT_CONTEXT cert,
                        const char* oid,
                        LPCSTR structType,
                        HRESULT missing,
                        std::vector<BYTE>* out) {
    TraceHelper trace(L"DecodeExtension");
    PCERT_EXTENSION ext = CertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    if (!ext) {
        CU_FAILED(L"CertFindExtension", L"NULL == pExtension", missing);
        return missing;
    }
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, structType, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptDecodeObjectEx", L"FALSE == bResult", hr);
        return hr;
    }
    // The vector is sized by the first decode call; the decoded structure is laid out at the start
    // of its bytes.
    out->assign(size, 0);
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, structType, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_NOCOPY_FLAG, nullptr, out->data(), &size)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptDecodeObjectEx", L"FALSE == bResult", hr);
        return hr;
    }
    return NORV_OK;
}

}  // namespace

HRESULT GetCertSubject(PCCERT_CONTEXT cert, DWORD strType, WCHAR** out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    return NameText(&cert->pCertInfo->Subject, strType, out, length);
}

HRESULT GetCertIssuer(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    return NameText(&cert->pCertInfo->Issuer, CERT_X500_NAME_STR, out, length);
}

HRESULT GetCertSerialNumber(PCCERT_CONTEXT cert, BYTE** out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    const CRYPT_INTEGER_BLOB& s = cert->pCertInfo->SerialNumber;
    BYTE* buf = new (std::nothrow) BYTE[s.cbData ? s.cbData : 1]();
    if (!buf) {
        return E_OUTOFMEMORY;
    }
    memcpy(buf, s.pbData, s.cbData);
    *out = buf;
    if (length) {
        *length = s.cbData;
    }
    return NORV_OK;
}

HRESULT GetCertFromDate(PCCERT_CONTEXT cert, SYSTEMTIME* out, DWORD* length) {
    if (!cert || !out || !FileTimeToSystemTime(&cert->pCertInfo->NotBefore, out)) {
        // Distinguishes bad arguments (E_INVALIDARG) from a failed conversion, which reports the
        // thread's last error. The time stays in UTC here.
        return cert && out ? LastErrorResult() : E_INVALIDARG;
    }
    if (length) {
        *length = sizeof(SYSTEMTIME);
    }
    return NORV_OK;
}

HRESULT GetCertToDate(PCCERT_CONTEXT cert, SYSTEMTIME* out, DWORD* length) {
    if (!cert || !out || !FileTimeToSystemTime(&cert->pCertInfo->NotAfter, out)) {
        return cert && out ? LastErrorResult() : E_INVALIDARG;
    }
    if (length) {
        *length = sizeof(SYSTEMTIME);
    }
    return NORV_OK;
}

HRESULT GetCertKeyUsage(PCCERT_CONTEXT cert, DWORD* out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    std::vector<BYTE> decoded;
    HRESULT hr = DecodeExtension(cert, szOID_KEY_USAGE, X509_KEY_USAGE, NORV_E_NO_KEY_USAGE, &decoded);
    if (hr < 0) {
        return hr;
    }
    const CRYPT_BIT_BLOB* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(decoded.data());
    *out = bits->cbData ? bits->pbData[0] : 0;
    if (length) {
        *length = sizeof(DWORD);
    }
    return NORV_OK;
}

HRESULT GetCertSubjectKeyID(PCCERT_CONTEXT cert, BYTE** out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    std::vector<BYTE> decoded;
    HRESULT hr = DecodeExtension(cert, szOID_SUBJECT_KEY_IDENTIFIER, szOID_SUBJECT_KEY_IDENTIFIER,
                                 NORV_E_NO_SUBJECT_KEY_ID, &decoded);
    if (hr < 0) {
        return hr;
    }
    const CRYPT_DATA_BLOB* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
    // Copies the key identifier out of the decoded vector, which is freed on return; at least one
    // byte is allocated so an empty identifier still yields a buffer.
    BYTE* buf = new (std::nothrow) BYTE[blob->cbData ? blob->cbData : 1]();
    if (!buf) {
        return E_OUTOFMEMORY;
    }
    memcpy(buf, blob->pbData, blob->cbData);
    *out = buf;
    if (length) {
        *length = blob->cbData;
    }
    return NORV_OK;
}

HRESULT GetCertProviderName(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    return ProviderText(cert, PP_NAME, out, length);
}

HRESULT GetCertContainerName(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length) {
    if (!cert || !out) {
        return E_INVALIDARG;
    }
    return ProviderText(cert, PP_CONTAINER, out, length);
}

// out must point at the variable the chosen getter fills; the cast is not checked. Unknown ids
// return NORV_E_QUERY_TYPE_NOT_SUPPORTED without touching out.
HRESULT QueryCertContextInfo(PCCERT_CONTEXT cert, DWORD queryId, void* out, DWORD* length) {
    TraceHelper trace(L"QueryCertContextInfo");
    LogF("QueryCertContextInfo: query id %u", (unsigned)queryId);
    switch (queryId) {
        case QUERYID_SUBJECT_FULL:
            return GetCertSubject(cert, CERT_X500_NAME_STR, static_cast<WCHAR**>(out), length);
        case QUERYID_SUBJECT_SIMPLE:
            return GetCertSubject(cert, CERT_SIMPLE_NAME_STR, static_cast<WCHAR**>(out), length);
        case QUERYID_ISSUER:
            return GetCertIssuer(cert, static_cast<WCHAR**>(out), length);
        case QUERYID_SERIALNUMBER:
            return GetCertSerialNumber(cert, static_cast<BYTE**>(out), length);
        case QUERYID_PROVIDERNAME:
            return GetCertProviderName(cert, static_cast<WCHAR**>(out), length);
        case QUERYID_TODATE:
            return GetCertToDate(cert, static_cast<SYSTEMTIME*>(out), length);
        case QUERYID_FROMDATE:
            return GetCertFromDate(cert, static_cast<SYSTEMTIME*>(out), length);
        case QUERYID_SUBJECTKEYID:
            return GetCertSubjectKeyID(cert, static_cast<BYTE**>(out), length);
        case QUERYID_KEYUSAGE:
            return GetCertKeyUsage(cert, static_cast<DWORD*>(out), length);
        case QUERYID_CONTAINERNAME:
            return GetCertContainerName(cert, static_cast<WCHAR**>(out), length);
        case QUERYID_COMMONNAME:
            return GetCertCN(cert, static_cast<WCHAR**>(out), length);
        default:
            return NORV_E_QUERY_TYPE_NOT_SUPPORTED;
    }
}

bool CertSignatureAlgStartsWith(PCCERT_CONTEXT cert, const char* prefix) {
    if (!cert || !prefix) {
        return false;
    }
    const char* oid = cert->pCertInfo->SignatureAlgorithm.pszObjId;
    // Compares only the prefix's length of bytes, so any OID that begins with those characters
    // matches; a certificate with no OID never matches.
    return oid && strncmp(oid, prefix, strlen(prefix)) == 0;
}

bool IsSM2Cert(const CertHandle* handle) {
    // Tests the certificate taken from the handle against the SM2 OID arc.
    return CertSignatureAlgStartsWith(GetCertContextFromHandle(handle), "1.2.156.10197");
}

HRESULT ShowCertificateInfo(HWND owner, PCCERT_CONTEXT cert) {
    TraceHelper trace(L"ShowCertificateInfo");
    CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
    view.dwSize = sizeof(view);
    view.hwndParent = owner;
    view.pCertContext = cert;
    // Blocks until the viewer closes; success means the viewer ran, not anything about what the
    // user did in it.
    BOOL bResult = CryptUIDlgViewCertificateW(&view, nullptr);
    if (FALSE == bResult) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptUIDlgViewCertificate", L"FALSE == bResult", hr);
        return hr;
    }
    CU_OK(L"CryptUIDlgViewCertificate");
    return S_OK;
}

namespace {

// Formats a fixed "YYYY/MM/DD hh:mm:ss" text, 19 units plus terminator. The explicit terminator
// covers _snwprintf, which leaves none when the output fills the count.
WCHAR* DateText(const SYSTEMTIME& t) {
    WCHAR* buf = new (std::nothrow) WCHAR[20]();
    if (buf) {
        _snwprintf(buf, 20, L"%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
        buf[19] = 0;
    }
    return buf;
}

}  // namespace

// Dispatches on the case-insensitive query name and returns a new[] text. *text is cleared first,
// so it stays null on every failure after the pointer check, and result is released on any failing
// branch.
HRESULT GetCertInfo(LPCWSTR queryName, PCCERT_CONTEXT cert, WCHAR** text) {
    TraceHelper trace(L"GetCertInfo");
    if (!text) {
        return E_POINTER;
    }
    *text = nullptr;
    if (!queryName || !cert) {
        CU_FAILED(L"Check parameter.", L"NULL == pCertContext", E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = E_INVALIDARG;
    WCHAR* result = nullptr;
    // Shared path for the queries whose output is already a WCHAR text: records hr and traces the
    // failing step.
    auto query = [&](DWORD id, const wchar_t* step) {
        hr = QueryCertContextInfo(cert, id, &result, nullptr);
        if (hr < 0) {
            CU_FAILED(step, L"FAILED(hResult)", hr);
        }
    };
    if (EqualNoCase(queryName, L"SubjectCN")) {
        query(QUERYID_COMMONNAME, L"QueryCertContextInfo(QUERYID_COMMONNAME)");
    } else if (EqualNoCase(queryName, L"SubjectDN")) {
        query(QUERYID_SUBJECT_FULL, L"QueryCertContextInfo(QUERYID_SUBJECT_FULL)");
    } else if (EqualNoCase(queryName, L"IssuerDN")) {
        query(QUERYID_ISSUER, L"QueryCertContextInfo(QUERYID_ISSUER)");
    } else if (EqualNoCase(queryName, L"CSPName")) {
        query(QUERYID_PROVIDERNAME, L"QueryCertContextInfo(QUERYID_PROVIDERNAME)");
    } else if (EqualNoCase(queryName, L"SerialNumber")) {
        BYTE* serial = nullptr;
        DWORD n = 0;
        hr = QueryCertContextInfo(cert, QUERYID_SERIALNUMBER, &serial, &n);
        if (hr < 0) {
            CU_FAILED(L"QueryCertContextInfo(QUERYID_SERIALNUMBER)", L"FAILED(hResult)", hr);
        } else {
            // The serial's little-endian bytes become most-significant-first hex; the byte buffer
            // is freed on both paths.
            hr = ConvertBinaryDataToString(n, serial, &result);
            if (hr < 0) {
                CU_FAILED(L"ConvertBinaryDataToString()", L"FAILED(hResult)", hr);
            }
        }
        delete[] serial;
    } else if (EqualNoCase(queryName, L"ValidFrom") || EqualNoCase(queryName, L"ValidTo") ||
               EqualNoCase(queryName, L"UTCValidFrom") || EqualNoCase(queryName, L"UTCValidTo")) {
        // Two flags cover four names: From/To picks the date, and the UTC prefix skips conversion
        // to the current time zone.
        bool from = EqualNoCase(queryName, L"ValidFrom") || EqualNoCase(queryName, L"UTCValidFrom");
        bool utc = EqualNoCase(queryName, L"UTCValidFrom") || EqualNoCase(queryName, L"UTCValidTo");
        SYSTEMTIME t{};
        hr = QueryCertContextInfo(cert, from ? QUERYID_FROMDATE : QUERYID_TODATE, &t, nullptr);
        if (hr < 0) {
            CU_FAILED(from ? L"QueryCertContextInfo(QUERYID_FROMDATE)" : L"QueryCertContextInfo(QUERYID_TODATE)",
                      L"FAILED(hResult)", hr);
        } else {
            SYSTEMTIME local = t;
            // A null time zone means the system's current zone settings.
            if (!utc && !SystemTimeToTzSpecificLocalTime(nullptr, &t, &local)) {
                hr = LastErrorResult();
            } else {
                result = DateText(local);
                hr = result ? NORV_OK : E_OUTOFMEMORY;
            }
        }
    } else if (EqualNoCase(queryName, L"CertAlgorithm")) {
        // Only the SM2 arc and the RSA arc are named; anything else returns
        // NORV_E_UNKNOWN_CERT_ALGORITHM.
        const wchar_t* name = CertSignatureAlgStartsWith(cert, "1.2.156.10197")    ? L"SM2"
                              : CertSignatureAlgStartsWith(cert, "1.2.840.113549") ? L"RSA"
                                                                                   : nullptr;
        if (!name) {
            hr = NORV_E_UNKNOWN_CERT_ALGORITHM;
            CU_FAILED(L"Check certificate signature algorithm", L"unknown algorithm", hr);
        } else {
            result = CopyText(name);
            hr = result ? NORV_OK : E_OUTOFMEMORY;
        }
    } else if (EqualNoCase(queryName, L"CertContent")) {
        char* b64 = nullptr;
        // Base64 of the DER encoding is plain ASCII, so the UTF-8 to UTF-16 step widens it symbol
        // by symbol.
        hr = Base64EncodeEx(&b64, cert->pbCertEncoded, cert->cbCertEncoded, nullptr);
        if (hr < 0) {
            CU_FAILED(L"Base64EncodeEx", L"FAILED(hResult)", hr);
        } else {
            hr = UTF8ToUTF16(b64, &result, nullptr);
            if (hr < 0) {
                CU_FAILED(L"UTF8ToUTF16", L"FAILED(hResult)", hr);
            }
        }
        delete[] b64;
    } else {
        // Unknown names return here directly, since no result was made.
        CU_FAILED(L"Check parameter.", L"unknown query name", E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (hr < 0) {
        delete[] result;
        return hr;
    }
    // Guards against a branch that succeeded without producing text.
    if (!result) {
        CU_FAILED(L"Check result.", L"!wszCertInfo", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    CU_OK(L"GetCertInfo");
    *text = result;
    return NORV_OK;
}
