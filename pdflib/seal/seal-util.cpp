// PKCS#7, timestamp, certificate and time checks under the verification of
// PDF signatures and seals.
//
// Functions here that raise (fz_throw) keep no C++ object with a destructor
// alive: MuPDF raises by longjmp.

#include "seal/seal-util.h"

#include "seal/pdf-sign.h"

#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7err.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

int sig_status_worse(int status, int other) {
    if (status == 0) {
        return other;
    }
    return other < status ? other : status;
}

int sig_status_at_least(int status, int bad) {
    return (status == 0 || status > bad) ? bad : status;
}

void seal_util_init(void) {
    RegisterSMObjects();
}

// ---- SM form of SignedData --------------------------------------------------

namespace {

// ContentInfo under any type, with the explicit content decoded as
// SignedData: how the SM signedData type (which OpenSSL does not know as
// signedData) is read.
struct VP_CONTENT_INFO {
    ASN1_OBJECT* type;
    PKCS7_SIGNED* sign;
};

}  // namespace

ASN1_SEQUENCE(VP_CONTENT_INFO) = {
    ASN1_SIMPLE(VP_CONTENT_INFO, type, ASN1_OBJECT),
    ASN1_EXP_OPT(VP_CONTENT_INFO, sign, PKCS7_SIGNED, 0),
} ASN1_SEQUENCE_END(VP_CONTENT_INFO)

namespace {

int SmNid(const char* oid) {
    seal_util_init();
    return OBJ_txt2nid(oid);
}

bool IsSmSignedType(const ASN1_OBJECT* o) {
    int nid = OBJ_obj2nid(o);
    return nid != NID_undef && nid == SmNid(kOidSMSignedData);
}

// True when the DER opens a ContentInfo whose type is the ordinary
// signedData (1.2.840.113549.1.7.2). Such contents can never take the SM
// reading, and decoding them once instead of twice matters: every decode
// parses all the embedded certificates and their keys again.
bool StartsAsPkcs7SignedData(const unsigned char* der, long len) {
    static const unsigned char kSignedDataType[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    if (len < 2 || der[0] != 0x30) {
        return false;
    }
    long at = 2;  // short form, or the indefinite length 0x80
    if (der[1] & 0x80) {
        at += der[1] & 0x7F;
    }
    return len - at >= (long)sizeof(kSignedDataType) &&
           memcmp(der + at, kSignedDataType, sizeof(kSignedDataType)) == 0;
}

}  // namespace

namespace {

// One DER element: its tag (single byte), where its content starts and how
// long it is. Definite lengths only.
struct Tlv {
    unsigned char tag;
    const unsigned char* start;  // the tag byte
    const unsigned char* content;
    size_t len;
    size_t Total() const { return (size_t)(content - start) + len; }
};

bool ReadTlv(const unsigned char* p, const unsigned char* end, Tlv* out) {
    if (end - p < 2 || (p[0] & 0x1F) == 0x1F) {
        return false;
    }
    out->tag = p[0];
    out->start = p;
    size_t len = p[1];
    const unsigned char* q = p + 2;
    if (len & 0x80) {
        int n = (int)(len & 0x7F);
        if (n == 0 || n > 4 || end - q < n) {
            return false;
        }
        len = 0;
        for (int i = 0; i < n; i++) {
            len = (len << 8) | *q++;
        }
    }
    if ((size_t)(end - q) < len) {
        return false;
    }
    out->content = q;
    out->len = len;
    return true;
}

// The elements inside a constructed element; false when they do not fill it.
bool Children(const Tlv& t, std::vector<Tlv>* out) {
    const unsigned char* p = t.content;
    const unsigned char* end = t.content + t.len;
    while (p < end) {
        Tlv c;
        if (!ReadTlv(p, end, &c)) {
            return false;
        }
        out->push_back(c);
        p = c.content + c.len;
    }
    return true;
}

void AppendTlv(std::vector<unsigned char>* out, unsigned char tag, const std::vector<unsigned char>& content) {
    out->push_back(tag);
    size_t n = content.size();
    if (n < 0x80) {
        out->push_back((unsigned char)n);
    } else {
        unsigned char bytes[4];
        int k = 0;
        for (size_t v = n; v; v >>= 8) {
            bytes[k++] = (unsigned char)(v & 0xFF);
        }
        out->push_back((unsigned char)(0x80 | k));
        while (k) {
            out->push_back(bytes[--k]);
        }
    }
    out->insert(out->end(), content.begin(), content.end());
}

void AppendRaw(std::vector<unsigned char>* out, const Tlv& t) {
    out->insert(out->end(), t.start, t.start + t.Total());
}

// The issuerAndSerialNumber DER of the certificate among certs whose
// subject key identifier is keyid.
bool IssuerAndSerialFor(const Tlv& certs, const Tlv& keyid, std::vector<unsigned char>* out) {
    std::vector<Tlv> list;
    if (!Children(certs, &list)) {
        return false;
    }
    for (const Tlv& c : list) {
        const unsigned char* p = c.start;
        X509* x = d2i_X509(nullptr, &p, (long)c.Total());
        const ASN1_OCTET_STRING* ski = x ? X509_get0_subject_key_id(x) : nullptr;
        bool match = ski && (size_t)ASN1_STRING_length(ski) == keyid.len &&
                     memcmp(ASN1_STRING_get0_data(ski), keyid.content, keyid.len) == 0;
        bool ok = false;
        if (match) {
            unsigned char* name = nullptr;
            unsigned char* serial = nullptr;
            int nlen = i2d_X509_NAME(X509_get_issuer_name(x), &name);
            int slen = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(x)), &serial);
            if (nlen > 0 && slen > 0) {
                std::vector<unsigned char> seq(name, name + nlen);
                seq.insert(seq.end(), serial, serial + slen);
                AppendTlv(out, 0x30, seq);
                ok = true;
            }
            OPENSSL_free(name);
            OPENSSL_free(serial);
        }
        X509_free(x);
        if (match) {
            return ok;
        }
    }
    return false;
}

