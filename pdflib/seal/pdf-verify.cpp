// Reading and verifying the signatures of a PDF.
//
// MuPDF raises by longjmp, so nothing here keeps a C++ object with a
// destructor alive across a call that may raise.

#include "seal/pdf-verify.h"
#include "mupdf-fence.h"

#include "seal/pdf-sign.h"

#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

X509_STORE* gTrustedStore = nullptr;
void (*gAwaitTrustedStore)() = nullptr;

static X509_STORE* TrustedStore() {
    if (gAwaitTrustedStore) {
        gAwaitTrustedStore();
    }
    return gTrustedStore;
}

namespace {

struct KindName {
    const char* name;
    int kind;
};

const KindName kKinds[] = {
    {"adbe.pkcs7.detached", 1}, {"adbe.pkcs7.sha1", 2},    {"norv.sm2.pkcs7.detached", 3},
    {"norv.pkcs7.sm3", 4},      {"sm2.pkcs7.detached", 5}, {"sm2.pkcs7.sm3", 6},
    {"GM.sm2cms.detached", 7},  {"GM.sm2seal", 8},         {"sha1.base64.rsa.signature", 9},
};

// The field's V: on the widget itself or inherited from its parent field.
// A V held apart is read through pdf_preload_signature_value first.
pdf_obj* FieldValue(fz_context* ctx, pdf_obj* field) {
    pdf_obj* v = pdf_field_inherited(ctx, field, PDF_NAME(V));
    if (pdf_is_indirect(ctx, v)) {
        pdf_preload_signature_value(ctx, pdf_get_bound_document(ctx, v), pdf_to_num(ctx, v));
    }
    return pdf_is_dict(ctx, v) ? v : nullptr;
}

// The field object that owns V (for the pending-signature list).
pdf_obj* FieldWithValue(fz_context* ctx, pdf_obj* field) {
    for (int depth = 0; field && depth < PDF_FIELD_MAX_DEPTH; depth++) {
        if (pdf_dict_get(ctx, field, PDF_NAME(V))) {
            return field;
        }
        field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
    }
    return nullptr;
}

// A copy of a text entry as stored, with two zero bytes after it. Present
// but not a string: an empty text.
void ReadText(fz_context* ctx, pdf_obj* v, pdf_obj* key, unsigned char** out, int* len) {
    pdf_obj* o = pdf_dict_get(ctx, v, key);
    *out = nullptr;
    *len = 0;
    if (!o) {
        return;
    }
    size_t n = 0;
    const char* s = pdf_is_string(ctx, o) ? pdf_to_string(ctx, o, &n) : "";
    if (n > (size_t)INT_MAX - 2) {
        n = 0;
    }
    *out = (unsigned char*)fz_malloc(ctx, n + 2);
    memcpy(*out, s, n);
    (*out)[n] = 0;
    (*out)[n + 1] = 0;
    *len = (int)n;
}

int64_t ReadSigningTime(fz_context* ctx, pdf_obj* v) {
    pdf_obj* m = pdf_dict_get(ctx, v, PDF_NAME(M));
    if (!m) {
        return 0;
    }
    if (!pdf_is_string(ctx, m)) {
        return -1;
    }
    const char* s = pdf_to_text_string(ctx, m);
    if (!s || !*s) {
        return -1;
    }
    int64_t t = pdf_parse_date(ctx, s);
    if (t == 0) {
        fz_warn(ctx, "invalid date in signature: %s", s);
        return -1;
    }
    return t;
}

constexpr int Hex(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Each byte's hex value, or 0x100 for a byte that is no hex digit: a pair
// with such a byte then never decodes to a byte value.
constexpr auto kHexValue = [] {
    std::array<uint16_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        t[c] = Hex(c) >= 0 ? (uint16_t)Hex(c) : 0x100;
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

pdf_obj* pdf_field_inherited(fz_context* ctx, pdf_obj* field, pdf_obj* key) {
    for (int depth = 0; pdf_is_dict(ctx, field) && depth < PDF_FIELD_MAX_DEPTH; depth++) {
        if (pdf_obj* v = pdf_dict_get(ctx, field, key)) {
            return v;
        }
        field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
    }
    return nullptr;
}

int pdf_signature_kind_from_subfilter(const char* name) {
    for (const KindName& k : kKinds) {
        if (name && fz_strcasecmp(name, k.name) == 0) {
            return k.kind;
        }
    }
    return PDF_SIGNATURE_UNSUPPORTED;
}

int pdf_read_byte_ranges(fz_context* ctx, pdf_obj* v, int64_t* pairs) {
    pdf_obj* br = pdf_dict_get(ctx, v, PDF_NAME(ByteRange));
    int n = pdf_is_array(ctx, br) ? pdf_array_len(ctx, br) / 2 : 0;
    if (pairs) {
        for (int i = 0; i < 2 * n; i++) {
            pdf_obj* o = pdf_array_get(ctx, br, i);
            int64_t value = 0;
            if (pdf_is_int(ctx, o)) {
                value = pdf_to_int64(ctx, o);
            } else if (pdf_is_real(ctx, o)) {
                double d = pdf_to_real(ctx, o);
                value = (d > -9.0e18 && d < 9.0e18) ? (int64_t)llround(d) : -1;
            }
            pairs[i] = value;
        }
    }
    return n;
}

int pdf_read_signature_contents(fz_context* ctx, pdf_obj* v, const unsigned char** out) {
    *out = nullptr;
    pdf_obj* c = pdf_dict_get(ctx, v, PDF_NAME(Contents));
    if (!pdf_is_string(ctx, c)) {
        return 0;
    }
    size_t n = 0;
    const char* s = pdf_to_string(ctx, c, &n);
    if (n == 0 || s[0] == 0 || n > (size_t)INT_MAX - 1) {
        return 0;
    }
    *out = (const unsigned char*)s;
    return (int)n;
}

void pdf_drop_signature_info(fz_context* ctx, vpdf_signature_info* info) {
    if (!info) {
        return;
    }
    fz_free(ctx, info->reason);
    fz_free(ctx, info->location);
    fz_free(ctx, info->contact_info);
    fz_free(ctx, info->byte_ranges);
    fz_free(ctx, info->contents);
    SES_Signature_free(ctx, info->ses_signature);
    fz_free(ctx, info);
}

vpdf_signature_info* pdf_get_signature_info_obj(fz_context* ctx, pdf_document* doc, pdf_obj* field) {
    pdf_obj* owner = FieldWithValue(ctx, field);
    if (owner && pdf_xref_obj_is_unsaved_signature(doc, owner)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "Signed but document yet to be saved");
    }
    vpdf_signature_info* info = (vpdf_signature_info*)fz_calloc(ctx, 1, sizeof(vpdf_signature_info));
    info->ctx = ctx;
    pdf_obj* v = FieldValue(ctx, field);
    if (!v) {
        info->kind = PDF_SIGNATURE_UNSIGNED;
        return info;
    }
    fz_try(ctx) {
        info->signing_time = ReadSigningTime(ctx, v);
        ReadText(ctx, v, PDF_NAME(Reason), &info->reason, &info->reason_len);
        ReadText(ctx, v, PDF_NAME(Location), &info->location, &info->location_len);
        ReadText(ctx, v, PDF_NAME(ContactInfo), &info->contact_info, &info->contact_info_len);
        pdf_obj* sf = pdf_dict_get(ctx, v, PDF_NAME(SubFilter));
        const char* name = pdf_is_name(ctx, sf) ? pdf_to_name(ctx, sf) : "";
        if (!*name) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "No SubFilter");
        }
        info->kind = pdf_signature_kind_from_subfilter(name);
        if (info->kind != PDF_SIGNATURE_UNSUPPORTED) {
            int n = pdf_read_byte_ranges(ctx, v, nullptr);
            if (n > 0) {
                info->byte_ranges = (int64_t*)fz_malloc_array(ctx, 2 * (size_t)n, int64_t);
                pdf_read_byte_ranges(ctx, v, info->byte_ranges);
                info->byte_range_count = n;
            }
            const unsigned char* c = nullptr;
            int clen = pdf_read_signature_contents(ctx, v, &c);
            if (clen > 0) {
                info->contents = (unsigned char*)fz_malloc(ctx, (size_t)clen + 1);
                memcpy(info->contents, c, (size_t)clen);
                info->contents[clen] = 0;
                info->contents_len = clen;
            }
            if (!info->byte_ranges || !info->contents) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "Bad signature");
            }
        }
    }
    fz_catch(ctx) {
        pdf_drop_signature_info(ctx, info);
        fz_rethrow(ctx);
    }
    return info;
}

