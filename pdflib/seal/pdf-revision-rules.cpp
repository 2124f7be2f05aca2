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
// rules below and, elsewhere, referred to by identity (a destination naming
// page 3 still names page 3); but an object the pages draw is never excused
// by being a field or an annotation too. Every other object is compared by
// value: two references are the same when what they lead to is the same,
// whatever their object numbers. An object that both revisions read alike
// (the same cross-reference entry, and for an object in an object stream a
// stream both read alike) and that leads to nothing read differently is the
// same without being read on both sides.
//
// The comparison runs in this order (Comparer::Run): the object
// difference (which objects each revision reads differently, Walk); the
// paths to them, each with its rule (trailer, catalog, form, pages and
// their annotations, the older revision's fields); what the engine draws
// of every page that reaches a difference (JudgeDrawings: contents only
// when what they reach was written anew, each annotation only when its
// own objects changed or it is new); and the form's fields as the viewer
// reads them, through MuPDF's own field calls (JudgeFieldModel). The worst finding wins. Which
// outputs may differ at which level:
//
//   signing (every level but "no changes"): a new signature field, empty
//       or with a new signature that must verify (the verifier checks
//       `signatures`), drawing anything only under such a signature; the
//       form's /Fields and a page's /Annots grown by it; validation data,
//       metadata, /Extensions, /Version
//   form filling: a terminal field's value and its own widgets' drawing,
//       unless a lock of the signature covers the field
//   annotating (certification level 3): annotations other than widgets,
//       but nothing the structure tree or a page's contents read of them
//   anything else: a change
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
    pdf_obj* ot = pdf_trailer(ctx, o.doc);
    pdf_obj* nt = pdf_trailer(ctx, n.doc);
    pdf_obj* oroot = pdf_dict_get(ctx, ot, PDF_NAME(Root));
    pdf_obj* nroot = pdf_dict_get(ctx, nt, PDF_NAME(Root));
    if (!pdf_is_dict(ctx, oroot) || !pdf_is_dict(ctx, nroot)) {
        Note(PDF_REVISION_CHANGED, "the document catalog cannot be read");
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
                Note(PDF_REVISION_CHANGED, "an array too long to look through, written by the later revision");
                break;
            }
        }
        if (!SameTop(pdf_dict_get(ctx, ot, PDF_NAME(Encrypt)), pdf_dict_get(ctx, nt, PDF_NAME(Encrypt)))) {
            Note(PDF_REVISION_CHANGED, "the encryption");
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
        Note(PDF_REVISION_CHANGED, "the later revision names objects it does not hold: MuPDF rebuilt its cross-reference");
    }
    out->change = change;
    snprintf(out->what, sizeof(out->what), "%s", what.c_str());
    out->filled = filled;
    out->signatures = signatures;
    out->at_most_validation = change == PDF_REVISION_SIGNED && !beyondValidation;
    out->validation_only = out->at_most_validation && validationAdded;
    out->bounded = boundMet;
}

