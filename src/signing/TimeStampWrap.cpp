/*
 * Gets a timestamp token for a PKCS7 signature and wraps it as an unsigned attribute node.
 * RequestTimeStampForPKCS7Signature hashes the given bytes with the chosen digest.
 * RequestTimeStampToken then encodes a request for that digest, posts it over HTTP, decodes the
 * reply down to the token and its TSTInfo, and checks the token's message imprint against the
 * digest sent. IsTimeStampEnabled supplies the server URL: the one set by SetPluginTimeStampMode
 * when plugin mode is on, otherwise the TimeStamp section of the signing configuration. Each step
 * reports success or failure to the step trace.
 */
#include "signing/TimeStampWrap.h"

#include "base/HttpUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "signing/PKCS7Signer.h"
#include "signing/SignConfig.h"
#include "signlib/DataSigning.h"
#include "signlib/ErrorCodes.h"
#include "signlib/PKCS7SignedDataOperations.h"
#include "signlib/StepTrace.h"
#include "signlib/TimeStamp.h"
#include "signlib/TraceLines.h"
#include "win/winerror.h"

#include <openssl/err.h>
#include <openssl/ts.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

static const wchar_t kStepSource[] = L"TimeStampWrap";
// 1 << 20 is 1,048,576 bytes, the largest reply http_post is allowed to accept.
static constexpr size_t kTimeStampReplyMaxBytes = 1u << 20;

namespace {

// Guards gPluginMode and gPluginUrl. They are written only in SetPluginTimeStampMode and read only
// in IsTimeStampEnabled, both under this lock.
std::mutex gPluginLock;
bool gPluginMode = false;
std::wstring gPluginUrl;

// Gives the dotted OID text placed in the request. Any other nid gives null, which makes
// RequestTimeStampForPKCS7Signature fail with E_INVALIDARG before hashing.
const char* OidOfNid(int nid) {
    switch (nid) {
        case kNidMD5:
            return "1.2.840.113549.2.5";
        case kNidSHA1:
            return "1.3.14.3.2.26";
        case kNidSHA256:
            return "2.16.840.1.101.3.4.2.1";
        case kNidSHA384:
            return "2.16.840.1.101.3.4.2.2";
        case kNidSHA512:
            return "2.16.840.1.101.3.4.2.3";
        case kNidSM3:
            return "1.2.156.10197.1.401";
        default:
            return nullptr;
    }
}

wchar_t* DupWide(const std::wstring& s) {
    // size + 1 copies the terminator as well. The copy is malloc'd, so the caller releases it with
    // free; null on allocation failure, which callers turn into false.
    wchar_t* p = (wchar_t*)malloc((s.size() + 1) * sizeof(wchar_t));
    if (p) {
        wmemcpy(p, s.c_str(), s.size() + 1);
    }
    return p;
}

}  // namespace

void SetPluginTimeStampMode(bool pluginMode, const wchar_t* url) {
    std::lock_guard<std::mutex> lock(gPluginLock);
    gPluginMode = pluginMode;
    // A null url is stored as empty. In plugin mode an empty URL means timestamping is off, with
    // no fallback to the configuration.
    gPluginUrl = url ? url : L"";
}

bool IsTimeStampEnabled(wchar_t** url) {
    TraceHelper trace(L"IsTimeStampEnabled");
    *url = nullptr;
    {
        std::lock_guard<std::mutex> lock(gPluginLock);
        // Plugin mode decides on its own, and the lock is released before any configuration read.
        if (gPluginMode) {
            if (gPluginUrl.empty()) {
                return false;
            }
            *url = DupWide(gPluginUrl);
            return *url != nullptr;
        }
    }
    // The comparison is exact and case-sensitive, so only lowercase "true" enables timestamping.
    if (ReadSignConfigStr(L"TimeStamp", L"Enable") != L"true") {
        return false;
    }
    bool present = false;
    std::wstring server = ReadSignConfigStr(L"TimeStamp", L"URL", &present);
    // A missing value and an empty value both count as having no server.
    if (!present || server.empty()) {
        STEP_FAILED(L"ReadRegStr", L"NULL == pwszServerURL", (HRESULT)0x800703F8);
        return false;
    }
    *url = DupWide(server);
    return *url != nullptr;
}