namespace {

// An invalid signature's record (see pdf_broken_signature_info); raises
// when out of memory.
vpdf_signature_info* NewBrokenRecord(fz_context* ctx, pdf_obj* v, int kind, const char* problem) {
    vpdf_signature_info* info = (vpdf_signature_info*)fz_calloc(ctx, 1, sizeof(vpdf_signature_info));
    info->ctx = ctx;
    info->kind = kind;
    fz_try(ctx) {
        info->signing_time = ReadSigningTime(ctx, v);
        info->ses_signature = (SES_Signature*)fz_calloc(ctx, 1, sizeof(SES_Signature));
        info->ses_signature->signature_status = SIG_STATUS_INVALID;
        info->ses_signature->problem = problem;
    }
    fz_catch(ctx) {
        pdf_drop_signature_info(ctx, info);
        fz_rethrow(ctx);
    }
    return info;
}

}  // namespace

const char* pdf_signature_shape_problem(fz_context* ctx, pdf_obj* v) {
    const char* problem = nullptr;
    fz_var(problem);
    fz_try(ctx) {
        pdf_obj* br = pdf_dict_get(ctx, v, PDF_NAME(ByteRange));
        pdf_obj* c = pdf_dict_get(ctx, v, PDF_NAME(Contents));
        size_t n = 0;
        const char* bytes = pdf_is_string(ctx, c) ? pdf_to_string(ctx, c, &n) : nullptr;
        if (!br && !c) {
            problem = "the signature dictionary has neither ByteRange nor Contents";
        } else if (!br) {
            problem = "the signature dictionary has no ByteRange";
        } else if (!pdf_is_array(ctx, br)) {
            problem = "the signature's ByteRange is not an array";
        } else if (pdf_array_len(ctx, br) < 2) {
            problem = "the signature's ByteRange holds fewer than two numbers";
        } else if (!c) {
            problem = "the signature dictionary has no Contents";
        } else if (!bytes) {
            problem = "the signature's Contents is not a string";
        } else if (n == 0) {
            problem = "the signature's Contents is empty";
        } else if (bytes[0] == 0) {
            problem = "the signature's Contents was never filled in (it begins with a zero byte)";
        }
    }
    fz_catch(ctx) {
        problem = "the signature dictionary cannot be read";
    }
    return problem;
}

