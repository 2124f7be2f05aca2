// Certificate chains checked against the trust store at a signing time,
// revocation as of now, and the verdicts kept for the same question.
//
// Functions here that raise (fz_throw) keep no C++ object with a destructor
// alive: MuPDF raises by longjmp.

#include "seal/seal-util.h"

#include "signlib/DataSigning.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
