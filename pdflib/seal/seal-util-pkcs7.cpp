// Verifying PKCS#7 SignedData: the content it signs, the signer's digest and
// its signature (RSA PKCS#1 v1.5 and PSS, ECDSA, SM2 with its Z value).

#include "seal/seal-util.h"
#include "seal/seal-util-imp.h"

#include "seal/pdf-sign.h"

#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7err.h>
#include <openssl/rsa.h>

#include <cstring>

// ---- PKCS#7 ------------------------------------------------------------------

const ASN1_OCTET_STRING* PKCS7_get_content_octets(PKCS7* p7) {
    if (!p7 || OBJ_obj2nid(p7->type) != NID_pkcs7_signed || !p7->d.sign || !p7->d.sign->contents) {
        return nullptr;
    }
    PKCS7* c = p7->d.sign->contents;
    int nid = OBJ_obj2nid(c->type);
    if (nid == NID_pkcs7_data) {
        return c->d.data;
    }
    if (nid == NID_id_smime_ct_TSTInfo || (nid != NID_undef && nid == vp_sm_nid(kOidSMData))) {
        ASN1_TYPE* t = c->d.other;
        if (t && t->type == V_ASN1_OCTET_STRING) {
            return t->value.octet_string;
        }
    }
    return nullptr;
}

BIO* bio_add_digest(BIO* b, int md_nid) {
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
    if (!md) {
        return nullptr;
    }
    BIO* m = BIO_new(BIO_f_md());
    if (!m) {
        return nullptr;
    }
    if (!BIO_set_md(m, md)) {
        BIO_free(m);
        return nullptr;
    }
    return b ? BIO_push(m, b) : m;
}

int is_sm2_key(EVP_PKEY* key) {
    if (!key) {
        return 0;
    }
    if (EVP_PKEY_is_a(key, "SM2")) {
        return 1;
    }
    if (!EVP_PKEY_is_a(key, "EC")) {
        return 0;
    }
    char group[64] = {0};
    size_t n = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &n)) {
        return 0;
    }
    return OBJ_sn2nid(group) == NID_sm2 || OBJ_txt2nid(group) == NID_sm2;
}

int sm2_key_z_value(EVP_PKEY* key, unsigned char z[32]) {
    if (!is_sm2_key(key)) {
        return 0;
    }
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    int ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
             EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    unsigned char xb[32], yb[32];
    ok = ok && BN_bn2binpad(x, xb, 32) == 32 && BN_bn2binpad(y, yb, 32) == 32;
    BN_free(x);
    BN_free(y);
    return ok && CalculateSM2Z(xb, yb, z) == NORV_OK;
}

namespace {

// The digest named by an algorithm identifier; null when unknown.
const EVP_MD* DigestOf(const X509_ALGOR* alg) {
    return alg ? EVP_get_digestbyobj(alg->algorithm) : nullptr;
}

}  // namespace

int rsa_pss_params_get(const X509_ALGOR* alg, const EVP_MD** md, const EVP_MD** mgf1_md, int* salt_len) {
    *md = EVP_sha1();
    *mgf1_md = EVP_sha1();
    *salt_len = 20;
    if (!alg || OBJ_obj2nid(alg->algorithm) != NID_rsassaPss || !alg->parameter ||
        alg->parameter->type != V_ASN1_SEQUENCE) {
        return 0;
    }
    RSA_PSS_PARAMS* p =
        (RSA_PSS_PARAMS*)ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), alg->parameter);
    if (!p) {
        return 0;
    }
    int ok = 1;
    if (p->hashAlgorithm) {
        *md = DigestOf(p->hashAlgorithm);
        ok = *md != nullptr;
    }
    if (ok && p->maskGenAlgorithm) {
        // MGF1 is the only mask generation there is; its parameter names its
        // digest.
        X509_ALGOR* mgf_md = nullptr;
        if (OBJ_obj2nid(p->maskGenAlgorithm->algorithm) == NID_mgf1 && p->maskGenAlgorithm->parameter &&
            p->maskGenAlgorithm->parameter->type == V_ASN1_SEQUENCE) {
            mgf_md = (X509_ALGOR*)ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR),
                                                            p->maskGenAlgorithm->parameter);
        }
        *mgf1_md = DigestOf(mgf_md);
        ok = *mgf1_md != nullptr;
        X509_ALGOR_free(mgf_md);
    }
    if (ok && p->saltLength) {
        long n = ASN1_INTEGER_get(p->saltLength);
        ok = n >= 0 && n <= 4096;
        *salt_len = (int)n;
    }
    // The trailer field has one defined value, 1 (0xBC).
    if (ok && p->trailerField && ASN1_INTEGER_get(p->trailerField) != 1) {
        ok = 0;
    }
    RSA_PSS_PARAMS_free(p);
    ERR_clear_error();
    return ok;
}