vpdf_signature_info* pdf_broken_signature_info(fz_context* ctx, pdf_obj* field, const char* message) {
    static const struct {
        const char* raised;
        const char* problem;
    } kProblems[] = {
        {"No SubFilter", "the signature dictionary names no SubFilter"},
        {"d2i_PKCS7() failed", "the signature value is no PKCS#7 signature"},
        {"decode SES_Signature failed!", "the signature value is no seal signature"},
        {"SES_Signature_decode() failed", "the signature value is no seal signature"},
    };
    if (message && strcmp(message, "Signed but document yet to be saved") == 0) {
        return nullptr;
    }
    pdf_obj* v = nullptr;
    int kind = 0;
    fz_var(v);
    fz_var(kind);
    fz_try(ctx) {
        v = FieldValue(ctx, field);
        pdf_obj* sf = v ? pdf_dict_get(ctx, v, PDF_NAME(SubFilter)) : nullptr;
        const char* name = pdf_is_name(ctx, sf) ? pdf_to_name(ctx, sf) : "";
        kind = *name ? pdf_signature_kind_from_subfilter(name) : 0;
    }
    fz_catch(ctx) {
        // A dictionary that cannot be read at all is still a value the
        // field holds.
        kind = 0;
    }
    if (!v) {
        return nullptr;
    }
    const char* problem = "the signature cannot be read";
    for (const auto& p : kProblems) {
        if (message && strcmp(message, p.raised) == 0) {
            problem = p.problem;
        }
    }
    // "Bad signature" stands for several faults of the dictionary's shape;
    // each is named for what it is.
    if (message && strcmp(message, "Bad signature") == 0) {
        const char* shape = pdf_signature_shape_problem(ctx, v);
        problem = shape ? shape : "the signature's ByteRange or Contents cannot be used";
    }
    return NewBrokenRecord(ctx, v, kind == PDF_SIGNATURE_UNSUPPORTED || kind == PDF_SIGNATURE_UNSIGNED ? 0 : kind,
                           problem);
}

const char PDF_SIGNATURE_LISTING_BOUND_PROBLEM[] =
    "not verified: the memory limit was reached while listing the signatures";

const char PDF_SIGNATURE_BOUND_PROBLEM[] =
    "not verified: the memory limit was reached while checking it, so the result cannot be trusted";

const char PDF_SIGNATURE_SIZE_BOUND_PROBLEM[] =
    "not verified: the later revisions are too large to compare, so the result cannot be trusted";

int pdf_signature_problem_is_bound(const char* problem) {
    return problem && (strcmp(problem, PDF_SIGNATURE_BOUND_PROBLEM) == 0 ||
                       strcmp(problem, PDF_SIGNATURE_SIZE_BOUND_PROBLEM) == 0);
}

const char* pdf_signature_document_line(int signature_status, const char* problem) {
    if (problem && strcmp(problem, PDF_SIGNATURE_BOUND_PROBLEM) == 0) {
        return "The signature could not be verified: the memory limit was reached while checking it.";
    }
    if (problem && strcmp(problem, PDF_SIGNATURE_SIZE_BOUND_PROBLEM) == 0) {
        return "The signature could not be verified: the later revisions are too large to compare.";
    }
    // A signature that could not be checked at all says why, in the words
    // every surface gives for that cause.
    if (problem && signature_status != 1) {
        return problem;
    }
    if (signature_status == 1) {
        return "The document has not been modified since this signature was applied.";
    }
    if (signature_status == -15) {
        return "There is an error in the document and the signature is at risk of being attacked.";
    }
    return "The document has been altered or corrupted since the signature was applied.";
}

