// Checking a signature's value: the ByteRange's shape against the file,
// the PKCS#7 kinds' CMS check and the seal kind's, by SubFilter.
//
// MuPDF raises by longjmp, so nothing here keeps a C++ object with a
// destructor alive across a call that may raise.

#include "seal/pdf-verify.h"
#include "seal/pdf-verify-imp.h"
#include "mupdf-fence.h"

#include "seal/pdf-sign.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

X509_STORE* gTrustedStore = nullptr;
void (*gAwaitTrustedStore)() = nullptr;

static X509_STORE* TrustedStore() {
    if (gAwaitTrustedStore) {
        gAwaitTrustedStore();
    }
    return gTrustedStore;
}

namespace {

// Each byte's hex value, or 0x100 for a byte that is no hex digit: a pair
// with such a byte then never decodes to a byte value.
constexpr auto kHexValue = [] {
    std::array<uint16_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        t[c] = vp_hex_digit(c) >= 0 ? (uint16_t)vp_hex_digit(c) : 0x100;
    }
    return t;
}();

// True when the file's bytes from start (length n) are "<", the hex of the
// contents (padding zeros included) and ">".
bool HoleHoldsContents(fz_context* ctx,
                       pdf_document* doc,
                       int64_t start,
                       int64_t n,
                       const unsigned char* contents,
                       int contents_len) {
    if (n != 2 * (int64_t)contents_len + 2) {
        return false;
    }
    unsigned char* buf = (unsigned char*)fz_malloc_no_throw(ctx, (size_t)n);
    if (!buf) {
        return false;
    }
    bool ok = false;
    fz_var(ok);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, start, SEEK_SET);
        size_t got = fz_read(ctx, doc->file, buf, (size_t)n);
        if ((int64_t)got == n && buf[0] == '<' && buf[n - 1] == '>') {
            // Without an early exit: the hole is tens of kilobytes and
            // nearly always holds what it should, so a plain loop is the
            // fast one.
            unsigned bad = 0;
            for (int i = 0; i < contents_len; i++) {
                bad |= ((unsigned)(kHexValue[buf[1 + 2 * i]] << 4) | kHexValue[buf[2 + 2 * i]]) ^ contents[i];
            }
            ok = bad == 0;
        }
    }
    fz_always(ctx) {
        fz_free(ctx, buf);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// The digest algorithm of the (single) signer, NID_undef when there is
// none.
int DigestNidOf(PKCS7* p7) {
    if (!p7 || OBJ_obj2nid(p7->type) != NID_pkcs7_signed || !p7->d.sign) {
        return NID_undef;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* sis = p7->d.sign->signer_info;
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_num(sis) > 0 ? sk_PKCS7_SIGNER_INFO_value(sis, 0) : nullptr;
    return si && si->digest_alg ? OBJ_obj2nid(si->digest_alg->algorithm) : NID_undef;
}

const EVP_MD* DigestOfKind(int kind) {
    return kind == PDF_SIGNATURE_ADBE_PKCS7_SHA1 ? EVP_sha1() : EVP_sm3();
}

}  // namespace

int pdf_check_subfilter_algorithm(fz_context* ctx, int kind, int sm_form, X509* signer) {
    int alg = signer ? X509_get_signature_nid(signer) : NID_undef;
    bool ok = false;
    if (kind == 1 || kind == 2 || kind == 9) {
        ok = !sm_form && signer && alg != NID_SM2_with_SM3;
    } else if (kind >= 3 && kind <= 7) {
        ok = sm_form && alg == NID_SM2_with_SM3;
    }
    if (!ok) {
        fz_warn(ctx, "PKCS7 algorithm and SubFilter miss match!");
    }
    return ok;
}

BIO* bio_sha1_base64(BIO* b) {
    BIO* md = b ? bio_add_digest(nullptr, NID_sha1) : nullptr;
    if (!md) {
        return nullptr;
    }
    BIO_push(md, b);
    unsigned char buf[4096];
    bool ok = true;
    for (;;) {
        int n = BIO_read(md, buf, sizeof(buf));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            ok = false;
            break;
        }
    }
    BIO_pop(md);
    unsigned char dig[EVP_MAX_MD_SIZE];
    int dlen = ok ? BIO_gets(md, (char*)dig, sizeof(dig)) : -1;
    BIO_free(md);
    if (dlen != 20) {
        return nullptr;
    }
    unsigned char text[32];
    int tlen = EVP_EncodeBlock(text, dig, dlen);
    BIO* out = BIO_new(BIO_s_mem());
    if (!out || BIO_write(out, text, tlen) != tlen) {
        BIO_free(out);
        return nullptr;
    }
    return out;
}

