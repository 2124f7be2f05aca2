// The form's fields as the viewer reads them (JudgeFieldModel) and as
// their objects hold them (JudgeField). What differs is handed to the
// rules table (pdf-revision-table.cpp).

#include "seal/pdf-revision-fieldmodel.h"
#include "seal/pdf-verify.h"

namespace pdf_revision_compare {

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
void FieldModelJudge::LoadModel(Side* s, pdf_field_model* out, Side* other) {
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
bool FieldModelJudge::UnchangedField(int num, const std::vector<int>& widgets) {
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
void FieldModelJudge::JudgeFieldModel() {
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
void FieldModelJudge::JudgeField(int num, int depth) {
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

// A list of fields (the form's or a field's kids): every older entry
// stays; what is added must be a signature field.
void FieldModelJudge::JudgeList(pdf_obj* a, pdf_obj* b, const char* what, bool kids) {
    a = R(a);
    b = R(b);
    std::set<int> older, newer;
    int la = pdf_array_len(ctx, a), lb = pdf_array_len(ctx, b);
    for (int k = 0; k < la; k++) {
        older.insert(Num(pdf_array_get(ctx, a, k)));
    }
    for (int k = 0; k < lb; k++) {
        newer.insert(Num(pdf_array_get(ctx, b, k)));
    }
    for (int num : older) {
        if (!newer.count(num)) {
            Differ(Owner::Field, Output::Unlisted, "%s: a field removed", what);
            return;
        }
    }
    for (int k = 0; k < lb && !Done(); k++) {
        pdf_obj* f = pdf_array_get(ctx, b, k);
        if (older.count(Num(f))) {
            continue;
        }
        Owner owner = IsSignatureField(f) ? Owner::SignatureField : Owner::Field;
        Difference d{owner, Output::Listed, nullptr, Num(f), nullptr, f};
        d.kids = kids;
        Differ(d, "%s: a field added", what);
    }
}

}  // namespace pdf_revision_compare
