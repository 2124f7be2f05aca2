// Completing a signature on save: the writer finds the ByteRange and
// Contents of the pending signature, rewrites ByteRange and hands the byte
// ranges to our signer, which digests them by SubFilter, has the callback
// make the PKCS#7 and returns it for Contents.

#include "seal/pdf-sign-imp.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The program's own number for SM3, which OpenSSL 3 gives to another object.
constexpr int kProgramNidSM3 = 922;

struct pdf_sig_signer {
    pdf_pkcs7_signer base;
    int refs;
    int subfilter_id;
    int digest_nid;
    int has_z;
    unsigned char z[32];
    sig_sign_callback callback;
    void* callback_arg;
    // When set: the file being written and the signature field, so that the
    // signed bytes are read straight from the file (see DigestFileRanges).
    char* path;
    pdf_obj* field;
};

// Signed bytes are read in blocks of this size.
constexpr size_t kDigestBlock = 1 << 20;

pdf_pkcs7_signer* SignerKeep(fz_context* ctx, pdf_pkcs7_signer* signer) {
    if (signer) {
        ((pdf_sig_signer*)signer)->refs++;
    }
    return signer;
}

void SignerDrop(fz_context* ctx, pdf_pkcs7_signer* signer) {
    pdf_sig_signer* s = (pdf_sig_signer*)signer;
    if (s && --s->refs == 0) {
        pdf_drop_obj(ctx, s->field);
        fz_free(ctx, s->path);
        fz_free(ctx, s);
    }
}

pdf_pkcs7_distinguished_name* SignerName(fz_context* ctx, pdf_pkcs7_signer* signer) {
    return nullptr;
}

size_t SignerMaxDigestSize(fz_context* ctx, pdf_pkcs7_signer* signer) {
    return PDF_SIGN_CONTENTS_SIZE;
}

// The ByteRange the writer has just given the field, checked against the
// file: pairs of offset and length in increasing order, the first at 0 and
// the last ending at the end of the file. Returns the number of pairs, 0
// when there is no such ByteRange. Raises MuPDF errors.
int FieldRanges(fz_context* ctx, pdf_obj* field, int64_t file_size, int64_t* pairs, int max_pairs) {
    pdf_obj* br = pdf_dict_getp(ctx, field, "V/ByteRange");
    int n = pdf_array_len(ctx, br);
    if (n < 2 || n % 2 != 0 || n / 2 > max_pairs) {
        return 0;
    }
    int64_t end = 0;
    for (int i = 0; i < n; i += 2) {
        pdf_obj* o = pdf_array_get(ctx, br, i);
        pdf_obj* l = pdf_array_get(ctx, br, i + 1);
        if (!pdf_is_int(ctx, o) || !pdf_is_int(ctx, l)) {
            return 0;
        }
        int64_t off = pdf_to_int64(ctx, o), len = pdf_to_int64(ctx, l);
        if (off < end || len < 0 || (i == 0 && off != 0) || len > file_size - off) {
            return 0;
        }
        pairs[i] = off;
        pairs[i + 1] = len;
        end = off + len;
    }
    return end == file_size ? n / 2 : 0;
}

// Feeds the signed bytes to the digest straight from the file: each range
// read once, in order, in large blocks, with memory independent of the file
// size. The writer's own range stream reads a few hundred bytes at a time
// with a seek before each step, which on a large file costs a system call
// per few hundred bytes. Returns 1 when the ranges were digested, 0 when
// this route does not apply (the caller reads the writer's stream), -1 when
// reading or digesting failed. Raises MuPDF errors.
int DigestFileRanges(fz_context* ctx, pdf_sig_signer* s, EVP_MD_CTX* mdctx, unsigned char* block) {
    if (!s->path || !s->field) {
        return 0;
    }
    int fd = open(s->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int result = 1;
    struct stat st;
    int64_t pairs[8];
    int n = 0;
    if (fstat(fd, &st) == 0) {
        fz_try(ctx) {
            n = FieldRanges(ctx, s->field, (int64_t)st.st_size, pairs, 4);
        }
        fz_catch(ctx) {
            close(fd);
            fz_rethrow(ctx);
        }
    }
    if (n == 0) {
        close(fd);
        return 0;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (int i = 0; i < n && result == 1; i++) {
        int64_t off = pairs[2 * i], left = pairs[2 * i + 1];
        while (left > 0) {
            size_t want = left < (int64_t)kDigestBlock ? (size_t)left : kDigestBlock;
            ssize_t got = pread(fd, block, want, (off_t)off);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A short file is a failure, never a digest of fewer bytes.
            if (got <= 0 || !EVP_DigestUpdate(mdctx, block, (size_t)got)) {
                result = -1;
                break;
            }
            off += got;
            left -= got;
        }
    }
    close(fd);
    return result;
}

// Digests the ranges and calls the callback; any failure is raised after
// everything this function holds is released.
int SignerCreateDigest(fz_context* ctx, pdf_pkcs7_signer* signer, fz_stream* in, unsigned char* out, size_t outlen) {
    pdf_sig_signer* s = (pdf_sig_signer*)signer;
    const EVP_MD* md = (const EVP_MD*)vp_sign_digest_for(s->subfilter_id, s->digest_nid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    unsigned char* p7 = nullptr;
    int p7_len = 0;
    int failure = 0;  // 1 digest, 2 callback
    const char* failed_step = "EVP_DigestInit_ex";
    int rc = 0;
    EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
    unsigned char* chunk = (unsigned char*)malloc(kDigestBlock);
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
        int direct = DigestFileRanges(ctx, s, mdctx, chunk);
        if (direct < 0) {
            failure = 1;
            break;
        }
        for (; direct == 0;) {
            size_t n = fz_read(ctx, in, chunk, kDigestBlock);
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
        // The Contents filling is done: the segment reader's record goes.
        segment_reader_method_free();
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
    pdf_sig_signer* s = fz_malloc_struct(ctx, pdf_sig_signer);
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

void vp_sig_signer_read_file(fz_context* ctx, pdf_pkcs7_signer* signer, const char* path, pdf_obj* field) {
    pdf_sig_signer* s = (pdf_sig_signer*)signer;
    s->path = fz_strdup(ctx, path);
    s->field = pdf_keep_obj(ctx, field);
}
