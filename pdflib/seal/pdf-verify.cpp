// Reading the signatures of a PDF: each field's signature dictionary as a
// record, what makes one unreadable, and the file's revision sizes.
//
// MuPDF raises by longjmp, so nothing here keeps a C++ object with a
// destructor alive across a call that may raise.

#include "seal/pdf-verify.h"
#include "mupdf-fence.h"

#include "seal/pdf-sign.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Pairs a SubFilter name with the kind number that pdf_signature_kind_from_subfilter returns for
// it.
struct KindName {
    const char* name;
    int kind;
};

// Kinds run from 1 to 9. The names are compared case-insensitively, and a name found nowhere in
// the table maps to PDF_SIGNATURE_UNSUPPORTED.
const KindName kKinds[] = {
    {"adbe.pkcs7.detached", 1}, {"adbe.pkcs7.sha1", 2},    {"norv.sm2.pkcs7.detached", 3},
    {"norv.pkcs7.sm3", 4},      {"sm2.pkcs7.detached", 5}, {"sm2.pkcs7.sm3", 6},
    {"GM.sm2cms.detached", 7},  {"GM.sm2seal", 8},         {"sha1.base64.rsa.signature", 9},
};

// The field's V: on the widget itself or inherited from its parent field.
// A V held apart is read through pdf_preload_signature_value first.
pdf_obj* FieldValue(fz_context* ctx, pdf_obj* field) {
    // The first V met on the way up wins, so a V on the widget hides any V on its parent.
    pdf_obj* v = pdf_field_inherited(ctx, field, PDF_NAME(V));
    if (pdf_is_indirect(ctx, v)) {
        pdf_preload_signature_value(ctx, pdf_get_bound_document(ctx, v), pdf_to_num(ctx, v));
    }
    // An absent V, or one that is not a dictionary, gives nullptr. Callers treat nullptr as an
    // unsigned field.
    return pdf_is_dict(ctx, v) ? v : nullptr;
}

// The field object that owns V (for the pending-signature list).
pdf_obj* FieldWithValue(fz_context* ctx, pdf_obj* field) {
    // The depth bound ends the walk even when Parent links form a cycle. A missing Parent ends it
    // at once.
    for (int depth = 0; field && depth < PDF_FIELD_MAX_DEPTH; depth++) {
        // Only the key's presence counts here, whatever V's type. So this can name an owner for a
        // V that FieldValue rejects.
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
    // An absent key leaves a null buffer. A present key always gets a buffer, even an empty one,
    // so absent and empty stay distinguishable.
    if (!o) {
        return;
    }
    size_t n = 0;
    // A non-string value keeps n at 0, so the copy is just the two zero bytes.
    const char* s = pdf_is_string(ctx, o) ? pdf_to_string(ctx, o, &n) : "";
    // This guards n + 2 against overflow. An oversized string is stored as empty.
    if (n > (size_t)INT_MAX - 2) {
        n = 0;
    }
    *out = (unsigned char*)fz_malloc(ctx, n + 2);
    memcpy(*out, s, n);
    (*out)[n] = 0;
    (*out)[n + 1] = 0;
    *len = (int)n;
}

// Returns 0 when M is absent, -1 when M is present but unusable (not a string, empty, or not
// parseable), and otherwise the parsed time.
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
    // A parse result of 0 is taken as failure and reported as -1.
    if (t == 0) {
        fz_warn(ctx, "invalid date in signature: %s", s);
        return -1;
    }
    return t;
}

}  // namespace

// Walks from the field up its Parent chain. It stops at the first non-dictionary or after
// PDF_FIELD_MAX_DEPTH steps, and returns the first value found for key.
pdf_obj* pdf_field_inherited(fz_context* ctx, pdf_obj* field, pdf_obj* key) {
    for (int depth = 0; pdf_is_dict(ctx, field) && depth < PDF_FIELD_MAX_DEPTH; depth++) {
        if (pdf_obj* v = pdf_dict_get(ctx, field, key)) {
            return v;
        }
        field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
    }
    return nullptr;
}

// A null name matches no entry and gives PDF_SIGNATURE_UNSUPPORTED. The match ignores case, so
// "ADBE.PKCS7.DETACHED" gives 1.
int pdf_signature_kind_from_subfilter(const char* name) {
    for (const KindName& k : kKinds) {
        if (name && fz_strcasecmp(name, k.name) == 0) {
            return k.kind;
        }
    }
    return PDF_SIGNATURE_UNSUPPORTED;
}

