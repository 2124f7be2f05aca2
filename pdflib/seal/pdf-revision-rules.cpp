// Comparing two revisions of one signed file. The rules follow what signing
// itself writes: a signing revision adds signature fields, their widgets and
// the appearances those draw, grows a page's /Annots and the form's /Fields
// by them, and may touch the form's signature flags and resources, the
// validation data, the document information and the metadata. Filling a
// form changes field values and the appearances of their widgets. Anything
// else a later revision does to what the earlier one held is a change of
// the document that an earlier signature never saw.
//
// The document is read the way the viewer draws it: the pages are the ones
// MuPDF's own lookup finds in each revision (the root's /Count, a /Type
// /Page as a leaf), and what each page draws (its inherited /Resources,
// boxes and /Rotate resolved through /Parent, its /UserUnit, /Group and
// /Contents, and everything those reach) is compared by value, whatever
// else lists those objects. Annotations and form fields are judged by the
// rules table and, elsewhere, referred to by identity (a destination naming
// page 3 still names page 3); but an object the pages draw is never excused
// by being a field or an annotation too. Every other object is compared by
// value: two references are the same when what they lead to is the same,
// whatever their object numbers. An object that both revisions read alike
// (the same cross-reference entry, and for an object in an object stream a
// stream both read alike) and that leads to nothing read differently is the
// same without being read on both sides.
//
// The comparison runs in the order the rules table describes
// (pdf-revision-table.cpp), which decides every difference found here.
// This file holds the run and the definitions the table's conditions
// call: a signature of its own (OwnSignature), a new signature field
// (NewSignatureField), a fill (ValueChanged, AddFilled); the form's fields
// are read in pdf-revision-fieldmodel.cpp.
//
// MuPDF raises by longjmp: the calls that can raise sit in small wrappers
// with their own fz_try, so that none crosses the C++ frames of the
// comparison.

#include "seal/pdf-revision-compare.h"

namespace pdf_revision_compare {

void Comparer::Run(pdf_revision_diff* out) {
    // MuPDF rebuilds a document's cross-reference from its body when an
    // entry leads to another object than it names; from then on it reads
    // what the rebuilt table finds, not what the revision's own table
    // names, and so does the viewer once it reads that object.
    bool repairedBefore = pdf_was_repaired(ctx, n.doc);
    int numbers = std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc));
    dirty.Bound(numbers);
    judged.Bound(numbers);
    reached.Bound(numbers);
    tainted.Bound(numbers);
    pdf_obj* ot = pdf_trailer(ctx, o.doc);
    pdf_obj* nt = pdf_trailer(ctx, n.doc);
    pdf_obj* oroot = pdf_dict_get(ctx, ot, PDF_NAME(Root));
    pdf_obj* nroot = pdf_dict_get(ctx, nt, PDF_NAME(Root));
    if (!pdf_is_dict(ctx, oroot) || !pdf_is_dict(ctx, nroot)) {
        Differ(Owner::Document, Output::Unreadable, "the document catalog cannot be read");
    } else {
        if (!o.collected) {
            Collect(&o, oroot);
            o.collected = true;
        }
        if (!n.collected) {
            Collect(&n, nroot);
            n.collected = true;
        }
        Walk();
        for (int num : tooLong) {
            if (Redefined(num)) {
                boundMet = true;
                Differ(Owner::Document, Output::Unreadable,
                       "an array too long to look through, written by the later revision");
                break;
            }
        }
        if (!SameTop(pdf_dict_get(ctx, ot, PDF_NAME(Encrypt)), pdf_dict_get(ctx, nt, PDF_NAME(Encrypt)))) {
            Differ(Difference{Owner::Document, Output::Entry, "Encrypt"}, "the encryption");
        }
        JudgeTrailer(ot, nt, oroot, nroot);
        JudgeCatalog(oroot, nroot);
        JudgePages();
        // Widgets that no page lists and no form reaches are still the
        // older revision's fields.
        for (int num : o.fields) {
            JudgeField(num, 0);
        }
        JudgeDrawings();
        JudgeFieldModel();
    }
    if (!repairedBefore && pdf_was_repaired(ctx, n.doc) && !pdf_was_repaired(ctx, o.doc)) {
        Differ(Owner::Document, Output::Unreadable,
               "the later revision names objects it does not hold: MuPDF rebuilt its cross-reference");
    }
    out->change = change;
    snprintf(out->what, sizeof(out->what), "%s", what.c_str());
    out->filled = filled;
    out->signatures = signatures;
    out->at_most_validation = change == PDF_REVISION_SIGNED && !beyondValidation;
    out->validation_only = out->at_most_validation && validationAdded;
    // More than validation data is unseen only as new signature fields
    // and what names them (WritesOnlyValidation): a revision that writes
    // nothing else the document reaches yet differs beyond validation
    // data (the catalog's own form, its flags) is seen.
    out->unseen = change == PDF_REVISION_SIGNED && !seen && signatures.empty() &&
                  (beyondValidation ? signatureFieldsOnly : validationAdded || signatureAdded);
    out->bounded = boundMet;
}

// Whether the value a widget or field reads changed: its own /V, or
// the /V of the nearest field above it that has one, as MuPDF resolves
// it through /Parent. A /V further up that this one shadows is read by
// nobody here, so it excuses nothing this widget draws.
bool RulesTable::ValueChanged(int num, int depth) {
    (void)depth;
    auto it = valueChanged.find(num);
    if (it != valueChanged.end()) {
        return it->second;
    }
    pdf_obj* a = ObjectOf(o.doc, num);
    pdf_obj* b = ObjectOf(n.doc, num);
    bool r = !SameTop(FieldValue(a), FieldValue(b));
    valueChanged[num] = r;
    return r;
}

