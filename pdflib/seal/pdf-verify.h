// Reading and verifying the signatures of a PDF: the signature dictionary of
// a field as a record, the verification of its kind (PKCS#7 over the byte
// ranges, PKCS#7 over their digest, seal signatures) to status values, and
// small readers for revisions and names.
//
// MuPDF-style C: functions take the document's context and raise on
// failure; verification outcomes are statuses, never raised.
#pragma once

#include "seal/ses-signature.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstdint>

enum pdf_signature_kind {
    PDF_SIGNATURE_ADBE_PKCS7_DETACHED = 1,
    PDF_SIGNATURE_ADBE_PKCS7_SHA1 = 2,
    PDF_SIGNATURE_NORV_SM2_PKCS7_DETACHED = 3,
    PDF_SIGNATURE_NORV_PKCS7_SM3 = 4,
    PDF_SIGNATURE_SM2_PKCS7_DETACHED = 5,
    PDF_SIGNATURE_SM2_PKCS7_SM3 = 6,
    PDF_SIGNATURE_GM_SM2CMS_DETACHED = 7,
    PDF_SIGNATURE_GM_SM2SEAL = 8,
    PDF_SIGNATURE_SHA1_BASE64_RSA = 9,
    PDF_SIGNATURE_UNSUPPORTED = 10,
    PDF_SIGNATURE_UNSIGNED = 11,
};

// One signature field's dictionary (MuPDF has its own pdf_signature_info,
// hence the prefix).
struct vpdf_signature_info {
    fz_context* ctx;
    int64_t signing_time;   // 0 no M, -1 M empty/not a string/invalid
    unsigned char* reason;  // bytes as stored + two zeros, or null
    int reason_len;
    unsigned char* location;
    int location_len;
    unsigned char* contact_info;
    int contact_info_len;
    int64_t* byte_ranges;     // start, length pairs
    int byte_range_count;     // pairs
    unsigned char* contents;  // + one zero
    int contents_len;
    int kind;
    SES_Signature* ses_signature;
};

// The process-wide trust anchors of every certificate check; built by the
// signing workflow at start-up (tools set it themselves). May be null: every
// chain is then an error.
extern X509_STORE* gTrustedStore;
// Set when the store is being built on another thread: called before every
// use of gTrustedStore, it returns once the store is there.
extern void (*gAwaitTrustedStore)();

// Reads the signature dictionary object num of doc into the document's
// table, as MuPDF would read it, with its long hex strings (the Contents)
// decoded by a fast reader; leaves anything it does not read exactly so (and
// an object already read, held in an object stream, encrypted or in a
// repaired document) to MuPDF. Never raises.
void pdf_preload_signature_value(fz_context* ctx, pdf_document* doc, int num);

// The kind of a SubFilter name (ASCII case ignored); 10 for other names.
int pdf_signature_kind_from_subfilter(const char* name);
// A field entry on the field itself or inherited through at most
// PDF_FIELD_MAX_DEPTH levels of /Parent (a longer or looping chain ends
// there); null when none has it.
constexpr int PDF_FIELD_MAX_DEPTH = 32;
pdf_obj* pdf_field_inherited(fz_context* ctx, pdf_obj* field, pdf_obj* key);

vpdf_signature_info* pdf_get_signature_info(fz_context* ctx, pdf_document* doc, pdf_annot* widget);
vpdf_signature_info* pdf_verify_signature(fz_context* ctx, pdf_document* doc, pdf_annot* widget);
// The same for a field (or widget) object.
vpdf_signature_info* pdf_get_signature_info_obj(fz_context* ctx, pdf_document* doc, pdf_obj* field);
// Verifies the signature a record was read from (null raises); returns the
// record with its result, or drops it and raises.
vpdf_signature_info* pdf_verify_signature_info(fz_context* ctx, pdf_document* doc, vpdf_signature_info* info);
inline vpdf_signature_info* pdf_verify_signature_obj(fz_context* ctx, pdf_document* doc, pdf_obj* field) {
    return pdf_verify_signature_info(ctx, doc, pdf_get_signature_info_obj(ctx, doc, field));
}
void pdf_drop_signature_info(fz_context* ctx, vpdf_signature_info* info);

// The record of a field whose signature value is there but cannot be
// verified at all (no SubFilter, no ByteRange or Contents, contents that
// are no signature): an invalid signature (-100), so that every view lists
// it as invalid rather than dropping it. message is what the verification
// raised; the record's problem line says it in words. Its kind is that of
// the SubFilter, 0 without one. Null when the field holds no signature
// dictionary (an unsigned field is no broken signature) or when the
// verification raised for another reason (a signature not yet saved).
// Raises only when out of memory.
vpdf_signature_info* pdf_broken_signature_info(fz_context* ctx, pdf_obj* field, const char* message);
// What is wrong with the shape of a signature dictionary that raised "Bad
// signature" (a missing or unusable ByteRange or Contents), one text per
// cause; null when neither is at fault. Does not raise.
const char* pdf_signature_shape_problem(fz_context* ctx, pdf_obj* v);