void pdf_signature_info_not_verified_under_bound(vpdf_signature_info* info, const char* problem) {
    SES_Signature* r = info ? info->ses_signature : nullptr;
    if (!r) {
        return;
    }
    auto clear = [](int* status) {
        if (*status < 0 && *status != SIG_STATUS_NOT_VERIFIED) {
            *status = SIG_STATUS_NOT_VERIFIED;
        }
    };
    r->signature_status = SIG_STATUS_NOT_VERIFIED;
    clear(&r->ts_status);
    if (r->seal) {
        clear(&r->seal->seal_status);
        clear(&r->seal->maker_cert_status);
    }
    r->problem = problem;
}

vpdf_signature_info* pdf_get_signature_info(fz_context* ctx, pdf_document* doc, pdf_annot* widget) {
    return pdf_get_signature_info_obj(ctx, doc, pdf_annot_obj(ctx, widget));
}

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

int64_t pdf_signed_revision_size(fz_context* ctx, pdf_obj* field) {
    pdf_obj* v = FieldValue(ctx, field);
    if (!v || pdf_read_byte_ranges(ctx, v, nullptr) < 2) {
        return 0;
    }
    int64_t b[4];
    int64_t all[64];
    int n = pdf_read_byte_ranges(ctx, v, nullptr);
    if (n > 32) {
        return 0;
    }
    pdf_read_byte_ranges(ctx, v, all);
    memcpy(b, all, sizeof(b));
    if (b[2] < 1 || b[3] < 1 || b[2] > INT64_MAX - b[3]) {
        return 0;
    }
    return b[2] + b[3];
}

