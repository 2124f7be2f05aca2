// The rules table: which allowed change claims which difference between
// two revisions of a signed file.
//
// The comparison (Comparer::Run) finds what differs: the object difference
// first (what each revision reads differently, Walk), then the paths to it
// (trailer, catalog, form, pages and their annotations, the older
// revision's fields), what the engine draws of every page that reaches a
// difference (JudgeDrawings) and the form's fields as the viewer reads them
// (JudgeFieldModel). Each difference it finds is said once, as what shows
// it (the document, the form, a page, a field, a widget, an annotation) and
// what kind of output differs, and handed to Differ, which looks up the one
// row of the table below that may claim that kind of difference and asks
// the row's condition. A difference no row claims is a change of the
// document that an earlier signature never saw. The worst level wins; the
// comparison stops at the first change.
//
// The table reads as the rules do:
//
//   a new signature field that verifies: the field and its one widget
//       listed, its value none or a new signature of its own (the
//       verifier checks that signature verifies), what its widget draws;
//       its revision may also update the document information and the
//       metadata, as signers write dates and producer
//   a fill: a terminal field's value as the viewer reads it (/I and /RV
//       in step with /V are part of it) and only that field's own
//       widgets' appearance and drawing; the fields filled are handed to
//       the verifier, which reads a fill under a lock that covers any
//       field of that name as a change
//   an annotation (certification level 3): annotations other than
//       widgets added, removed, moved, changed or drawn otherwise
//   validation data: /DSS and only what /DSS reaches (the objects are
//       told apart by WritesOnlyValidation)
//
// The level of each row is the least a signature must allow for the
// change: PDF_REVISION_SIGNED at every level but "no changes",
// PDF_REVISION_FORM_FILLED from level 2 and for ordinary signatures,
// PDF_REVISION_ANNOTATED at level 3 (pdf_certification_allows).

#include "seal/pdf-revision-rules.h"
#include "seal/pdf-verify.h"

