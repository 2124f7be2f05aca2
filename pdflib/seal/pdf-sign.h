// Signing PDF documents inside the PDF library: signature widgets sharing one
// signature dictionary, their appearance streams, and the completion of the
// signature while the document is saved incrementally.
//
// The API is MuPDF-style C: every function takes the document's context and
// reports failure by raising MuPDF's error (fz_throw) with the texts callers
// know. Beside the text, the signing entry points record a typed code for the
// last failure on the calling thread (pdf_sign_last_error), so callers need
// not parse messages.
//
// Built on MuPDF 1.21's public API: widgets and the signature dictionary are
// written at object level, the ByteRange/Contents completion is MuPDF's own
// unsaved-signature machinery driven by our pdf_pkcs7_signer, and the save is
// pdf_save_document with do_incremental.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstdint>

// The signing texts, each a malloc'ed UTF-8 string or null.
struct pdf_sign_details {
    char* reason;
    char* location;
    char* contact_info;
};
// Frees the texts and sets them null; null allowed.
void pdf_clear_sign_details(pdf_sign_details* details);
// Clears and frees the (malloc'ed) record; null allowed.
void pdf_drop_sign_details(pdf_sign_details* details);

enum pdf_sign_appearance_kind {
    PDF_SIGN_APPEARANCE_NONE = 0,
    PDF_SIGN_APPEARANCE_TEXT = 1,
    PDF_SIGN_APPEARANCE_TEXT2 = 2,
    PDF_SIGN_APPEARANCE_IMAGE = 3,
    PDF_SIGN_APPEARANCE_CROSS_LEFT = 4,
    PDF_SIGN_APPEARANCE_CROSS_RIGHT = 5,
    PDF_SIGN_APPEARANCE_CROSS_LEFT_RIGHT = 6,
    PDF_SIGN_APPEARANCE_CROSS_TOP_BOTTOM = 7,
};

// How the widgets look. The text kinds read first_text/second_text, the
// image kinds image, group, the colour keys and opacity.
struct pdf_sign_appearance {
    int kind;
    const char* first_text;   // kinds 1-2, UTF-8
    const char* second_text;  // kinds 1-2, UTF-8 or null
    fz_image* image;          // kinds 3-7 (borrowed)
    int group;                // kinds 3-7: draw inside a transparency group
    const int* key_low;       // 3 ints (R, G, B) or null
    const int* key_high;      // 3 ints (R, G, B) or null
    float opacity;            // 0..1
};

// One seal placement, built and owned by the signing workflow. This core
// reads the page, the rectangle (page display space: points with the page
// transform applied) and the rotation.
struct SigPos {
    fz_image* image;
    pdf_page* page;
    int32_t page_no;  // first page 1
    float x, y;
    float x0, y0, x1, y1;
    int32_t rotation;  // degrees; (360 - view rotation) mod 360
    uint32_t flags;
    unsigned char* image_buffer;  // malloc'ed
};

// Signs the digest: returns 0 and a malloc'ed DER PKCS#7 with its length, or
// any other value on failure.
typedef int (*sig_sign_callback)(int digest_nid,
                                 const unsigned char* digest,
                                 int digest_len,
                                 int subfilter_id,
                                 void* arg,
                                 unsigned char** p7,
                                 int* p7_len);

// Bytes reserved for the PKCS#7 in Contents. Large enough for an RSA-2048 or
// SM2 signature with a three-certificate chain and an RFC 3161 token that
// carries its authority's chain.
constexpr int PDF_SIGN_CONTENTS_SIZE = 16384;

// Typed codes beside the raised texts.
enum pdf_sign_error {
    PDF_SIGN_OK = 0,
    PDF_SIGN_ERROR_GENERIC,             // anything else (I/O, MuPDF, OpenSSL)
    PDF_SIGN_ERROR_INVALID_PARAMETER,   // "Invalid parameter."
    PDF_SIGN_ERROR_FROZEN,              // repaired, saving, or signed/changed since load
    PDF_SIGN_ERROR_NOT_SIGNATURE,       // "The widget type is not signature."
    PDF_SIGN_ERROR_ALREADY_SIGNED,      // "The widget have been signed."
    PDF_SIGN_ERROR_CREATE_WIDGET,       // "pdf_create_signature_widget() failed!"
    PDF_SIGN_ERROR_ACROFORM,            // "Get AcroForm object failed"
    PDF_SIGN_ERROR_ACCESS_DENIED,       // "fopen() failed with EACCES"
    PDF_SIGN_ERROR_FILE_CHANGED,        // the file on disk is not the one loaded
    PDF_SIGN_ERROR_CALLBACK,            // "Signer callback returned error:%d"; detail = the code
    PDF_SIGN_ERROR_INSUFFICIENT_SPACE,  // "Insufficient space for p7_len(%d)"; detail = the length
    PDF_SIGN_ERROR_IMAGE,               // the seal image cannot be written
    PDF_SIGN_ERROR_TEXT,                // a signing text is not valid UTF-8
};

