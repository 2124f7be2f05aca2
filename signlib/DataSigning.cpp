// SM3 with the SM2 Z value, and SM2 signatures of a digest.
#include "signlib/DataSigning.h"

#include "signlib/TraceLines.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

const char kTraceSource[] = "DataSigning";

// Deleters that let std::unique_ptr free each OpenSSL object on whichever return a routine takes,
// so no failure path leaks.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// Octets of an SM2 field element or coordinate; BN_bn2binpad left-pads each value with zeros to
// this width and fails when the value is wider.
constexpr int kFieldSize = 32;

}  // namespace

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), ENTL being the ID's
// length in bits as two big-endian octets. OpenSSL computes Z only inside its
// own sign and verify calls, so it is put together here from the curve.
HRESULT CalculateSM2Z(const unsigned char* pbyPublicX, const unsigned char* pbyPublicY, unsigned char* pbyZ) {
    BeginOpensslSteps();
    // The curve parameters a and b and the generator that enter Z come from OpenSSL's built-in SM2
    // group, not from the key.
    Group group(EC_GROUP_new_by_curve_name(NID_sm2));
    NORV_CHECK_STEP_OPENSSL(NULL == group, "EC_GROUP_new_by_curve_name", -1);
    Bn p(BN_new()), a(BN_new()), b(BN_new()), xG(BN_new()), yG(BN_new());
    NORV_CHECK_STEP_OPENSSL(!p || !a || !b || !xG || !yG, "BN_new", -1);
    int nResult = EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), NULL);
    NORV_CHECK_STEP_OPENSSL(1 != nResult, "EC_GROUP_get_curve", -1);
    nResult =
        EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), xG.get(), yG.get(), NULL);
    NORV_CHECK_STEP_OPENSSL(1 != nResult, "EC_POINT_get_affine_coordinates", -1);

    // The ID is 16 octets, so ENTL is 16 * 8 = 128 bits and the first two octets written are 0x00
    // and 0x80.
    const size_t nIdLength = sizeof(kSM2DefaultUserId) - 1;
    // 2 octets of ENTL, 16 of ID and six 32-octet values make 210 octets, which the writes below
    // fill exactly.
    unsigned char input[2 + sizeof(kSM2DefaultUserId) - 1 + 6 * kFieldSize];
    unsigned char* q = input;
    *q++ = (unsigned char)((nIdLength * 8) >> 8);
    *q++ = (unsigned char)(nIdLength * 8);
    memcpy(q, kSM2DefaultUserId, nIdLength);
    q += nIdLength;
    for (const BIGNUM* bn : {a.get(), b.get(), xG.get(), yG.get()}) {
        NORV_CHECK_STEP_OPENSSL(BN_bn2binpad(bn, q, kFieldSize) != kFieldSize, "BN_bn2binpad", -1);
        q += kFieldSize;
    }
    // Precondition: pbyPublicX and pbyPublicY each point to 32 octets; nothing here checks them,
    // and only CalculateSM3Hash checks that they are not null.
    memcpy(q, pbyPublicX, kFieldSize);
    q += kFieldSize;
    memcpy(q, pbyPublicY, kFieldSize);

    unsigned int nZLength = 0;
    // One-shot SM3 over the whole buffer; a result of any other length than SM3_DIGEST_SIZE counts
    // as a failure.
    nResult = EVP_Digest(input, sizeof(input), pbyZ, &nZLength, EVP_sm3(), NULL);
    NORV_CHECK_STEP_OPENSSL(1 != nResult || SM3_DIGEST_SIZE != nZLength, "Calculate Z", -1);
    return NORV_OK;
}