// CMS SignedData may name its signer by subject key identifier (version 3
// SignerInfo, "[0] keyid"), which PKCS#7 cannot hold. The identifier is not
// signed, so this rewrites it as the issuer and serial number of the
// certificate it names; the signature and everything it covers stay as
// they are. False when there is nothing to rewrite or it cannot be done.
bool RewriteKeyIdSigners(const unsigned char* der, long len, std::vector<unsigned char>* out) {
    Tlv ci, wrap, sd;
    std::vector<Tlv> ciKids, sdKids, wrapKids;
    if (!ReadTlv(der, der + len, &ci) || ci.tag != 0x30 || !Children(ci, &ciKids) || ciKids.size() != 2 ||
        ciKids[1].tag != 0xA0 || !Children(ciKids[1], &wrapKids) || wrapKids.size() != 1) {
        return false;
    }
    wrap = ciKids[1];
    sd = wrapKids[0];
    if (sd.tag != 0x30 || !Children(sd, &sdKids) || sdKids.size() < 4 || sdKids.back().tag != 0x31) {
        return false;
    }
    const Tlv* certs = nullptr;
    for (size_t i = 3; i + 1 < sdKids.size(); i++) {
        if (sdKids[i].tag == 0xA0) {
            certs = &sdKids[i];
        }
    }
    std::vector<Tlv> signers;
    if (!certs || !Children(sdKids.back(), &signers)) {
        return false;
    }
    std::vector<unsigned char> signerSet;
    bool rewritten = false;
    for (const Tlv& si : signers) {
        std::vector<Tlv> f;
        if (si.tag != 0x30 || !Children(si, &f) || f.size() < 2 || f[0].tag != 0x02) {
            return false;
        }
        if (f[1].tag != 0x80) {
            AppendRaw(&signerSet, si);
            continue;
        }
        std::vector<unsigned char> body = {0x02, 0x01, 0x01};  // version 1
        if (!IssuerAndSerialFor(*certs, f[1], &body)) {
            return false;
        }
        for (size_t i = 2; i < f.size(); i++) {
            AppendRaw(&body, f[i]);
        }
        AppendTlv(&signerSet, 0x30, body);
        rewritten = true;
    }
    if (!rewritten) {
        return false;
    }
    std::vector<unsigned char> sdBody;
    for (size_t i = 0; i + 1 < sdKids.size(); i++) {
        AppendRaw(&sdBody, sdKids[i]);
    }
    AppendTlv(&sdBody, 0x31, signerSet);
    std::vector<unsigned char> sdDer, wrapDer, ciBody;
    AppendTlv(&sdDer, 0x30, sdBody);
    AppendTlv(&wrapDer, wrap.tag, sdDer);
    AppendRaw(&ciBody, ciKids[0]);
    ciBody.insert(ciBody.end(), wrapDer.begin(), wrapDer.end());
    out->clear();
    AppendTlv(out, 0x30, ciBody);
    return true;
}

}  // namespace

PKCS7* vp_d2i_pkcs7(const unsigned char* der, long len, int* sm_form) {
    PKCS7* p7 = vp_d2i_pkcs7_as_is(der, len, sm_form);
    if (p7 || !der || len <= 0) {
        return p7;
    }
    std::vector<unsigned char> rewritten;
    if (!RewriteKeyIdSigners(der, len, &rewritten)) {
        return nullptr;
    }
    ERR_clear_error();
    return vp_d2i_pkcs7_as_is(rewritten.data(), (long)rewritten.size(), sm_form);
}

namespace {

PKCS7* DecodeSignedData(const unsigned char* der, long len, int* sm_form) {
    if (sm_form) {
        *sm_form = 0;
    }
    if (!der || len <= 0) {
        return nullptr;
    }
    seal_util_init();
    const unsigned char* p = der;
    VP_CONTENT_INFO* ci = StartsAsPkcs7SignedData(der, len)
                              ? nullptr
                              : (VP_CONTENT_INFO*)ASN1_item_d2i(nullptr, &p, len, ASN1_ITEM_rptr(VP_CONTENT_INFO));
    if (ci && ci->sign && IsSmSignedType(ci->type)) {
        PKCS7* p7 = PKCS7_new();
        if (!p7) {
            ASN1_item_free((ASN1_VALUE*)ci, ASN1_ITEM_rptr(VP_CONTENT_INFO));
            return nullptr;
        }
        ASN1_OBJECT_free(p7->type);
        p7->type = OBJ_nid2obj(NID_pkcs7_signed);
        p7->d.sign = ci->sign;
        ci->sign = nullptr;
        ASN1_item_free((ASN1_VALUE*)ci, ASN1_ITEM_rptr(VP_CONTENT_INFO));
        if (sm_form) {
            *sm_form = 1;
        }
        return p7;
    }
    ASN1_item_free((ASN1_VALUE*)ci, ASN1_ITEM_rptr(VP_CONTENT_INFO));
    p = der;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, len);
    if (p7 && OBJ_obj2nid(p7->type) != NID_pkcs7_signed) {
        // Any other PKCS#7 type is decoded but not verifiable; keep it, the
        // verification reports the wrong content type.
    }
    return p7;
}

