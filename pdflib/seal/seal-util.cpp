// Helpers under the verification of PDF signatures and seals: statuses, SM2
// values, ASN.1 times, names, data hashes and raw signatures.
//
// Functions here that raise (fz_throw) keep no C++ object with a destructor
// alive: MuPDF raises by longjmp.

#include "seal/seal-util.h"
#include "seal/seal-util-imp.h"

#include "seal/pdf-sign.h"

#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

int sig_status_worse(int status, int other) {
    if (status == 0) {
        return other;
    }
    return other < status ? other : status;
}

// Anything not already at bad or below is pulled down to bad: at_least(1, -100) gives -100,
// at_least(-40, -100) gives -100, at_least(-100, -40) keeps -100, and 0 always becomes bad.
int sig_status_at_least(int status, int bad) {
    return (status == 0 || status > bad) ? bad : status;
}

void seal_util_init(void) {
    RegisterSMObjects();
}

int vp_sm_nid(const char* oid) {
    // Registers the SM objects before each lookup so SM OID text resolves to a NID instead of
    // NID_undef.
    seal_util_init();
    return OBJ_txt2nid(oid);
}

// ---- SM2 helpers -------------------------------------------------------------

int bn_to_raw32(const BIGNUM* n, unsigned char out[32]) {
    // Rejects null, negative and wider-than-32-octet numbers so the padded output is always
    // exactly 32 big-endian octets; a shorter value is left-padded with zeros.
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
    // r fills rs[0..31] and s fills rs[32..63]; the && stops at the first number that does not
    // fit, and the signature is freed either way because r and s are only borrowed from it.
    int ok = bn_to_raw32(r, rs) && bn_to_raw32(s, rs + 32);
    ECDSA_SIG_free(sig);
    return ok;
}

// ---- Time --------------------------------------------------------------------

int asn1_time_parse_tm(const ASN1_TIME* t, struct tm* out) {
    if (!t || !out) {
        return 0;
    }
    // Zeroed first so fields that ASN1_TIME_to_tm does not set hold no stack garbage.
    memset(out, 0, sizeof(*out));
    return ASN1_TIME_to_tm(t, out) == 1;
}

namespace {

// Days from 1970-01-01 to a Gregorian date, counted in 400-year eras of 146097 days with years
// starting in March so the leap day falls last. For 1970-01-01, y becomes 1969, era 4, yoe 369,
// doy 306, doe 135080, and 4*146097+135080-719468 = 0; for 2000-03-01 the result is 11017.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Month index counted from March (March 0, February 11); (153*index+2)/5 gives the days before
    // that month.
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
    // Times before 1970 collapse to 0, the same value as a parse failure, so callers cannot tell
    // the two apart.
    return secs < 0 ? 0 : secs;
}

// ---- Names -------------------------------------------------------------------

char* x509_subject_display_name(X509* cert) {
    if (!cert) {
        return nullptr;
    }
    X509_NAME* name = X509_get_subject_name(cert);
    // The first attribute present in this order wins, and only its first occurrence (search from
    // -1) is used.
    static const int kOrder[] = {NID_commonName, NID_surname, NID_organizationName, NID_organizationalUnitName};
    for (int nid : kOrder) {
        int i = X509_NAME_get_index_by_NID(name, nid, -1);
        if (i < 0) {
            continue;
        }
        ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, s);
        // A conversion failure on the chosen attribute ends the search instead of trying the next
        // one.
        if (n < 0) {
            return nullptr;
        }
        // Copied into malloc'ed memory so the caller releases it with free rather than
        // OPENSSL_free; a failed malloc returns null.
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

// ---- Data hash and raw signatures --------------------------------------------

int check_data_hash(fz_context* ctx, int md_nid, const unsigned char* expected, size_t expected_len, BIO* b) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    if (!mctx) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "EVP_MD_CTX_new() Failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    // The digest is found through its short name, so a NID with no EVP digest fails here and
    // raises.
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(md_nid));
    if (!md || !EVP_DigestInit_ex(mctx, md, nullptr)) {
        EVP_MD_CTX_free(mctx);
        fz_throw(ctx, FZ_ERROR_GENERIC, "EVP_DigestInit_ex() Failed! %s", ERR_reason_error_string(ERR_peek_last_error()));
    }
    unsigned char buf[4096];
    for (;;) {
        // Reads until BIO_read returns 0 and feeds each chunk to the digest, so b is consumed and
        // cannot be read again.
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
    // A null expected hash or a length mismatch gives 0 even though the digest was computed.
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
    // Splits the signature algorithm NID into its digest and public-key NIDs; an OID with no such
    // mapping gives 0.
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
    // The digest is named by string; pctx receives the key context owned by mctx, which is where
    // the SM2 ID is set before verifying.
    if (EVP_DigestVerifyInit_ex(mctx, &pctx, EVP_MD_get0_name(md), nullptr, nullptr, key, nullptr) == 1) {
        bool ready = true;
        // SM2 signatures cover a Z value derived from the user ID, so the ID must be set before
        // EVP_DigestVerify or the signature will not match.
        if (is_sm2_key(key)) {
            ready = EVP_PKEY_CTX_set1_id(pctx, kSM2DefaultUserId, strlen(kSM2DefaultUserId)) > 0;
        }
        ok = ready && EVP_DigestVerify(mctx, sig, sig_len, data, data_len) == 1;
    }
    EVP_MD_CTX_free(mctx);
    return ok;
}
