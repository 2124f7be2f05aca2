// The SKF signing functions: every signature verifies the PIN afresh and
// clears the login state afterwards, whatever happened in between.
#include "signlib/SKFSign.h"

#include "base/Log.h"
#include "signlib/CertificateOperations.h"
#include "signlib/DataSigning.h"
#include "signlib/ErrorCodes.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/TraceLines.h"

#include <cstdlib>
#include <cstring>
#include <memory>

static const char kTraceSource[] = "SKFSign";

namespace {

constexpr HRESULT kInvalidParameter = 87;
constexpr uint32_t kMaxRsaSignature = 2048;  // 16384-bit modulus

// One supported digest: nid selects the entry, hashSize is the only hash length accepted, step and
// reason are the trace texts for a wrong length, and the first prefixSize bytes of prefix go
// before the hash sent to the device.
struct DigestInfoPrefix {
    int nid;
    uint32_t hashSize;
    const char* step;
    const char* reason;
    BYTE prefix[19];
    uint32_t prefixSize;
};

// Each nid appears once, so the lookup finds at most one entry; no prefix exceeds the 19 bytes
// digestInfo reserves for it.
const DigestInfoPrefix kPrefixes[] = {
    {4,
     16,
     "Check HashDataSize(MD5)",
     "16 != nHashSize",
     {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10},
     18},
    {64,
     20,
     "Check HashDataSize(SHA1)",
     "20 != nHashSize",
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14},
     15},
    {672,
     32,
     "Check HashDataSize(SHA256)",
     "32 != nHashSize",
     {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
     19},
    {673,
     48,
     "Check HashDataSize(SHA384)",
     "48 != nHashSize",
     {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
     19},
    {674,
     64,
     "Check HashDataSize(SHA512)",
     "64 != nHashSize",
     {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
     19},
};

// True only when every link from certificate to entry-point table is non-NULL; EntryPointsOf
// dereferences the whole chain and is used only after this returns true.
bool ChainComplete(const SkCertificate* pstCert) {
    return !(NULL == pstCert || NULL == pstCert->pstContainer || NULL == pstCert->pstContainer->pstApplication ||
             NULL == pstCert->pstContainer->pstApplication->pstDevice ||
             NULL == pstCert->pstContainer->pstApplication->pstDevice->pstSKFModule ||
             NULL == pstCert->pstContainer->pstApplication->pstDevice->pstSKFModule->pstEntryPoints);
}

const SkEntryPoints* EntryPointsOf(const SkCertificate* pstCert) {
    return pstCert->pstContainer->pstApplication->pstDevice->pstSKFModule->pstEntryPoints;
}

// Logs out when leaving a signing function, once the certificate was given.
struct LogoutOnExit {
    // NULL leaves the guard unarmed; the signing functions set it once the chain is known to be
    // complete.
    SkContainer* container = nullptr;
    ~LogoutOnExit() {
        // SkLogoutApplication does nothing unless the application is logged in, so a return before
        // PIN verification costs no device call.
        if (container)
            SkLogoutApplication(container);
    }
};

}  // namespace

// Only the pointer is stored, so the name must outlive the helper; __func__ does.
TraceHelperA::TraceHelperA(const char* functionName) : functionName(functionName) {
    if (IsTraceEnabled(TRACE_FLAG_INFO))
        LogF("Enter %s", functionName);
}

// Tracing is checked again here, so changing the level mid-call can leave an Enter without an Exit
// or the reverse.
TraceHelperA::~TraceHelperA() {
    if (IsTraceEnabled(TRACE_FLAG_INFO))
        LogF("Exit %s", functionName);
}

// Skips verification when already logged in; nLoginState becomes 1 only after SKF_VerifyPIN
// returns SAR_OK, so a wrong PIN leaves the application logged out.
HRESULT SkLoginApplication(SkContainer* pstContainer, const char* pszPin) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(NULL == pstContainer || NULL == pstContainer->pstApplication ||
                        NULL == pstContainer->pstApplication->pstDevice ||
                        NULL == pstContainer->pstApplication->pstDevice->pstSKFModule ||
                        NULL == pstContainer->pstApplication->pstDevice->pstSKFModule->pstEntryPoints || NULL == pszPin,
                    "Check parameter", kInvalidParameter);
    SkApplication* app = pstContainer->pstApplication;
    if (app->nLoginState == 1)
        return NORV_OK;
    const SkEntryPoints* ep = app->pstDevice->pstSKFModule->pstEntryPoints;
    NORV_CHECK_STEP(NULL == ep->SKF_VerifyPIN, "Check SKF_VerifyPIN", NORV_E_SKF_ENTRY_POINT);
    SKF_ULONG retry = 0;
    SKF_ULONG nResult = ep->SKF_VerifyPIN(app->hApp, 1, pszPin, &retry);
    NORV_CHECK_STEP(SAR_OK != nResult, "SKF_VerifyPIN", ResultFromSkf(nResult));
    app->nLoginState = 1;
    return NORV_OK;
}

// The login state is reset whether or not the entry point exists or succeeds; a failing
// SKF_ClearSecureState is only traced, since there is no result to return.
void SkLogoutApplication(SkContainer* pstContainer) {
    TraceHelperA trace(__func__);
    if (!pstContainer || !pstContainer->pstApplication)
        return;
    SkApplication* app = pstContainer->pstApplication;
    if (app->nLoginState != 1)
        return;
    const SkEntryPoints* ep =
        app->pstDevice && app->pstDevice->pstSKFModule ? app->pstDevice->pstSKFModule->pstEntryPoints : nullptr;
    if (ep && ep->SKF_ClearSecureState) {
        SKF_ULONG nResult = ep->SKF_ClearSecureState(app->hApp);
        if (SAR_OK != nResult)
            NORV_TRACE_FAILED("SKF_ClearSecureState", ResultFromSkf(nResult), "SAR_OK != nResult");
        else
            NORV_TRACE_OK("SKF_ClearSecureState");
    }
    app->nLoginState = 0;
}

HRESULT SkSignHash_SM2(const BYTE* pbyHash,
                       BYTE** ppbySignature,
                       SkCertificate* pstCert,
                       const char* pszPin,
                       uint32_t nHashSize,
                       uint32_t* pnSignatureLength) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(!ChainComplete(pstCert), "Check parameter", kInvalidParameter);
    // Armed before the remaining checks, so every later return, success or failure, ends with a
    // logout.
    LogoutOnExit logout{pstCert->pstContainer};
    NORV_CHECK_STEP(NULL == pbyHash || NULL == ppbySignature || NULL == pnSignatureLength || NULL == pszPin,
                    "Check parameter", kInvalidParameter);
    const SkEntryPoints* ep = EntryPointsOf(pstCert);
    NORV_CHECK_STEP(NULL == ep->SKF_ECCSignData, "Check SKF_ECCSignData", NORV_E_SKF_ENTRY_POINT);
    // Key usage is checked before the PIN is sent, so an unsuitable certificate never causes a PIN
    // verification.
    HRESULT nResult = CheckCertKeyUsage(pstCert->pbyCert, pstCert->nCertLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "CheckCertKeyUsage", nResult);
    nResult = SkLoginApplication(pstCert->pstContainer, pszPin);
    NORV_CHECK_STEP(NORV_OK != nResult, "SkLoginApplication", nResult);

