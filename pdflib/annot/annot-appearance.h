// Appearances for annotations that come without one: link borders, note and
// attachment icons, text markup, free text, text form fields, check boxes
// and radio buttons. They are built in memory and run straight into a
// device; nothing is added to the document, so a saved or signed file never
// carries them.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

// One synthesized appearance: what a form XObject would hold, plus where it
// goes on the page.
struct vp_annot_appearance {
    fz_buffer* content;   // the content stream text
    pdf_obj* resources;   // may be null
    fz_rect rect;         // page-space rectangle the box is mapped onto
    fz_rect bbox;         // (0, 0, w, h), w and h swapped at 90 degrees
    fz_matrix matrix;     // the MK/R rotation
    int transparency;     // run inside a transparency group (highlights)
    int hide_from_print;  // link borders and icons: on screen only
    enum pdf_annot_type type;
    int widget_type;  // PDF_WIDGET_TYPE_TEXT for text fields, -1 otherwise
};

// Fills `out` and returns 1 when the annotation gets an appearance, 0 when
// it is left alone. Raises on errors; `out` is then empty.
int synthesize_annot_appearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out);
void vp_drop_annot_appearance(fz_context* ctx, vp_annot_appearance* ap);

// The map of a form's box, turned by its matrix, onto rect (as a form
// XObject is placed on an annotation's Rect); a flat box maps with scale 0.
fz_matrix vp_form_placement(fz_rect rect, fz_rect bbox, fz_matrix matrix);

// Draws the synthesized appearance of `annot` (page space to device: ctm).
// Returns 1 when something was drawn; 0 leaves the annotation to the
// file's own appearance (which an icon or border skipped here never has).
// Icons and borders are skipped for any usage other than "View".
int vp_run_synthesized_appearance(fz_context* ctx,
                                  pdf_page* page,
                                  pdf_obj* annot,
                                  fz_device* dev,
                                  fz_matrix ctm,
                                  const char* usage,
                                  fz_cookie* cookie);

// ---- helpers (shared by the builders; exposed for tests) ----

// The MK/R rotation: an integer as it is, a real rounded, else 0.
int annot_rotation(fz_context* ctx, pdf_obj* annot);
// Fills `out` as a form XObject for `rect` would be: the box (0, 0, w, h),
// sides swapped for a quarter turn, and the rotation as its matrix. Takes
// over `content` and `resources` (a new reference, or null).
void create_annot_with_appearance(fz_context* ctx,
                                  pdf_obj* annot,
                                  fz_rect rect,
                                  fz_buffer* content,
                                  pdf_obj* resources,
                                  int transparency,
                                  enum pdf_annot_type type,
                                  vp_annot_appearance* out);
// The text-field rule (run for every annotation first) and free text.
int create_text_field_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out);
int create_free_text_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out);
// Check boxes and radio buttons without an appearance for their state.
int create_check_box_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out);

// The first three colour numbers of "C": grey and CMYK are converted.
void get_annot_color(fz_context* ctx, pdf_obj* annot, float rgb[3]);
// Font size of a default appearance; `name` (size cap) receives the font
// name or "" when the string selects none.
float parse_default_appearance(fz_context* ctx, const char* da, char* name, size_t cap);
// `key` of a form field, else of its parents, else of Root/AcroForm.
pdf_obj* get_inherited_field_value(fz_context* ctx, pdf_obj* field, pdf_document* doc, pdf_obj* key);
// Appends fmt formatted by the runtime formatter; raises for more than 511
// bytes.
void append_formatted(fz_context* ctx, fz_buffer* buf, const char* fmt, ...);
// Latin-1 code units as a PDF string followed by "Tj".
void write_pdf_string(fz_context* ctx, fz_buffer* out, const unsigned char* s, size_t len);