// The code of the last failure raised by pdf_sign_new_widgets or
// pdf_sign_existing_widget on this thread (PDF_SIGN_OK after a success), and
// its detail (callback code, PKCS#7 length) when detail is not null.
pdf_sign_error pdf_sign_last_error(int* detail);
// The text of that failure ("" after a success or a failure raised by MuPDF
// itself).
const char* pdf_sign_last_message(void);

// Places one widget per placement, all sharing one signature dictionary,
// saves incrementally to path (the document's own file) and completes the
// signature. subfilter_id 1..7; z_value 32 bytes or null; digest_nid the
// signer's digest (OpenSSL NID, or 922 for SM3). On failure the file is left
// as it was and the document must be reloaded before another signing.
void pdf_sign_new_widgets(fz_context* ctx,
                          pdf_document* doc,
                          const char* path,
                          int subfilter_id,
                          SigPos** placements,
                          const pdf_sign_appearance* appearance,
                          const pdf_sign_details* details,
                          int digest_nid,
                          const unsigned char* z_value,
                          sig_sign_callback callback,
                          void* callback_arg);

// Signs an empty signature field already in the document.
void pdf_sign_existing_widget(fz_context* ctx,
                              pdf_document* doc,
                              const char* path,
                              int view_rotation,
                              int subfilter_id,
                              pdf_annot* widget,
                              const pdf_sign_appearance* appearance,
                              const pdf_sign_details* details,
                              int digest_nid,
                              const unsigned char* z_value,
                              sig_sign_callback callback,
                              void* callback_arg);

// --- Building blocks, exposed for the tools and the tests ---

// Creates the widgets and the shared V; returns the last widget's object
// (borrowed from the document), null for an empty placement list. MuPDF
// 1.21 declares a pdf_create_signature_widget of its own, hence the prefix.
pdf_obj* vp_pdf_create_signature_widget(fz_context* ctx,
                                        pdf_document* doc,
                                        int appearance_kind,
                                        SigPos** placements,
                                        pdf_obj* blank_layer,
                                        pdf_obj* appearance);

// A new Widget annotation (Type, Subtype, Rect, F 4) appended to the page's
// Annots; returns the indirect reference (owned by the caller).
pdf_obj* pdf_create_widget_with_rect(fz_context* ctx, pdf_document* doc, pdf_obj* page, fz_rect rect);

// Makes the signer record of the widget's signature (the SubFilter, the
// digest, the Z value, copied, and the callback with its argument) and
// writes the widget's signature dictionary (pdf_new_signature_dictionary).
// The record's one reference is returned for the save, which queues the
// signature only once the file may be written and drops the reference
// however it ends. Raises MuPDF errors (the record is freed then).
pdf_pkcs7_signer* pdf_attach_sig_signer(fz_context* ctx,
                                        pdf_document* doc,
                                        pdf_obj* widget,
                                        int subfilter_id,
                                        const pdf_sign_details* details,
                                        int digest_nid,
                                        const unsigned char* z_value,
                                        sig_sign_callback callback,
                                        void* callback_arg);

// Fills the field's V (made when missing) with the signature dictionary for
// the SubFilter and the texts.
void pdf_new_signature_dictionary(fz_context* ctx,
                                  pdf_document* doc,
                                  pdf_obj* field,
                                  int subfilter_id,
                                  const pdf_sign_details* details);

// "D:YYYYMMDDHHmmSS+hh'mm'" for the current local time; the length written,
// 0 when the date cannot be formatted.
int pdf_signing_date_string(char buf[26]);

// The Filter and SubFilter names of an id 1..7, null otherwise.
const char* pdf_sign_filter_name(int subfilter_id);
const char* pdf_sign_subfilter_name(int subfilter_id);

// UTF-8 to a PDF text string: FE FF then UTF-16BE. False on invalid UTF-8.
bool vp_utf8_to_pdf_text(const char* utf8, unsigned char** out, size_t* out_len);

// The running offsets of the image kinds: for each placement extent, where
// the appearance is drawn. Kind 4..7 layouts; e and e2 are the extents along
// and across the page's horizontal, aw/ah the appearance size.
struct vp_piece_layout {
    float a1, a2;
    int toggle;
};
void vp_piece_layout_start(vp_piece_layout* l, int kind, float aw);
void vp_piece_layout_before(vp_piece_layout* l, int kind, float e, float e2, float ah);
void vp_piece_layout_after(vp_piece_layout* l, int kind, float e);

// Appearance forms.
void pdf_set_signature_appearance(fz_context* ctx,
                                  pdf_document* doc,
                                  pdf_obj* widget,
                                  int rotation,
                                  pdf_obj* blank,
                                  float blank_scale,
                                  float blank_x,
                                  float blank_y,
                                  pdf_obj* appearance,
                                  float appearance_scale,
                                  float appearance_x,
                                  float appearance_y);