namespace pdf_revision_compare {

#define SIGNING "a new signature field that verifies"
#define FILL "a fill"
#define ANNOTATION "an annotation"
#define VALIDATION "validation data"

// clang-format off
constexpr RulesTable::Rule RulesTable::kRules[] = {
    // the change  the difference it may claim: what shows it, the output, the key   the condition
    //     the level at which it is allowed, the finding when the condition fails
    {SIGNING,    Owner::SignatureField,  Output::Listed,      nullptr,           &RulesTable::NewSignatureFieldListed,
        PDF_REVISION_SIGNED, "a field added that is no new signature field"},
    {SIGNING,    Owner::SignatureField,  Output::Added,       nullptr,           &RulesTable::NewSignatureFieldRead,
        PDF_REVISION_SIGNED, "a new field names a signature it does not own"},
    {SIGNING,    Owner::SignatureField,  Output::Value,       nullptr,           &RulesTable::SignatureValueOwn,
        PDF_REVISION_SIGNED, "a signature field's value"},
    {SIGNING,    Owner::SignatureWidget, Output::Listed,      nullptr,           &RulesTable::SignatureWidgetNew,
        PDF_REVISION_SIGNED, "a widget added that is no new signature's own"},
    {SIGNING,    Owner::SignatureWidget, Output::Appearance,  nullptr,           &RulesTable::SignatureWidgetBeingSigned,
        PDF_REVISION_SIGNED, "the appearance of a signature widget"},
    {SIGNING,    Owner::SignatureWidget, Output::Entry,       "F",               &RulesTable::SignatureWidgetShown,
        PDF_REVISION_SIGNED, "the flags of a signature widget"},
    {SIGNING,    Owner::SignatureWidget, Output::Drawing,     nullptr,           &RulesTable::SignatureWidgetDrawsOwn,
        PDF_REVISION_SIGNED, "a signature widget draws differently"},
    {SIGNING,    Owner::SignatureWidget, Output::NewDrawing,  nullptr,           &RulesTable::NewSignatureWidgetDraws,
        PDF_REVISION_SIGNED, "a widget that is no new signature's own"},
    {SIGNING,    Owner::Form,            Output::Entry,       "SigFlags",        nullptr,
        PDF_REVISION_SIGNED, nullptr},
    {SIGNING,    Owner::Document,        Output::Information, nullptr,           nullptr,
        PDF_REVISION_SIGNED, nullptr},

    {FILL,       Owner::Field,           Output::Value,       nullptr,           &RulesTable::FieldFilled,
        PDF_REVISION_FORM_FILLED, "a form field's value"},
    {FILL,       Owner::Widget,          Output::Appearance,  nullptr,           &RulesTable::WidgetOfFilledField,
        PDF_REVISION_FORM_FILLED, "the appearance of a form field whose value stayed"},
    {FILL,       Owner::Widget,          Output::Drawing,     nullptr,           &RulesTable::WidgetDrawsFill,
        PDF_REVISION_FORM_FILLED, "a form field draws differently while its value stayed"},
    {FILL,       Owner::Form,            Output::Entry,       "NeedAppearances", nullptr,
        PDF_REVISION_FORM_FILLED, nullptr},

    {ANNOTATION, Owner::Annotation,      Output::Listed,      nullptr,           nullptr,
        PDF_REVISION_ANNOTATED, nullptr},
    {ANNOTATION, Owner::Annotation,      Output::Unlisted,    nullptr,           nullptr,
        PDF_REVISION_ANNOTATED, nullptr},
    {ANNOTATION, Owner::Annotation,      Output::Moved,       nullptr,           nullptr,
        PDF_REVISION_ANNOTATED, nullptr},
    {ANNOTATION, Owner::Annotation,      Output::Entry,       nullptr,           nullptr,
        PDF_REVISION_ANNOTATED, nullptr},
    {ANNOTATION, Owner::Annotation,      Output::Drawing,     nullptr,           nullptr,
        PDF_REVISION_ANNOTATED, nullptr},

    {VALIDATION, Owner::Document,        Output::Validation,  nullptr,           nullptr,
        PDF_REVISION_SIGNED, nullptr},
};
// clang-format on
constexpr size_t RulesTable::kRuleCount = sizeof(kRules) / sizeof(kRules[0]);

#undef SIGNING
#undef FILL
#undef ANNOTATION
#undef VALIDATION

namespace {

constexpr bool SameKey(const char* a, const char* b) {
    if (!a || !b) {
        return true;  // a row for any key meets every other row of its kind
    }
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

}  // namespace

// The row that may claim a difference: at most one (checked as the table
// is compiled), so every difference is decided by one rule.
const RulesTable::Rule* RulesTable::RuleFor(const Difference& d) {
    static_assert(
        [] {
            for (size_t i = 0; i < kRuleCount; i++) {
                for (size_t j = i + 1; j < kRuleCount; j++) {
                    if (kRules[i].owner == kRules[j].owner && kRules[i].output == kRules[j].output &&
                        SameKey(kRules[i].key, kRules[j].key)) {
                        return false;
                    }
                }
            }
            return true;
        }(),
        "two rows of the rules table may claim one difference");
    for (const Rule& r : kRules) {
        if (r.owner == d.owner && r.output == d.output && (!r.key || (d.key && !strcmp(r.key, d.key)))) {
            return &r;
        }
    }
    return nullptr;
}

void RulesTable::Differ(Difference d, const char* fmt, ...) {
    char what[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof(what), fmt, ap);
    va_end(ap);
    Attribute(d, what);
}

void RulesTable::Differ(Owner owner, Output output, const char* fmt, ...) {
    char what[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof(what), fmt, ap);
    va_end(ap);
    Difference d{owner, output};
    Attribute(d, what);
}

void RulesTable::Attribute(Difference& d, const char* text) {
    const Rule* row = RuleFor(d);
    int level = PDF_REVISION_CHANGED;
    const char* finding = nullptr;
    if (row && (!row->holds || (this->*row->holds)(d))) {
        level = row->level;
    } else if (row) {
        finding = d.why ? d.why : row->finding;
    }
    // Validation data is what an unsigned revision may add: any other
    // difference, allowed or not, makes the revision more than that.
    if (d.output == Output::Validation) {
        validationAdded = true;
    } else {
        beyondValidation = true;
    }
    // New signature fields and their widgets are seen by a user only
    // through what they draw (SignatureWidgetDrawsOwn and
    // NewSignatureWidgetDraws hand over the signatures that draw); any
    // other difference is.
    if (d.output != Output::Validation &&
        !(level == PDF_REVISION_SIGNED &&
          (d.owner == Owner::SignatureField || d.owner == Owner::SignatureWidget || d.owner == Owner::Form))) {
        seen = true;
    } else if (d.owner == Owner::SignatureField) {
        signatureAdded = true;
    }
    if (level <= change) {
        return;
    }
    change = level;
    what = finding ? std::string(text) + ": " + finding : std::string(text);
}

// ---- the conditions ----

// A field the form's /Fields lists that the older revision did not (the
// field in d.newer, its number in d.num), or one a field's /Kids lists
// (d.kids): a new signature field of its own (NewSignatureField). A
// field holds the widgets it was signed or filled with: one more under
// it shows its value (or signature) again, wherever it puts it.
bool RulesTable::NewSignatureFieldListed(Difference& d) {
    if (!d.num || Existed(d.num)) {
        return false;
    }
    if (d.kids) {
        d.why = "a widget added to a field";
        return false;
    }
    d.why = NewSignatureField(R(d.newer), d.num);
    return !d.why;
}

// A signature field the viewer reads in the newer revision only, whose
// value (d.newer, held by d.num) is none, no signature, or a signature
// of its own; the rest of it is judged where it is listed.
bool RulesTable::NewSignatureFieldRead(Difference& d) {
    return !SignatureValue(d.newer) || OwnSignature(d.newer, d.num);
}

// A signature field's value (d.key /V; d.older the value the older
// revision's field reads, d.newer the new one, held by d.num): from none
// to a signature of its own. /I and /RV mean nothing to a signature.
bool RulesTable::SignatureValueOwn(Difference& d) {
    if (!d.key || strcmp(d.key, "V") != 0) {
        d.why = "a signature field's entry that goes with a value";
        return false;
    }
    if (!IsNull(R(d.older))) {
        d.why = "the value of a signed signature field";
        return false;
    }
    if (!OwnSignature(d.newer, d.num)) {
        d.why = "a signature field filled with a signature it does not own";
        return false;
    }
    return true;
}

// A widget a page lists anew (d.num): the one widget of a new signature
// field (NewSignatureField).
bool RulesTable::SignatureWidgetNew(Difference& d) {
    return d.num && newSignatureWidgets.count(d.num);
}

// Whether the signature field of a widget (d.older and d.newer: the
// widget in each revision) goes from unsigned to signed.
bool RulesTable::SignatureWidgetBeingSigned(Difference& d) {
    bool wasSigned = !IsNull(R(pdf_field_inherited(ctx, d.older, PDF_NAME(V))));
    bool isSigned = !IsNull(R(pdf_field_inherited(ctx, d.newer, PDF_NAME(V))));
    return !wasSigned && isSigned;
}

// The widget of the field being signed may be made to show and print:
// it draws what its signature vouches for (SignatureWidgetDrawsOwn).
bool RulesTable::SignatureWidgetShown(Difference& d) {
    return SignatureWidgetBeingSigned(d) &&
           pdf_is_signature_value(ctx, R(pdf_field_inherited(ctx, d.newer, PDF_NAME(V))));
}

// A signature widget kept from the older revision (d.older, d.newer, its
// number d.num) that draws otherwise: an empty signature field signed
// shows its seal, whatever that covers, under its own signer's
// signature, which the verifier checks verifies.
bool RulesTable::SignatureWidgetDrawsOwn(Difference& d) {
    pdf_obj* a = d.older;
    pdf_obj* b = d.newer;
    bool wasSigned = !IsNull(R(pdf_field_inherited(ctx, a, PDF_NAME(V))));
    pdf_obj* field = pdf_dict_get(ctx, b, PDF_NAME(FT)) ? b : R(pdf_dict_get(ctx, b, PDF_NAME(Parent)));
    pdf_obj* v = pdf_dict_get(ctx, field, PDF_NAME(V));
    if (wasSigned || !pdf_is_signature_value(ctx, R(v)) ||
        !OwnSignature(v, field == b ? d.num : Num(pdf_dict_get(ctx, b, PDF_NAME(Parent))))) {
        return false;
    }
    signatures.insert(Num(v));
    return true;
}

// What a widget the newer revision added draws (d.newer as its page
// lists it, d.num, on d.page, drawn as d.drawing): the one widget of a
// new signature field that the form lists, that prints as it shows and,
// unless its field holds a signature of its own, draws nothing. Its
// actions, field and signature were judged where the form lists it
// (NewSignatureField).
bool RulesTable::NewSignatureWidgetDraws(Difference& d) {
    auto own = d.num ? newSignatureWidgets.find(d.num) : newSignatureWidgets.end();
    if (own == newSignatureWidgets.end()) {
        return false;
    }
    const Drawing& now = *d.drawing;
    if (!pdf_same_drawing(now.view, now.print)) {
        d.why = "a new signature widget prints otherwise than it shows";
        return false;
    }
    pdf_obj* field = ObjectOf(n.doc, own->second);
    pdf_obj* v = pdf_dict_get(ctx, field, PDF_NAME(V));
    bool draws = (now.view.marks || now.print.marks) &&
                 !(DrawsNowhere(d.page, d.newer, "View") && DrawsNowhere(d.page, d.newer, "Print"));
    if (SignatureValue(v)) {
        // A signature whose widget draws nothing changes nothing a user
        // gets, whatever its own status (its own row tells it).
        if (draws) {
            signatures.insert(Num(v));
        }
        return true;
    }
    if (draws) {
        d.why = "an unsigned new signature field that draws";
        return false;
    }
    return true;
}

// A terminal field's value. As the field model reads it (d.name), the
// field of that name is filled. As its object holds it (d.key /V, d.newer
// the field): the field is filled under the name the viewer gives it, and
// a field that cannot be named is one no lock can be checked against.
// /I and /RV (d.older, d.newer the field) go with /V: they change only
// with it.
bool RulesTable::FieldFilled(Difference& d) {
    if (d.name) {
        modelFills.insert(d.name);
        return true;
    }
    if (d.key && strcmp(d.key, "V") != 0) {
        if (SameTop(pdf_dict_get(ctx, d.older, PDF_NAME(V)), pdf_dict_get(ctx, d.newer, PDF_NAME(V)))) {
            d.why = "its value stayed";
            return false;
        }
        return true;
    }
    if (!AddFilled(d.newer)) {
        d.why = "a form field filled whose name cannot be read";
        return false;
    }
    return true;
}

// A widget's appearance entries (d.num): rewritten with its own value.
// Whatever else the appearance reaches draws differently too: the
// drawing is compared by its own row.
bool RulesTable::WidgetOfFilledField(Difference& d) {
    return ValueChanged(d.num, 0);
}

// A widget kept from the older revision that draws otherwise (d.newer,
// d.num): it draws the new value of its own field, which is filled.
bool RulesTable::WidgetDrawsFill(Difference& d) {
    if (!d.num || !ValueChanged(d.num, 0)) {
        return false;
    }
    pdf_obj* b = d.newer;
    pdf_obj* field = pdf_dict_get(ctx, b, PDF_NAME(T)) ? b : R(pdf_dict_get(ctx, b, PDF_NAME(Parent)));
    if (!AddFilled(field ? field : b)) {
        d.why = "a form field filled whose name cannot be read";
        return false;
    }
    return true;
}

}  // namespace pdf_revision_compare
