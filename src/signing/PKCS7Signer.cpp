/*
 * Signs a digest for the PDF signature core. LocalSignHashPKCS7 is the callback that
 * LocalPKCS7Signer hands to the core, and its argument is the signer's CertHandle. The callback
 * calls the handler table's SignHashPKCS1 entry (ReaderDefaultHandler_SignHashPKCS1 when that slot
 * holds it). That entry restores the handle's PIN and dispatches by handle type to a CryptoAPI
 * provider, a soft SM2 key or an SKF device, each of which returns a new[] raw signature. The
 * callback then optionally timestamps that signature, encodes a PKCS#7 SignedData around it with
 * the signer's certificate, and copies the result into a malloc'ed buffer for the core.
 */
#include "signing/PKCS7Signer.h"
#include "signing/SignHandlerTable.h"

#include "base/Log.h"
#include "signing/TimeStampWrap.h"
#include "signlib/DataSigning.h"
#include "signlib/PKCS7SignedDataOperations.h"
#include "signlib/SKFSign.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

static const wchar_t kStepSource[] = L"PKCS7Signer";

namespace {

constexpr HRESULT kCancelledSmartCard = (HRESULT)0x80100002u;  // SCARD_E_CANCELLED

// True for the smart-card cancel code and the program's two cancel codes; the hash fallback in
// LocalSignHashPKCS7 stops on these, so a cancelled signing is not retried with the remaining
// digests.
bool IsCancellation(HRESULT hr) {
    return hr == kCancelledSmartCard || hr == NORV_E_SCARD_CANCELLED_BY_USER || hr == NORV_E_CANCELLED;
}

// A key provider on a USB key says "no smart card in the device" when the key
// it signs with is no longer there: pulled out after the seal was read from
// it, or its token gone from the module. That is the token-not-present case
// of the key's own PKCS#11 module, so the user sees the same code and text as
// when the seal dialog finds the key gone. Other provider failures keep their
// codes.
HRESULT KeyGoneAsTokenNotPresent(HRESULT hr) {
    if (hr == SCARD_E_NO_SMARTCARD) {
        LogF("the key's provider reports no smart card (0x%08X): the token is gone", (unsigned)hr);
        return NORV_E_P11_TOKEN_NOT_PRESENT;
    }
    return hr;
}

// Turns the thread's last error into an HRESULT; a zero last error becomes E_FAIL so a failed
// CryptoAPI call never yields a success code. It must run right after the failing call, before
// anything else can reset the last error.
HRESULT LastErrorResult() {
    DWORD err = GetLastError();
    return err ? ResultFromLastError(err) : E_FAIL;
}

// Signs with a provider context: the hash object of the ALG_ID fed with the
// data (digest SubFilters) or set to it, the signature in CryptoAPI order
// turned big-endian.
HRESULT SignWithProvider(HCRYPTPROV prov,
                         DWORD keySpec,
                         const char* pin,
                         ALG_ID algId,
                         const BYTE* data,
                         DWORD length,
                         bool hashData,
                         BYTE** signature,
                         DWORD* signatureLength,
                         const TraceHelper& trace) {
    // A null pin leaves the provider's own PIN handling in place; the PIN is set before the hash
    // object exists so the later CryptSignHash calls run with it.
    if (pin && !CryptSetProvParam(prov, PP_SIGNATURE_PIN, (const BYTE*)pin, 0)) {
        HRESULT hr = LastErrorResult();
        STEP_FAILED(L"CryptSetProvParam", L"FALSE == bResult", hr);
        return hr;
    }
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(prov, algId, 0, 0, &hash)) {
        HRESULT hr = LastErrorResult();
        STEP_FAILED(L"CryptCreateHash", L"FALSE == bResult", hr);
        return hr;
    }
    HRESULT hr = S_OK;
    // Digest SubFilters give the provider the bytes to hash; otherwise the bytes are set as the
    // finished hash value, whose length must match the ALG_ID's digest.
    BOOL ok = hashData ? CryptHashData(hash, data, length, 0) : CryptSetHashParam(hash, HP_HASHVAL, data, 0);
    if (!ok) {
        hr = LastErrorResult();
        STEP_FAILED(hashData ? L"CryptHashData" : L"CryptSetHashParam", L"FALSE == bResult", hr);
    }
    DWORD size = 0;
    // The first CryptSignHash call only asks for the signature size; the buffer is then allocated
    // and the second call fills it. Each step runs only while hr still succeeds, so the hash
    // object is destroyed once on every path.
    if (SUCCEEDED(hr) && !CryptSignHash(hash, keySpec, nullptr, 0, nullptr, &size)) {
        hr = LastErrorResult();
        STEP_FAILED(L"CryptSignHash", L"FALSE == bResult", hr);
    }
    BYTE* sig = nullptr;
    if (SUCCEEDED(hr)) {
        // At least one byte is allocated so a zero size still yields a buffer; on success the
        // caller owns it and frees it with delete[].
        sig = new (std::nothrow) BYTE[size ? size : 1]();
        if (!sig) {
            hr = E_OUTOFMEMORY;
            STEP_FAILED(L"new BYTE[]", L"!pbyPKCS1Signature", hr);
        }
    }
    if (SUCCEEDED(hr) && !CryptSignHash(hash, keySpec, nullptr, 0, sig, &size)) {
        hr = LastErrorResult();
        STEP_FAILED(L"CryptSignHash", L"0 == bResult", hr);
    }
    CryptDestroyHash(hash);
    if (FAILED(hr)) {
        delete[] sig;
        return hr;
    }
    STEP_DONE(L"CryptSignHash");
    // CryptoAPI returns signatures little-endian. An SM3 signature is two 32-byte halves, each
    // reversed on its own, so a 64-byte result keeps its first half first; a shorter SM3 result is
    // left as returned. Any other algorithm's signature is reversed whole.
    if (algId == CALG_SM3) {
        if (size >= 64) {
            SwapByteOrder(sig, 32);
            SwapByteOrder(sig + 32, 32);
        }
    } else {
        SwapByteOrder(sig, size);
    }
    *signature = sig;
    *signatureLength = size;
    return S_OK;
}

}  // namespace