    ECCSIGNATUREBLOB blob;
    memset(&blob, 0, sizeof blob);
    SKF_ULONG rv = ep->SKF_ECCSignData(pstCert->pstContainer->hContainer, pbyHash, nHashSize, &blob);
    NORV_CHECK_STEP(SAR_OK != rv, "SKF_ECCSignData", ResultFromSkf(rv));
    // The device returns r and s each in a 64-byte field; the last 32 bytes of each are copied,
    // giving r at offset 0 and s at offset 32 of a 64-byte new[] buffer the caller owns.
    BYTE* pbyRawSignature = new (std::nothrow) BYTE[64];
    NORV_CHECK_STEP(!pbyRawSignature, "New memory", -1);
    memcpy(pbyRawSignature, blob.r + 32, 32);
    memcpy(pbyRawSignature + 32, blob.s + 32, 32);
    *ppbySignature = pbyRawSignature;
    *pnSignatureLength = 64;
    return NORV_OK;
}

HRESULT SkSignHash_RSA(const BYTE* pbyHash,
                       BYTE** ppbySignature,
                       SkCertificate* pstCert,
                       const char* pszPin,
                       uint32_t nHashSize,
                       int nDigestNid,
                       uint32_t* pnSignatureLength) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(!ChainComplete(pstCert), "Check parameter", kInvalidParameter);
    LogoutOnExit logout{pstCert->pstContainer};
    NORV_CHECK_STEP(NULL == pbyHash || NULL == ppbySignature || NULL == pnSignatureLength || NULL == pszPin,
                    "Check parameter", kInvalidParameter);
    const SkEntryPoints* ep = EntryPointsOf(pstCert);
    NORV_CHECK_STEP(NULL == ep->SKF_RSASignData, "Check SKF_RSASignData", NORV_E_SKF_ENTRY_POINT);
    HRESULT nResult = CheckCertKeyUsage(pstCert->pbyCert, pstCert->nCertLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "CheckCertKeyUsage", nResult);

    // The entry is chosen by nDigestNid alone; an unknown number fails before the length check.
    const DigestInfoPrefix* prefix = nullptr;
    for (const DigestInfoPrefix& p : kPrefixes)
        if (p.nid == nDigestNid)
            prefix = &p;
    if (!prefix) {
        NORV_TRACE_FAILED("Invalid hash algorithm", kInvalidParameter, "true");
        return kInvalidParameter;
    }
    if (prefix->hashSize != nHashSize) {
        NORV_TRACE_FAILED(prefix->step, kInvalidParameter, prefix->reason);
        return kInvalidParameter;
    }
    NORV_TRACE_OK(prefix->step);
    // 83 bytes hold the longest prefix plus the longest hash, 19 + 64; the entry with hashSize 32
    // sends the device 19 + 32 = 51 bytes.
    BYTE digestInfo[19 + 64];
    memcpy(digestInfo, prefix->prefix, prefix->prefixSize);
    memcpy(digestInfo + prefix->prefixSize, pbyHash, nHashSize);
    SKF_ULONG digestInfoSize = prefix->prefixSize + nHashSize;

    // Login comes after all input checks, just before the device calls that need it.
    nResult = SkLoginApplication(pstCert->pstContainer, pszPin);
    NORV_CHECK_STEP(NORV_OK != nResult, "SkLoginApplication", nResult);
    SKF_ULONG size = 0;
    // A NULL buffer asks the device for the signature size; 0 or more than kMaxRsaSignature is
    // refused before allocating.
    SKF_ULONG rv = ep->SKF_RSASignData(pstCert->pstContainer->hContainer, digestInfo, digestInfoSize, NULL, &size);
    NORV_CHECK_STEP(SAR_OK != rv, "SKF_RSASignData(BufSize)", ResultFromSkf(rv));
    NORV_CHECK_STEP(0 == size || size > kMaxRsaSignature, "SKF_RSASignData(BufSize)", -1);
    std::unique_ptr<BYTE[]> pbySignature(new (std::nothrow) BYTE[size]);
    NORV_CHECK_STEP(!pbySignature, "New memory", -1);
    // size is in/out on the second call; room keeps the capacity, so a device reporting more bytes
    // than were allocated is rejected.
    SKF_ULONG room = size;
    rv = ep->SKF_RSASignData(pstCert->pstContainer->hContainer, digestInfo, digestInfoSize, pbySignature.get(), &size);
    NORV_CHECK_STEP(SAR_OK != rv, "SKF_RSASignData(Buf)", ResultFromSkf(rv));
    NORV_CHECK_STEP(size > room, "SKF_RSASignData(Buf)", -1);
    *ppbySignature = pbySignature.release();
    *pnSignatureLength = size;
    return NORV_OK;
}

