// The certificate handle, its PIN cache and the records of certificates read
// out of key-provider containers.
#include "CertificateUtilityTrace.h"
#include "signlib/CertificateUtility.h"

#include "crypt/pin_audit.h"
#include "win/kernel.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Random bytes from the kernel; false when it cannot give them.
bool RandomBytes(BYTE* out, size_t n) {
    // A zero-length request succeeds without calling getrandom.
    size_t done = 0;
    while (done < n) {
        // A short read is not an error: the loop asks again for the rest, starting after the bytes
        // already written.
        ssize_t got = getrandom(out + done, n - done, 0);
        // A call interrupted by a signal is retried; any other failure, or a call that gives no
        // bytes, ends with false.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += (size_t)got;
    }
    return true;
}

size_t NameLength(LPCWSTR s) {
    return s ? wcslen(s) : 0;
}

}  // namespace

CertHandle* NewCertHandle() {
    // All fields start zero and all pointers null; the handle comes from calloc, so it must be
    // released with DeleteCertHandle (free), not delete.
    return static_cast<CertHandle*>(calloc(1, sizeof(CertHandle)));
}

void DeleteCertHandle(CertHandle* handle) {
    if (handle) {
        CleanupCertHandle(handle);
        free(handle);
    }
}

// Takes over the caller's reference and nulls the caller's pointer, so the context is freed only
// by this handle; the handle's earlier object and any cached PIN are released first.
void AssignToCertHandle(CertHandle* handle, PCCERT_CONTEXT& certContext) {
    TraceHelper trace(L"AssignToCertHandle");
    if (!handle) {
        return;
    }
    CleanupCertHandle(handle);
    handle->Type = CERT_HANDLE_REGISTERED;
    handle->pvCertObject = const_cast<CERT_CONTEXT*>(certContext);
    certContext = nullptr;
}

void AssignToCertHandle(CertHandle* handle, PUNREGISTERED_CERT_CONTEXT& unregistered) {
    TraceHelper trace(L"AssignToCertHandle");
    if (!handle) {
        return;
    }
    CleanupCertHandle(handle);
    handle->Type = CERT_HANDLE_UNREGISTERED;
    handle->pvCertObject = unregistered;
    unregistered = nullptr;
}

void CleanupCertHandle(CertHandle* handle) {
    TraceHelper trace(L"CleanupCertHandle");
    if (!handle) {
        return;
    }
    // Each kind of object is freed by its own routine and pvCertObject nulled, so a second cleanup
    // frees nothing; any other Type value leaves pvCertObject as it is.
    switch (handle->Type) {
        case CERT_HANDLE_REGISTERED:
            CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(handle->pvCertObject));
            handle->pvCertObject = nullptr;
            break;
        case CERT_HANDLE_UNREGISTERED:
            CertFreeUnregisteredCertContext(static_cast<PUNREGISTERED_CERT_CONTEXT>(handle->pvCertObject));
            handle->pvCertObject = nullptr;
            break;
        case CERT_HANDLE_SM2_SOFT: {
            SM2SoftCert* r = static_cast<SM2SoftCert*>(handle->pvCertObject);
            DeleteSM2SoftCert(r);
            handle->pvCertObject = nullptr;
            break;
        }
        case CERT_HANDLE_SKF: {
            SKFCertEx* r = static_cast<SKFCertEx*>(handle->pvCertObject);
            DeleteSKFCertEx(r);
            handle->pvCertObject = nullptr;
            break;
        }
        default:
            break;
    }
    // The cached PIN is dropped with the certificate, so a reassigned or cleaned handle never
    // keeps an old PIN.
    ClearPin(handle);
}

