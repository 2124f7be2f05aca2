// Digests by algorithm number and RSA signatures of a digest.
#include "signlib/DataSigning.h"

#include "signlib/ObjectIdentifiers.h"
#include "signlib/TraceLines.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <new>

namespace {

const char kTraceSource[] = "RSADataSigning";

// Deleter so that the signing context is freed with EVP_PKEY_CTX_free on every return from
// SignHashWithRSAKey, including each failed step.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The digest of a program digest number: the SM numbers mean other objects
// to OpenSSL and are translated first.
const EVP_MD* DigestByProgramNid(int nDigestNid) {
    // Translation comes first; a number with no OpenSSL counterpart yields NID_undef, so NULL is
    // returned without a lookup and both callers fail with the same code.
    int nid = OpenSslNidFromProgramNid(nDigestNid);
    return nid == NID_undef ? NULL : EVP_get_digestbynid(nid);
}

}  // namespace

// On success *ppbyHash holds a new[] buffer the caller frees with delete[], and *pnHashLength its
// size, the digest's EVP_MD_get_size; the outputs are not written on failure.
HRESULT CalculateDataHash(const unsigned char* pbyData,
                          uint32_t nDataLength,
                          int nDigestNid,
                          unsigned char** ppbyHash,
                          uint32_t* pnHashLength) {
    BeginOpensslSteps();
    // NULL data is accepted only together with zero length, which hashes the empty input.
    NORV_CHECK_STEP((NULL == pbyData && 0 != nDataLength) || NULL == ppbyHash || NULL == pnHashLength,
                    "Check parameter", -1);
    const EVP_MD* pMD = DigestByProgramNid(nDigestNid);
    NORV_CHECK_STEP(NULL == pMD, "EVP_get_digestbynid", (HRESULT)0x80090008u);
    int nSize = EVP_MD_get_size(pMD);
    NORV_CHECK_STEP(nSize <= 0, "EVP_MD_size", -1);
    std::unique_ptr<unsigned char[]> hash(new (std::nothrow) unsigned char[nSize]);
    NORV_CHECK_STEP(NULL == hash, "New memory", -1);
    // EVP_Digest gets this address in place of a NULL data pointer, so it always receives a real
    // pointer; with length zero none of it is hashed.
    static const unsigned char kEmpty = 0;
    unsigned int nLength = 0;
    int nResult = EVP_Digest(pbyData ? pbyData : &kEmpty, nDataLength, hash.get(), &nLength, pMD, NULL);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_Digest", -1);
    *ppbyHash = hash.release();
    *pnHashLength = nLength;
    return NORV_OK;
}

// Signs a digest already computed: the key must be RSA and nHashLength must equal the size of the
// digest named by nDigestNid. PKCS#1 v1.5 padding with the signature digest set makes OpenSSL wrap
// the hash with the digest's identifier before padding. The new[] output belongs to the caller.
HRESULT SignHashWithRSAKey(EVP_PKEY* pKey,
                           int nDigestNid,
                           const unsigned char* pbyHash,
                           uint32_t nHashLength,
                           unsigned char** ppbySignature,
                           uint32_t* pnSignatureLength) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pKey || NULL == pbyHash || NULL == ppbySignature || NULL == pnSignatureLength,
                    "Check parameter", -1);
    NORV_CHECK_STEP(!EVP_PKEY_is_a(pKey, "RSA"), "Check RSA key", -1);
    const EVP_MD* pMD = DigestByProgramNid(nDigestNid);
    NORV_CHECK_STEP(NULL == pMD, "EVP_get_digestbynid", (HRESULT)0x80090008u);
    NORV_CHECK_STEP(EVP_MD_get_size(pMD) != (int)nHashLength, "Check hash size", -1);

    PkeyCtx ctx(EVP_PKEY_CTX_new(pKey, NULL));
    NORV_CHECK_STEP_OPENSSL(NULL == ctx, "EVP_PKEY_CTX_new", -1);
    int nResult = EVP_PKEY_sign_init(ctx.get());
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_PKEY_sign_init", -1);
    nResult = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    NORV_CHECK_STEP_OPENSSL(nResult <= 0, "EVP_PKEY_CTX_set_rsa_padding", -1);
    nResult = EVP_PKEY_CTX_set_signature_md(ctx.get(), pMD);
    NORV_CHECK_STEP_OPENSSL(nResult <= 0, "EVP_PKEY_CTX_set_signature_md", -1);
    size_t nLength = 0;
    // A NULL buffer asks for the largest signature size for this key; the second call writes the
    // signature and sets nLength to the bytes actually written, which is what the caller gets.
    nResult = EVP_PKEY_sign(ctx.get(), NULL, &nLength, pbyHash, nHashLength);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_PKEY_sign(size)", -1);
    std::unique_ptr<unsigned char[]> signature(new (std::nothrow) unsigned char[nLength]);
    NORV_CHECK_STEP(NULL == signature, "New memory", -1);
    nResult = EVP_PKEY_sign(ctx.get(), signature.get(), &nLength, pbyHash, nHashLength);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_PKEY_sign", -1);
    *ppbySignature = signature.release();
    *pnSignatureLength = (uint32_t)nLength;
    return NORV_OK;
}