void Comparer::Note(int level, const char* fmt, ...) {
    if (level <= change) {
        return;
    }
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    change = level;
    what = buf;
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
    auto listed = n.annotListings.find(wnum);
    if (listed == n.annotListings.end() || listed->second != 1) {
        return "a new signature widget that the pages do not list once";
    }
    pdf_obj* onPage = pdf_dict_get(ctx, widget, PDF_NAME(P));
    if (onPage && Num(onPage) != n.annotPage[wnum]) {
        return "a new signature widget listed on another page than its own";
    }
    if (pdf_dict_get(ctx, widget, PDF_NAME(A)) || pdf_dict_get(ctx, widget, PDF_NAME(AA)) ||
        pdf_dict_get(ctx, field, PDF_NAME(A)) || pdf_dict_get(ctx, field, PDF_NAME(AA))) {
        return "a new signature field with an action";
    }
    // A value that is no signature leaves the field unsigned: then it
    // may draw nothing (JudgeNewDrawing).
    if (pdf_is_signature_value(ctx, R(pdf_dict_get(ctx, field, PDF_NAME(V)))) && !OwnSignature(pdf_dict_get(ctx, field, PDF_NAME(V)), num)) {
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
// new fields). Remembered for the verifier, which accepts what such a
// field draws only when the signature verifies.
bool Comparer::OwnSignature(pdf_obj* v, int self) {
    int vnum = Num(v);
    if (!vnum || Existed(vnum) || !pdf_is_signature_value(ctx, R(v))) {
        return false;
    }
    std::set<int> holders(n.fields.begin(), n.fields.end());
    holders.insert(n.identities.begin(), n.identities.end());
    for (int num : holders) {
        pdf_obj* f = NodeOf(n.doc, num);
        if (num != self && Num(pdf_dict_get(ctx, f, PDF_NAME(V))) == vnum && Existed(num)) {
            return false;
        }
    }
    signatures.insert(vnum);
    return true;
}

// Remembers the fully qualified name of a field whose value changed. A
// fill whose field MuPDF cannot name (a /Parent loop, or a chain longer
// than its naming is handed, see pdf-fields.h) is one no lock can be
// checked against: a change.
void Comparer::AddFilled(pdf_obj* field) {
    char* name = nullptr;
    fz_var(name);
    fz_try(ctx) {
        name = pdf_field_name_bounded(ctx, field);
    }
    fz_catch(ctx) {
        name = nullptr;
    }
    if (name) {
        filled.insert(name);
        fz_free(ctx, name);
    } else {
        Note(PDF_REVISION_CHANGED, "a form field filled whose name cannot be read");
    }
}

// ---- the fields as the engine reads them ----

// The fields of a side as the viewer reads them: those /Fields reaches,
// and the fields of the widgets its pages show that /Fields does not. A
// widget that leads to nothing either revision reads differently (Clean)
// reads the same on both sides and is left out of both: so an untouched
// page of many annotations costs nothing here.
void Comparer::LoadModel(Side* s, pdf_field_model* out) {
    std::vector<int> annots;
    std::unordered_set<int> seen;
    for (const Page& p : s->pages) {
        for (int num : p.annots) {
            if (!Clean(num) && seen.insert(num).second) {
                annots.push_back(num);
            }
        }
    }
    pdf_load_field_model(ctx, s->doc, annots, out);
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
    LoadModel(&o, &a);
    LoadModel(&n, &b);
    if (b.truncated && !a.truncated) {
        Note(PDF_REVISION_CHANGED, "the form's fields can no longer all be read");
        return;
    }
    for (const auto& [name, count] : b.duplicates) {
        auto it = a.duplicates.find(name);
        if (it == a.duplicates.end() || it->second < count) {
            Note(PDF_REVISION_CHANGED, "the name %.100s given to another field", name.c_str());
            return;
        }
    }
    // Fields of one name are matched in the order the form gives them:
    // each is judged, and a lock on the name covers every one.
    std::set<std::string> fills;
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
            Note(PDF_REVISION_CHANGED, "the field %.100s removed or renamed", name.c_str());
            return;
        }
        const pdf_field_entry* f = it->second;
        if (e->type != f->type || e->ft != f->ft || e->flags != f->flags) {
            Note(PDF_REVISION_CHANGED, "the type or flags of the field %.100s", name.c_str());
            return;
        }
        if (!SameTopStrict(e->da, f->da) || !SameTopStrict(e->opt, f->opt) ||
            !SameTopStrict(e->maxlen, f->maxlen)) {
            Note(PDF_REVISION_CHANGED, "the appearance, options or length of the field %.100s", name.c_str());
            return;
        }
        if (SameTop(e->v, f->v)) {
            continue;
        }
        if (!e->IsSignature()) {
            Note(PDF_REVISION_FORM_FILLED, "the value of the field %.100s", name.c_str());
            fills.insert(name);
        } else if (!IsNull(R(e->v))) {
            Note(PDF_REVISION_CHANGED, "the value of the signed field %.100s", name.c_str());
        } else if (!OwnSignature(f->v, f->holder)) {
            Note(PDF_REVISION_CHANGED, "the field %.100s signed with a signature it does not own", name.c_str());
        }
    }
    for (const auto& [key, f] : newer) {
        if (Done()) {
            return;
        }
        const std::string& name = key.first;
        if (older.count(key)) {
            continue;
        }
        if (!f->IsSignature()) {
            Note(PDF_REVISION_CHANGED, "a field %.100s added that is no signature field", name.c_str());
        } else if (!IsNull(R(f->v)) && pdf_is_signature_value(ctx, R(f->v)) && !OwnSignature(f->v, f->holder)) {
            Note(PDF_REVISION_CHANGED, "a new field %.100s names a signature it does not own", name.c_str());
        }
    }
    // Locks are checked against the terminal fields filled; the objects
    // whose /V changed name them only when the whole form was read.
    if (a.truncated || b.truncated) {
        filled.insert(fills.begin(), fills.end());
    } else {
        filled = fills;
    }
}

