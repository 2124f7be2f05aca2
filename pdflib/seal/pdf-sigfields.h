// The signature fields of a document's interactive form. Most fields are
// found through the widgets of the pages, whose field type they carry
// themselves or through /Parent. Some signing libraries write the field and
// its widget as two objects, the field listing the widget under /Kids and
// the widget without /Parent: that widget knows nothing of a signature.
// And a later revision may take a signed field's widget off its page while
// the form still holds the field. Both are only found from /AcroForm
// /Fields down, which this walk does.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <unordered_map>
#include <vector>

struct pdf_signature_form {
    // Each signature field once (kept references): the dictionary that
    // holds its field type, name and value.
    std::vector<pdf_obj*> fields;
    // The object numbers of each field's widgets: the field itself when it
    // has no /Kids, else its kids that are no fields of their own.
    std::vector<std::vector<int>> widgets;
    // The page the first of its widgets that names one (/P) names (kept);
    // null when none does.
    std::vector<pdf_obj*> pages;
    // Widget object number, and field object number, -> index in fields.
    std::unordered_map<int, size_t> by_widget;
    std::unordered_map<int, size_t> by_field;
};

// Walks /AcroForm /Fields and the /Kids below, each object once and at most
// PDF_FIELD_MAX_DEPTH levels deep (a form that loops or nests deeper ends
// there). The fields found before an error stay; never raises.
void pdf_load_signature_form(fz_context* ctx, pdf_document* doc, pdf_signature_form* form);
void pdf_drop_signature_form(fz_context* ctx, pdf_signature_form* form);

// The signature field that lists this widget (an indirect object) under its
// /Kids; null when none does.
pdf_obj* pdf_signature_form_field_of(fz_context* ctx, const pdf_signature_form* form, pdf_obj* widget);
// The field whose widgets (or own object) one of the numbers is; -1 when
// none. For matching what the pages showed against the form.
int pdf_signature_form_index_of(const pdf_signature_form* form, int num);
// True when the field has a signature value (a V dictionary). Does not
// raise.
bool pdf_signature_form_field_signed(fz_context* ctx, pdf_obj* field);