ALG_ID NidToAlgId(int nid) {
    switch (nid) {
        case kNidMD5:
            return CALG_MD5;
        case kNidSHA1:
            return CALG_SHA1;
        case kNidSHA256:
            return CALG_SHA_256;
        case kNidSHA384:
            return CALG_SHA_384;
        case kNidSHA512:
            return CALG_SHA_512;
        case kNidSM3:
            return CALG_SM3;
        default:
            return 0;
    }
}

// SHA-1 and any unknown number fall to the default of 20; for example, kNidSM3 gives 32, the same
// as SHA-256.
DWORD DigestLengthOfNid(int nid) {
    switch (nid) {
        case kNidMD5:
            return 16;
        case kNidSHA256:
        case kNidSM3:
            return 32;
        case kNidSHA384:
            return 48;
        case kNidSHA512:
            return 64;
        default:
            return 20;
    }
}

HRESULT SignHashPKCS1_RegCert(PCCERT_CONTEXT cert,
                              const char* pin,
                              int nid,
                              const BYTE* data,
                              DWORD length,
                              int kind,
                              BYTE** signature,
                              DWORD* signatureLength) {
    TraceHelper trace(L"SignHashPKCS1_RegCert");
    ALG_ID algId = NidToAlgId(nid);
    // An unmapped digest number fails before any key is acquired.
    if (algId == 0) {
        STEP_FAILED(L"NidToAlgId", L"0 == nHashAlgID", E_INVALIDARG);
        return E_INVALIDARG;
    }
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // The key is reached through the certificate's private-key link. callerFree tells whether this
    // function owns the context; it is released after signing, whatever the result.
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
        HRESULT hr = LastErrorResult();
        STEP_FAILED(L"CryptAcquireCertificatePrivateKey", L"FALSE == bResult", hr);
        return hr;
    }
    STEP_DONE(L"CryptAcquireCertificatePrivateKey");
    // Kinds 2, 4 and 6 have the provider hash the bytes; the other kinds set them as the hash
    // value.
    HRESULT hr = SignWithProvider(prov, keySpec, pin, algId, data, length, IsDigestSubFilter(kind), signature,
                                  signatureLength, trace);
    if (callerFree) {
        CryptReleaseContext(prov, 0);
    }
    return hr;
}