namespace {

bool IsPdfSpace(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The "N G obj" header that ends just before buf[end] ("obj" at end..end+2):
// its object number and generation, and where it starts. False when the
// bytes before "obj" are not such a header.
bool HeaderBefore(const unsigned char* buf, int end, int* num, int* gen, int* start) {
    int p = end;
    int spaces = 0;
    while (p > 0 && IsPdfSpace(buf[p - 1])) {
        p--;
        spaces++;
    }
    int genEnd = p;
    while (p > 0 && IsDigit(buf[p - 1]) && genEnd - p < 6) {
        p--;
    }
    if (p == genEnd || spaces == 0 || p == 0 || !IsPdfSpace(buf[p - 1])) {
        return false;
    }
    int g = atoi((const char*)buf + p);
    while (p > 0 && IsPdfSpace(buf[p - 1])) {
        p--;
    }
    int numEnd = p;
    while (p > 0 && IsDigit(buf[p - 1]) && numEnd - p < 10) {
        p--;
    }
    if (p == numEnd ||
        (p > 0 && !IsPdfSpace(buf[p - 1]) && buf[p - 1] != '>' && buf[p - 1] != ']' && buf[p - 1] != ')')) {
        return false;
    }
    long long n = atoll((const char*)buf + p);
    if (n <= 0 || n > INT_MAX || g > 65535) {
        return false;
    }
    *num = (int)n;
    *gen = g;
    *start = p;
    return true;
}

// For each object number below len, the file offset of the last "N G obj"
// header (0 when none) and its generation. Reads the file once, in chunks
// that overlap by the longest header.
void ScanObjectHeaders(fz_context* ctx, pdf_document* doc, int64_t* last, unsigned short* gens, int len) {
    enum { kChunk = 1 << 16, kOverlap = 32 };
    unsigned char* buf = (unsigned char*)fz_malloc(ctx, kChunk + kOverlap);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, 0, SEEK_SET);
        int64_t base = 0;  // file offset of buf[0]
        int have = 0;
        for (;;) {
            size_t got = fz_read(ctx, doc->file, buf + have, kChunk);
            if (got == 0) {
                break;
            }
            int n = have + (int)got;
            for (int i = 0; i + 3 <= n; i++) {
                if (buf[i] != 'o' || buf[i + 1] != 'b' || buf[i + 2] != 'j') {
                    continue;
                }
                int num = 0, gen = 0, start = 0;
                // A header that starts the buffer after the first chunk may
                // continue before it: left to the chunk that holds it all.
                if (HeaderBefore(buf, i, &num, &gen, &start) && (start > 0 || base == 0) && num < len &&
                    base + start >= last[num]) {
                    last[num] = base + start;
                    gens[num] = (unsigned short)gen;
                }
            }
            // Keep the tail: a header may straddle the chunks (a match
            // inside it is found again, at the same offset).
            int keep = n < kOverlap ? n : kOverlap;
            memmove(buf, buf + n - keep, (size_t)keep);
            base += n - keep;
            have = keep;
        }
    }
    fz_always(ctx) {
        fz_free(ctx, buf);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

}  // namespace

int pdf_prefer_later_objects_after_repair(fz_context* ctx, pdf_document* doc) {
    // MuPDF follows the /Prev chain of cross-reference sections from the
    // last one and stops, with a warning, where the chain loops back: the
    // sections it read then end in one that still names a /Prev, and every
    // revision before the loop (the signed ones among them) is missing from
    // the document. Such a file is damaged; it is read as MuPDF reads any
    // damaged file, from the objects the file holds, later copies first.
    if (!pdf_was_repaired(ctx, doc) && doc->num_xref_sections > 0) {
        pdf_obj* oldest = doc->xref_sections[doc->num_xref_sections - 1].trailer;
        if (pdf_is_int(ctx, pdf_dict_get(ctx, oldest, PDF_NAME(Prev)))) {
            fz_warn(ctx, "the chain of cross-reference sections loops: reading the file by repair");
            pdf_repair_xref(ctx, doc);
            pdf_repair_obj_stms(ctx, doc);
        }
    }
    if (!pdf_was_repaired(ctx, doc) || doc->num_xref_sections != 1) {
        return 0;
    }
    int len = pdf_xref_len(ctx, doc);
    int64_t* last = nullptr;
    unsigned short* gens = nullptr;
    int restored = 0;
    fz_var(last);
    fz_var(gens);
    fz_var(restored);
    fz_try(ctx) {
        last = (int64_t*)fz_calloc(ctx, (size_t)len, sizeof(int64_t));
        gens = (unsigned short*)fz_calloc(ctx, (size_t)len, sizeof(unsigned short));
        ScanObjectHeaders(ctx, doc, last, gens, len);
        for (int num = 1; num < len; num++) {
            pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
            if (!e || e->type != 'o' || last[num] == 0 || e->ofs <= 0 || e->ofs >= len) {
                continue;
            }
            pdf_xref_entry* stm = pdf_get_xref_entry(ctx, doc, (int)e->ofs);
            // The repair took the object from an object stream; an object
            // written after that stream (an incremental update) is newer.
            if (!stm || stm->type != 'n' || last[num] <= stm->ofs) {
                continue;
            }
            pdf_drop_obj(ctx, e->obj);
            e->obj = nullptr;
            e->type = 'n';
            e->ofs = last[num];
            e->gen = gens[num];
            e->num = num;
            e->stm_ofs = 0;
            restored++;
        }
    }
    fz_always(ctx) {
        fz_free(ctx, last);
        fz_free(ctx, gens);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    if (restored) {
        fz_warn(ctx, "repaired document: %d objects taken from the updates after their object streams", restored);
    }
    return restored;
}

namespace {

// ---- Reading a signature dictionary -------------------------------------------
//
// A signature dictionary is mostly its Contents: tens of kilobytes of hex
// digits, which MuPDF's lexer reads one byte call at a time. The scanner
// below walks the object's text as that lexer tokenizes it (comments,
// literal strings with their nesting and escapes, hex strings, dictionary
// brackets), finds the long hex strings made of hex digits and white space
// only, and hands MuPDF the same text with each of them replaced by a short
// marker string; the markers are then replaced by the decoded bytes. Any
// text it does not read exactly so is left to MuPDF as it is.

bool IsPdfWhite(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

// Each byte's hex value; 0x40 for PDF white space other than NUL (which is
// not left to a guess here), 0x80 for anything else.
constexpr auto kNibble = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; c++) {
        t[c] = Hex(c) >= 0 ? (unsigned char)Hex(c) : 0x80;
    }
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f'}) {
        t[c] = 0x40;
    }
    return t;
}();

// Decodes hex digits and white space between p and e into out (room for
// (e - p) / 2 bytes); false for any other byte or an odd digit count, which
// are left to MuPDF's own reading.
bool DecodePlainHex(const unsigned char* p, const unsigned char* e, unsigned char* out, size_t* len) {
    unsigned char* o = out;
    int high = -1;  // a digit waiting for its pair across white space
    while (p < e) {
        if (high < 0) {
            while (e - p >= 2) {
                unsigned a = kNibble[p[0]], b = kNibble[p[1]];
                if ((a | b) & 0xF0) {
                    break;
                }
                *o++ = (unsigned char)(a << 4 | b);
                p += 2;
            }
            if (p == e) {
                break;
            }
        }
        unsigned v = kNibble[*p++];
        if (v & 0x80) {
            return false;
        }
        if (v & 0x40) {
            continue;
        }
        if (high < 0) {
            high = (int)v;
        } else {
            *o++ = (unsigned char)(high << 4 | v);
            high = -1;
        }
    }
    *len = (size_t)(o - out);
    return high < 0;
}

// A hex string worth decoding apart: shorter ones cost MuPDF little.
constexpr size_t kLongHex = 256;
constexpr int kMaxMarkers = 16;
// The most text besides its long hex strings that a dictionary read by the
// fast reader may hold.
constexpr size_t kMaxMarkedRest = 4096;

struct HexRun {
    size_t open;   // the '<'
    size_t close;  // the '>'
};

enum class Scan { kDone, kMore, kOther };

// What ScanSignatureObject reads: the text and how far it got.
struct SignatureText {
    const unsigned char* buf;
    size_t n;
    size_t i = 0;
    // White space and comments skipped; false at the end of the text.
    bool SkipWhiteAndComments() {
        while (i < n) {
            if (IsPdfWhite(buf[i])) {
                i++;
            } else if (buf[i] == '%') {
                while (i < n && buf[i] != '\r' && buf[i] != '\n') {
                    i++;
                }
            } else {
                return true;
            }
        }
        return false;
    }
    // An unsigned number of at most ten digits, ended by white space or a
    // comment.
    bool Digits() {
        size_t from = i;
        while (i < n && buf[i] >= '0' && buf[i] <= '9' && i - from < 10) {
            i++;
        }
        return i > from && i < n && (IsPdfWhite(buf[i]) || buf[i] == '%');
    }
};

// "N G obj" and the "<<" after it: kDone with the text at the "<<".
Scan ScanSignatureHeader(SignatureText* t) {
    if (!t->SkipWhiteAndComments() || !t->Digits() || !t->SkipWhiteAndComments() || !t->Digits() ||
        !t->SkipWhiteAndComments()) {
        return t->i >= t->n ? Scan::kMore : Scan::kOther;
    }
    if (t->n - t->i < 5) {
        return Scan::kMore;
    }
    if (memcmp(t->buf + t->i, "obj", 3) != 0 ||
        !(IsPdfWhite(t->buf[t->i + 3]) || t->buf[t->i + 3] == '%' || t->buf[t->i + 3] == '<')) {
        return Scan::kOther;
    }
    t->i += 3;
    if (!t->SkipWhiteAndComments()) {
        return Scan::kMore;
    }
    if (t->n - t->i < 2) {
        return Scan::kMore;
    }
    if (t->buf[t->i] != '<' || t->buf[t->i + 1] != '<') {
        return Scan::kOther;
    }
    return Scan::kDone;
}

// Scans "N G obj << ... >> endobj" in buf. kMore: the text ends before the
// object does; kOther: anything this does not read exactly. On kDone, *end
// is just past "endobj" and runs holds the long hex strings, in order.
Scan ScanSignatureObject(const unsigned char* buf, size_t n, size_t* end, std::vector<HexRun>* runs) {
    SignatureText text{buf, n};
    Scan header = ScanSignatureHeader(&text);
    if (header != Scan::kDone) {
        return header;
    }
    size_t& i = text.i;
    auto skipWhiteAndComments = [&]() { return text.SkipWhiteAndComments(); };
    int depth = 0;
    while (i < n) {
        unsigned char c = buf[i];
        if (c == '%') {
            while (i < n && buf[i] != '\r' && buf[i] != '\n') {
                i++;
            }
        } else if (c == '(') {
            int nest = 0;
            for (; i < n; i++) {
                if (buf[i] == '\\') {
                    i++;
                } else if (buf[i] == '(') {
                    nest++;
                } else if (buf[i] == ')' && --nest == 0) {
                    break;
                }
            }
            if (i >= n) {
                return Scan::kMore;
            }
            i++;
        } else if (c == '<') {
            if (i + 1 >= n) {
                return Scan::kMore;
            }
            if (buf[i + 1] == '<') {
                depth++;
                i += 2;
                continue;
            }
            size_t open = i;
            const void* close = memchr(buf + i + 1, '>', n - i - 1);
            if (!close) {
                return Scan::kMore;
            }
            i = (size_t)((const unsigned char*)close - buf);
            // Whether its digits are plain is seen when they are decoded.
            if (i - open - 1 >= kLongHex) {
                if (runs->size() >= (size_t)kMaxMarkers) {
                    return Scan::kOther;
                }
                runs->push_back({open, i});
            }
            i++;
        } else if (c == '>') {
            if (i + 1 >= n) {
                return Scan::kMore;
            }
            if (buf[i + 1] != '>') {
                return Scan::kOther;
            }
            i += 2;
            if (--depth == 0) {
                // The dictionary is the whole object: "endobj" follows.
                if (!skipWhiteAndComments() || n - i < 7) {
                    return Scan::kMore;
                }
                if (memcmp(buf + i, "endobj", 6) != 0 ||
                    !(IsPdfWhite(buf[i + 6]) || buf[i + 6] == '%' || buf[i + 6] == '<' || buf[i + 6] == '/' ||
                      buf[i + 6] == '[' || buf[i + 6] == '(')) {
                    return Scan::kOther;
                }
                *end = i + 6;
                return Scan::kDone;
            }
            if (depth < 0) {
                return Scan::kOther;
            }
        } else if (c == ')' || c == '{' || c == '}') {
            return Scan::kOther;
        } else {
            i++;
        }
    }
    return Scan::kMore;
}

// The marker that stands for the k-th long hex string: `len` bytes, longer
// than the rest of the object's text. No string that text holds can read
// as that many bytes (a string never decodes to more bytes than its
// token's text), so whatever the file writes (a key given twice, a
// marker's bytes in another string, a name or a nested dictionary), a
// string of that length in what MuPDF parsed is one of the markers and
// nothing else; and as each must be met exactly once, a marker MuPDF's
// parse dropped (the first of a key given twice) leaves the object to
// MuPDF.
void MarkerBytes(int k, size_t len, unsigned char* out) {
    static const unsigned char kPrefix[12] = {0x8f, 0x3a, 0xd1, 0x5e, 0x07, 0xc4, 0x96, 0x2b, 0xe8, 0x71, 0x4d, 0xb0};
    for (size_t i = 0; i + 2 < len; i++) {
        out[i] = kPrefix[i % sizeof(kPrefix)];
    }
    out[len - 2] = (unsigned char)(k >> 8);
    out[len - 1] = (unsigned char)k;
}

// The marker's index when s is one (of that length), else -1.
int MarkerIndex(fz_context* ctx, pdf_obj* s, const std::vector<unsigned char>& marker0) {
    size_t n = 0;
    const char* b = pdf_to_string(ctx, s, &n);
    if (n != marker0.size() || memcmp(b, marker0.data(), n - 2) != 0) {
        return -1;
    }
    return ((unsigned char)b[n - 2] << 8) | (unsigned char)b[n - 1];
}

struct Decoded {
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<int> seen;
    std::vector<unsigned char> marker0;  // the first marker, whose length all share
};

// Puts each marker's bytes in its place, in dictionaries and arrays held
// directly by obj. False when a marker is seen twice.
bool ReplaceMarkers(fz_context* ctx, pdf_obj* obj, Decoded* d, int depth) {
    if (depth > 32) {
        return false;
    }
    bool dict = pdf_is_dict(ctx, obj);
    int n = dict ? pdf_dict_len(ctx, obj) : pdf_array_len(ctx, obj);
    for (int k = 0; k < n; k++) {
        pdf_obj* v = dict ? pdf_dict_get_val(ctx, obj, k) : pdf_array_get(ctx, obj, k);
        if (pdf_is_indirect(ctx, v)) {
            continue;
        }
        if (pdf_is_string(ctx, v)) {
            int m = MarkerIndex(ctx, v, d->marker0);
            if (m < 0) {
                continue;
            }
            if (m >= (int)d->bytes.size() || d->seen[m]++) {
                return false;
            }
            const std::vector<unsigned char>& b = d->bytes[m];
            pdf_obj* s = pdf_new_string(ctx, (const char*)b.data(), b.size());
            fz_try(ctx) {
                if (dict) {
                    pdf_dict_put(ctx, obj, pdf_dict_get_key(ctx, obj, k), s);
                } else {
                    pdf_array_put(ctx, obj, k, s);
                }
            }
            fz_always(ctx) {
                pdf_drop_obj(ctx, s);
            }
            fz_catch(ctx) {
                fz_rethrow(ctx);
            }
        } else if ((pdf_is_dict(ctx, v) || pdf_is_array(ctx, v)) && !ReplaceMarkers(ctx, v, d, depth + 1)) {
            return false;
        }
    }
    return true;
}

pdf_xref_entry* EntryOf(fz_context* ctx, pdf_document* doc, int num) {
    pdf_xref_entry* e = nullptr;
    fz_var(e);
    fz_try(ctx) {
        e = pdf_get_xref_entry(ctx, doc, num);
    }
    fz_catch(ctx) {
        e = nullptr;
    }
    return e;
}

// Reads up to want bytes of the file from at; false when reading raised.
bool ReadAt(fz_context* ctx, pdf_document* doc, int64_t at, unsigned char* buf, size_t want, size_t* got) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, at, SEEK_SET);
        *got = fz_read(ctx, doc->file, buf, want);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// Parses the marked text of object num as MuPDF parses an object, puts the