// Returns the number of whole pairs, so a five-element ByteRange gives 2 and fills 4 slots. Pass
// null pairs to count only; otherwise pairs needs room for twice the result.
int pdf_read_byte_ranges(fz_context* ctx, pdf_obj* v, int64_t* pairs) {
    pdf_obj* br = pdf_dict_get(ctx, v, PDF_NAME(ByteRange));
    int n = pdf_is_array(ctx, br) ? pdf_array_len(ctx, br) / 2 : 0;
    if (pairs) {
        for (int i = 0; i < 2 * n; i++) {
            pdf_obj* o = pdf_array_get(ctx, br, i);
            int64_t value = 0;
            // Entries that are not numbers become 0.
            if (pdf_is_int(ctx, o)) {
                value = pdf_to_int64(ctx, o);
            } else if (pdf_is_real(ctx, o)) {
                double d = pdf_to_real(ctx, o);
                // The bound stays under INT64_MAX, so llround cannot overflow. Out-of-range reals
                // become -1, and 1234.6 becomes 1235.
                value = (d > -9.0e18 && d < 9.0e18) ? (int64_t)llround(d) : -1;
            }
            pairs[i] = value;
        }
    }
    return n;
}

// *out is the pointer pdf_to_string gives, not a copy made here. pdf_get_signature_info_obj copies
// it before keeping it.
int pdf_read_signature_contents(fz_context* ctx, pdf_obj* v, const unsigned char** out) {
    *out = nullptr;
    pdf_obj* c = pdf_dict_get(ctx, v, PDF_NAME(Contents));
    if (!pdf_is_string(ctx, c)) {
        return 0;
    }
    size_t n = 0;
    const char* s = pdf_to_string(ctx, c, &n);
    // A leading zero byte marks Contents that were never filled in, and it is treated like no
    // Contents. The INT_MAX - 1 bound leaves room for the terminator a caller adds.
    if (n == 0 || s[0] == 0 || n > (size_t)INT_MAX - 1) {
        return 0;
    }
    *out = (const unsigned char*)s;
    return (int)n;
}

// Accepts null. Each owned buffer is freed before the record itself.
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

// Raises for an unsaved signature and returns an UNSIGNED record when there is no V. An unknown
// SubFilter yields an UNSUPPORTED record without ranges or contents. A known SubFilter must have
// both ranges and contents. On any raise the record is freed; pdf_broken_signature_info matches
// the raised messages.
vpdf_signature_info* pdf_get_signature_info_obj(fz_context* ctx, pdf_document* doc, pdf_obj* field) {
    pdf_obj* owner = FieldWithValue(ctx, field);
    // This check runs before anything is allocated, so its raise leaks nothing.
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
        // A missing, non-name or empty SubFilter all raise this same message.
        if (!*name) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "No SubFilter");
        }
        info->kind = pdf_signature_kind_from_subfilter(name);
        if (info->kind != PDF_SIGNATURE_UNSUPPORTED) {
            // The first call only counts pairs; the second fills the array sized from that count.
            int n = pdf_read_byte_ranges(ctx, v, nullptr);
            if (n > 0) {
                info->byte_ranges = (int64_t*)fz_malloc_array(ctx, 2 * (size_t)n, int64_t);
                pdf_read_byte_ranges(ctx, v, info->byte_ranges);
                info->byte_range_count = n;
            }
            const unsigned char* c = nullptr;
            int clen = pdf_read_signature_contents(ctx, v, &c);
            if (clen > 0) {
                // The extra byte holds a terminator that contents_len does not count.
                info->contents = (unsigned char*)fz_malloc(ctx, (size_t)clen + 1);
                memcpy(info->contents, c, (size_t)clen);
                info->contents[clen] = 0;
                info->contents_len = clen;
            }
            // A ByteRange with a single number gives zero pairs and hence no byte_ranges. That
            // reaches this raise as well.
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
    // Stores problem as a pointer, not a copy. Every caller here passes a string literal.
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

// Returns the first fault in a fixed order, or nullptr when none of these checks fails. A
// ByteRange of [0] with no Contents reports "fewer than two numbers", because ByteRange is checked
// before Contents.
const char* pdf_signature_shape_problem(fz_context* ctx, pdf_obj* v) {
    const char* problem = nullptr;
    fz_var(problem);
    fz_try(ctx) {
        pdf_obj* br = pdf_dict_get(ctx, v, PDF_NAME(ByteRange));
        pdf_obj* c = pdf_dict_get(ctx, v, PDF_NAME(Contents));
        size_t n = 0;
        const char* bytes = pdf_is_string(ctx, c) ? pdf_to_string(ctx, c, &n) : nullptr;
        // The string is fetched before the checks so that the Contents tests can use it.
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
        // A raise while reading replaces any fault found so far.
        problem = "the signature dictionary cannot be read";
    }
    return problem;
}

// Turns a message raised by pdf_get_signature_info_obj into an invalid-signature record. It
// returns nullptr for an unsaved signature or a field without a dictionary V.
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
        // Without a SubFilter name the kind is 0.
        kind = *name ? pdf_signature_kind_from_subfilter(name) : 0;
    }
    fz_catch(ctx) {
        // A dictionary that cannot be read at all is still a value the
        // field holds.
        kind = 0;
    }
    // With no V the field is unsigned, so there is no broken signature to report.
    if (!v) {
        return nullptr;
    }
    const char* problem = "the signature cannot be read";
    // Unknown or null messages keep the generic problem text.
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
    // UNSUPPORTED and UNSIGNED are reported as 0, so the record's kind is either a table kind or
    // 0.
    return NewBrokenRecord(ctx, v, kind == PDF_SIGNATURE_UNSUPPORTED || kind == PDF_SIGNATURE_UNSIGNED ? 0 : kind,
                           problem);
}