const char* pdf_byte_range_shape_problem(fz_context* ctx, const vpdf_signature_info* info, pdf_document* doc) {
    const int64_t* b = info->byte_ranges;
    if (info->byte_range_count != 2 || !b) {
        return "the signature's ByteRange does not hold exactly two ranges";
    }
    if (!info->contents) {
        return "the signature dictionary has no Contents";
    }
    if (b[0] != 0) {
        return "the signature's ByteRange does not start at the beginning of the file";
    }
    if (!(b[1] > 0 && b[1] < b[2])) {
        return "the signature's ByteRange ranges overlap or are out of order";
    }
    if (!(b[3] >= 1 && b[2] <= INT64_MAX - b[3])) {
        return "the signature's ByteRange has an empty or impossible second range";
    }
    int64_t len = pdf_file_length(ctx, doc);
    if (len < 0 || b[2] + b[3] > len) {
        return "the signature's ByteRange reaches beyond the end of the file";
    }
    if (b[1] + 2 * (int64_t)info->contents_len + 2 != b[2]) {
        return "the gap between the signature's byte ranges is not the size of its Contents";
    }
    if (!HoleHoldsContents(ctx, doc, b[1], b[2] - b[1], info->contents, info->contents_len)) {
        return "the gap between the signature's byte ranges does not hold its Contents";
    }
    return nullptr;
}

bool pdf_byte_range_shape_ok(fz_context* ctx, const vpdf_signature_info* info, pdf_document* doc) {
    const int64_t* b = info->byte_ranges;
    // Two ranges exactly, around the hole of this dictionary's Contents and
    // inside the file: anything else leaves bytes unsigned or signs bytes
    // that are not this document's. Checked before any byte is read, so
    // that what is hashed never exceeds the file.
    if (info->byte_range_count != 2 || !b || !info->contents) {
        return false;
    }
    if (!(b[0] == 0 && b[1] > 0 && b[1] < b[2] && b[3] >= 1 && b[2] <= INT64_MAX - b[3])) {
        return false;
    }
    int64_t len = pdf_file_length(ctx, doc);
    if (len < 0 || b[2] + b[3] > len || b[1] + 2 * (int64_t)info->contents_len + 2 != b[2]) {
        return false;
    }
    return HoleHoldsContents(ctx, doc, b[1], b[2] - b[1], info->contents, info->contents_len);
}

void pdf_check_byte_range(fz_context* ctx, vpdf_signature_info* info, pdf_document* doc, int shape) {
    if (!info || !info->ses_signature || info->kind == PDF_SIGNATURE_UNSUPPORTED ||
        info->kind == PDF_SIGNATURE_UNSIGNED) {
        return;
    }
    if (shape < 0) {
        shape = pdf_byte_range_shape_ok(ctx, info, doc);
    }
    int& status = info->ses_signature->signature_status;
    if (!shape) {
        status = sig_status_at_least(status, SIG_STATUS_INVALID);
        // Each fault of the ranges is named for what it is, unless the
        // signature failed for another reason first.
        if (!info->ses_signature->problem) {
            info->ses_signature->problem = pdf_byte_range_shape_problem(ctx, info, doc);
        }
    }
    if (status == SIG_STATUS_VALID && pdf_was_repaired(ctx, doc)) {
        status = SIG_STATUS_REPAIRED;
    }
}

namespace {

// The PKCS#7 kinds. Raises only for undecodable contents; everything else
// ends in a result on the record.
void VerifyPkcs7(fz_context* ctx, vpdf_signature_info* info, BIO* segments) {
    int sm_form = 0;
    PKCS7* p7 = vp_d2i_pkcs7(info->contents, info->contents_len, &sm_form);
    if (!p7) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "d2i_PKCS7() failed");
    }
    BIO* data = nullptr;
    BIO* created = nullptr;
    bool changed = false;  // kinds 2/4/6: the signed digest is not the document's
    int kind = info->kind;
    if (kind == 2 || kind == 4 || kind == 6) {
        const ASN1_OCTET_STRING* os = PKCS7_get_content_octets(p7);
        int same = 0;
        fz_var(same);
        fz_try(ctx) {
            same = os && check_data_hash(ctx, EVP_MD_get_type(DigestOfKind(kind)), ASN1_STRING_get0_data(os),
                                         (size_t)ASN1_STRING_length(os), segments);
        }
        fz_catch(ctx) {
            PKCS7_free(p7);
            fz_rethrow(ctx);
        }
        changed = !same;
    } else if (kind == 9) {
        data = created = bio_sha1_base64(segments);
        if (!data) {
            // The ranges could not be read: nothing was verified.
            changed = true;
            data = created = BIO_new(BIO_s_mem());
        }
    } else {
        data = segments;
    }
    const ASN1_OCTET_STRING* sig_value = nullptr;
    const ASN1_STRING* token = nullptr;
    X509* signer = nullptr;
    ERR_clear_error();
    int r = PKCS7_verify_signature(&sig_value, &token, p7, data, &signer);
    BIO_free(created);
    int status = (r == 1 && !changed) ? SIG_STATUS_VALID : SIG_STATUS_INVALID;

    if (!pdf_check_subfilter_algorithm(ctx, kind, sm_form, signer)) {
        status = sig_status_at_least(status, SIG_STATUS_INVALID);
    }
    int ts_status = 0;
    int64_t ts_time = 0;
    X509* tsa = nullptr;
    int cert_status = SIG_STATUS_CHAIN;
    fz_var(tsa);
    fz_var(signer);
    fz_var(status);
    fz_var(ts_status);
    fz_var(ts_time);
    fz_var(cert_status);
    fz_try(ctx) {
        if (token && sig_value) {
            ts_status = Timestamp_check_token_data(
                ctx, ASN1_STRING_get0_data(token), (size_t)ASN1_STRING_length(token), ASN1_STRING_get0_data(sig_value),
                (size_t)ASN1_STRING_length(sig_value), TrustedStore(), &tsa, &ts_time);
        }
        if (!token && sig_value &&
            PKCS7_get_attribute(sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0),
                                NID_id_smime_aa_timeStampToken)) {
            // There, but not a token: evidence of tampering, not the absence
            // of a timestamp.
            fz_warn(ctx, "the timestamp token cannot be decoded");
            ts_status = SIG_STATUS_INVALID;
        }
        // Only a timestamp that verified vouches for its time; the
        // signature's own /M only when it is not in the future.
        const bool stamped = ts_status == 1 && ts_time > 0;
        int64_t when = stamped ? ts_time : signer_claimed_check_time(info->signing_time);
        if (signer) {
            cert_status =
                verify_certificate_at(ctx, TrustedStore(), p7->d.sign->cert, signer, when, SIG_PURPOSE_SIGNER, stamped);
        }
    }
    fz_catch(ctx) {
        X509_free(tsa);
        X509_free(signer);
        PKCS7_free(p7);
        fz_rethrow(ctx);
    }
    // MD5 collisions are cheap: a signature over an MD5 digest proves
    // nothing whatever the cryptography says.
    const bool md5 = DigestNidOf(p7) == NID_md5;
    info->ses_signature = SES_Signature_new_pkcs7(ctx, p7, sm_form, status, signer, cert_status, tsa, ts_status, ts_time,
                                           info->signing_time);
    if (md5) {
        info->ses_signature->signature_status = sig_status_at_least(info->ses_signature->signature_status, SIG_STATUS_INVALID);
        info->ses_signature->problem = "the message digest is MD5, which is not accepted";
        fz_warn(ctx, "%s", info->ses_signature->problem);
    }
}

}  // namespace