PCCERT_CONTEXT GetCertContextFromHandle(const CertHandle* handle) {
    if (!handle || !handle->pvCertObject) {
        return nullptr;
    }
    // The context returned is borrowed: it belongs to the handle's object and stays valid only
    // until the handle is cleaned up or reassigned.
    switch (handle->Type) {
        case CERT_HANDLE_REGISTERED:
            return static_cast<PCCERT_CONTEXT>(handle->pvCertObject);
        case CERT_HANDLE_UNREGISTERED:
            return static_cast<const UNREGISTERED_CERT_CONTEXT*>(handle->pvCertObject)->pCertContext;
        case CERT_HANDLE_SM2_SOFT:
            return static_cast<const SM2SoftCert*>(handle->pvCertObject)->pCertContext;
        case CERT_HANDLE_SKF:
            return static_cast<const SKFCertEx*>(handle->pvCertObject)->pCertContext;
        default:
            return nullptr;
    }
}

void CachePin(CertHandle* handle, char*& pin) {
    TraceHelper trace(L"CachePin");
    // Any PIN cached earlier is wiped first, even when the new one is then refused.
    ClearPin(handle);
    if (!handle || !pin) {
        return;
    }
    size_t n = strlen(pin);
    // One byte at least, so that an empty PIN still has its (empty) mask.
    BYTE* mask = static_cast<BYTE*>(calloc(n ? n : 1, 1));
    if (!mask) {
        CU_FAILED(L"calloc", L"NULL == pbyPinMask", E_OUTOFMEMORY);
        return;
    }
    if (!RandomBytes(mask, n)) {
        // Never keep a PIN without its mask: the caller keeps its buffer.
        CU_FAILED(L"getrandom", L"no random mask", E_FAIL);
        free(mask);
        return;
    }
    // Masks in place: each byte is XORed with its random byte, e.g. '1' (0x31) with mask 0x5A is
    // stored as 0x6B. The terminating NUL is left as it is.
    for (size_t i = 0; i < n; i++) {
        pin[i] = (char)(pin[i] ^ mask[i]);
    }
    handle->pbyPinMask = mask;
    handle->pbyMaskedPin = reinterpret_cast<BYTE*>(pin);
    handle->nPinLength = (int32_t)n;
    handle->bClearPinAfterUse = TRUE;
    // The handle now owns the caller's buffer and frees it with free(), so it must come from
    // malloc or calloc.
    pin = nullptr;
}

char* RestorePin(CertHandle* handle) {
    // An empty cached PIN gives null here, the same as no PIN.
    if (!handle || !handle->pbyMaskedPin || !handle->pbyPinMask || handle->nPinLength == 0) {
        return nullptr;
    }
    // XOR with the same mask restores the plain bytes in the cached buffer itself; a further call
    // would XOR them again and mask them once more.
    for (int32_t i = 0; i < handle->nPinLength; i++) {
        handle->pbyMaskedPin[i] ^= handle->pbyPinMask[i];
    }
    // The buffer stays owned by the handle; ClearPin wipes and frees it.
    return reinterpret_cast<char*>(handle->pbyMaskedPin);
}

void ClearPin(CertHandle* handle) {
    if (!handle) {
        return;
    }
    if (handle->pbyMaskedPin) {
        // The extra octet covers the NUL that ended the PIN text.
        cryptaudit::CleansePin(handle->pbyMaskedPin, (size_t)handle->nPinLength + 1);
        free(handle->pbyMaskedPin);
        handle->pbyMaskedPin = nullptr;
    }
    if (handle->pbyPinMask) {
        // Wipes as many octets as CachePin allocated: the PIN length, or 1 for an empty PIN.
        cryptaudit::CleansePin(handle->pbyPinMask, handle->nPinLength ? (size_t)handle->nPinLength : 1);
        free(handle->pbyPinMask);
        handle->pbyPinMask = nullptr;
    }
}

void DeleteSM2SoftCert(SM2SoftCert*& record) {
    if (!record) {
        return;
    }
    if (record->pbyKey) {
        // The key bytes are wiped before the memory is returned.
        cryptaudit::CleansePin(record->pbyKey, record->cbKey);
        delete[] record->pbyKey;
    }
    CertFreeCertificateContext(record->pCertContext);
    delete record;
    record = nullptr;
}