namespace {

// The raw verification of a finished digest: RSA PKCS#1 v1.5 with the
// digest's DigestInfo or RSASSA-PSS with the parameters of sig_alg, ECDSA
// and SM2 over the digest as given.
int VerifyDigest(EVP_PKEY* key, const X509_ALGOR* sig_alg, const EVP_MD* md, const unsigned char* dig,
                 unsigned int dlen, const unsigned char* sig, size_t slen) {
    const bool pss = sig_alg && OBJ_obj2nid(sig_alg->algorithm) == NID_rsassaPss;
    const bool rsa = EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS");
    const EVP_MD* pss_md = nullptr;
    const EVP_MD* mgf1_md = nullptr;
    int salt_len = 0;
    if (pss) {
        // Parameters that cannot be read, or that hash with another digest
        // than the one the data was digested with, verify nothing.
        if (!rsa || !rsa_pss_params_get(sig_alg, &pss_md, &mgf1_md, &salt_len) ||
            EVP_MD_get_type(pss_md) != EVP_MD_get_type(md)) {
            return 0;
        }
    }
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (!pctx) {
        return -1;
    }
    int r = -1;
    if (EVP_PKEY_verify_init(pctx) > 0) {
        bool ok = true;
        if (pss) {
            ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
                 EVP_PKEY_CTX_set_signature_md(pctx, md) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1_md) > 0 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt_len) > 0;
            // A key or parameters OpenSSL refuses (a salt longer than the
            // key allows) is a signature that does not verify.
            if (!ok) {
                r = 0;
            }
        } else if (rsa) {
            ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
                 EVP_PKEY_CTX_set_signature_md(pctx, md) > 0;
        }
        if (ok) {
            r = EVP_PKEY_verify(pctx, sig, slen, dig, dlen) == 1 ? 1 : 0;
        }
    }
    EVP_PKEY_CTX_free(pctx);
    return r;
}

X509* FindSigner(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
    STACK_OF(X509)* certs = p7->d.sign->cert;
    PKCS7_ISSUER_AND_SERIAL* ias = si->issuer_and_serial;
    if (!ias) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(certs); i++) {
        X509* x = sk_X509_value(certs, i);
        if (X509_NAME_cmp(X509_get_issuer_name(x), ias->issuer) == 0 &&
            ASN1_INTEGER_cmp(X509_get0_serialNumber(x), ias->serial) == 0) {
            return x;
        }
    }
    return nullptr;
}

}  // namespace

namespace {

// The content a SignedData signs: `data` for a detached one, else the
// content it holds, read through *in (made here, the caller frees it).
// Null, with the error raised, where there is none or both.
BIO* SignedContent(PKCS7* p7, BIO* data, BIO** in) {
    *in = nullptr;
    const bool detached = !p7->d.sign->contents || p7->d.sign->contents->d.ptr == nullptr;
    if (detached) {
        if (!data) {
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        }
        return data;
    }
    if (data) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_CONTENT_AND_DATA_PRESENT);
        return nullptr;
    }
    const ASN1_OCTET_STRING* os = PKCS7_get_content_octets(p7);
    if (!os) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        return nullptr;
    }
    *in = BIO_new_mem_buf(ASN1_STRING_get0_data(os), ASN1_STRING_length(os));
    if (!*in) {
        ERR_raise(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE);
    }
    return *in;
}

// The content's digest into mctx (through mdbio, a digest BIO over it):
// SM2's Z value first where no attributes are signed, else the bytes the
// signature shares with the file's others, hashed once for all of them.
// False where the content cannot be read whole.
bool DigestContent(BIO* mdbio, EVP_MD_CTX* mctx, BIO* data, EVP_PKEY* key, bool sm2, bool has_attrs) {
    if (sm2 && !has_attrs) {
        unsigned char z[32];
        if (!sm2_key_z_value(key, z) || !EVP_DigestUpdate(mctx, z, sizeof(z))) {
            return false;
        }
    } else if (bio_segments_digest(data, mctx) < 0) {
        return false;
    }
    unsigned char buf[4096];
    bool read_ok = true;
    BIO_push(mdbio, data);
    for (;;) {
        int n = BIO_read(mdbio, buf, sizeof(buf));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A range the document cannot deliver is never a short digest.
            read_ok = false;
            break;
        }
    }
    BIO_pop(mdbio);
    return read_ok;
}