// decoded strings in the markers' places and, when all of that holds
// exactly, makes the result entry e's object.
void ParseMarked(fz_context* ctx, pdf_document* doc, int num, pdf_xref_entry* e, const unsigned char* text, size_t n,
                 Decoded* d) {
    const int64_t at = e->ofs;
    const int gen = e->gen;
    fz_stream* stm = nullptr;
    pdf_obj* obj = nullptr;
    bool ok = false;
    fz_var(stm);
    fz_var(obj);
    fz_var(ok);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, text, n);
        int rnum = 0, rgen = 0, repair = 0;
        int64_t stm_ofs = 0;
        obj = pdf_parse_ind_obj(ctx, doc, stm, &rnum, &rgen, &stm_ofs, &repair);
        ok = rnum == num && rgen == gen && stm_ofs == 0 && !repair && pdf_is_dict(ctx, obj) &&
             ReplaceMarkers(ctx, obj, d, 0);
        for (int seen : d->seen) {
            ok = ok && seen == 1;
        }
        // Reading may have changed the table (it does not, but a later
        // entry must never take an object parsed for another).
        if (ok && (e != pdf_get_xref_entry(ctx, doc, num) || e->obj || e->type != 'n' || e->ofs != at)) {
            ok = false;
        }
        if (ok) {
            pdf_set_obj_parent(ctx, obj, num);
            e->stm_ofs = 0;
            e->obj = obj;
            obj = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
        pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) {
        // Left to MuPDF's own reading.
    }
}

}  // namespace