// pdf_signature_problem_is_bound does not count this text. pdf_signature_document_line returns it
// unchanged for any status other than 1.
const char PDF_SIGNATURE_LISTING_BOUND_PROBLEM[] =
    "not verified: the memory limit was reached while listing the signatures";

const char PDF_SIGNATURE_BOUND_PROBLEM[] =
    "not verified: the memory limit was reached while checking it, so the result cannot be trusted";

const char PDF_SIGNATURE_SIZE_BOUND_PROBLEM[] =
    "not verified: the later revisions are too large to compare, so the result cannot be trusted";

// Compares contents with strcmp, so a copy of either bound text matches too.
int pdf_signature_problem_is_bound(const char* problem) {
    return problem && (strcmp(problem, PDF_SIGNATURE_BOUND_PROBLEM) == 0 ||
                       strcmp(problem, PDF_SIGNATURE_SIZE_BOUND_PROBLEM) == 0);
}

// The two bound problems win over any status, so status 1 with PDF_SIGNATURE_BOUND_PROBLEM still
// gives the memory-limit line. After them, any other problem is shown when status is not 1.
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

// Does nothing without an ses_signature, and then the problem is not recorded either.
void pdf_signature_info_not_verified_under_bound(vpdf_signature_info* info, const char* problem) {
    SES_Signature* r = info ? info->ses_signature : nullptr;
    if (!r) {
        return;
    }
    auto clear = [](int* status) {
        // Only failing (negative) statuses are cleared. Zero and positive results are kept.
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

// Gives the end of the second byte range. For ByteRange [0 100 200 50] it returns 250.
int64_t pdf_signed_revision_size(fz_context* ctx, pdf_obj* field) {
    pdf_obj* v = FieldValue(ctx, field);
    if (!v || pdf_read_byte_ranges(ctx, v, nullptr) < 2) {
        return 0;
    }
    int64_t b[4];
    int64_t all[64];
    int n = pdf_read_byte_ranges(ctx, v, nullptr);
    // More than 32 pairs returns 0. This keeps the read within the 64 slots of all.
    if (n > 32) {
        return 0;
    }
    pdf_read_byte_ranges(ctx, v, all);
    // Only the first two pairs are used.
    memcpy(b, all, sizeof(b));
    // A non-positive offset or length, or a sum past INT64_MAX, gives 0.
    if (b[2] < 1 || b[3] < 1 || b[2] > INT64_MAX - b[3]) {
        return 0;
    }
    return b[2] + b[3];
}

// Returns -1 if the seek or tell raises. The file position is left at the end.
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

// Searches the 10 bytes before position from the right, so the last "%%EOF" wins. It returns the
// offset just past that marker. With position 1000 and the marker at buf[3], it returns 998.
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
    // If fewer than 5 bytes were read, the loop does not run and the result is 0.
    for (int i = (int)got - 5; i >= 0; i--) {
        if (memcmp(buf + i, "%%EOF", 5) == 0) {
            return position - (int64_t)got + i + 5;
        }
    }
    return 0;
}