HRESULT SignHashPKCS1_UnRegCert(PUNREGISTERED_CERT_CONTEXT record,
                                const char* pin,
                                int nid,
                                const BYTE* data,
                                DWORD length,
                                int kind,
                                BYTE** signature,
                                DWORD* signatureLength) {
    TraceHelper trace(L"SignHashPKCS1_UnRegCert");
    // Unregistered certificates sign only with SM3; any other digest number is refused before the
    // container is opened.
    if (nid != kNidSM3) {
        STEP_FAILED(L"Check nHashNID == NID_ChinaSM3", L"NID_ChinaSM3 != nHashNID", E_INVALIDARG);
        return E_INVALIDARG;
    }
    HCRYPTPROV prov = 0;
    // Opens the record's named key container with its named provider; a null record reports
    // E_INVALIDARG rather than a last error.
    if (!record || !CryptAcquireContextW(&prov, record->wszContainerName, record->wszProvName, PROV_RSA_FULL, 0)) {
        HRESULT hr = record ? LastErrorResult() : E_INVALIDARG;
        STEP_FAILED(L"CryptAcquireContextW", L"FALSE == bResult", hr);
        return hr;
    }
    STEP_DONE(L"CryptAcquireContextW");
    // Unlike the registered path, only kinds 4 and 6 hash here; kind 2 sets the bytes as the hash
    // value.
    const bool hashData = kind == 4 || kind == 6;
    HRESULT hr = SignWithProvider(prov, record->dwKeySpec, pin, CALG_SM3, data, length, hashData, signature,
                                  signatureLength, trace);
    CryptReleaseContext(prov, 0);
    return hr;
}