void pdf_preload_signature_value(fz_context* ctx, pdf_document* doc, int num) {
    if (!doc || num <= 0 || doc->crypt || pdf_was_repaired(ctx, doc) || num >= pdf_xref_len(ctx, doc)) {
        return;
    }
    pdf_xref_entry* e = EntryOf(ctx, doc, num);
    if (!e || e->type != 'n' || e->obj || e->ofs <= 0) {
        return;
    }
    const int64_t at = e->ofs;
    // The object's text, read in growing windows until the scanner has
    // seen its end.
    std::unique_ptr<unsigned char[]> text;
    std::vector<HexRun> runs;
    size_t end = 0;
    Scan scan = Scan::kMore;
    for (size_t want = 64 << 10; scan == Scan::kMore && want <= ((size_t)4 << 20); want *= 4) {
        size_t got = 0;
        text.reset(new (std::nothrow) unsigned char[want]);
        if (!text || !ReadAt(ctx, doc, at, text.get(), want, &got)) {
            return;
        }
        runs.clear();
        scan = ScanSignatureObject(text.get(), got, &end, &runs);
        if (got < want) {
            break;
        }
    }
    if (scan != Scan::kDone || runs.empty()) {
        return;
    }
    // The text with each long hex string as its marker, and what each
    // decodes to. The markers are longer than the rest of the text (see
    // MarkerBytes); a dictionary with much else besides its long strings
    // is left to MuPDF, which reads that as fast.
    size_t rest = end;
    for (const HexRun& r : runs) {
        rest -= r.close + 1 - r.open;
    }
    if (rest > kMaxMarkedRest) {
        return;
    }
    const size_t markerLen = rest + 3;
    Decoded d;
    d.marker0.resize(markerLen);
    MarkerBytes(0, markerLen, d.marker0.data());
    std::vector<unsigned char> marked;
    marked.reserve(rest + runs.size() * (2 * markerLen + 2) + 1);
    std::vector<unsigned char> m(markerLen);
    size_t from = 0;
    for (size_t k = 0; k < runs.size(); k++) {
        const HexRun& r = runs[k];
        marked.insert(marked.end(), text.get() + from, text.get() + r.open);
        MarkerBytes((int)k, markerLen, m.data());
        static const char kDigits[] = "0123456789ABCDEF";
        marked.push_back('<');
        for (unsigned char b : m) {
            marked.push_back((unsigned char)kDigits[b >> 4]);
            marked.push_back((unsigned char)kDigits[b & 15]);
        }
        marked.push_back('>');
        std::vector<unsigned char> bytes((r.close - r.open) / 2);
        size_t out = 0;
        if (!DecodePlainHex(text.get() + r.open + 1, text.get() + r.close, bytes.data(), &out)) {
            return;
        }
        bytes.resize(out);
        d.bytes.push_back(std::move(bytes));
        from = r.close + 1;
    }
    marked.insert(marked.end(), text.get() + from, text.get() + end);
    marked.push_back('\n');
    d.seen.assign(d.bytes.size(), 0);

    ParseMarked(ctx, doc, num, e, marked.data(), marked.size(), &d);
}

int64_t pdf_file_length(fz_context* ctx, pdf_document* doc) {
    int64_t len = -1;
    fz_var(len);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, 0, SEEK_END);
        len = fz_tell(ctx, doc->file);
    }
    fz_catch(ctx) {
        len = -1;
    }
    return len;
}

int64_t pdf_find_eof_before(fz_context* ctx, pdf_document* doc, int64_t position) {
    if (position < 10) {
        return 0;
    }
    unsigned char buf[10];
    size_t got = 0;
    fz_var(got);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, position - 10, SEEK_SET);
        got = fz_read(ctx, doc->file, buf, sizeof(buf));
    }
    fz_catch(ctx) {
        return 0;
    }
    for (int i = (int)got - 5; i >= 0; i--) {
        if (memcmp(buf + i, "%%EOF", 5) == 0) {
            return position - (int64_t)got + i + 5;
        }
    }
    return 0;
}