pdf_obj* pdf_new_blank_layer(fz_context* ctx, pdf_document* doc);
pdf_obj* pdf_new_helvetica_font(fz_context* ctx, pdf_document* doc);
pdf_obj* pdf_new_text_appearance(fz_context* ctx,
                                 pdf_document* doc,
                                 const char* first,
                                 const char* second,
                                 float x0,
                                 float y0,
                                 float x1,
                                 float y1);
pdf_obj* pdf_new_image_appearance(fz_context* ctx,
                                  pdf_document* doc,
                                  fz_image* image,
                                  int group,
                                  const int* key_low,
                                  const int* key_high,
                                  float opacity);

// The images written into one set of resources, by the MD5 of their
// compressed samples, so that the same picture is stored once.
struct vp_image_table {
    int len, cap;
    struct Entry {
        unsigned char digest[16];
        pdf_obj* ref;
    } * entries;
};
void vp_image_table_drop(fz_context* ctx, vp_image_table* table);
// Writes the image XObject (or finds its twin) and puts it at
// resources/XObject/Img<n>; returns n.
int pdf_dev_send_image_colorkey(fz_context* ctx,
                                pdf_document* doc,
                                vp_image_table* table,
                                pdf_obj* resources,
                                fz_image* image,
                                const int* key_low,
                                const int* key_high);

// Draws the image into a form's content buf: the image sent to res (above),
// an ExtGState with the opacity when it is below 1, the matrix m as given
// (the unit square maps to the image) and "/Img<n> Do".
void pdf_dev_fill_image_colorkey(fz_context* ctx,
                                 pdf_document* doc,
                                 vp_image_table* table,
                                 pdf_obj* res,
                                 fz_buffer* buf,
                                 fz_image* image,
                                 fz_matrix m,
                                 const int* key_low,
                                 const int* key_high,
                                 float opacity);

// Compresses the buffer's bytes in place into a zlib stream.
void fz_deflate_buffer_in_place(fz_context* ctx, fz_buffer* buf);

// Formats a number as the appearance streams print it: the shortest decimal
// that reads back as the same float, no exponent, no leading zero.
void vp_format_number(char* buf, size_t cap, float v);

// --- OpenSSL readers over document bytes, for digesting byte ranges ---
//
// "stream reader": a source BIO reading a MuPDF stream from its current
// position; control 128 (BIO_C_FILE_SEEK) seeks it from the start.
// "segment reader": a filter BIO that reads the (start, length) ranges of
// its next BIO strictly in order, seeking to each start. A range the next
// BIO cannot deliver in full (past the end of the file) is an error, never
// a short digest. Each method record is made on first use and released by
// its _free at the end of every verification (both) and every Contents
// filling (the segment reader); the next use makes it again. A record with
// a reader still open elsewhere (a verification on another thread) is kept
// until a release finds it unused: no release frees it from under a reader.
// The BIOs are made through BIO_new_stream and BIO_new_segments.
typedef struct bio_method_st BIO_METHOD;
typedef struct bio_st BIO;
const BIO_METHOD* stream_reader_method(void);
const BIO_METHOD* segment_reader_method(void);
void stream_reader_method_free(void);
void segment_reader_method_free(void);
// How many method records are held now (0 to 2), for the tests.
int vp_bio_method_records(void);
// ctx must stay valid and be the calling thread's while the BIO is read.
BIO* BIO_new_stream(fz_context* ctx, fz_stream* stm);
// ranges: count pairs of start and length, copied.
BIO* BIO_new_segments(const int64_t* ranges, int count);

// The digests of a file's leading bytes, kept every few kilobytes as they
// are first computed. Every signature of a file hashes its first bytes up
// to its own Contents, so the signatures of one file verified in a row
// hash what they share once instead of once each. Holds no MuPDF object;
// used on one thread at a time.
struct pdf_prefix_digests;
pdf_prefix_digests* pdf_new_prefix_digests(void);
void pdf_drop_prefix_digests(pdf_prefix_digests* digests);
// Makes digests (or none) the one the segment readers of this thread use;
// returns the one used before.
pdf_prefix_digests* pdf_use_prefix_digests(pdf_prefix_digests* digests);
// Feeds the ranges a segment reader (over a stream reader) would deliver
// into mctx, which holds a digest just initialised and fed nothing, from
// the thread's prefix digests. 1 when done, 0 when it does not apply (no
// prefix digests, another kind of BIO, ranges that do not start at the
// first byte, nothing read yet), -1 when the file cannot deliver a range.
typedef struct evp_md_ctx_st EVP_MD_CTX;
int bio_segments_digest(BIO* data, EVP_MD_CTX* mctx);

// A read-only stream over the file at path that reads in large blocks and
// seeks inside its buffer without touching the file: a document opened on
// it compares cheaply with the file when a signing save appends to it.
// Raises MuPDF errors.
fz_stream* vp_open_block_file(fz_context* ctx, const char* path);
