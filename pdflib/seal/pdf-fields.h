// The form's fields as the engine reads them: each terminal field by its
// fully qualified name, with the entries it inherits from the fields above
// it (/FT, /Ff, /V, /DA, /Opt, /MaxLen). A field is a node of the form's
// /Fields tree that has a name, a value or a type of its own (/T, /V or
// /FT); a kid with none of them is a widget of its parent. A field none of
// whose kids is a field is terminal: it is what a user fills, a script or
// a submission names, and what a field lock covers.
//
// MuPDF-style C: functions take the context; loading never raises (what
// cannot be read is left out and counted).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <map>
#include <string>
#include <vector>

struct pdf_field_entry {
    std::string name;     // fully qualified, parts joined by "."
    std::string type;     // the (inherited) /FT name, or empty
    int flags = 0;        // the (inherited) /Ff
    int num = 0;          // the terminal field's object number (0 when direct)
    int holder = 0;       // the object number of the node that holds the value (0: none or direct)
    // Borrowed from the document the model was loaded from; null when absent.
    pdf_obj* obj = nullptr;  // the terminal field
    pdf_obj* v = nullptr;
    pdf_obj* da = nullptr;
    pdf_obj* opt = nullptr;
    pdf_obj* maxlen = nullptr;
    std::vector<int> widgets;  // object numbers of its widgets (itself when it is its own widget)
};

struct pdf_field_model {
    std::vector<pdf_field_entry> fields;  // in the order of the form's tree
    // The names that more than one terminal field carries, with their count.
    std::map<std::string, int> duplicates;
    bool truncated = false;  // a loop, too deep a tree or too many fields: not every field was read
};

// Reads the terminal fields of a document's form as the viewer shows and
// fills them: the field of every widget on the pages (page_annots: the
// object numbers of the pages' annotations, in page order; widgets the
// form's /Fields does not reach are fields all the same, by the name their
// /T and /Parent chain give them), then the terminal fields of /Fields that
// no page shows. Never raises.
void pdf_load_field_model(fz_context* ctx,
                          pdf_document* doc,
                          const std::vector<int>& page_annots,
                          pdf_field_model* out);

// Whether a signature value is a signature a verifier can check: a
// dictionary with a /ByteRange array and a /Contents string. Anything else
// in a signature field's /V leaves the field unsigned.
bool pdf_is_signature_value(fz_context* ctx, pdf_obj* v);

// Whether the field named `name` is `lockName` or lies under it in the
// field hierarchy (the name's parts begin with all of lockName's parts).
bool pdf_field_name_under(const char* name, const char* lockName);