// A form field or widget of the older revision.
void Comparer::JudgeField(int num, int depth) {
    if (Done() || depth > PDF_FIELD_MAX_DEPTH || !judged.insert(num).second) {
        return;
    }
    pdf_obj* a = ObjectOf(o.doc, num);
    pdf_obj* b = ObjectOf(n.doc, num);
    if (!pdf_is_dict(ctx, b)) {
        Note(PDF_REVISION_CHANGED, "a form field removed");
        return;
    }
    if (!Dirty(num) && !tainted.count(num) && reached.count(num)) {
        // Unchanged itself; its kids are judged on their own.
    } else {
        if (!SameTop(ObjectOf(o.doc, num), ObjectOf(n.doc, num))) {
            beyondValidation = true;
        }
        bool signature = IsSignatureField(a);
        bool wasSigned = signature && !IsNull(R(pdf_field_inherited(ctx, a, PDF_NAME(V))));
        bool isSigned = signature && !IsNull(R(pdf_field_inherited(ctx, b, PDF_NAME(V))));
        ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
            if (!strcmp(key, "Parent")) {
                if (Num(va) != Num(vb)) {
                    Note(PDF_REVISION_CHANGED, "a form field moved");
                }
            } else if (!strcmp(key, "Kids")) {
                JudgeList(va, vb, "a form field's kids", true);
            } else if (!strcmp(key, "V")) {
                if (!SameTop(va, vb)) {
                    if (!signature) {
                        Note(PDF_REVISION_FORM_FILLED, "a form field's value");
                        AddFilled(b);
                    } else if (wasSigned) {
                        Note(PDF_REVISION_CHANGED, "a signed signature field's value");
                    } else if (!OwnSignature(pdf_dict_get(ctx, b, PDF_NAME(V)), num)) {
                        Note(PDF_REVISION_CHANGED, "a signature field filled with a signature it does not own");
                    }
                }
            } else if (!strcmp(key, "I") || !strcmp(key, "RV")) {
                // A list box's selected indices and a rich text value
                // are part of the value: they change with it.
                if (!SameTopStrict(va, vb)) {
                    if (!signature && !SameTop(pdf_dict_get(ctx, a, PDF_NAME(V)), pdf_dict_get(ctx, b, PDF_NAME(V)))) {
                        Note(PDF_REVISION_FORM_FILLED, "a form field's value");
                    } else {
                        Note(PDF_REVISION_CHANGED, "a form field's /%s while its value stayed", key);
                    }
                }
            } else if (!strcmp(key, "AP") || !strcmp(key, "AS")) {
                if (!SameTop(va, vb)) {
                    if (signature) {
                        if (wasSigned || !isSigned) {
                            Note(PDF_REVISION_CHANGED, "the appearance of a signature widget");
                        }
                    } else if (ValueChanged(num, 0)) {
                        // Whatever else the appearance reaches draws
                        // differently too: JudgeDrawings compares it.
                        Note(PDF_REVISION_FORM_FILLED, "the appearance of a filled form field");
                    } else {
                        Note(PDF_REVISION_CHANGED, "the appearance of a form field whose value stayed");
                    }
                }
            } else if (!strcmp(key, "F") && signature && !wasSigned && isSigned &&
                       pdf_is_signature_value(ctx, R(pdf_field_inherited(ctx, b, PDF_NAME(V))))) {
                // The widget of the field being signed may be made to
                // show and print: it draws what its signature vouches
                // for (JudgeRedrawn).
            } else if (!SameTopStrict(va, vb)) {
                // Actions, options, flags and locks by value, whatever
                // else lists what they name.
                Note(PDF_REVISION_CHANGED, "a form field's /%s", key);
            }
        });
        if (!SameStreamData(num, a, b)) {
            Note(PDF_REVISION_CHANGED, "a form field's stream data");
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
