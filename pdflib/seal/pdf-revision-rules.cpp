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
// (NewSignatureField), a fill (ValueChanged, AddFilled), and the form's
// fields as the viewer reads them (JudgeFieldModel) and as their objects
// hold them (JudgeField).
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
bool Comparer::ValueChanged(int num, int depth) {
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
pdf_obj* Comparer::FieldValue(pdf_obj* node) {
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
const char* Comparer::NewSignatureField(pdf_obj* field, int num) {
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
bool Comparer::OwnSignature(pdf_obj* v, int self) {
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

// Whether a value of the newer revision is a signature a verifier can
// check (pdf_is_signature_value). A signature dictionary that the file's
// last revision holds as the newer one does is looked at there, where the
// verifier has parsed it already: its /Contents is long, and parsing it
// again in every revision costs more than the rest of the comparison of a
// small document. Only when the entries looked at are held in the
// dictionary itself, so that nothing is resolved in the other document.
bool Comparer::SignatureValue(pdf_obj* v) {
    int num = Num(v);
    if (num && SharedCopy() && InLatest(num)) {
        pdf_obj* d = ObjectOf(latest, num);
        if (pdf_is_dict(ctx, d) && !pdf_is_indirect(ctx, d) &&
            !pdf_is_indirect(ctx, pdf_dict_get(ctx, d, PDF_NAME(ByteRange))) &&
            !pdf_is_indirect(ctx, pdf_dict_get(ctx, d, PDF_NAME(Contents)))) {
            return pdf_is_signature_value(ctx, d);
        }
    }
    return pdf_is_signature_value(ctx, R(v));
}

// Remembers the fully qualified name of a field whose value changed;
// false for a field MuPDF cannot name (a /Parent loop, or a chain longer
// than its naming is handed, see pdf-fields.h), which no lock can be
// checked against.
bool Comparer::AddFilled(pdf_obj* field) {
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

// ---- the fields as the engine reads them ----

// The fields of a side as the viewer reads them: those /Fields reaches,
// and the fields of the widgets its pages show that /Fields does not. A
// widget that leads to nothing either revision reads differently (Clean)
// reads the same on both sides and is left out of both: so an untouched
// page of many annotations costs nothing here.
//
// A field of /Fields is read once for every revision that reads it alike:
// taken from what this revision read before, or from the other side where
// it reads the same in both (UnchangedField). A revision that adds one
// signature to a form of many reads only that one.
void Comparer::LoadModel(Side* s, pdf_field_model* out, Side* other) {
    std::vector<int> annots;
    std::unordered_set<int> seen;
    for (const Page& p : s->pages) {
        for (int num : p.annots) {
            if (!Clean(num) && seen.insert(num).second) {
                annots.push_back(num);
            }
        }
    }
    pdf_field_reuse reuse = [&](int num) -> const pdf_field_entry* {
        auto own = s->fieldReads.find(num);
        if (own != s->fieldReads.end()) {
            return &own->second.entry;
        }
        auto it = kept ? other->fieldReads.find(num) : other->fieldReads.end();
        if (it == other->fieldReads.end() || !UnchangedField(num, it->second.entry.widgets)) {
            return nullptr;
        }
        pdf_document* from = it->second.from;
        if (from != s->doc && kept->insert(from).second) {
            pdf_keep_document(ctx, from);
        }
        return &s->fieldReads.emplace(num, it->second).first->second.entry;
    };
    pdf_load_field_model(ctx, s->doc, annots, out, &reuse);
    for (const pdf_field_entry& e : out->fields) {
        if (e.from_fields && e.num && !s->fieldReads.count(e.num)) {
            s->fieldReads.emplace(e.num, Side::FieldRead{s->doc, e});
        }
    }
}

// Whether a field reads the same in both revisions, for all the field
// model reads of it: the field, its widgets (its kids) and its parents up
// the /Parent chain lead to nothing either revision reads differently and
// none of them is a page (CleanNode, CleanParents).
bool Comparer::UnchangedField(int num, const std::vector<int>& widgets) {
    for (int w : widgets) {
        if (w != num && !CleanNode(w)) {
            return false;
        }
    }
    return CleanParents(num, nullptr, nullptr);
}

// The terminal fields of both revisions, by fully qualified name and
// with what they inherit: a field keeps its name, type, flags, default
// appearance and options; only its value may change (a fill), and a
// signature field's only from none to a new signature of its own. A
// field added is a signature field, empty or with a new signature. A
// name that comes to stand for two fields is a change: locks, scripts
// and submissions that use it change meaning. Whatever object holds a
// value (the field or one above it), the fields that read it are the
// ones filled.
void Comparer::JudgeFieldModel() {
    if (Done()) {
        return;
    }
    pdf_field_model a, b;
    LoadModel(&o, &a, &n);
    LoadModel(&n, &b, &o);
    // A model cut by its own caps leaves fields unread for no fault of
    // the file: what follows may rest on that.
    boundMet = boundMet || a.bounded || b.bounded;
    if (b.truncated && !a.truncated) {
        Differ(Owner::Form, Output::Unreadable, "the form's fields can no longer all be read");
        return;
    }
    for (const auto& [name, count] : b.duplicates) {
        auto it = a.duplicates.find(name);
        if (it == a.duplicates.end() || it->second < count) {
            Differ(Owner::Field, Output::Kind, "the name %.100s given to another field", name.c_str());
            return;
        }
    }
    // Fields of one name are matched in the order the form gives them:
    // each is judged, and a lock on the name covers every one.
    modelFills.clear();
    std::map<std::pair<std::string, int>, const pdf_field_entry*> older, newer;
    std::map<std::string, int> seenA, seenB;
    for (const pdf_field_entry& e : a.fields) {
        older.emplace(std::make_pair(e.name, seenA[e.name]++), &e);
    }
    for (const pdf_field_entry& e : b.fields) {
        newer.emplace(std::make_pair(e.name, seenB[e.name]++), &e);
    }
    for (const auto& [key, e] : older) {
        if (Done()) {
            return;
        }
        const std::string& name = key.first;
        auto it = newer.find(key);
        if (it == newer.end()) {
            Differ(Owner::Field, Output::Unlisted, "the field %.100s removed or renamed", name.c_str());
            return;
        }
        const pdf_field_entry* f = it->second;
        if (e->type != f->type || e->ft != f->ft || e->flags != f->flags) {
            Differ(Owner::Field, Output::Kind, "the type or flags of the field %.100s", name.c_str());
            return;
        }
        if (!SameTopStrict(e->da, f->da) || !SameTopStrict(e->opt, f->opt) || !SameTopStrict(e->maxlen, f->maxlen)) {
            Differ(Owner::Field, Output::Kind, "the appearance, options or length of the field %.100s", name.c_str());
            return;
        }
        if (SameTop(e->v, f->v)) {
            continue;
        }
        Owner owner = e->IsSignature() ? Owner::SignatureField : Owner::Field;
        Differ(Difference{owner, Output::Value, "V", f->holder, e->v, f->v, name.c_str()},
               "the value of the field %.100s", name.c_str());
    }
    for (const auto& [key, f] : newer) {
        if (Done()) {
            return;
        }
        const std::string& name = key.first;
        if (older.count(key)) {
            continue;
        }
        Owner owner = f->IsSignature() ? Owner::SignatureField : Owner::Field;
        Differ(Difference{owner, Output::Added, "V", f->holder, nullptr, f->v, name.c_str()}, "a field %.100s added",
               name.c_str());
    }
    // Locks are checked against the terminal fields filled; the objects
    // whose /V changed name them only when the whole form was read.
    if (a.truncated || b.truncated) {
        filled.insert(modelFills.begin(), modelFills.end());
    } else {
        filled = modelFills;
    }
}

// A form field or widget of the older revision.
void Comparer::JudgeField(int num, int depth) {
    if (Done() || depth > PDF_FIELD_MAX_DEPTH || !FirstJudged(num)) {
        return;
    }
    // A field that leads to nothing either revision reads differently is
    // the same object in both: it is looked at where the file's last
    // revision holds it (parsed once for every revision), for its kind
    // and the numbers of its kids only.
    bool unchanged = !Dirty(num) && !tainted.count(num) && reached.count(num);
    pdf_obj* a = unchanged ? NodeOf(o.doc, num) : ObjectOf(o.doc, num);
    pdf_obj* b = unchanged ? NodeOf(n.doc, num) : ObjectOf(n.doc, num);
    if (unchanged && (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b) ||
                      pdf_is_indirect(ctx, pdf_dict_get(ctx, a, PDF_NAME(Kids))))) {
        a = ObjectOf(o.doc, num);
        b = ObjectOf(n.doc, num);
    }
    if (!pdf_is_dict(ctx, b)) {
        Differ(Owner::Field, Output::Unlisted, "a form field removed");
        return;
    }
    if (unchanged) {
        // Unchanged itself; its kids are judged on their own.
    } else {
        if (!SameTop(ObjectOf(o.doc, num), ObjectOf(n.doc, num))) {
            beyondValidation = true;
        }
        bool signature = IsSignatureField(a);
        Owner field = signature ? Owner::SignatureField : Owner::Field;
        Owner widget = signature ? Owner::SignatureWidget : Owner::Widget;
        ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
            if (!strcmp(key, "Parent")) {
                if (Num(va) != Num(vb)) {
                    Differ(field, Output::Moved, "a form field moved");
                }
            } else if (!strcmp(key, "Kids")) {
                JudgeList(va, vb, "a form field's kids", true);
            } else if (!strcmp(key, "V")) {
                if (!SameTop(va, vb)) {
                    // A signature field's value as its older revision
                    // read it, inherited or not; the newer one its own.
                    pdf_obj* before = signature ? pdf_field_inherited(ctx, a, PDF_NAME(V)) : a;
                    Differ(Difference{field, Output::Value, "V", num, before, signature ? vb : b},
                           "a form field's value");
                }
            } else if (!strcmp(key, "I") || !strcmp(key, "RV")) {
                // A list box's selected indices and a rich text value
                // are part of the value: they change with it.
                if (!SameTopStrict(va, vb)) {
                    Differ(Difference{field, Output::Value, key, num, a, b}, "a form field's /%s", key);
                }
            } else if (!strcmp(key, "AP") || !strcmp(key, "AS")) {
                // By value, whatever else lists what they name.
                if (!SameTopStrict(va, vb)) {
                    Differ(Difference{widget, Output::Appearance, key, num, a, b}, "a widget's /%s", key);
                }
            } else if (!SameTopStrict(va, vb)) {
                // Actions, options, flags and locks by value, whatever
                // else lists what they name.
                Differ(Difference{!strcmp(key, "F") ? widget : field, Output::Entry, key, num, a, b},
                       "a form field's /%s", key);
            }
        });
        if (!SameStreamData(num, a, b)) {
            Differ(field, Output::Entry, "a form field's stream data");
        }
    }
    pdf_obj* kids = pdf_dict_get(ctx, a, PDF_NAME(Kids));
    int len = pdf_array_len(ctx, kids);
    for (int k = 0; k < len && !Done(); k++) {
        if (int kid = Num(pdf_array_get(ctx, kids, k))) {
            JudgeField(kid, depth + 1);
        }
    }
}

}  // namespace pdf_revision_compare
