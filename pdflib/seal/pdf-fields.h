// The form's fields as the viewer reads them. Every widget the pages show
// is read through MuPDF's own field calls, the ones the viewer shows and
// fills it with: its field's fully qualified name (pdf_field_name), type
// (pdf_field_type), flags (pdf_field_flags) and value (pdf_field_value),
// each resolved through /Parent by MuPDF, and the entries MuPDF inherits
// the same way (/V, /FT, /DA, /Opt, /MaxLen through
// pdf_dict_get_inheritable). The fields of the form's /Fields that no page
// shows are read by the same calls. There is no other field model: what
// the comparison judges is what the viewer shows and fills.
//
// A widget with no name, value or type of its own (/T, /V, /FT) is one of
// its parent's widgets; otherwise it is a field of its own. Fields are
// told apart only to count the names that stand for more than one field.
//
// MuPDF-style C: functions take the context; loading never raises (a field
// MuPDF cannot read, such as one on a /Parent loop or too deep a chain, is
// left out and the model says it is incomplete).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <functional>
#include <map>
#include <string>
#include <vector>

struct pdf_field_entry {
    std::string name;     // pdf_field_name: fully qualified, parts joined by "."
    int type = 0;         // pdf_field_type (enum pdf_widget_type)
    std::string ft;       // the inherited /FT name, or empty
    int flags = 0;        // pdf_field_flags
    std::string value;    // pdf_field_value, as the viewer shows it (empty for a signature field)
    int num = 0;          // the field's object number (0 when direct)
    int holder = 0;       // the object number of the node that holds /V (0: none or direct)
    // Borrowed from the document the model was loaded from; null when absent.
    pdf_obj* obj = nullptr;  // the field
    pdf_obj* v = nullptr;    // the inherited /V, as MuPDF resolves it
    pdf_obj* da = nullptr;
    pdf_obj* opt = nullptr;
    pdf_obj* maxlen = nullptr;
    std::vector<int> widgets;  // object numbers of its widgets (itself when it is its own widget)
    // Read from the form's /Fields, through the field itself (a terminal
    // field that no widget on the pages reads).
    bool from_fields = false;
    bool IsSignature() const { return type == PDF_WIDGET_TYPE_SIGNATURE; }
};

// Entries another reading of the same form holds: asked, by object number,
// for each field /Fields leads to before the field is read. An entry given
// back stands for the field as it is (its objects borrowed from the
// document it was read from) instead of reading it: it must be one read
// from /Fields through the field itself, where the field, its kids, its
// parents and everything they hold read as they do here. Null: the field
// is read.
using pdf_field_reuse = std::function<const pdf_field_entry*(int num)>;

struct pdf_field_model {
    std::vector<pdf_field_entry> fields;  // the pages' widgets' fields in page order, then the rest of /Fields
    // The names that more than one field carries, with their count.
    std::map<std::string, int> duplicates;
    bool truncated = false;  // a field MuPDF cannot read, a loop, or too many fields: not every field was read
    // Truncated by one of the model's own caps (fields, nodes of /Fields,
    // widgets of one field) rather than by the file: what the model lacks
    // is no finding about the file, and a verdict resting on it is none.
    bool bounded = false;
};

// Reads the fields of a document's form as the viewer shows and fills
// them: the field of every widget on the pages (page_annots: the object
// numbers of the pages' annotations, in page order, as the pages list
// them; a widget /Fields does not reach is a field all the same, by the
// name MuPDF gives it), then the terminal fields of /Fields that none of
// those widgets reads. Never raises.
void pdf_load_field_model(fz_context* ctx,
                          pdf_document* doc,
                          const std::vector<int>& page_annots,
                          pdf_field_model* out,
                          const pdf_field_reuse* reuse = nullptr);

// MuPDF's pdf_field_name (to be freed with fz_free), which recurses once
// per /Parent without a bound of its own (it stops only at a loop): a
// chain of more than 1,024 parents is not handed to it, and raises.
char* pdf_field_name_bounded(fz_context* ctx, pdf_obj* field);

// Whether a signature value is a signature a verifier can check: a
// dictionary with a /ByteRange array and a /Contents string. Anything else
// in a signature field's /V leaves the field unsigned.
bool pdf_is_signature_value(fz_context* ctx, pdf_obj* v);

// Whether the field named `name` is `lockName` or lies under it in the
// field hierarchy (the name's parts begin with all of lockName's parts).
bool pdf_field_name_under(const char* name, const char* lockName);