// Certificates decoded from their DER, shared by every PKCS#7 that carries
// the same bytes. A document signed many times by one signer carries the
// same certificates in every signature, and decoding one (its public key
// above all) costs more than the rest of its signature's decoding. An entry
// is a pure function of its bytes: the key is the whole encoding. SM2
// certificates are left out: the chain check sets their distinguishing ID
// on the object itself, which a shared object must not see from two
// threads at once.
class CertificateCache {
  public:
    // A reference to the certificate these bytes decode to; null when they
    // do not decode to one exactly.
    X509* Get(const unsigned char* der, size_t len) {
        std::string key((const char*)der, len);
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = certs_.find(key);
            if (it != certs_.end()) {
                X509_up_ref(it->second);
                return it->second;
            }
        }
        const unsigned char* p = der;
        X509* x = d2i_X509(nullptr, &p, (long)len);
        if (!x || p != der + len) {
            X509_free(x);
            return nullptr;
        }
        if (X509_get_signature_nid(x) == NID_SM2_with_SM3) {
            return x;
        }
        std::lock_guard<std::mutex> g(lock_);
        if (certs_.size() >= kMaxEntries || bytes_ + len > kMaxBytes) {
            Clear();
        }
        if (certs_.emplace(std::move(key), x).second) {
            X509_up_ref(x);
            bytes_ += len;
        }
        return x;
    }

  private:
    static constexpr size_t kMaxEntries = 256;
    static constexpr size_t kMaxBytes = 4 << 20;

    void Clear() {
        for (auto& [der, x] : certs_) {
            X509_free(x);
        }
        certs_.clear();
        bytes_ = 0;
    }

    std::mutex lock_;
    std::unordered_map<std::string, X509*> certs_;
    size_t bytes_ = 0;
};

CertificateCache& Certificates() {
    // Never destroyed: a signature may be decoded while the process exits.
    static CertificateCache* cache = new CertificateCache;
    return *cache;
}

// Splits a ContentInfo holding SignedData with a certificates field into
// the same DER without that field and the certificates' elements (which
// point into der). False when there is no such field or the DER is not of
// the plain definite-length shape this reads; the caller then decodes the
// whole as it is.
bool SplitCertificates(const unsigned char* der, long len, std::vector<unsigned char>* rest, std::vector<Tlv>* certs) {
    Tlv ci, sd;
    std::vector<Tlv> ciKids, wrapKids, sdKids;
    if (!ReadTlv(der, der + len, &ci) || ci.tag != 0x30 || !Children(ci, &ciKids) || ciKids.size() != 2 ||
        ciKids[0].tag != 0x06 || ciKids[1].tag != 0xA0 || !Children(ciKids[1], &wrapKids) || wrapKids.size() != 1) {
        return false;
    }
    sd = wrapKids[0];
    if (sd.tag != 0x30 || !Children(sd, &sdKids) || sdKids.size() < 5 || sdKids[3].tag != 0xA0 ||
        !Children(sdKids[3], certs)) {
        return false;
    }
    for (const Tlv& c : *certs) {
        if (c.tag != 0x30) {
            return false;
        }
    }
    std::vector<unsigned char> sdBody, sdDer, wrapDer, ciBody;
    for (size_t i = 0; i < sdKids.size(); i++) {
        if (i != 3) {
            AppendRaw(&sdBody, sdKids[i]);
        }
    }
    AppendTlv(&sdDer, 0x30, sdBody);
    AppendTlv(&wrapDer, 0xA0, sdDer);
    AppendRaw(&ciBody, ciKids[0]);
    ciBody.insert(ciBody.end(), wrapDer.begin(), wrapDer.end());
    rest->clear();
    AppendTlv(rest, 0x30, ciBody);
    return true;
}

}  // namespace