// The value a field or widget reads (see ValueChanged); null when none.
pdf_obj* RulesTable::FieldValue(pdf_obj* node) {
    pdf_obj* v = nullptr;
    fz_var(v);
    fz_try(ctx) {
        v = pdf_dict_get_inheritable(ctx, node, PDF_NAME(V));
    }
    fz_catch(ctx) {
        v = nullptr;
    }
    return v;
}

// ---- signatures added ----

// Why a field the newer revision added to the form's /Fields is not a
// new signature, or null when it is one: a new signature field (no
// field above it) with one new widget of its own (the field itself, or
// its only kid, which names no other field as its /Parent), listed once
// in the pages' /Annots and on the page its /P names, without actions,
// whose /V is empty or a signature dictionary of its own. Everything
// else the engine would read as a new field or widget.
const char* RulesTable::NewSignatureField(pdf_obj* field, int num) {
    if (!pdf_is_dict(ctx, field) || !IsSignatureField(field)) {
        return "a field other than a signature added";
    }
    if (pdf_dict_get(ctx, field, PDF_NAME(Parent))) {
        return "a new signature field under another field";
    }
    pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
    pdf_obj* widget = field;
    int wnum = num;
    if (kids) {
        kids = R(kids);
        pdf_obj* kid = pdf_array_get(ctx, kids, 0);
        wnum = Num(kid);
        widget = R(kid);
        pdf_obj* parent = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
        if (pdf_array_len(ctx, kids) != 1 || !wnum || Existed(wnum) || wnum == num ||
            pdf_dict_get(ctx, widget, PDF_NAME(T)) || (parent && Num(parent) != num)) {
            return "a new signature field whose widgets are not one new widget of its own";
        }
    }
    if (!IsWidget(widget)) {
        return "a new signature field without a widget";
    }
    if (n.annotListings.Get(wnum) != 1) {
        return "a new signature widget that the pages do not list once";
    }
    pdf_obj* onPage = pdf_dict_get(ctx, widget, PDF_NAME(P));
    if (onPage && Num(onPage) != n.annotPage.Get(wnum)) {
        return "a new signature widget listed on another page than its own";
    }
    if (pdf_dict_get(ctx, widget, PDF_NAME(A)) || pdf_dict_get(ctx, widget, PDF_NAME(AA)) ||
        pdf_dict_get(ctx, field, PDF_NAME(A)) || pdf_dict_get(ctx, field, PDF_NAME(AA))) {
        return "a new signature field with an action";
    }
    // A value that is no signature leaves the field unsigned: then it
    // may draw nothing (JudgeNewDrawing), and it asks to be signed.
    if (!SignatureValue(pdf_dict_get(ctx, field, PDF_NAME(V)))) {
        seen = true;
    } else if (!OwnSignature(pdf_dict_get(ctx, field, PDF_NAME(V)), num)) {
        return "a new field names a signature it does not own";
    }
    newSignatureWidgets[wnum] = num;
    return nullptr;
}

// "A signature of its own", the one definition: the signature value a
// field of the newer revision names (self: the node that holds it) is
// new with that revision (no object of the older one), a signature a
// verifier can check, and named by no field or widget that the older
// revision already had (a seal across pages names it from each of its
// new fields). What such a field draws is handed to the verifier, which
// accepts it only when the signature verifies (the drawing rows).
bool RulesTable::OwnSignature(pdf_obj* v, int self) {
    int vnum = Num(v);
    if (!vnum || Existed(vnum) || !SignatureValue(v)) {
        return false;
    }
    // The fields and the annotations, each looked at where it is listed
    // (one in both is looked at twice, to the same answer).
    auto holds = [&](int num) {
        if (num == self || RefersNotTo(n.doc, num, vnum)) {
            return false;  // known without parsing it (a page's notes and links, as a rule)
        }
        pdf_obj* f = NodeOf(n.doc, num);
        return Num(pdf_dict_get(ctx, f, PDF_NAME(V))) == vnum && Existed(num);
    };
    for (int num : n.fields) {
        if (holds(num)) {
            return false;
        }
    }
    for (int num : n.identities) {
        if (holds(num)) {
            return false;
        }
    }
    // A signature whose ranges end no later than the older revision was
    // not made for the revision that adds it (a copy of an older one): it
    // is seen however little it draws.
    int64_t end = RangesEnd(v);
    if (end > 0 && end <= o.doc->file_size) {
        seen = true;
    }
    return true;
}

// Remembers the fully qualified name of a field whose value changed;
// false for a field MuPDF cannot name (a /Parent loop, or a chain longer
// than its naming is handed, see pdf-fields.h), which no lock can be
// checked against.
bool RulesTable::AddFilled(pdf_obj* field) {
    char* name = nullptr;
    fz_var(name);
    fz_try(ctx) {
        name = pdf_field_name_bounded(ctx, field);
    }
    fz_catch(ctx) {
        name = nullptr;
    }
    if (!name) {
        return false;
    }
    filled.insert(name);
    fz_free(ctx, name);
    return true;
}

// What shows a widget the newer revision added: a signature's, when its
// field is one or when a new signature field holds it (a field may list
// its widget under /Kids without the widget naming it as /Parent, as
// other readers accept).
RulesTable::Owner RulesTable::NewWidgetOwner(pdf_obj* widget, int num) {
    return (num && newSignatureWidgets.count(num)) || IsSignatureField(widget) ? Owner::SignatureWidget : Owner::Widget;
}

}  // namespace pdf_revision_compare