HRESULT RequestTimeStampToken(BYTE** token,
                              DWORD* tokenLength,
                              const wchar_t* url,
                              const char* digestOid,
                              const BYTE* digest,
                              DWORD digestLength) {
    TraceHelper trace(L"RequestTimeStampToken");
    *token = nullptr;
    *tokenLength = 0;
    unsigned char* request = nullptr;
    uint32_t requestLength = 0;
    if (Encode_TimeStampReq(digest, digestLength, digestOid, &request, &requestLength) != NORV_OK) {
        STEP_FAILED(L"Encode_TimeStampReq", L"NORV_OK != nResult", (HRESULT)0x80093101);
        return (HRESULT)0x80093101;
    }
    std::unique_ptr<unsigned char[]> requestOwner(request);
    STEP_DONE(L"Encode_TimeStampReq");

    // A null url is sent as an empty string. A failed conversion sets rc to 2, so it takes the
    // same failure path as a failed post.
    char* url8 = text::WideToUtf8(url ? url : L"");
    char* response = nullptr;
    size_t responseLength = 0;
    // A reply is a token with its certificates: kilobytes. Anything near
    // the cap is not a timestamp reply.
    HttpLimits limits;
    limits.maxBytes = kTimeStampReplyMaxBytes;
    int rc = url8 ? http_post(url8, (const char*)request, requestLength, &response, &responseLength, limits) : 2;
    free(url8);
    if (rc != 0) {
        LogF("http_post() failed: %d", rc);
        STEP_FAILED(L"http_post", L"0 != nResult", NORV_E_TIMESTAMP_REQUEST);
        return NORV_E_TIMESTAMP_REQUEST;
    }
    std::unique_ptr<char, decltype(&free)> responseOwner(response, &free);
    STEP_DONE(L"http_post");

    unsigned char* tst = nullptr;
    uint32_t tstLength = 0;
    if (Decode_TimeStampResp((const unsigned char*)response, (uint32_t)responseLength, &tst, &tstLength) != NORV_OK) {
        STEP_FAILED(L"Decode_TimeStampResp", L"NORV_OK != nResult", NORV_E_TIMESTAMP_REQUEST);
        return NORV_E_TIMESTAMP_REQUEST;
    }
    std::unique_ptr<unsigned char[]> tstOwner(tst);
    STEP_DONE(L"Decode_TimeStampResp");

    unsigned char* info = nullptr;
    uint32_t infoLength = 0;
    HRESULT hr = Decode_TimeStampToken(tst, tstLength, &info, &infoLength);
    if (hr != NORV_OK) {
        // FAILED() counts only negative HRESULTs. A positive code from Decode_TimeStampToken is
        // therefore converted through ResultFromLastError, so it is not returned as success.
        if (hr > 0) {
            hr = ResultFromLastError((DWORD)hr);
        }
        STEP_FAILED(L"Decode_TimeStampToken", L"NORV_OK != nResult", hr);
        return hr;
    }
    std::unique_ptr<unsigned char[]> infoOwner(info);
    STEP_DONE(L"Decode_TimeStampToken");

    // d2i_TS_TST_INFO advances the pointer it is given, so a copy is passed and info stays intact
    // for infoOwner's delete[].
    const unsigned char* p = info;
    BeginOpensslSteps();
    TS_TST_INFO* tstInfo = d2i_TS_TST_INFO(nullptr, &p, (long)infoLength);
    if (!tstInfo) {
        char err[256] = "";
        PopOpensslErrorText(err, sizeof(err));
        LogF("d2i_TS_TST_INFO failed: %s", err);
        STEP_FAILED(L"d2i_TS_TST_INFO", L"NULL == pTSTInfo", (HRESULT)0x80090005);
        return (HRESULT)0x80090005;
    }
    // The token must cover exactly the digest that was sent.
    ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(tstInfo));
    // A missing imprint counts as a mismatch. The length is compared first, so memcmp reads
    // exactly digestLength bytes from each buffer.
    bool same = hashed && (DWORD)ASN1_STRING_length(hashed) == digestLength &&
                memcmp(ASN1_STRING_get0_data(hashed), digest, digestLength) == 0;
    // The TSTInfo is freed before the result is acted on, so both branches release it.
    TS_TST_INFO_free(tstInfo);
    if (!same) {
        STEP_FAILED(L"Check hash of TSTInfo in timestamp response", L"TRUE", (HRESULT)0x80090005);
        return (HRESULT)0x80090005;
    }
    STEP_DONE(L"Check hash of TSTInfo in timestamp response");
    *token = tstOwner.release();
    *tokenLength = tstLength;
    return S_OK;
}

HRESULT RequestTimeStampForPKCS7Signature(const BYTE* value,
                                          NodeEx** attributes,
                                          const wchar_t* url,
                                          DWORD length,
                                          int nid) {
    TraceHelper trace(L"RequestTimeStampForPKCS7Signature");
    *attributes = nullptr;
    const char* oid = OidOfNid(nid);
    if (!oid) {
        STEP_FAILED(L"Unsupported timestamp hash algorithm", L"TRUE", E_INVALIDARG);
        return E_INVALIDARG;
    }
    unsigned char* digest = nullptr;
    uint32_t digestLength = 0;
    // Hashes the length bytes at value with the nid's algorithm. The same nid chose the OID above,
    // so the request names the algorithm that produced the digest.
    if (CalculateDataHash(value, length, nid, &digest, &digestLength) != NORV_OK) {
        STEP_FAILED(L"CalculateDataHash", L"NORV_OK != nResult", E_FAIL);
        return E_FAIL;
    }
    std::unique_ptr<unsigned char[]> digestOwner(digest);
    BYTE* token = nullptr;
    DWORD tokenLength = 0;
    // The imprint check inside RequestTimeStampToken means any token returned here covers this
    // digest.
    HRESULT hr = RequestTimeStampToken(&token, &tokenLength, url, oid, digest, digestLength);
    if (FAILED(hr)) {
        STEP_FAILED(L"RequestTimeStampToken", L"FAILED(hResult)", hr);
        return hr;
    }
    std::unique_ptr<BYTE[]> tokenOwner(token);
    NodeEx* node = nullptr;
    // The token buffer is deleted on return, after the node has been built from it. The node is
    // handed out only on success.
    if (ConstructNode_UnsignedAttributes_SingleItem(token, tokenLength, &node) != NORV_OK) {
        STEP_FAILED(L"ConstructNode_UnsignedAttributes_SingleItem", L"NORV_OK != nResult", (HRESULT)0x80093101);
        return (HRESULT)0x80093101;
    }
    STEP_DONE(L"ConstructNode_UnsignedAttributes_SingleItem");
    *attributes = node;
    return S_OK;
}