void DeleteSKFCertEx(SKFCertEx*& record) {
    if (!record) {
        return;
    }
    // The release callback runs only when both the object and its callback are set.
    if (record->pSkfCert && record->pfnReleaseSkfCert) {
        record->pfnReleaseSkfCert(record->pSkfCert);
    }
    CertFreeCertificateContext(record->pCertContext);
    delete record;
    record = nullptr;
}

HRESULT CertCreateUnregisteredCertContext(PCCERT_CONTEXT certContext,
                                          LPCWSTR provName,
                                          LPCWSTR containerName,
                                          DWORD keySpec,
                                          PUNREGISTERED_CERT_CONTEXT* out) {
    TraceHelper trace(L"CertCreateUnregisteredCertContext");
    if (!certContext) {
        CU_FAILED(L"Check parameter.", L"NULL == pCertContext", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Both names must have 1 to kCertNameUnits - 1 characters, so the wcscpy calls below always
    // fit with their terminators.
    if (NameLength(provName) == 0 || NameLength(containerName) == 0) {
        CU_FAILED(L"Check parameter.", L"empty provider or container name", E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (NameLength(provName) >= kCertNameUnits || NameLength(containerName) >= kCertNameUnits) {
        CU_FAILED(L"Check parameter.", L"name longer than 259 characters", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // This check comes after the name checks and returns E_POINTER without a trace line.
    if (!out) {
        return E_POINTER;
    }
    auto* record = new (std::nothrow) UNREGISTERED_CERT_CONTEXT();
    if (!record) {
        CU_FAILED(L"new UNREGISTERED_CERT_CONTEXT", L"NULL == pRecord", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    wcscpy(record->wszProvName, provName);
    wcscpy(record->wszContainerName, containerName);
    record->dwKeySpec = keySpec;
    // Clearing the error first means a failure that leaves no error code still gives 0x80070000, a
    // failing result.
    SetLastError(0);
    record->pCertContext = CertDuplicateCertificateContext(certContext);
    if (!record->pCertContext) {
        // Builds a Win32-style HRESULT from the low 16 bits of the error, e.g. error 14 becomes
        // 0x8007000E.
        HRESULT hr = (HRESULT)(0x80070000u | (GetLastError() & 0xFFFF));
        CU_FAILED(L"CertDuplicateCertificateContext", L"NULL == pCertContext", hr);
        delete record;
        return hr;
    }
    *out = record;
    return NORV_OK;
}

HRESULT CertDuplicateUnregisteredCertContext(const UNREGISTERED_CERT_CONTEXT* record, PUNREGISTERED_CERT_CONTEXT* out) {
    TraceHelper trace(L"CertDuplicateUnregisteredCertContext");
    if (!record || !record->pCertContext || !record->wszProvName[0] || !record->wszContainerName[0]) {
        CU_FAILED(L"Check parameter.", L"invalid record", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // The copy is a new record with its own certificate context, so each record is freed on its
    // own.
    HRESULT hr = CertCreateUnregisteredCertContext(record->pCertContext, record->wszProvName, record->wszContainerName,
                                                   record->dwKeySpec, out);
    if (hr < 0) {
        CU_FAILED(L"CertCreateUnregisteredCertContext", L"FAILED(hResult)", hr);
    }
    return hr;
}

void CertFreeUnregisteredCertContext(PUNREGISTERED_CERT_CONTEXT record) {
    if (!record) {
        return;
    }
    CertFreeCertificateContext(record->pCertContext);
    delete record;
}

void RemoveAllUnregisteredCertificates(std::vector<PUNREGISTERED_CERT_CONTEXT>& records) {
    for (PUNREGISTERED_CERT_CONTEXT r : records) {
        CertFreeUnregisteredCertContext(r);
    }
    // Clearing the vector afterwards leaves no pointers to freed records.
    records.clear();
}