HRESULT CalculateSM3Hash(const unsigned char* pbyPublicX,
                         const unsigned char* pbyPublicY,
                         const unsigned char* pbyData,
                         uint32_t nDataLength,
                         unsigned char pbyHash[SM3_DIGEST_SIZE]) {
    BeginOpensslSteps();
    // Data may be null only when its length is zero: an empty message still yields SM3(Z).
    NORV_CHECK_STEP(
        NULL == pbyPublicX || NULL == pbyPublicY || (NULL == pbyData && 0 != nDataLength) || NULL == pbyHash,
        "Check parameter", -1);
    MdCtx ctx(EVP_MD_CTX_new());
    NORV_CHECK_STEP_OPENSSL(NULL == ctx, "EVP_MD_CTX_new", -1);
    int nResult = EVP_DigestInit_ex(ctx.get(), EVP_sm3(), NULL);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "SM3_Init", -1);

    unsigned char z[SM3_DIGEST_SIZE];
    HRESULT hr = CalculateSM2Z(pbyPublicX, pbyPublicY, z);
    NORV_CHECK_STEP(NORV_OK != hr, "Calculate Z", -1);
    nResult = EVP_DigestUpdate(ctx.get(), z, sizeof(z));
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "SM3_Update(Z)", -1);
    // An empty message adds nothing, so a null pbyData never reaches EVP_DigestUpdate.
    if (0 != nDataLength) {
        nResult = EVP_DigestUpdate(ctx.get(), pbyData, nDataLength);
        NORV_CHECK_STEP_OPENSSL(nResult != 1, "SM3_Update(data)", -1);
    }
    // The digest goes to a local buffer first, so pbyHash is written only once every step has
    // succeeded.
    unsigned char digest[SM3_DIGEST_SIZE];
    unsigned int nDigestLength = 0;
    nResult = EVP_DigestFinal_ex(ctx.get(), digest, &nDigestLength);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "SM3_Final", -1);
    memcpy(pbyHash, digest, SM3_DIGEST_SIZE);
    return NORV_OK;
}

HRESULT SignHashWithSM2Key(EVP_PKEY* pKey,
                           const unsigned char* pbyHash,
                           uint32_t nHashLength,
                           unsigned char** ppbySignature,
                           uint32_t* pnSignatureLength) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pKey || NULL == pbyHash || NULL == ppbySignature || NULL == pnSignatureLength,
                    "Check parameter", -1);
    // e must be exactly 32 octets, the SM3 digest of CalculateSM3Hash; anything else is refused
    // before the key is touched.
    NORV_CHECK_STEP(SM3_DIGEST_SIZE != nHashLength, "Check SM3 hash size", -1);
    NORV_CHECK_STEP(!EVP_PKEY_is_a(pKey, "SM2"), "Check SM2 key", -1);

    // Without a digest the signature is made over e as given: the Z value is
    // already inside it.
    PkeyCtx ctx(EVP_PKEY_CTX_new(pKey, NULL));
    NORV_CHECK_STEP_OPENSSL(NULL == ctx, "EVP_PKEY_CTX_new", -1);
    int nResult = EVP_PKEY_sign_init(ctx.get());
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_PKEY_sign_init", -1);
    size_t nDerLength = 0;
    // The first call, with a null buffer, only reports the largest DER length the signature can
    // take.
    nResult = EVP_PKEY_sign(ctx.get(), NULL, &nDerLength, pbyHash, nHashLength);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_PKEY_sign(size)", -1);
    std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[nDerLength]);
    NORV_CHECK_STEP(NULL == der, "New memory", -1);
    // The second call writes the DER signature and sets nDerLength to the length actually used,
    // which may be less than the first call reported.
    nResult = EVP_PKEY_sign(ctx.get(), der.get(), &nDerLength, pbyHash, nHashLength);
    NORV_CHECK_STEP_OPENSSL(nResult != 1, "EVP_PKEY_sign", -1);

    const unsigned char* p = der.get();
    // The DER SEQUENCE of r and s is decoded so that each can be written out at a fixed width.
    Sig sig(d2i_ECDSA_SIG(NULL, &p, (long)nDerLength));
    NORV_CHECK_STEP_OPENSSL(NULL == sig, "d2i_ECDSA_SIG", -1);
    std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[SM2_RAW_RS_SIZE]);
    NORV_CHECK_STEP(NULL == raw, "New memory", -1);
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    // r fills octets 0-31 and s octets 32-63, each left-padded with zeros.
    NORV_CHECK_STEP_OPENSSL(BN_bn2binpad(r, raw.get(), kFieldSize) != kFieldSize ||
                                BN_bn2binpad(s, raw.get() + kFieldSize, kFieldSize) != kFieldSize,
                            "BN_bn2binpad", -1);
    *ppbySignature = raw.release();
    *pnSignatureLength = SM2_RAW_RS_SIZE;
    // Ownership of the new[] buffer passes to the caller only on success; on every earlier failure
    // both outputs are left as they were.
    return NORV_OK;
}