HRESULT SignHashPKCS1_SM2SoftCert(SM2SoftCert* record,
                                  int nid,
                                  const BYTE* data,
                                  DWORD length,
                                  int kind,
                                  BYTE** signature,
                                  DWORD* signatureLength) {
    TraceHelper trace(L"SignHashPKCS1_SM2SoftCert");
    if (nid != kNidSM3) {
        STEP_FAILED(L"Check nHashNID == NID_ChinaSM3", L"NID_ChinaSM3 != nHashNID", E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (!record || !record->pbyKey || !record->pCertContext) {
        STEP_FAILED(L"Check parameter", L"NULL == pSM2SoftCert", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // e holds the locally computed digest for kinds 4 and 6; it is wiped after the signing
    // attempt.
    unsigned char e[SM3_DIGEST_SIZE];
    if (kind == 4 || kind == 6) {
        unsigned char x[SM2_COORDINATE_SIZE], y[SM2_COORDINATE_SIZE];
        // For kinds 4 and 6, the certificate's public key coordinates and the data are hashed
        // together with SM3, and that 32-byte value replaces data as what gets signed.
        if (GetPublicKeyXYFromSM2Cert(record->pCertContext->pbCertEncoded, record->pCertContext->cbCertEncoded, x, y) !=
            NORV_OK) {
            STEP_FAILED(L"GetPublicKeyXYFromSM2Cert", L"NORV_OK != hResult", (HRESULT)0x80090327);
            return (HRESULT)0x80090327;
        }
        if (CalculateSM3Hash(x, y, data, length, e) != NORV_OK) {
            STEP_FAILED(L"CalculateSM3Hash", L"NORV_OK != hResult", NORV_E_CREATE_SIGNATURE);
            return NORV_E_CREATE_SIGNATURE;
        }
        data = e;
        length = SM3_DIGEST_SIZE;
    }
    const unsigned char* p = record->pbyKey;
    // d2i_AutoPrivateKey advances p, which leaves the record's own pointer untouched. A key that
    // fails to parse gives rc -1, which is reported as a failed signature.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, (long)record->cbKey);
    unsigned char* sig = nullptr;
    uint32_t sigLen = 0;
    HRESULT rc = key ? SignHashWithSM2Key(key, data, length, &sig, &sigLen) : -1;
    EVP_PKEY_free(key);
    OPENSSL_cleanse(e, sizeof(e));
    if (rc != NORV_OK) {
        STEP_FAILED(L"_SM2_sign_ex", L"hResult != 1", NORV_E_CREATE_SIGNATURE);
        return NORV_E_CREATE_SIGNATURE;
    }
    STEP_DONE(L"_SM2_sign_ex");
    *signature = sig;
    *signatureLength = sigLen;
    return S_OK;
}

HRESULT SignHashPKCS1_SKF(SKFCertEx* record,
                          const char* pin,
                          int nid,
                          const BYTE* data,
                          DWORD length,
                          int kind,
                          BYTE** signature,
                          DWORD* signatureLength) {
    TraceHelper trace(L"SignHashPKCS1_SKF");
    // The SKF certificate object is reached through the record; a missing record, object or data
    // is refused before any device call.
    SkCertificate* cert = record ? (SkCertificate*)record->pSkfCert : nullptr;
    if (!cert || !data) {
        STEP_FAILED(L"Check parameter", L"NULL == pSKFCert", E_INVALIDARG);
        return E_INVALIDARG;
    }
    BYTE* sig = nullptr;
    uint32_t sigLen = 0;
    HRESULT hr;
    const wchar_t* step;
    switch (kind) {
        case 1:
            step = L"SkSignHash_RSA";
            hr = SkSignHash_RSA(data, &sig, cert, pin, length, nid, &sigLen);
            break;
        case 2:
            step = L"SkSignPKCS1_RSA";
            hr = SkSignPKCS1_RSA(pin, &sig, cert, data, length, nid, &sigLen);
            break;
        case 3:
        case 5:
        case 7:
            step = L"SkSignHash_SM2";
            hr = SkSignHash_SM2(data, &sig, cert, pin, length, &sigLen);
            break;
        case 4:
        case 6:
            step = L"SkSignPKCS1_SM2";
            hr = SkSignPKCS1_SM2(data, &sig, cert, pin, length, &sigLen);
            break;
        default:
            STEP_FAILED(L"Check nSubFilter", L"TRUE", E_INVALIDARG);
            return E_INVALIDARG;
    }
    // A call that reports success but returns no signature is still a failure.
    // NORV_E_CREATE_SIGNATURE takes its place, so the caller never gets S_OK with a null buffer.
    if (FAILED(hr) || !sig) {
        delete[] sig;
        hr = FAILED(hr) ? hr : NORV_E_CREATE_SIGNATURE;
        STEP_FAILED(step, L"NORV_OK != hResult", hr);
        return hr;
    }
    STEP_DONE(step);
    *signature = sig;
    *signatureLength = sigLen;
    return S_OK;
}

HRESULT ReaderDefaultHandler_SignHashPKCS1(CertHandle* handle,
                                           int nid,
                                           const BYTE* data,
                                           DWORD length,
                                           int kind,
                                           BYTE** signature,
                                           DWORD* signatureLength) {
    // The outputs are cleared first, so every failure, a null handle included, leaves them null
    // and zero.
    TraceHelper trace(L"ReaderDefaultHandler_SignHashPKCS1");
    *signature = nullptr;
    *signatureLength = 0;
    if (!handle) {
        STEP_FAILED(L"Check parameter", L"NULL == phSignCert", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // RestorePin yields the handle's cached PIN, or null. The end of this function clears it or
    // masks it again, whichever branch signed.
    const char* pin = RestorePin(handle);
    HRESULT hr;
    switch (handle->Type) {
        case CERT_HANDLE_REGISTERED:
            hr = SignHashPKCS1_RegCert((PCCERT_CONTEXT)handle->pvCertObject, pin, nid, data, length, kind, signature,
                                       signatureLength);
            break;
        case CERT_HANDLE_UNREGISTERED:
            hr = SignHashPKCS1_UnRegCert((PUNREGISTERED_CERT_CONTEXT)handle->pvCertObject, pin, nid, data, length, kind,
                                         signature, signatureLength);
            break;
        case CERT_HANDLE_SM2_SOFT:
            hr = SignHashPKCS1_SM2SoftCert((SM2SoftCert*)handle->pvCertObject, nid, data, length, kind, signature,
                                           signatureLength);
            break;
        case CERT_HANDLE_SKF:
            hr = SignHashPKCS1_SKF((SKFCertEx*)handle->pvCertObject, pin, nid, data, length, kind, signature,
                                   signatureLength);
            break;
        default:
            hr = E_HANDLE;
            STEP_FAILED(L"Check phSignCert->Type.", L"TRUE", hr);
            break;
    }
    // Only results of the two CryptoAPI handle types are rewritten; codes from the SM2 soft and
    // SKF paths pass through unchanged.
    if (handle->Type == CERT_HANDLE_REGISTERED || handle->Type == CERT_HANDLE_UNREGISTERED) {
        hr = KeyGoneAsTokenNotPresent(hr);
    }
    // A cached PIN serves one signature; otherwise it is masked again.
    if (handle->bClearPinAfterUse) {
        ClearPin(handle);
    } else if (pin) {
        RestorePin(handle);
    }
    return hr;
}

int PKCS7Signer::GetSubFilter() const {
    // Example: an SM2 signer with sm2Family 1 and useDigestSubFilter 1 returns 6. With sm2Family 2
    // the digest flag is not consulted and 7 is returned.
    if (isSM2) {
        if (sm2Family == 2) {
            return SUBFILTER_GM_SM2CMS_DETACHED;
        }
        if (sm2Family == 1) {
            return useDigestSubFilter ? SUBFILTER_SM2_SM3 : SUBFILTER_SM2_DETACHED;
        }
        return useDigestSubFilter ? SUBFILTER_NORV_SM3 : SUBFILTER_NORV_SM2_DETACHED;
    }
    return useDigestSubFilter ? SUBFILTER_ADBE_PKCS7_SHA1 : SUBFILTER_ADBE_PKCS7_DETACHED;
}

int PKCS7Signer::GetHashNID() const {
    return isSM2 ? kNidSM3 : hashNid;
}

// These defaults give an RSA certificate SubFilter 2 with SHA-1 and an SM2 certificate SubFilter
// 7. The handle is moved in: the caller's pointer is nulled, so only the destructor deletes it.
LocalPKCS7Signer::LocalPKCS7Signer(CertHandle*& handle) {
    hashNid = kNidSHA1;
    sm2Family = 2;
    useDigestSubFilter = 1;
    isSM2 = handle && IsSM2Cert(handle) ? 1 : 0;
    signCallback = LocalSignHashPKCS7;
    certHandle = handle;
    handle = nullptr;
}

LocalPKCS7Signer::~LocalPKCS7Signer() {
    DeleteCertHandle(certHandle);
}

PCCERT_CONTEXT LocalPKCS7Signer::GetSignerCert() {
    // Null once the signer holds no handle; otherwise the context comes from the handle and is not
    // freed by the caller.
    return certHandle ? GetCertContextFromHandle(certHandle) : nullptr;
}

int LocalSignHashPKCS7(int nid,
                       const unsigned char* digest,
                       int digestLength,
                       int kind,
                       void* arg,
                       unsigned char** p7,
                       int* p7Length) {
    TraceHelper trace(L"LocalSignHashPKCS7");
    CertHandle* handle = (CertHandle*)arg;
    // digestLength must be positive. A null handle is left for the sign-hash entry to refuse.
    if (!digest || digestLength <= 0) {
        STEP_FAILED(L"Check parameter", L"NULL == pbyHashValue || 0 == nHashSize", E_INVALIDARG);
        return E_INVALIDARG;
    }
    BYTE* raw = nullptr;
    DWORD rawLength = 0;
    int usedNid = nid;
    // Signing goes through the handler table, so replacing the slot changes how every handle is
    // signed; an empty slot fails with E_NOTIMPL.
    PFN_SIGN_HASH_PKCS1 signHash = gSigningHandlers.SignHashPKCS1;
    if (!signHash) {
        STEP_FAILED(L"SignHashPKCS1", L"NULL == SignHashPKCS1", E_NOTIMPL);
        return E_NOTIMPL;
    }
    HRESULT hr = signHash(handle, nid, digest, (DWORD)digestLength, kind, &raw, &rawLength);
    // Only adbe.pkcs7.sha1 retries. Example: nid SHA-256 fails, so the loop tries SHA-1, skips
    // SHA-256, then tries MD5, SHA-384 and SHA-512. It stops at the first success or cancellation.
    // usedNid follows the last digest tried, so the identifiers below name the digest the provider
    // signed with.
    if (kind == SUBFILTER_ADBE_PKCS7_SHA1) {
        // Some RSA providers refuse a digest; the next of the list is tried,
        // except after the user cancelled.
        static const int kFallback[] = {kNidSHA1, kNidSHA256, kNidMD5, kNidSHA384, kNidSHA512};
        int tried = nid;
        for (int next : kFallback) {
            if (SUCCEEDED(hr) || IsCancellation(hr)) {
                break;
            }
            if (next == nid) {
                continue;
            }
            LogF("SignHashPKCS1(nHashNID = %d) hResult = 0x%08x, Retry the next hash algorithm.", tried, (unsigned)hr);
            delete[] raw;
            raw = nullptr;
            rawLength = 0;
            hr = signHash(handle, next, digest, (DWORD)digestLength, kind, &raw, &rawLength);
            tried = next;
            usedNid = next;
        }
    }
    // From here raw belongs to rawOwner and is freed on every return.
    std::unique_ptr<BYTE[]> rawOwner(raw);
    if (FAILED(hr)) {
        STEP_FAILED(L"SignHashPKCS1", L"FAILED(hResult)", hr);
        return hr;
    }
    STEP_DONE(L"SignHashPKCS1");
    // A signature shorter than 64 bytes is refused for every kind.
    if (rawLength < 64) {
        STEP_FAILED(L"Check raw signature size >= 64", L"dwRawSignatureSize < 64", (HRESULT)0x80090006);
        return (HRESULT)0x80090006;
    }

    // Digest SubFilters embed the digest as signed content; the detached kinds pass no content.
    const bool attach = IsDigestSubFilter(kind);
    const bool rsa = kind == SUBFILTER_ADBE_PKCS7_DETACHED || kind == SUBFILTER_ADBE_PKCS7_SHA1;
    const char* outer = rsa ? "1.2.840.113549.1.7.2" : "1.2.156.10197.6.1.4.2.2";
    const char* inner = rsa ? "1.2.840.113549.1.7.1" : "1.2.156.10197.6.1.4.2.1";
    // RSA kinds timestamp the raw signature. SM2 kinds timestamp its Q1 encoding, which
    // Encode_SM2Q1 writes into a new buffer owned by q1Owner; tsLength takes that buffer's length.
    const int form = rsa ? PKCS7_SIGNATURE_RAW : PKCS7_SIGNATURE_SM2_Q1_OCTETS;
    const int tsNid = rsa ? kNidSHA1 : kNidSM3;
    const BYTE* tsValue = raw;
    uint32_t tsLength = rawLength;
    unsigned char* q1 = nullptr;
    if (!rsa) {
        HRESULT rc = Encode_SM2Q1(raw, rawLength, &q1, &tsLength);
        if (rc != NORV_OK) {
            STEP_FAILED(L"Encode_SM2Q1", L"NORV_OK != nResult", rc);
            return rc;
        }
        tsValue = q1;
    }
    std::unique_ptr<unsigned char[]> q1Owner(q1);

    // usedNid, not nid, so a fallback digest is named correctly.
    ALG_ID algId = NidToAlgId(usedNid);
    if (algId == 0) {
        STEP_FAILED(L"NidToAlgId", L"0 == nHashAlgID", E_FAIL);
        return E_FAIL;
    }
    char* sigOid = nullptr;
    char* digestOid = nullptr;
    // Both identifier strings come back as new[] buffers that the owners below free.
    if (!GetAlgorithmIdentifiers(algId, &sigOid, &digestOid)) {
        STEP_FAILED(L"GetAlgorithmIdentifiers", L"0 == bResult", (HRESULT)0x80090008);
        return (HRESULT)0x80090008;
    }
    std::unique_ptr<char[]> sigOidOwner(sigOid), digestOidOwner(digestOid);

    NodeEx* attributes = nullptr;
    wchar_t* url = nullptr;
    // The server address is freed with free() right after the request. A failed timestamp ends the
    // signing instead of producing an untimestamped signature.
    if (IsTimeStampEnabled(&url)) {
        hr = RequestTimeStampForPKCS7Signature(tsValue, &attributes, url, tsLength, tsNid);
        free(url);
        if (FAILED(hr)) {
            STEP_FAILED(L"RequestTimeStampForPKCS7Signature", L"FAILED(hResult)", hr);
            return hr;
        }
        STEP_DONE(L"RequestTimeStampForPKCS7Signature");
    }

    // The certificate is looked up only after signing and timestamping; a handle without one
    // discards the attributes and fails.
    PCCERT_CONTEXT cert = handle ? GetCertContextFromHandle(handle) : nullptr;
    if (!cert) {
        delete attributes;
        STEP_FAILED(L"GetCertContextFromHandle", L"NULL == pstSignCert", NORV_E_NO_CERTIFICATE);
        return NORV_E_NO_CERTIFICATE;
    }
    unsigned char* der = nullptr;
    uint32_t derLength = 0;
    // attach decides whether the digest goes in as content. raw, not the Q1 buffer, is passed, and
    // form tells the encoder how to write it.
    HRESULT rc = Encode_PKCS7Signature(outer, inner, cert->pbCertEncoded, cert->cbCertEncoded,
                                       attach ? digest : nullptr, attach ? (uint32_t)digestLength : 0, attach ? 1 : 0,
                                       digestOid, sigOid, raw, rawLength, form, attributes, &der, &derLength);
    if (rc != NORV_OK) {
        delete attributes;
        STEP_FAILED(L"Encode_PKCS7Signature", L"NORV_OK != nResult", (HRESULT)0x80093101);
        return (HRESULT)0x80093101;
    }
    STEP_DONE(L"Encode_PKCS7Signature");
    // The core frees what it is handed with free().
    unsigned char* out = (unsigned char*)malloc(derLength ? derLength : 1);
    if (!out) {
        delete[] der;
        return E_OUTOFMEMORY;
    }
    // der came from new[], so it is copied into the malloc'ed buffer and then freed.
    memcpy(out, der, derLength);
    delete[] der;
    *p7 = out;
    *p7Length = (int)derLength;
    return S_OK;
}
