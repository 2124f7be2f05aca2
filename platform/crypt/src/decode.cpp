// Extension lookup, the decoders the program uses (key usage, subject key
// identifier) and the validity-period test.
#include "internal.h"

#include "win/heap.h"
#include "win/kernel.h"
#include "win/time.h"

#include <cstring>

using namespace cryptimpl;

// A linear search by exact OID text that returns the first match. A null OID or array, or no
// match, returns null with CRYPT_E_NOT_FOUND set; a match leaves the last error as it was.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
    if (pszObjId && rgExtensions)
        for (DWORD i = 0; i < cExtensions; i++)
            if (rgExtensions[i].pszObjId && strcmp(rgExtensions[i].pszObjId, pszObjId) == 0)
                return &rgExtensions[i];
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return nullptr;
}

namespace {

// A struct type is either a small integer cast to a pointer (below 0x10000) or an OID string. The
// small integer is compared as a number, the string with strcmp.
bool IsType(LPCSTR type, uintptr_t number, const char* oid) {
    if ((uintptr_t)type >> 16 == 0)
        return (uintptr_t)type == number;
    return strcmp(type, oid) == 0;
}

}  // namespace

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType,
                         LPCSTR lpszStructType,
                         const BYTE* pbEncoded,
                         DWORD cbEncoded,
                         DWORD dwFlags,
                         PCRYPT_DECODE_PARA pDecodePara,
                         void* pvStructInfo,
                         DWORD* pcbStructInfo) {
    if (!lpszStructType || !pcbStructInfo || (!pbEncoded && cbEncoded)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    bool keyUsage = IsType(lpszStructType, 14, szOID_KEY_USAGE);
    // lpszStructType was checked as non-null, so the number 0 never matches and only the OID
    // string selects this type.
    bool keyId = IsType(lpszStructType, 0 /* has no number */, szOID_SUBJECT_KEY_IDENTIFIER);
    if (!keyUsage && !keyId) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const BYTE* p = pbEncoded;
    Tlv t;
    HRESULT err = CRYPT_E_ASN1_EOD;
    // Only the first TLV is decoded; any bytes after it are ignored.
    if (!ReadTlv(p, pbEncoded + cbEncoded, &t, &err)) {
        SetLastError((DWORD)err);
        return FALSE;
    }
    // Key usage must be a BIT STRING (0x03) and a key identifier an OCTET STRING (0x04).
    if (t.tag != (keyUsage ? 0x03 : 0x04)) {
        SetLastError((DWORD)CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    // The first octet of a BIT STRING is its count of unused bits, 0 to 7.
    if (keyUsage && (t.length < 1 || t.value[0] > 7)) {
        SetLastError((DWORD)CRYPT_E_ASN1_CORRUPT);
        return FALSE;
    }
    const BYTE* data = keyUsage ? t.value + 1 : t.value;
    size_t length = keyUsage ? t.length - 1 : t.length;
    // The output is the blob header followed by a copy of the bytes. Example: key usage 03 02 05
    // A0 gives length 1 with 5 unused bits, so size is sizeof(CRYPT_BIT_BLOB) + 1.
    size_t head = keyUsage ? sizeof(CRYPT_BIT_BLOB) : sizeof(CRYPT_DATA_BLOB);
    size_t size = head + length;
    BYTE* out;
    // With the alloc flag, pvStructInfo receives a pointer to a new LocalAlloc block, which the
    // caller must free.
    if (dwFlags & CRYPT_DECODE_ALLOC_FLAG) {
        out = static_cast<BYTE*>(LocalAlloc(LPTR, size));
        if (!out) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *static_cast<void**>(pvStructInfo) = out;
    } else {
        // A null buffer is a size query: it succeeds and reports the size needed.
        if (!pvStructInfo) {
            *pcbStructInfo = (DWORD)size;
            return TRUE;
        }
        if (*pcbStructInfo < size) {
            *pcbStructInfo = (DWORD)size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        out = static_cast<BYTE*>(pvStructInfo);
    }
    BYTE* bytes = out + head;
    if (length)
        memcpy(bytes, data, length);
    if (keyUsage) {
        auto* b = reinterpret_cast<CRYPT_BIT_BLOB*>(out);
        *b = {(DWORD)length, length ? bytes : nullptr, t.value[0]};
    } else {
        auto* b = reinterpret_cast<CRYPT_DATA_BLOB*>(out);
        *b = {(DWORD)length, length ? bytes : nullptr};
    }
    *pcbStructInfo = (DWORD)size;
    return TRUE;
}

// Returns -1 before NotBefore, 1 after NotAfter and 0 between them; both bounds count as valid. A
// null time means the current system time.
LONG CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo) {
    FILETIME now;
    if (!pTimeToVerify) {
        GetSystemTimeAsFileTime(&now);
        pTimeToVerify = &now;
    }
    if (CompareFileTime(pTimeToVerify, &pCertInfo->NotBefore) < 0)
        return -1;
    if (CompareFileTime(pTimeToVerify, &pCertInfo->NotAfter) > 0)
        return 1;
    return 0;
}