PKCS7* vp_d2i_pkcs7_as_is(const unsigned char* der, long len, int* sm_form) {
    if (sm_form) {
        *sm_form = 0;
    }
    if (!der || len <= 0) {
        return nullptr;
    }
    // The structure is decoded without its certificates, which come from
    // the shared cache in their order. Whatever this way cannot give
    // exactly, the whole DER is decoded as it is: the result is the same
    // either way.
    std::vector<unsigned char> rest;
    std::vector<Tlv> certs;
    if (!SplitCertificates(der, len, &rest, &certs)) {
        return DecodeSignedData(der, len, sm_form);
    }
    PKCS7* p7 = DecodeSignedData(rest.data(), (long)rest.size(), sm_form);
    STACK_OF(X509)* stack = p7 && OBJ_obj2nid(p7->type) == NID_pkcs7_signed && p7->d.sign && !p7->d.sign->cert
                                ? sk_X509_new_reserve(nullptr, (int)certs.size())
                                : nullptr;
    bool ok = stack != nullptr;
    for (size_t i = 0; ok && i < certs.size(); i++) {
        X509* x = Certificates().Get(certs[i].start, certs[i].Total());
        ok = x && sk_X509_push(stack, x) > 0;
        if (!ok) {
            X509_free(x);
        }
    }
    if (!ok) {
        sk_X509_pop_free(stack, X509_free);
        PKCS7_free(p7);
        ERR_clear_error();
        return DecodeSignedData(der, len, sm_form);
    }
    p7->d.sign->cert = stack;
    return p7;
}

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
    if (nid == NID_id_smime_ct_TSTInfo || (nid != NID_undef && nid == SmNid(kOidSMData))) {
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

// ---- SM2 helpers -------------------------------------------------------------

int bn_to_raw32(const BIGNUM* n, unsigned char out[32]) {
    if (!n || BN_num_bytes(n) > 32 || BN_is_negative(n)) {
        return 0;
    }
    return BN_bn2binpad(n, out, 32) == 32;
}

int sm2_der_signature_to_rs(const unsigned char* der, long len, unsigned char rs[64]) {
    if (!der || len <= 0) {
        return 0;
    }
    const unsigned char* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, len);
    if (!sig) {
        return 0;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    int ok = bn_to_raw32(r, rs) && bn_to_raw32(s, rs + 32);
    ECDSA_SIG_free(sig);
    return ok;
}

// ---- Time --------------------------------------------------------------------

int asn1_time_parse_tm(const ASN1_TIME* t, struct tm* out) {
    if (!t || !out) {
        return 0;
    }
    memset(out, 0, sizeof(*out));
    return ASN1_TIME_to_tm(t, out) == 1;
}

namespace {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

}  // namespace

int64_t asn1_time_to_time_t(const ASN1_TIME* t) {
    struct tm tm;
    if (!asn1_time_parse_tm(t, &tm)) {
        return 0;
    }
    int64_t days = DaysFromCivil((int64_t)tm.tm_year + 1900, (unsigned)tm.tm_mon + 1, (unsigned)tm.tm_mday);
    int64_t secs = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return secs < 0 ? 0 : secs;
}

// ---- Names -------------------------------------------------------------------

char* x509_subject_display_name(X509* cert) {
    if (!cert) {
        return nullptr;
    }
    X509_NAME* name = X509_get_subject_name(cert);
    static const int kOrder[] = {NID_commonName, NID_surname, NID_organizationName, NID_organizationalUnitName};
    for (int nid : kOrder) {
        int i = X509_NAME_get_index_by_NID(name, nid, -1);
        if (i < 0) {
            continue;
        }
        ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, s);
        if (n < 0) {
            return nullptr;
        }
        char* out = (char*)malloc((size_t)n + 1);
        if (out) {
            memcpy(out, utf8, (size_t)n);
            out[n] = 0;
        }
        OPENSSL_free(utf8);
        return out;
    }
    return nullptr;
}

// ---- Certificates ------------------------------------------------------------

void vp_x509_set_sm2_id(X509* cert) {
    if (!cert || X509_get_signature_nid(cert) != NID_SM2_with_SM3) {
        return;
    }
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (!id) {
        return;
    }
    if (!ASN1_OCTET_STRING_set(id, (const unsigned char*)kSM2DefaultUserId, (int)strlen(kSM2DefaultUserId))) {
        ASN1_OCTET_STRING_free(id);
        return;
    }
    X509_set0_distinguishing_id(cert, id);
}

namespace {

void SetStoreSm2Ids(X509_STORE* store) {
    if (!X509_STORE_lock(store)) {
        return;
    }
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objs); i++) {
        X509* x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
        if (x && !X509_get0_distinguishing_id(x)) {
            vp_x509_set_sm2_id(x);
        }
    }
    X509_STORE_unlock(store);
}

}  // namespace

int64_t signer_claimed_check_time(int64_t claimed) {
    int64_t now = (int64_t)time(nullptr);
    return claimed > now ? 0 : claimed;
}

