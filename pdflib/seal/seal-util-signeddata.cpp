// Decoding SignedData: the SM form, signers named by key identifier, and
// the certificates shared by every signature that carries the same bytes.

#include "seal/seal-util.h"
#include "seal/seal-util-imp.h"

#include "signlib/ObjectIdentifiers.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

bool IsSmSignedType(const ASN1_OBJECT* o) {
    int nid = OBJ_obj2nid(o);
    return nid != NID_undef && nid == vp_sm_nid(kOidSMSignedData);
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