// With signed attributes: whether their message digest is the content's
// (dig), then dig made the digest of the attributes themselves (SM2's Z
// value first). 1 done, 0 the content's digest differs, -1 failure.
int DigestSignedAttributes(PKCS7_SIGNER_INFO* si,
                           EVP_PKEY* key,
                           const EVP_MD* md,
                           EVP_MD_CTX* mctx,
                           bool sm2,
                           unsigned char* dig,
                           unsigned int* dlen) {
    ASN1_TYPE* mdattr = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
    if (!mdattr || mdattr->type != V_ASN1_OCTET_STRING) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MESSAGE_DIGEST);
        return -1;
    }
    ASN1_OCTET_STRING* want = mdattr->value.octet_string;
    if ((unsigned)ASN1_STRING_length(want) != *dlen || memcmp(ASN1_STRING_get0_data(want), dig, *dlen) != 0) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_DIGEST_FAILURE);
        return 0;
    }
    unsigned char* abuf = nullptr;
    int alen = ASN1_item_i2d((ASN1_VALUE*)si->auth_attr, &abuf, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (alen <= 0) {
        ERR_raise(ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
        return -1;
    }
    bool ok = EVP_DigestInit_ex(mctx, md, nullptr) == 1;
    if (ok && sm2) {
        unsigned char z[32];
        ok = sm2_key_z_value(key, z) && EVP_DigestUpdate(mctx, z, sizeof(z));
    }
    ok = ok && EVP_DigestUpdate(mctx, abuf, (size_t)alen) && EVP_DigestFinal_ex(mctx, dig, dlen);
    OPENSSL_free(abuf);
    return ok ? 1 : -1;
}

// The digest the signer signed, checked against its signature: 1 valid,
// 0 not (the content's digest or the signature differs), -1 failure.
int VerifySignerInfo(PKCS7_SIGNER_INFO* si, X509* cert, BIO* data) {
    EVP_PKEY* key = X509_get_pubkey(cert);
    int md_nid = si->digest_alg ? OBJ_obj2nid(si->digest_alg->algorithm) : NID_undef;
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
    BIO* mdbio = md ? bio_add_digest(nullptr, md_nid) : nullptr;
    EVP_MD_CTX* mctx = nullptr;
    if (mdbio) {
        BIO_get_md_ctx(mdbio, &mctx);
    }
    const bool sm2 = is_sm2_key(key) != 0;
    const bool has_attrs = sk_X509_ATTRIBUTE_num(si->auth_attr) > 0;
    int result = -1;
    unsigned char dig[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (key && mdbio && mctx && DigestContent(mdbio, mctx, data, key, sm2, has_attrs) &&
        EVP_DigestFinal_ex(mctx, dig, &dlen)) {
        int attrs = has_attrs ? DigestSignedAttributes(si, key, md, mctx, sm2, dig, &dlen) : 1;
        if (attrs <= 0) {
            result = attrs;
        } else {
            int v = VerifyDigest(key, si->digest_enc_alg, md, dig, dlen, ASN1_STRING_get0_data(si->enc_digest),
                                 (size_t)ASN1_STRING_length(si->enc_digest));
            if (v == 0) {
                ERR_raise(ERR_LIB_PKCS7, PKCS7_R_SIGNATURE_FAILURE);
            }
            result = v < 0 ? -1 : v;
        }
    }
    EVP_PKEY_free(key);
    BIO_free(mdbio);
    return result;
}

}  // namespace

int PKCS7_verify_signature(const ASN1_OCTET_STRING** sig_value,
                           const ASN1_STRING** ts_token,
                           PKCS7* p7,
                           BIO* data,
                           X509** signer) {
    if (sig_value) {
        *sig_value = nullptr;
    }
    if (ts_token) {
        *ts_token = nullptr;
    }
    if (signer) {
        *signer = nullptr;
    }
    if (!p7) {
        ERR_raise(ERR_LIB_PKCS7, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (OBJ_obj2nid(p7->type) != NID_pkcs7_signed || !p7->d.sign) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return -1;
    }
    BIO* in = nullptr;  // created here
    data = SignedContent(p7, data, &in);
    if (!data) {
        return -1;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* sis = p7->d.sign->signer_info;
    if (sk_PKCS7_SIGNER_INFO_num(sis) != 1) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_PKCS7_TYPE);
        BIO_free(in);
        return -1;
    }
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(sis, 0);
    X509* cert = FindSigner(p7, si);
    if (!cert) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_SIGNERS);
        BIO_free(in);
        return -1;
    }
    int result = VerifySignerInfo(si, cert, data);
    if (result >= 0) {
        if (signer) {
            X509_up_ref(cert);
            *signer = cert;
        }
        if (sig_value) {
            *sig_value = si->enc_digest;
        }
        if (ts_token) {
            ASN1_TYPE* t = PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken);
            if (t && t->type == V_ASN1_SEQUENCE) {
                *ts_token = t->value.sequence;
            }
        }
    }
    BIO_free(in);
    return result;
}