vpdf_signature_info* pdf_verify_signature_info(fz_context* ctx, pdf_document* doc, vpdf_signature_info* info) {
    if (!info) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "pdf_get_signature_info() failed");
    }
    if (info->kind == PDF_SIGNATURE_UNSIGNED) {
        return info;
    }
    BIO* stream = nullptr;
    BIO* segments = nullptr;
    // Read once: the hole is tens of kilobytes, and neither the record's
    // ranges and contents nor the file change during the verification.
    bool shape_ok = false;
    fz_var(stream);
    fz_var(segments);
    fz_var(shape_ok);
    fz_try(ctx) {
        if (info->kind == PDF_SIGNATURE_UNSUPPORTED) {
            info->ses_signature = (SES_Signature*)fz_calloc(ctx, 1, sizeof(SES_Signature));
            info->ses_signature->signature_status = SIG_STATUS_UNSUPPORTED;
        } else {
            stream = BIO_new_stream(ctx, doc->file);
            if (!stream) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "BIO_new_stream() failed");
            }
            // A ByteRange of any other shape is never read: its ranges
            // could hash the same bytes over and over.
            shape_ok = pdf_byte_range_shape_ok(ctx, info, doc);
            segments = shape_ok ? BIO_new_segments(info->byte_ranges, info->byte_range_count) : nullptr;
            if (!segments) {
                // Nothing of the document is read, and a signature over
                // nothing is no signature of it.
                segments = BIO_new_segments(nullptr, 0);
                if (!segments) {
                    fz_throw(ctx, FZ_ERROR_GENERIC, "BIO_new_segments() failed");
                }
                info->byte_range_count = -info->byte_range_count;
            }
            BIO_push(segments, stream);
            if (info->kind == PDF_SIGNATURE_GM_SM2SEAL) {
                SES_Signature* s = SES_Signature_decode(ctx, info->contents, (size_t)info->contents_len);
                info->ses_signature = s;
                SES_Signature_verify(ctx, s, TrustedStore(), segments);
            } else {
                VerifyPkcs7(ctx, info, segments);
            }
            if (info->byte_range_count < 0) {
                info->byte_range_count = -info->byte_range_count;
                info->ses_signature->signature_status =
                    sig_status_at_least(info->ses_signature->signature_status, SIG_STATUS_INVALID);
            }
        }
        pdf_check_byte_range(ctx, info, doc, shape_ok ? 1 : 0);
    }
    fz_always(ctx) {
        if (segments) {
            BIO_free_all(segments);
        } else {
            BIO_free(stream);
        }
        segment_reader_method_free();
        stream_reader_method_free();
    }
    fz_catch(ctx) {
        pdf_drop_signature_info(ctx, info);
        fz_rethrow(ctx);
    }
    return info;
}

vpdf_signature_info* pdf_verify_signature(fz_context* ctx, pdf_document* doc, pdf_annot* widget) {
    return pdf_verify_signature_info(ctx, doc, pdf_get_signature_info(ctx, doc, widget));
}