// What a record says when its verdict was reached while memory ran out (an
// allocation refused at the engine's bound): whatever failed then may have
// failed for that reason alone, so the signature is not verified (0) rather
// than altered or invalid.
extern const char PDF_SIGNATURE_BOUND_PROBLEM[];
// The reason every surface gives when an allocation was refused while the
// document's structure or its signature fields were listed: the listing
// may lack signatures, so it is not presented as complete.
extern const char PDF_SIGNATURE_LISTING_BOUND_PROBLEM[];
// The reason given when the comparison of the later revisions met one of
// its size bounds (an array, a search or a chain of references too long to
// follow): what it found may rest on the bound rather than on the file.
extern const char PDF_SIGNATURE_SIZE_BOUND_PROBLEM[];
// Makes a record "not verified" for that reason: its signature status 0,
// an invalid timestamp or seal 0 as well, and the problem line above (or
// the one given). The certificate's status stays (its check reads no part
// of the document).
void pdf_signature_info_not_verified_under_bound(vpdf_signature_info* info,
                                                 const char* problem = PDF_SIGNATURE_BOUND_PROBLEM);
// The line every surface (the panel, the properties dialog) shows of what
// became of the document since the signature: a reason the verdict could
// not be reached, a cause the signature could not be checked, or what the
// signature status says.
const char* pdf_signature_document_line(int signature_status, const char* problem);
// Whether that line is a verdict not reached (a bound was met), not a fault.
int pdf_signature_problem_is_bound(const char* problem);

// The field's V/ByteRange pairs (count only when pairs is null).
int pdf_read_byte_ranges(fz_context* ctx, pdf_obj* v, int64_t* pairs);
// V/Contents (borrowed from the object); 0 when missing, not a string,
// empty or starting with a zero byte.
int pdf_read_signature_contents(fz_context* ctx, pdf_obj* v, const unsigned char** out);
// ByteRange[2] + ByteRange[3], 0 when not at least four numbers or either
// is below 1.
int64_t pdf_signed_revision_size(fz_context* ctx, pdf_obj* field);
// A document whose chain of cross-reference sections loops back is read by
// repair first (MuPDF itself stops at the loop and leaves out every
// revision before it). After MuPDF repaired a document, objects that sit in an object stream and
// were written again by a later incremental update (a signature's page and
// catalog) read as their old object-stream copies, and the update's fields
// vanish. This points each such object back at its last copy in the file.
// The document stays repaired. Returns how many objects changed; raises.
int pdf_prefer_later_objects_after_repair(fz_context* ctx, pdf_document* doc);
// The length of the document's file; -1 when the stream cannot tell.
int64_t pdf_file_length(fz_context* ctx, pdf_document* doc);
// Just past the last "%%EOF" ending within the 10 bytes before position.
int64_t pdf_find_eof_before(fz_context* ctx, pdf_document* doc, int64_t position);

// What is wrong with a record's byte ranges, one text per fault (the
// ranges, the gap between them, its size and what it holds); null when
// pdf_byte_range_shape_ok would pass them. Raises only as reading the file
// does.
const char* pdf_byte_range_shape_problem(fz_context* ctx, const vpdf_signature_info* info, pdf_document* doc);
// True when the record's ByteRange is exactly two ranges from the start of
// the file to its end at most, around a hole that holds exactly this
// dictionary's Contents string. Reads only the hole.
bool pdf_byte_range_shape_ok(fz_context* ctx, const vpdf_signature_info* info, pdf_document* doc);
// The ByteRange check of a verified record: bounds, the hole holding this
// dictionary's Contents, and the repaired-document rule. shape is what
// pdf_byte_range_shape_ok gave for this record (0 or 1), or -1 to read it
// here: the hole is tens of kilobytes, so a caller that has read it passes on
// what it found.
void pdf_check_byte_range(fz_context* ctx, vpdf_signature_info* info, pdf_document* doc, int shape = -1);
// Kinds 1, 2, 9 need PKCS#7 signedData and a non-SM2 certificate; 3..7 the
// SM signedData form and an SM2-with-SM3 certificate.
int pdf_check_subfilter_algorithm(fz_context* ctx, int kind, int sm_form, X509* signer);
// A memory BIO with the Base64 text of the SHA-1 of everything read from b.
BIO* bio_sha1_base64(BIO* b);
