// Completing a signature on save: the writer finds the ByteRange and
// Contents of the pending signature, rewrites ByteRange and hands the byte
// ranges to our signer, which digests them by SubFilter, has the callback
// make the PKCS#7 and returns it for Contents.

#include "seal/pdf-sign-imp.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The program's own number for SM3, which OpenSSL 3 gives to another object.
constexpr int kProgramNidSM3 = 922;

struct vp_sig_signer {
    pdf_pkcs7_signer base;
    int refs;
    int subfilter_id;
    int digest_nid;
    int has_z;
    unsigned char z[32];
    sig_sign_callback callback;
    void* callback_arg;
};

pdf_pkcs7_signer* SignerKeep(fz_context* ctx, pdf_pkcs7_signer* signer) {
    if (signer) {
        ((vp_sig_signer*)signer)->refs++;
    }
    return signer;
}

void SignerDrop(fz_context* ctx, pdf_pkcs7_signer* signer) {
    vp_sig_signer* s = (vp_sig_signer*)signer;
    if (s && --s->refs == 0) {
        fz_free(ctx, s);
    }
}

pdf_pkcs7_distinguished_name* SignerName(fz_context* ctx, pdf_pkcs7_signer* signer) {
    return nullptr;
}

size_t SignerMaxDigestSize(fz_context* ctx, pdf_pkcs7_signer* signer) {
    return PDF_SIGN_CONTENTS_SIZE;
}

// Digests the ranges and calls the callback; any failure is raised after
// everything this function holds is released.
int SignerCreateDigest(fz_context* ctx, pdf_pkcs7_signer* signer, fz_stream* in, unsigned char* out, size_t outlen) {
    vp_sig_signer* s = (vp_sig_signer*)signer;
    const EVP_MD* md = (const EVP_MD*)vp_sign_digest_for(s->subfilter_id, s->digest_nid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    unsigned char* p7 = nullptr;
    int p7_len = 0;
    int failure = 0;  // 1 digest, 2 callback
    const char* failed_step = "EVP_DigestInit_ex";
    int rc = 0;
    EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
    unsigned char* chunk = (unsigned char*)malloc(4096);
    fz_var(failure);
    fz_var(failed_step);
    fz_var(rc);
    fz_var(p7);
    fz_var(p7_len);

    fz_try(ctx) {
        if (!md || !mdctx || !chunk || !EVP_DigestInit_ex(mdctx, md, nullptr)) {
            failure = 1;
            break;
        }
        bool z_first = s->has_z && (s->subfilter_id == 3 || s->subfilter_id == 5 || s->subfilter_id == 7);
        failed_step = "EVP_DigestUpdate";
        if (z_first && !EVP_DigestUpdate(mdctx, s->z, sizeof(s->z))) {
            failure = 1;
            break;
        }
        for (;;) {
            size_t n = fz_read(ctx, in, chunk, 4096);
            if (n == 0) {
                break;
            }
            if (!EVP_DigestUpdate(mdctx, chunk, n)) {
                failure = 1;
                break;
            }
        }
        if (failure) {
            break;
        }
        failed_step = "EVP_DigestFinal_ex";
        if (!EVP_DigestFinal_ex(mdctx, digest, &digest_len)) {
            failure = 1;
            break;
        }
        rc = s->callback(s->digest_nid, digest, (int)digest_len, s->subfilter_id, s->callback_arg, &p7, &p7_len);
        if (rc != 0) {
            failure = 2;
        }
    }
    fz_always(ctx) {
        EVP_MD_CTX_free(mdctx);
        free(chunk);
    }
    fz_catch(ctx) {
        free(p7);
        fz_rethrow(ctx);
    }

    if (failure == 1) {
        free(p7);
        char reason[256] = "no digest for the SubFilter";
        if (unsigned long e = ERR_get_error()) {
            ERR_error_string_n(e, reason, sizeof(reason));
        }
        ERR_clear_error();
        vp_sign_throw(ctx, PDF_SIGN_ERROR_GENERIC, 0, "%s failed:%s", failed_step, reason);
    }
    if (failure == 2) {
        free(p7);
        vp_sign_throw(ctx, PDF_SIGN_ERROR_CALLBACK, rc, "Signer callback returned error:%d", rc);
    }
    // The hole holds outlen bytes; a longer PKCS#7 cannot be written, and an
    // empty one would leave an unsigned file.
    if (!p7 || p7_len <= 0 || (size_t)p7_len > outlen) {
        free(p7);
        vp_sign_throw(ctx, PDF_SIGN_ERROR_INSUFFICIENT_SPACE, p7_len, "Insufficient space for p7_len(%d)", p7_len);
    }
    memcpy(out, p7, (size_t)p7_len);
    free(p7);
    return p7_len;
}

}  // namespace

const void* vp_sign_digest_for(int subfilter_id, int digest_nid) {
    switch (subfilter_id) {
        case 1:
            if (digest_nid == kProgramNidSM3 || digest_nid == NID_sm3) {
                return EVP_sm3();
            }
            return EVP_get_digestbynid(digest_nid);
        case 2:
            return EVP_sha1();
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            return EVP_sm3();
        default:
            return nullptr;
    }
}

pdf_pkcs7_signer* vp_new_sig_signer(fz_context* ctx,
                                    int subfilter_id,
                                    int digest_nid,
                                    const unsigned char* z_value,
                                    sig_sign_callback callback,
                                    void* callback_arg) {
    vp_sig_signer* s = fz_malloc_struct(ctx, vp_sig_signer);
    s->base.keep = SignerKeep;
    s->base.drop = SignerDrop;
    s->base.get_signing_name = SignerName;
    s->base.max_digest_size = SignerMaxDigestSize;
    s->base.create_digest = SignerCreateDigest;
    s->refs = 1;
    s->subfilter_id = subfilter_id;
    s->digest_nid = digest_nid;
    // The Z value is copied: the writer may keep the signer past the call.
    if (z_value) {
        memcpy(s->z, z_value, sizeof(s->z));
        s->has_z = 1;
    }
    s->callback = callback;
    s->callback_arg = callback_arg;
    return &s->base;
}