namespace {

// Chain verdicts already reached in this process. A document signed many
// times by one signer asks the same question for every signature: the same
// certificate, the same candidates for its chain, the same store, the same
// time and purpose. The key holds everything the answer depends on: the
// encodings of the certificate and of the candidates in their order, the
// store (by an identity it carries, never by its address, which a later
// store may reuse) with a digest of the certificates and lists it holds
// (one replaced by another leaves their number as it was, not the digest)
// and its verification settings, the time and the purpose. The warnings the
// check gave are kept with its status and given again, so that an answer
// from the cache reads as the check itself would.
struct ChainVerdict {
    int status = 0;
    std::vector<std::string> warnings;
};

class ChainVerdictCache {
  public:
    // The key of a check, or false when it cannot be made (then the check
    // runs and nothing is kept).
    bool Key(X509_STORE* store, STACK_OF(X509) * untrusted, X509* cert, int64_t t, int purpose, std::string* key) {
        if (t <= 0) {
            // "Now" moves: such a check is never reused.
            return false;
        }
        uint64_t id = StoreId(store);
        unsigned char contents[SHA256_DIGEST_LENGTH];
        if (!id || !ContentsDigest(store, contents)) {
            return false;
        }
        const X509_VERIFY_PARAM* param = X509_STORE_get0_param(store);
        char head[160];
        snprintf(head, sizeof(head), "%llu/%lx/%u/%d/%d/%llx/%lld/%d/", (unsigned long long)id,
                 (unsigned long)X509_VERIFY_PARAM_get_flags(param), (unsigned)X509_VERIFY_PARAM_get_inh_flags(param),
                 X509_VERIFY_PARAM_get_depth(param), X509_VERIFY_PARAM_get_auth_level(param),
                 (unsigned long long)reinterpret_cast<uintptr_t>(X509_STORE_get_verify_cb(store)), (long long)t,
                 purpose);
        key->assign(head);
        key->append((const char*)contents, sizeof(contents));
        // The store's own hooks, should any be set, and the time it may be
        // told to check at. (This program sets no store-wide purpose or
        // trust, which OpenSSL offers no way to read back.)
        const uintptr_t hooks[] = {
            reinterpret_cast<uintptr_t>(X509_STORE_get_verify(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_get_issuer(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_check_issued(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_check_revocation(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_get_crl(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_check_crl(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_cert_crl(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_check_policy(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_lookup_certs(store)),
            reinterpret_cast<uintptr_t>(X509_STORE_get_lookup_crls(store)),
            (uintptr_t)X509_VERIFY_PARAM_get_time(param),
        };
        key->append((const char*)hooks, sizeof(hooks));
        if (!AppendDer(key, cert)) {
            return false;
        }
        for (int i = 0; i < sk_X509_num(untrusted); i++) {
            if (!AppendDer(key, sk_X509_value(untrusted, i))) {
                return false;
            }
        }
        return true;
    }

    bool Find(const std::string& key, ChainVerdict* out) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = verdicts_.find(key);
        if (it == verdicts_.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }

    void Keep(std::string key, ChainVerdict verdict) {
        std::lock_guard<std::mutex> g(lock_);
        if (verdicts_.size() >= kMaxEntries || bytes_ + key.size() > kMaxBytes) {
            verdicts_.clear();
            bytes_ = 0;
        }
        bytes_ += key.size();
        verdicts_.emplace(std::move(key), std::move(verdict));
    }

  private:
    static constexpr size_t kMaxEntries = 1024;
    static constexpr size_t kMaxBytes = 8 << 20;

    // Each store's identity, given the first time it is seen and kept on
    // the store itself, so that it goes with the store.
    uint64_t StoreId(X509_STORE* store) {
        static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        if (index < 0) {
            return 0;
        }
        std::lock_guard<std::mutex> g(lock_);
        uintptr_t id = (uintptr_t)X509_STORE_get_ex_data(store, index);
        if (!id) {
            id = (uintptr_t)++lastStoreId_;
            if (!X509_STORE_set_ex_data(store, index, (void*)id)) {
                return 0;
            }
        }
        return id;
    }

    // A digest over the fingerprints of everything the store holds, in its
    // order: the fingerprints OpenSSL keeps with each decoded certificate
    // and list, so that this costs no encoding of them.
    static bool ContentsDigest(X509_STORE* store, unsigned char out[SHA256_DIGEST_LENGTH]) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        if (!md || !EVP_DigestInit_ex(md, EVP_sha256(), nullptr) || !X509_STORE_lock(store)) {
            EVP_MD_CTX_free(md);
            return false;
        }
        bool ok = true;
        STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
        for (int i = 0; ok && i < sk_X509_OBJECT_num(objs); i++) {
            X509_OBJECT* o = sk_X509_OBJECT_value(objs, i);
            unsigned char print[EVP_MAX_MD_SIZE + 1];
            unsigned int n = 0;
            X509_LOOKUP_TYPE type = X509_OBJECT_get_type(o);
            print[0] = (unsigned char)type;
            if (type == X509_LU_X509) {
                ok = X509_digest(X509_OBJECT_get0_X509(o), EVP_sha1(), print + 1, &n) == 1;
            } else if (type == X509_LU_CRL) {
                ok = X509_CRL_digest(X509_OBJECT_get0_X509_CRL(o), EVP_sha1(), print + 1, &n) == 1;
            } else {
                ok = false;
            }
            ok = ok && EVP_DigestUpdate(md, print, n + 1);
        }
        X509_STORE_unlock(store);
        unsigned int len = 0;
        ok = ok && EVP_DigestFinal_ex(md, out, &len) && len == SHA256_DIGEST_LENGTH;
        EVP_MD_CTX_free(md);
        return ok;
    }

    static bool AppendDer(std::string* key, X509* x) {
        unsigned char* der = nullptr;
        int n = x ? i2d_X509(x, &der) : -1;
        if (n <= 0) {
            return false;
        }
        char len[24];
        snprintf(len, sizeof(len), "%d:", n);
        key->append(len);
        key->append((const char*)der, (size_t)n);
        OPENSSL_free(der);
        return true;
    }

    std::mutex lock_;
    std::unordered_map<std::string, ChainVerdict> verdicts_;
    size_t bytes_ = 0;
    uint64_t lastStoreId_ = 0;
};

ChainVerdictCache& ChainVerdicts() {
    static ChainVerdictCache* cache = new ChainVerdictCache;
    return *cache;
}

// fz_warn, and the same text kept for a verdict's later answers.
void Warn(fz_context* ctx, ChainVerdict* verdict, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Warn(fz_context* ctx, ChainVerdict* verdict, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fz_warn(ctx, "%s", text);
    verdict->warnings.emplace_back(text);
}

}  // namespace

namespace {

int ChainStatus(int e) {
    switch (e) {
    case X509_V_OK:
        return SIG_STATUS_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return SIG_STATUS_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return SIG_STATUS_TIME;
    case X509_V_ERR_CERT_REVOKED:
        return SIG_STATUS_REVOKED;
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        return SIG_STATUS_KEY_USAGE;
    default:
        return SIG_STATUS_CHAIN;
    }
}

}  // namespace

namespace {

// What the revocation check reads of the signing time: the time, and
// whether a timestamp that verified vouches for it. It also hands on the
// store's own callback, which the check's replaces.
struct RevocationAt {
    int64_t t = 0;
    bool attested = false;
    X509_STORE_CTX_verify_cb storeCb = nullptr;
};

// The revocation check runs as of now, over the CRLs the store holds: a
// CRL issued after the signing time is the evidence to expect, and its own
// validity is what now decides. What it finds of the certificates' own
// validity periods was judged at the signing time already. A certificate
// revoked after a signing time that a timestamp vouches for leaves the
// signature standing; revoked before it, or where only the signer's own
// claim gives the time (which the holder of a revoked key may set at
// will), it is revoked.
int RevocationAsOfSigning(int ok, X509_STORE_CTX* sctx) {
    const RevocationAt* at = static_cast<const RevocationAt*>(X509_STORE_CTX_get_app_data(sctx));
    if (ok) {
        return at && at->storeCb ? at->storeCb(ok, sctx) : ok;
    }
    int e = X509_STORE_CTX_get_error(sctx);
    if (e == X509_V_ERR_CERT_NOT_YET_VALID || e == X509_V_ERR_CERT_HAS_EXPIRED) {
        X509_STORE_CTX_set_error(sctx, X509_V_OK);
        return 1;
    }
    if (e == X509_V_ERR_CERT_REVOKED && at && at->attested && at->t > 0) {
        X509_CRL* crl = X509_STORE_CTX_get0_current_crl(sctx);
        X509* cert = X509_STORE_CTX_get_current_cert(sctx);
        X509_REVOKED* entry = nullptr;
        if (crl && cert && X509_CRL_get0_by_cert(crl, &entry, cert) > 0 && entry) {
            int64_t revoked = asn1_time_to_time_t(X509_REVOKED_get0_revocationDate(entry));
            if (revoked > at->t) {
                X509_STORE_CTX_set_error(sctx, X509_V_OK);
                return 1;
            }
        }
        return 0;
    }
    return at && at->storeCb ? at->storeCb(ok, sctx) : ok;
}

// One check of a chain: at time t (0 or below: now) without the store's
// CRLs when withoutCrls, or (revocation not null) the revocation check as
// of now. *e receives the error found (0: none); false when the check
// failed without one (out of memory, an internal error).
bool CheckChain(fz_context* ctx,
                ChainVerdict* verdict,
                X509_STORE* store,
                STACK_OF(X509) * untrusted,
                X509* cert,
                int64_t t,
                int purpose,
                bool withoutCrls,
                const RevocationAt* revocation,
                int* e) {
    X509_STORE_CTX* sctx = X509_STORE_CTX_new();
    if (!sctx) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "X509_STORE_CTX_new() failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    if (!X509_STORE_CTX_init(sctx, store, cert, untrusted)) {
        X509_STORE_CTX_free(sctx);
        fz_throw(ctx, FZ_ERROR_GENERIC, "X509_set_sm2_default_id() failed! %s",
                 ERR_reason_error_string(ERR_peek_last_error()));
    }
    if (revocation) {
        X509_STORE_CTX_set_app_data(sctx, const_cast<RevocationAt*>(revocation));
        X509_STORE_CTX_set_verify_cb(sctx, RevocationAsOfSigning);
    } else {
        if (t > 0) {
            X509_STORE_CTX_set_time(sctx, 0, (time_t)t);
        }
        if (withoutCrls) {
            X509_VERIFY_PARAM_clear_flags(X509_STORE_CTX_get0_param(sctx),
                                          X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        }
    }
    if (purpose >= 1 && purpose <= 9) {
        if (!X509_STORE_CTX_set_purpose(sctx, purpose)) {
            X509_STORE_CTX_free(sctx);
            fz_throw(ctx, FZ_ERROR_GENERIC, "X509_STORE_CTX_set_purpose() failed! %s",
                     ERR_reason_error_string(ERR_peek_last_error()));
        }
    }
    ERR_clear_error();
    int ok = X509_verify_cert(sctx);
    if (ok != 1) {
        Warn(ctx, verdict, "X509_verify_cert() failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    // The revocation check excuses what it passes over: only a failure
    // leaves an error.
    *e = revocation && ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(sctx);
    X509_STORE_CTX_free(sctx);
    if (*e != 0) {
        char* name = x509_subject_display_name(cert);
        Warn(ctx, verdict, "Verify [CN=%s] error=%d %s", name ? name : "", *e, X509_verify_cert_error_string(*e));
        free(name);
    }
    return *e != 0 || ok == 1;
}

}  // namespace

int verify_certificate(fz_context* ctx,
                       X509_STORE* store,
                       STACK_OF(X509) * untrusted,
                       X509* cert,
                       int64_t t,
                       int purpose) {
    return verify_certificate_at(ctx, store, untrusted, cert, t, purpose, false);
}

int verify_certificate_at(fz_context* ctx,
                          X509_STORE* store,
                          STACK_OF(X509) * untrusted,
                          X509* cert,
                          int64_t t,
                          int purpose,
                          bool attested) {
    if (!store || !cert) {
        // Without a trust anchor nothing can be said for the signer.
        return SIG_STATUS_CHAIN;
    }
    vp_x509_set_sm2_id(cert);
    for (int i = 0; i < sk_X509_num(untrusted); i++) {
        vp_x509_set_sm2_id(sk_X509_value(untrusted, i));
    }
    SetStoreSm2Ids(store);
    // Revocation at a past signing time is checked apart from the chain
    // (RevocationAsOfSigning): the chain and the certificates' validity
    // at that time, the CRLs as of now.
    const bool revocationApart =
        t > 0 && (X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)) & X509_V_FLAG_CRL_CHECK) != 0;
    std::string key;
    const bool keyed = ChainVerdicts().Key(store, untrusted, cert, t, attested ? purpose | 0x100 : purpose, &key);
    ChainVerdict verdict;
    if (keyed && ChainVerdicts().Find(key, &verdict)) {
        for (const std::string& w : verdict.warnings) {
            fz_warn(ctx, "%s", w.c_str());
        }
        return verdict.status;
    }
    int e = 0;
    if (!CheckChain(ctx, &verdict, store, untrusted, cert, t, purpose, revocationApart, nullptr, &e)) {
        // A failure without an error code (out of memory, internal error)
        // is no proof of a valid chain; nor is it kept, as it may not
        // happen again.
        return SIG_STATUS_CHAIN;
    }
    if (revocationApart && (e == X509_V_OK || e == X509_V_ERR_CERT_HAS_EXPIRED || e == X509_V_ERR_CERT_NOT_YET_VALID)) {
        RevocationAt at;
        at.t = t;
        at.attested = attested;
        at.storeCb = X509_STORE_get_verify_cb(store);
        int revoked = 0;
        if (!CheckChain(ctx, &verdict, store, untrusted, cert, t, purpose, false, &at, &revoked)) {
            return SIG_STATUS_CHAIN;
        }
        // Revoked is worse than out of time; anything else the revocation
        // check finds (a CRL missing, out of date now, forged) counts
        // where the chain at the signing time held.
        if (revoked == X509_V_ERR_CERT_REVOKED || e == X509_V_OK) {
            e = revoked;
        }
    }
    if (e == 0 && purpose == SIG_PURPOSE_SIGNER && (X509_get_extension_flags(cert) & EXFLAG_KUSAGE)) {
        if (!(X509_get_key_usage(cert) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))) {
            e = X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
        }
    }
    verdict.status = ChainStatus(e);
    // A check that ran out of memory or failed inside may not fail again;
    // one that read the CRLs as of now may not read them so later.
    if (keyed && !revocationApart && e != X509_V_ERR_OUT_OF_MEM && e != X509_V_ERR_UNSPECIFIED) {
        ChainVerdicts().Keep(std::move(key), verdict);
    }
    return verdict.status;
}

// ---- Timestamps --------------------------------------------------------------

int Timestamp_check_msg_imprint(TS_TST_INFO* info, int md_nid, const unsigned char* data, size_t len) {
    if (!info) {
        return 0;
    }
    TS_MSG_IMPRINT* imp = TS_TST_INFO_get_msg_imprint(info);
    if (!imp) {
        return 0;
    }
    if (md_nid == 0) {
        X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(imp);
        md_nid = alg ? OBJ_obj2nid(alg->algorithm) : NID_undef;
    }
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
    if (!md) {
        return 0;
    }
    unsigned char dig[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (!EVP_Digest(data, len, dig, &dlen, md, nullptr)) {
        return 0;
    }
    ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(imp);
    return msg && (unsigned)ASN1_STRING_length(msg) == dlen && memcmp(ASN1_STRING_get0_data(msg), dig, dlen) == 0;
}

int Timestamp_verify_token(fz_context* ctx,
                           PKCS7* token,
                           X509_STORE* store,
                           const unsigned char* data,
                           size_t data_len,
                           X509** tsa,
                           int64_t* ts_time) {
    if (tsa) {
        *tsa = nullptr;
    }
    if (ts_time) {
        *ts_time = 0;
    }
    TS_TST_INFO* info = token ? PKCS7_to_TS_TST_INFO(token) : nullptr;
    if (!info) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "PKCS7_to_TS_TST_INFO() failed!");
    }
    int64_t when = asn1_time_to_time_t(TS_TST_INFO_get_time(info));
    X509* cert = nullptr;
    int status = 0;
    ERR_clear_error();
    int r = PKCS7_verify_signature(nullptr, nullptr, token, nullptr, &cert);
    if (r != 1) {
        fz_warn(ctx, "PKCS7_verify_signature(timestamp) failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
        status = SIG_STATUS_INVALID;
    }
    if (!Timestamp_check_msg_imprint(info, 0, data, data_len)) {
        fz_warn(ctx, "Timestamp_check_msg_imprint() failed!");
        bool retried = false;
        if (data_len >= 66 && data_len <= 72) {
            fz_warn(ctx, "Convert the SM2 signature to raw RS and try again!");
            unsigned char rs[64];
            retried = sm2_der_signature_to_rs(data, (long)data_len, rs) &&
                      Timestamp_check_msg_imprint(info, NID_sm3, rs, sizeof(rs));
            if (!retried) {
                fz_warn(ctx, "Timestamp_check_msg_imprint(RS) failed!");
            }
        }
        if (!retried) {
            status = SIG_STATUS_INVALID;
        }
    }
    if (status == 0) {
        // Only a token whose signature and imprint both hold gets a chain
        // verdict; a failure found above is never overwritten.
        STACK_OF(X509)* certs = token->d.sign ? token->d.sign->cert : nullptr;
        int c = SIG_STATUS_CHAIN;
        fz_var(certs);
        fz_var(c);
        fz_try(ctx) {
            c = verify_certificate_at(ctx, store, certs, cert, when, SIG_PURPOSE_TIMESTAMP, true);
        }
        fz_catch(ctx) {
            X509_free(cert);
            TS_TST_INFO_free(info);
            fz_rethrow(ctx);
        }
        if (c < 1) {
            fz_warn(ctx, "verify_certificate(tsa) failed! result = %d", c);
        }
        status = c;
    }
    if (tsa) {
        *tsa = cert;
    } else {
        X509_free(cert);
    }
    if (ts_time) {
        *ts_time = when;
    }
    TS_TST_INFO_free(info);
    return status;
}

int Timestamp_check_token_data(fz_context* ctx,
                               const unsigned char* token,
                               size_t token_len,
                               const unsigned char* data,
                               size_t data_len,
                               X509_STORE* store,
                               X509** tsa,
                               int64_t* ts_time) {
    if (tsa) {
        *tsa = nullptr;
    }
    if (ts_time) {
        *ts_time = 0;
    }
    if (!token || token_len == 0) {
        return 0;
    }
    const unsigned char* p = token;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, (long)token_len);
    if (!p7) {
        p = token;
        TS_RESP* resp = d2i_TS_RESP(nullptr, &p, (long)token_len);
        if (resp && TS_RESP_get_token(resp)) {
            p7 = PKCS7_dup(TS_RESP_get_token(resp));
        }
        TS_RESP_free(resp);
    }
    if (!p7) {
        // A token that is there but unreadable is evidence of tampering, not
        // the absence of a timestamp.
        fz_warn(ctx, "the timestamp token cannot be decoded");
        return SIG_STATUS_INVALID;
    }
    int status = SIG_STATUS_INVALID;
    fz_try(ctx) {
        // A token that decodes as PKCS#7 but holds no timestamp is as
        // undecodable as one that does not decode at all.
        TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(p7);
        if (!info) {
            fz_warn(ctx, "the timestamp token holds no timestamp");
        } else {
            TS_TST_INFO_free(info);
            int64_t when = 0;
            status = Timestamp_verify_token(ctx, p7, store, data, data_len, tsa, &when);
            if (ts_time) {
                *ts_time = when;
            }
            // A genTime after our own clock cannot be true, whoever signed
            // it: believing it would judge the signer's certificate at a
            // time of the token's choosing (one not yet valid, say). Such a
            // token is set aside as if it were not there; a token that
            // failed its checks stays a failure.
            if (when > (int64_t)time(nullptr) + TIMESTAMP_CLOCK_SKEW && status != SIG_STATUS_INVALID) {
                fz_warn(ctx, "the timestamp time lies in the future; the timestamp is ignored");
                status = SIG_STATUS_NOT_VERIFIED;
                if (ts_time) {
                    *ts_time = 0;
                }
                if (tsa) {
                    X509_free(*tsa);
                    *tsa = nullptr;
                }
            }
        }
    }
    fz_always(ctx) {
        PKCS7_free(p7);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return status;
}

// ---- Data hash and raw signatures --------------------------------------------

int check_data_hash(fz_context* ctx, int md_nid, const unsigned char* expected, size_t expected_len, BIO* b) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    if (!mctx) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "EVP_MD_CTX_new() Failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
    if (!md || !EVP_DigestInit_ex(mctx, md, nullptr)) {
        EVP_MD_CTX_free(mctx);
        fz_throw(ctx, FZ_ERROR_GENERIC, "EVP_DigestInit_ex() Failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    unsigned char buf[4096];
    for (;;) {
        int n = BIO_read(b, buf, sizeof(buf));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // Short reads do not make a digest of the signed ranges.
            EVP_MD_CTX_free(mctx);
            return 0;
        }
        if (!EVP_DigestUpdate(mctx, buf, (size_t)n)) {
            EVP_MD_CTX_free(mctx);
            fz_throw(ctx, FZ_ERROR_GENERIC, "EVP_DigestUpdate() Failed! %s",
                     ERR_reason_error_string(ERR_peek_last_error()));
        }
    }
    unsigned char dig[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (!EVP_DigestFinal_ex(mctx, dig, &dlen)) {
        EVP_MD_CTX_free(mctx);
        fz_throw(ctx, FZ_ERROR_GENERIC, "EVP_DigestFinal_ex() Failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    EVP_MD_CTX_free(mctx);
    return expected && expected_len == dlen && memcmp(expected, dig, dlen) == 0;
}

int vp_verify_bytes(EVP_PKEY* key,
                    const ASN1_OBJECT* alg,
                    const unsigned char* sig,
                    size_t sig_len,
                    const unsigned char* data,
                    size_t data_len) {
    if (!key || !alg || !sig) {
        return 0;
    }
    int md_nid = NID_undef, pk_nid = NID_undef;
    int alg_nid = OBJ_obj2nid(alg);
    if (!OBJ_find_sigid_algs(alg_nid, &md_nid, &pk_nid)) {
        return 0;
    }
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
    if (!md) {
        return 0;
    }
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    if (!mctx) {
        return 0;
    }
    EVP_PKEY_CTX* pctx = nullptr;
    int ok = 0;
    if (EVP_DigestVerifyInit_ex(mctx, &pctx, EVP_MD_get0_name(md), nullptr, nullptr, key, nullptr) == 1) {
        bool ready = true;
        if (is_sm2_key(key)) {
            ready = EVP_PKEY_CTX_set1_id(pctx, kSM2DefaultUserId, strlen(kSM2DefaultUserId)) > 0;
        }
        ok = ready && EVP_DigestVerify(mctx, sig, sig_len, data, data_len) == 1;
    }
    EVP_MD_CTX_free(mctx);
    return ok;
}