HRESULT SkSignPKCS1_SM2(const BYTE* pbyData,
                        BYTE** ppbySignature,
                        SkCertificate* pstCert,
                        const char* pszPin,
                        uint32_t nDataLength,
                        uint32_t* pnSignatureLength) {
    TraceHelperA trace(__func__);
    // pbyCert is needed here to read the public key, and NULL data is allowed only with zero
    // length; the rest of the chain is checked by SkSignHash_SM2.
    NORV_CHECK_STEP(NULL == pstCert || NULL == pstCert->pbyCert || (NULL == pbyData && 0 != nDataLength),
                    "Check parameter", kInvalidParameter);
    unsigned char x[SM2_COORDINATE_SIZE], y[SM2_COORDINATE_SIZE];
    HRESULT nResult = GetPublicKeyXYFromSM2Cert(pstCert->pbyCert, pstCert->nCertLength, x, y);
    NORV_CHECK_STEP(NORV_OK != nResult, "GetPublicKeyXYFromSM2Cert", nResult);
    unsigned char hash[SM3_DIGEST_SIZE];
    // The hash covers the certificate's public key coordinates as well as the data, so the
    // certificate must carry an SM2 key or the previous step fails.
    nResult = CalculateSM3Hash(x, y, pbyData, nDataLength, hash);
    NORV_CHECK_STEP(NORV_OK != nResult, "CalculateSM3Hash", nResult);
    return SkSignHash_SM2(hash, ppbySignature, pstCert, pszPin, SM3_DIGEST_SIZE, pnSignatureLength);
}

HRESULT SkSignPKCS1_RSA(const char* pszPin,
                        BYTE** ppbySignature,
                        SkCertificate* pstCert,
                        const BYTE* pbyData,
                        uint32_t nDataLength,
                        int nDigestNid,
                        uint32_t* pnSignatureLength) {
    TraceHelperA trace(__func__);
    unsigned char* hash = nullptr;
    uint32_t hashLength = 0;
    HRESULT nResult = CalculateDataHash(pbyData, nDataLength, nDigestNid, &hash, &hashLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "CalculateDataHash", nResult);
    // holder takes the new[] hash and frees it after SkSignHash_RSA returns, on success or
    // failure.
    std::unique_ptr<unsigned char[]> holder(hash);
    // The same nDigestNid picks the digest and the prefix entry, so a digest without an entry is
    // hashed and then refused there.
    return SkSignHash_RSA(hash, ppbySignature, pstCert, pszPin, hashLength, nDigestNid, pnSignatureLength);
}
