// RFC 3161 timestamp tokens: the message imprint (with the SM2 R||S
// retry), the token's signature and chain, and a time in the future.
//
// Functions here that raise (fz_throw) keep no C++ object with a destructor
// alive: MuPDF raises by longjmp.

#include "seal/seal-util.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <ctime>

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
