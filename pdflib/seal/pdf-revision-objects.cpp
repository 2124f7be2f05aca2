// The object difference (which objects the two revisions read
// differently, and what leads to them) and the comparison by value.

#include "seal/pdf-revision-compare.h"

namespace pdf_revision_compare {

// Whether the two revisions may read an object differently: its
// cross-reference entries differ, or it lives in an object stream that
// either revision reads differently. The entry alone says nothing of
// that: the stream's /First, /N, /Length or /Filter may be objects of
// their own that the newer revision redefined.
bool Comparer::Redefined(int num) {
    if (uint8_t known = dirty.Get(num)) {
        return known == 2;
    }
    dirty.Set(num, 2);  // while an object stream is asked below
    Entry a, b;
    bool d = true;
    if (Entry_(o.doc, num, &a) && Entry_(n.doc, num, &b)) {
        d = a.type != b.type || a.ofs != b.ofs || a.gen != b.gen;
        if (!d && a.type == 'o') {
            d = a.ofs <= 0 || a.ofs > INT32_MAX || Redefined((int)a.ofs) || HoldsRedefined((int)a.ofs);
        }
    }
    dirty.Set(num, d ? 2 : 1);
    return d;
}

// Whether an object stream's dictionary leads, through references,
// to anything the newer revision redefined. Asked once per stream; a
// dictionary too deep or too wide to look through counts as leading to
// something redefined.
bool Comparer::HoldsRedefined(int stm) {
    auto it = objStmChanged.find(stm);
    if (it != objStmChanged.end()) {
        return it->second;
    }
    objStmChanged[stm] = true;
    std::unordered_set<int> seen{stm};
    int budget = 10000;
    bool r = RefsRedefined(ObjectOf(o.doc, stm), 0, &seen, &budget);
    objStmChanged[stm] = r;
    return r;
}

bool Comparer::RefsRedefined(pdf_obj* v, int depth, std::unordered_set<int>* seen, int* budget) {
    if (--*budget < 0 || depth > kMaxDirectDepth) {
        boundMet = true;
        return true;
    }
    if (pdf_is_indirect(ctx, v)) {
        int num = pdf_to_num(ctx, v);
        if (!seen->insert(num).second) {
            return false;
        }
        if (Redefined(num)) {
            return true;
        }
        return RefsRedefined(ObjectOf(o.doc, num), depth + 1, seen, budget);
    }
    if (pdf_is_array(ctx, v)) {
        int len = pdf_array_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (RefsRedefined(pdf_array_get(ctx, v, k), depth + 1, seen, budget)) {
                return true;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (RefsRedefined(pdf_dict_get_val(ctx, v, k), depth + 1, seen, budget)) {
                return true;
            }
        }
    }
    return false;
}

bool Comparer::InLatestFor(pdf_document* doc, int num, int depth) {
    Entry a, b;
    if (!latest || depth > 1 || !Entry_(doc, num, &a) || !Entry_(latest, num, &b)) {
        return false;
    }
    if (a.type != b.type || a.ofs != b.ofs || a.gen != b.gen || a.ofs <= 0) {
        return false;
    }
    return a.type == 'n' || (a.type == 'o' && a.ofs <= INT32_MAX && InLatestFor(doc, (int)a.ofs, depth + 1));
}

// Every object the newer trailer reaches, once; then the ones that lead
// to a redefined object other than through a page, an annotation or a
// field (those are compared by identity, never by what they hold).
void Comparer::Walk() {
    Parents parents;
    parents.Bound(std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc)));
    std::vector<pdf_obj*> found;  // references Scan found, taken at once
    std::vector<int> todo;
    std::vector<int> refs;  // of one object, read from its bytes or its parse
    auto take = [&]() {
        for (pdf_obj* ref : found) {
            todo.push_back(Num(ref));
        }
        found.clear();
    };
    Scan(pdf_trailer(ctx, n.doc), 0, 0, &parents, &found);
    take();
    while (!todo.empty()) {
        int num = todo.back();
        todo.pop_back();
        // What the newer revision holds as the file's last revision
        // holds it is read there, once for every comparison. What no
        // later revision wrote is not even parsed: only the references
        // its bytes make are read (a page's long arrays, every note of a
        // page of many).
        bool inLatest = SharedCopy() && InLatest(num);
        if (inLatest && !Redefined(num)) {
            bool repaired = pdf_was_repaired(ctx, latest) != 0;
            if (repaired != tree->objectsRepaired) {
                tree->objects.clear();
                tree->refs.Clear();
                tree->objectsRepaired = repaired;
            }
            if (tree->refs.Empty()) {
                tree->refs.Bound(pdf_xref_len(ctx, latest));
            }
            if (!tree->refs.Has(num)) {
                Entry e;
                refs.clear();
                // One parsed already (a signature dictionary the verifier
                // read, whose /Contents is long) is looked through as it is.
                if (!tree->objects.count(num) && !IsParsed(ctx, latest, num) && Entry_(latest, num, &e) &&
                    e.type == 'n' && RawRefs(ctx, latest, num, e.ofs, &refs)) {
                    tree->refs.Add(num, refs);
                } else if (pdf_obj* parsed = ObjectOf(latest, num); parsed && RefsOf(parsed, 0, &refs)) {
                    // Parsed: what it refers to is read once for every
                    // comparison all the same.
                    tree->refs.Add(num, refs);
                }
            }
            bool listed = tree->refs.ForEach(num, [&](int ref) {
                parents.Add(ref, num);
                if (reached.insert(ref).second) {
                    todo.push_back(ref);
                }
            });
            if (listed) {
                continue;
            }
        }
        pdf_obj* obj = inLatest ? ObjectOf(latest, num) : nullptr;
        Scan(obj ? obj : ObjectOf(n.doc, num), num, 0, &parents, &found);
        take();
    }
    WritesOnlyValidation(parents);
    // An annotation or field of the older revision that a page also
    // draws (a font or a graphics state listed in /Annots as well) is
    // what the page shows: redefined, it is compared by value.
    for (int num : o.identities) {
        if (Dirty(num) && DrawnByAPage(num, parents)) {
            drawn.insert(num);
        }
    }
    // Every redefined object taints what leads to it, whatever role it
    // plays (a field or an annotation that a page also draws is what the
    // page shows), up to the pages: those are compared page by page, and
    // what refers to a page only names it.
    std::vector<int> queue;
    for (int num : reached) {
        if (Dirty(num) && tainted.insert(num).second && !n.pageIndex.count(num)) {
            queue.push_back(num);
        }
    }
    while (!queue.empty()) {
        int num = queue.back();
        queue.pop_back();
        parents.Any(num, [&](int p) {
            if (p && tainted.insert(p).second && !n.pageIndex.count(p)) {
                queue.push_back(p);
            }
            return false;
        });
    }
}

// Validation data is what the catalog's /DSS reaches, and only through
// it. A revision that writes anything else the document reaches (the
// document information, a page tree node, an object some rule excuses
// as signing) is no validation-only revision, whatever the rules below
// make of it: that is what an unsigned revision may do and nothing
// more. The catalog itself is judged key by key (JudgeCatalog).
void Comparer::WritesOnlyValidation(const Parents& parents) {
    pdf_obj* ot = pdf_trailer(ctx, o.doc);
    pdf_obj* nt = pdf_trailer(ctx, n.doc);
    if (!SameTop(pdf_dict_get(ctx, ot, PDF_NAME(Info)), pdf_dict_get(ctx, nt, PDF_NAME(Info)))) {
        beyondValidation = true;
        seen = true;
        return;
    }
    // Validation data is added to the document there is: a catalog of
    // another number is another document, whatever it holds.
    int rootNum = Num(pdf_dict_get(ctx, nt, PDF_NAME(Root)));
    if (rootNum != Num(pdf_dict_get(ctx, ot, PDF_NAME(Root)))) {
        beyondValidation = true;
        seen = true;
        return;
    }
    std::unordered_set<int> validation;
    std::vector<pdf_obj*> todo;
    pdf_obj* dss = pdf_dict_gets(ctx, R(pdf_dict_get(ctx, nt, PDF_NAME(Root))), "DSS");
    CollectRefs(dss, 0, &validation, &todo);
    while (!todo.empty()) {
        pdf_obj* ref = todo.back();
        todo.pop_back();
        CollectRefs(ObjectOf(n.doc, pdf_to_num(ctx, ref)), 0, &validation, &todo);
    }
    auto onlyValidation = [&](int num) {
        if (!validation.count(num)) {
            return false;
        }
        return !parents.Any(num, [&](int p) { return p != rootNum && !validation.count(p); });
    };
    // Any object anything else reaches, new or written again with another
    // value, makes the revision more than validation data (as it does
    // every signing revision). What such a revision may still be is one
    // that changes nothing a user gets: see AddsOnlySignatureFields.
    std::vector<int> added, rewritten, changed;
    for (int num : reached) {
        if (num == rootNum || !Redefined(num) || onlyValidation(num)) {
            continue;
        }
        (Existed(num) ? rewritten : added).push_back(num);
    }
    for (int num : rewritten) {
        if (!SameTopStrict(ObjectOf(o.doc, num), ObjectOf(n.doc, num))) {
            changed.push_back(num);
        }
    }
    if (added.empty() && changed.empty()) {
        return;
    }
    beyondValidation = true;
    if (!AddsOnlySignatureFields(added, changed, parents, rootNum)) {
        seen = true;
    }
}

// Whether what a revision adds and writes again beyond validation data is
// new signature fields and nothing else: each field new, with a new
// signature of its own as its value, one made for this very revision (its
// ranges end where the revision ends: no copy of an older signature, no
// signature that leaves the revision's end unsigned), no action; its
// widgets new and without actions; what those reach alone (appearances)
// new; and of the objects written again only the lists that name them,
// each keeping what it listed: the form's /Fields (and /SigFlags), a
// page's /Annots. Whether the new widgets draw is the rules' to say
// (NewSignatureWidgetDraws); everything else is seen, as the bytes hold
// it, whatever it draws.
bool Comparer::AddsOnlySignatureFields(const std::vector<int>& added, const std::vector<int>& changed,
                                       const Parents& parents, int rootNum) {
    pdf_obj* newRoot = R(pdf_dict_get(ctx, pdf_trailer(ctx, n.doc), PDF_NAME(Root)));
    pdf_obj* oldRoot = R(pdf_dict_get(ctx, pdf_trailer(ctx, o.doc), PDF_NAME(Root)));
    int formNum = Num(pdf_dict_get(ctx, newRoot, PDF_NAME(AcroForm)));
    int oldFormNum = Num(pdf_dict_get(ctx, oldRoot, PDF_NAME(AcroForm)));
    pdf_obj* newForm = R(pdf_dict_get(ctx, newRoot, PDF_NAME(AcroForm)));
    std::unordered_set<int> isNew(added.begin(), added.end());
    std::unordered_set<int> fields, values, widgets, accepted;
    auto hasAction = [&](pdf_obj* d) {
        return pdf_dict_get(ctx, d, PDF_NAME(A)) || pdf_dict_get(ctx, d, PDF_NAME(AA));
    };
    // The signature made for this revision: its ranges end at the
    // revision's end (the line end after its "%%EOF" at most).
    constexpr int64_t kEndSlack = 10;
    auto madeHere = [&](pdf_obj* v) {
        int64_t end = -1;
        fz_var(end);
        fz_try(ctx) {
            int64_t pairs[4];
            if (pdf_read_byte_ranges(ctx, R(v), nullptr) == 2) {
                pdf_read_byte_ranges(ctx, R(v), pairs);
                end = pairs[2] + pairs[3];
            }
        }
        fz_catch(ctx) {
            end = -1;
        }
        return end >= n.doc->file_size - kEndSlack && end <= n.doc->file_size;
    };
    for (int num : added) {
        pdf_obj* f = ObjectOf(n.doc, num);
        if (!pdf_is_dict(ctx, f) || !pdf_name_eq(ctx, pdf_dict_get(ctx, f, PDF_NAME(FT)), PDF_NAME(Sig))) {
            continue;
        }
        pdf_obj* v = pdf_dict_get(ctx, f, PDF_NAME(V));
        int vnum = Num(v);
        if (!vnum || !isNew.count(vnum) || !SignatureValue(v) || !madeHere(v) || hasAction(f)) {
            return false;
        }
        fields.insert(num);
        values.insert(vnum);
    }
    for (int num : added) {
        pdf_obj* w = ObjectOf(n.doc, num);
        if (!pdf_is_dict(ctx, w) || !pdf_name_eq(ctx, pdf_dict_get(ctx, w, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            continue;
        }
        int parent = Num(pdf_dict_get(ctx, w, PDF_NAME(Parent)));
        if (hasAction(w) || !(fields.count(num) || (parent && fields.count(parent) &&
                                                    !pdf_dict_get(ctx, w, PDF_NAME(FT))))) {
            return false;
        }
        widgets.insert(num);
    }
    accepted.insert(fields.begin(), fields.end());
    accepted.insert(values.begin(), values.end());
    accepted.insert(widgets.begin(), widgets.end());
    // A new form, where the older revision had none, holding only the new
    // fields.
    int newFormAdded = 0;
    if (formNum && formNum != oldFormNum && isNew.count(formNum) && !oldFormNum) {
        for (int k = 0, len = pdf_dict_len(ctx, newForm); k < len; k++) {
            pdf_obj* key = pdf_dict_get_key(ctx, newForm, k);
            if (!pdf_name_eq(ctx, key, PDF_NAME(Fields)) && !pdf_name_eq(ctx, key, PDF_NAME(SigFlags))) {
                return false;
            }
        }
        newFormAdded = formNum;
    }
    // Lists named by a page or the form: an array that keeps what the
    // older one listed, in order, and adds only members of `extra`
    // (anywhere: a signer may put its field first).
    auto grows = [&](pdf_obj* older, pdf_obj* newer, const std::unordered_set<int>& extra) {
        older = R(older);
        newer = R(newer);
        if (!pdf_is_array(ctx, newer) || (older && !pdf_is_null(ctx, older) && !pdf_is_array(ctx, older))) {
            return false;
        }
        int lo = pdf_is_array(ctx, older) ? pdf_array_len(ctx, older) : 0;
        int k = 0;
        for (int i = 0, ln = pdf_array_len(ctx, newer); i < ln; i++) {
            pdf_obj* b = pdf_array_get(ctx, newer, i);
            if (!pdf_is_indirect(ctx, b)) {
                return false;
            }
            if (k < lo) {
                pdf_obj* a = pdf_array_get(ctx, older, k);
                if (!pdf_is_indirect(ctx, a)) {
                    return false;
                }
                if (Num(a) == Num(b)) {
                    k++;
                    continue;
                }
            }
            if (!extra.count(Num(b))) {
                return false;
            }
        }
        return k == lo;
    };
    // A form the catalog holds as a direct dictionary, in both revisions:
    // the catalog lists the fields, and the form keeps all else.
    pdf_obj* oldForm = R(pdf_dict_get(ctx, oldRoot, PDF_NAME(AcroForm)));
    bool directForm = !formNum && !oldFormNum && pdf_is_dict(ctx, newForm);
    if (directForm) {
        static const char* const kFormLists[] = {"Fields", "SigFlags", nullptr};
        bool was = strict;
        strict = true;
        bool same = pdf_is_dict(ctx, oldForm) && SameDictTop(oldForm, newForm, kFormLists);
        strict = was;
        pdf_obj* fa = pdf_dict_get(ctx, oldForm, PDF_NAME(Fields));
        pdf_obj* fb = pdf_dict_get(ctx, newForm, PDF_NAME(Fields));
        if (!same || (pdf_is_indirect(ctx, fa) || pdf_is_indirect(ctx, fb) ? Num(fa) != Num(fb)
                                                                          : !grows(fa, fb, fields))) {
            return false;
        }
    }
    std::unordered_set<int> lists;  // arrays of their own: /Fields, a page's /Annots
    for (int num : changed) {
        pdf_obj* a = ObjectOf(o.doc, num);
        pdf_obj* b = ObjectOf(n.doc, num);
        if (num == formNum && num == oldFormNum) {
            static const char* const kFormLists[] = {"Fields", "SigFlags", nullptr};
            bool was = strict;
            strict = true;
            bool same = SameDictTop(a, b, kFormLists);
            strict = was;
            pdf_obj* fa = pdf_dict_get(ctx, a, PDF_NAME(Fields));
            pdf_obj* fb = pdf_dict_get(ctx, b, PDF_NAME(Fields));
            if (!same || (pdf_is_indirect(ctx, fa) || pdf_is_indirect(ctx, fb)
                              ? Num(fa) != Num(fb)
                              : !grows(fa, fb, fields))) {
                return false;
            }
        } else if (n.pageIndex.count(num)) {
            static const char* const kPageLists[] = {"Annots", nullptr};
            bool was = strict;
            strict = true;
            bool same = SameDictTop(a, b, kPageLists);
            strict = was;
            pdf_obj* la = pdf_dict_get(ctx, a, PDF_NAME(Annots));
            pdf_obj* lb = pdf_dict_get(ctx, b, PDF_NAME(Annots));
            if (!same || (pdf_is_indirect(ctx, la) || pdf_is_indirect(ctx, lb)
                              ? Num(la) != Num(lb)
                              : !grows(la, lb, widgets))) {
                return false;
            }
        } else if (pdf_is_array(ctx, b)) {
            // The form's /Fields or a page's /Annots held as an object of
            // its own, and named by nothing else.
            bool ofForm = num == Num(pdf_dict_get(ctx, newForm, PDF_NAME(Fields)));
            bool ofPage = false;
            bool other = parents.Any(num, [&](int p) {
                if (p == formNum && ofForm) {
                    return false;
                }
                if (n.pageIndex.count(p) && num == Num(pdf_dict_get(ctx, ObjectOf(n.doc, p), PDF_NAME(Annots)))) {
                    ofPage = true;
                    return false;
                }
                return true;
            });
            if (other || ofForm == ofPage || !grows(a, b, ofForm ? fields : widgets)) {
                return false;
            }
            lists.insert(num);
        } else {
            return false;
        }
    }
    // Every new object is one of those, or the form that lists them, or
    // reached only from them (an appearance, a signature's references);
    // and each field and widget is named only where it may be: a field by
    // the form's /Fields and its widgets' /Parent, a widget by its field's
    // /Kids and the pages' /Annots.
    int fieldsList = Num(pdf_dict_get(ctx, newForm, PDF_NAME(Fields)));
    auto namedWhereItMay = [&](int num, int p) {
        bool field = fields.count(num), widget = widgets.count(num);
        if (p == num) {
            return true;
        }
        if (field && (p == formNum || (fieldsList && p == fieldsList) || (directForm && p == rootNum) ||
                      widgets.count(p))) {
            return true;
        }
        return widget && (n.pageIndex.count(p) || lists.count(p) || fields.count(p));
    };
    std::vector<int> others;
    for (int num : added) {
        if (num == newFormAdded) {
            continue;
        }
        if (fields.count(num) || widgets.count(num)) {
            if (parents.Any(num, [&](int p) { return !namedWhereItMay(num, p); })) {
                return false;
            }
            if (pdf_obj* kids = pdf_dict_get(ctx, ObjectOf(n.doc, num), PDF_NAME(Kids))) {
                kids = R(kids);
                for (int k = 0, len = pdf_is_array(ctx, kids) ? pdf_array_len(ctx, kids) : -1; k < len; k++) {
                    int w = Num(pdf_array_get(ctx, kids, k));
                    if (!widgets.count(w) || Num(pdf_dict_get(ctx, ObjectOf(n.doc, w), PDF_NAME(Parent))) != num) {
                        return false;
                    }
                }
                if (!pdf_is_array(ctx, kids)) {
                    return false;
                }
            }
        } else if (values.count(num)) {
            if (parents.Any(num, [&](int p) { return !fields.count(p); })) {
                return false;
            }
        } else {
            others.push_back(num);
        }
    }
    // What they reach, in any order: taken while anything is.
    for (bool took = true; took && !others.empty();) {
        took = false;
        for (size_t i = 0; i < others.size();) {
            int num = others[i];
            bool any = false;
            bool outside = parents.Any(num, [&](int p) {
                any = true;
                return !accepted.count(p);
            });
            if (any && !outside) {
                accepted.insert(num);
                others[i] = others.back();
                others.pop_back();
                took = true;
            } else {
                i++;
            }
        }
    }
    return others.empty();
}

// The objects a value refers to, each once.
void Comparer::CollectRefs(pdf_obj* v, int depth, std::unordered_set<int>* seen, std::vector<pdf_obj*>* todo) {
    if (pdf_is_indirect(ctx, v)) {
        if (seen->insert(pdf_to_num(ctx, v)).second) {
            todo->push_back(v);
        }
        return;
    }
    if (depth > kMaxDirectDepth) {
        return;
    }
    if (pdf_is_array(ctx, v)) {
        int len = pdf_array_len(ctx, v);
        for (int k = 0; k < len; k++) {
            CollectRefs(pdf_array_get(ctx, v, k), depth + 1, seen, todo);
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            CollectRefs(pdf_dict_get_val(ctx, v, k), depth + 1, seen, todo);
        }
    }
}

// Whether an object of the newer revision is reached from a page's or
// a page tree node's /Resources or /Contents, through objects that are
// neither pages, annotations nor fields (an annotation's appearance is
// judged with the annotation). Looks up from the object through what
// refers to it; a search too long to finish counts as drawn.
bool Comparer::DrawnByAPage(int num, const Parents& parents) {
    constexpr size_t kMaxLook = 10000;
    std::vector<int> queue{num};
    std::unordered_set<int> seen{num};
    while (!queue.empty()) {
        int child = queue.back();
        queue.pop_back();
        bool drawn = parents.Any(child, [&](int p) {
            if (!p || !seen.insert(p).second) {
                return false;
            }
            if (seen.size() > kMaxLook) {
                boundMet = true;
                return true;
            }
            pdf_obj* holder = NodeOf(n.doc, p);
            if (n.pageIndex.count(p) || pdf_name_eq(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Type)), PDF_NAME(Pages)) ||
                pdf_is_array(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Kids)))) {
                return RefersTo(pdf_dict_get(ctx, holder, PDF_NAME(Resources)), child, 0) ||
                       RefersTo(pdf_dict_get(ctx, holder, PDF_NAME(Contents)), child, 0);
            }
            if (!OldIdentity(p)) {
                queue.push_back(p);
            }
            return false;
        });
        if (drawn) {
            return true;
        }
    }
    return false;
}

// Whether a value names object num itself or holds, in its own arrays
// and dictionaries, a reference to it.
bool Comparer::RefersTo(pdf_obj* v, int num, int depth) {
    if (pdf_is_indirect(ctx, v)) {
        return pdf_to_num(ctx, v) == num;
    }
    if (depth > kMaxDirectDepth) {
        return true;
    }
    if (pdf_is_array(ctx, v)) {
        size_t len = (size_t)pdf_array_len(ctx, v);
        for (size_t k = 0; k < len; k++) {
            if (RefersTo(pdf_array_get(ctx, v, (int)k), num, depth + 1)) {
                return true;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (RefersTo(pdf_dict_get_val(ctx, v, k), num, depth + 1)) {
                return true;
            }
        }
    }
    return false;
}

// The references a parsed object makes in its own arrays and
// dictionaries, in the order Scan meets them; false when it is too deep
// to look through (Scan then marks it).
bool Comparer::RefsOf(pdf_obj* v, int depth, std::vector<int>* out) {
    if (pdf_is_indirect(ctx, v)) {
        if (int num = pdf_to_num(ctx, v); num > 0) {
            out->push_back(num);
        }
        return true;
    }
    if (depth > kMaxDirectDepth) {
        return false;
    }
    if (pdf_is_array(ctx, v)) {
        size_t len = (size_t)pdf_array_len(ctx, v);
        for (size_t k = 0; k < len; k++) {
            if (!RefsOf(pdf_array_get(ctx, v, (int)k), depth + 1, out)) {
                return false;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (!RefsOf(pdf_dict_get_val(ctx, v, k), depth + 1, out)) {
                return false;
            }
        }
    }
    return true;
}

void Comparer::Scan(pdf_obj* obj, int from, int depth, Parents* parents, std::vector<pdf_obj*>* todo) {
    if (pdf_is_indirect(ctx, obj)) {
        int num = pdf_to_num(ctx, obj);
        if (num > 0) {
            // An array naming one object many times names it once here.
            parents->Add(num, from);
            if (reached.insert(num).second) {
                todo->push_back(obj);
            }
        }
        return;
    }
    if (depth > kMaxDirectDepth) {
        // Too deep to look through: whatever holds it is compared.
        if (from) {
            forced.insert(from);
        }
        return;
    }
    if (pdf_is_array(ctx, obj)) {
        size_t len = (size_t)pdf_array_len(ctx, obj);
        size_t look = len;
        if (len > kMaxArray && from && Redefined(from)) {
            // Written by a later revision and too long to compare whole:
            // compared, like the above, and a change. An array no later
            // revision wrote is the same whatever its length; it is only
            // looked through for what it leads to.
            forced.insert(from);
            tooLong.insert(from);
            look = kMaxArray;
        }
        for (size_t k = 0; k < look; k++) {
            Scan(pdf_array_get(ctx, obj, (int)k), from, depth + 1, parents, todo);
        }
    } else if (pdf_is_dict(ctx, obj)) {
        int len = pdf_dict_len(ctx, obj);
        for (int k = 0; k < len; k++) {
            Scan(pdf_dict_get_val(ctx, obj, k), from, depth + 1, parents, todo);
        }
    }
}

// ---- comparison by value ----

// A comparison started by a rule: pairs it found the same stay known
// only when it ends with "the same" (a pair assumed the same while it
// was under way may have been shown otherwise later).
bool Comparer::SameTop(pdf_obj* a, pdf_obj* b) {
    size_t mark = added.size();
    bool r = Same(a, b, 0);
    if (!r) {
        Forget(mark);
    }
    added.resize(mark);
    return r;
}

void Comparer::Forget(size_t mark) {
    auto& memo = Memo();
    for (size_t i = mark; i < added.size(); i++) {
        auto it = memo.find(added[i]);
        if (it != memo.end() && it->second) {
            memo.erase(it);
        }
    }
}

// The same comparison for what a page draws: an annotation or field it
// reaches is compared by value too, not named by identity.
bool Comparer::SameTopStrict(pdf_obj* a, pdf_obj* b) {
    bool was = strict;
    strict = true;
    bool r = SameTop(a, b);
    strict = was;
    return r;
}

// The same comparison for the structure tree: an annotation or field
// it reaches stays named by identity, but what the tree reads of it
// (its structure entries: the text it stands for, its role, its kids)
// is compared by value, since that path allows no change.
bool Comparer::SameTopStructure(pdf_obj* a, pdf_obj* b) {
    bool was = structure;
    structure = true;
    bool r = SameTop(a, b);
    structure = was;
    return r;
}

bool Comparer::SameDictTop(pdf_obj* a, pdf_obj* b, const char* const* skip) {
    size_t mark = added.size();
    bool r = SameDict(R(a), R(b), 0, skip);
    if (!r) {
        Forget(mark);
    }
    added.resize(mark);
    return r;
}

bool Comparer::Same(pdf_obj* a, pdf_obj* b, int depth) {
    if (depth > kMaxRefDepth) {
        boundMet = true;
        return false;
    }
    bool ia = pdf_is_indirect(ctx, a), ib = pdf_is_indirect(ctx, b);
    if (!ia && !ib) {
        return SameValue(a, b, depth);
    }
    int x = ia ? pdf_to_num(ctx, a) : 0, y = ib ? pdf_to_num(ctx, b) : 0;
    auto pa = x ? o.pageIndex.find(x) : o.pageIndex.end();
    auto pb = y ? n.pageIndex.find(y) : n.pageIndex.end();
    if (pa != o.pageIndex.end() || pb != n.pageIndex.end()) {
        return pa != o.pageIndex.end() && pb != n.pageIndex.end() && pa->second == pb->second;
    }
    if (!strict && x && OldIdentity(x)) {
        if (!structure || x != y) {
            return x == y;
        }
        std::pair<int, int> key(x, y);
        auto& memo = Memo();
        auto it = memo.find(key);
        if (it != memo.end()) {
            return it->second;
        }
        memo[key] = 1;
        added.push_back(key);
        bool r = SameKeys(ObjectOf(o.doc, x), ObjectOf(n.doc, y), kStructureKeys, depth + 1);
        memo[key] = r ? 1 : 0;
        return r;
    }
    if (!ia || !ib) {
        return SameResolved(a, b, depth + 1, false);
    }
    std::pair<int, int> key(x, y);
    auto& memo = Memo();
    auto it = memo.find(key);
    if (it != memo.end()) {
        return it->second;
    }
    bool unchanged = x == y && !Dirty(x);
    if (unchanged && reached.count(y) && !tainted.count(y)) {
        return true;
    }
    memo[key] = 1;
    added.push_back(key);
    bool r = SameResolved(a, b, depth + 1, unchanged);
    memo[key] = r ? 1 : 0;
    return r;
}

bool Comparer::SameResolved(pdf_obj* a, pdf_obj* b, int depth, bool dataUnchanged) {
    bool sa = pdf_is_stream(ctx, a), sb = pdf_is_stream(ctx, b);
    if (sa != sb) {
        return false;
    }
    if (!sa) {
        return SameValue(R(a), R(b), depth);
    }
    if (dataUnchanged) {
        return SameDict(R(a), R(b), depth, nullptr);
    }
    if (!SameDict(R(a), R(b), depth, kStreamDataKeys)) {
        return false;
    }
    return SameData(a, b);
}

// For an object listed as an annotation or field: dictionaries have no
// data, and the data of a stream counts like its dictionary.
bool Comparer::SameStreamData(int num, pdf_obj* a, pdf_obj* b) {
    bool sa = IsStreamNum(o.doc, num), sb = IsStreamNum(n.doc, num);
    return sa == sb && (!sa || SameData(num, num, a, b));
}

bool Comparer::SameData(int x, int y, pdf_obj* da, pdf_obj* db) {
    std::pair<int, int> key(x, y);
    auto it = sameData.find(key);
    if (it != sameData.end()) {
        return it->second;
    }
    bool r = false;
    bool sameFilters =
        Same(pdf_dict_get(ctx, da, PDF_NAME(Filter)), pdf_dict_get(ctx, db, PDF_NAME(Filter)), 0) &&
        Same(pdf_dict_get(ctx, da, PDF_NAME(DecodeParms)), pdf_dict_get(ctx, db, PDF_NAME(DecodeParms)), 0);
    fz_buffer* ra = LoadStream(ctx, o.doc, key.first, true);
    fz_buffer* rb = ra ? LoadStream(ctx, n.doc, key.second, true) : nullptr;
    if (ra && rb && sameFilters && SameBuffers(ctx, ra, rb)) {
        r = true;
    }
    fz_drop_buffer(ctx, ra);
    fz_drop_buffer(ctx, rb);
    if (!r) {
        fz_buffer* ca = LoadStream(ctx, o.doc, key.first, false);
        fz_buffer* cb = ca ? LoadStream(ctx, n.doc, key.second, false) : nullptr;
        r = ca && cb && SameBuffers(ctx, ca, cb);
        fz_drop_buffer(ctx, ca);
        fz_drop_buffer(ctx, cb);
    }
    sameData[key] = r;
    return r;
}

bool Comparer::SameValue(pdf_obj* a, pdf_obj* b, int depth) {
    if (depth > kMaxRefDepth + kMaxDirectDepth) {
        boundMet = true;
        return false;
    }
    if (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b)) {
        return Same(a, b, depth + 1);
    }
    if (IsNull(a) || IsNull(b)) {
        return IsNull(a) && IsNull(b);
    }
    if (pdf_is_name(ctx, a) || pdf_is_name(ctx, b)) {
        return pdf_is_name(ctx, a) && pdf_is_name(ctx, b) && strcmp(pdf_to_name(ctx, a), pdf_to_name(ctx, b)) == 0;
    }
    if (pdf_is_number(ctx, a) || pdf_is_number(ctx, b)) {
        if (!pdf_is_number(ctx, a) || !pdf_is_number(ctx, b)) {
            return false;
        }
        if (pdf_is_int(ctx, a) && pdf_is_int(ctx, b)) {
            return pdf_to_int64(ctx, a) == pdf_to_int64(ctx, b);
        }
        return pdf_to_real(ctx, a) == pdf_to_real(ctx, b);
    }
    if (pdf_is_bool(ctx, a) || pdf_is_bool(ctx, b)) {
        return pdf_is_bool(ctx, a) && pdf_is_bool(ctx, b) && pdf_to_bool(ctx, a) == pdf_to_bool(ctx, b);
    }
    if (pdf_is_string(ctx, a) || pdf_is_string(ctx, b)) {
        if (!pdf_is_string(ctx, a) || !pdf_is_string(ctx, b)) {
            return false;
        }
        size_t la = 0, lb = 0;
        const char* sa = pdf_to_string(ctx, a, &la);
        const char* sb = pdf_to_string(ctx, b, &lb);
        return la == lb && (la == 0 || memcmp(sa, sb, la) == 0);
    }
    if (pdf_is_array(ctx, a) || pdf_is_array(ctx, b)) {
        if (!pdf_is_array(ctx, a) || !pdf_is_array(ctx, b)) {
            return false;
        }
        int len = pdf_array_len(ctx, a);
        if (len != pdf_array_len(ctx, b)) {
            return false;
        }
        for (int k = 0; k < len; k++) {
            if (!Same(pdf_array_get(ctx, a, k), pdf_array_get(ctx, b, k), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    if (pdf_is_dict(ctx, a) && pdf_is_dict(ctx, b)) {
        return SameDict(a, b, depth + 1, nullptr);
    }
    return false;
}

// Two dictionaries with the same keys (a key holding null is no key)
// and the same values, leaving out the keys in skip.
bool Comparer::SameDict(pdf_obj* a, pdf_obj* b, int depth, const char* const* skip) {
    if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b)) {
        return IsNull(a) && IsNull(b);
    }
    if (depth > kMaxRefDepth + kMaxDirectDepth) {
        boundMet = true;
        return false;
    }
    int la = pdf_dict_len(ctx, a);
    for (int k = 0; k < la; k++) {
        const char* key = NameOf(ctx, pdf_dict_get_key(ctx, a, k));
        if (KeyIn(key, skip)) {
            continue;
        }
        if (!Same(pdf_dict_get_val(ctx, a, k), pdf_dict_gets(ctx, b, key), depth + 1)) {
            return false;
        }
    }
    int lb = pdf_dict_len(ctx, b);
    for (int k = 0; k < lb; k++) {
        const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
        if (KeyIn(key, skip) || pdf_dict_gets(ctx, a, key)) {
            continue;
        }
        if (!IsNull(R(pdf_dict_get_val(ctx, b, k)))) {
            return false;
        }
    }
    return true;
}

// The listed keys of two dictionaries, compared by value.
bool Comparer::SameKeys(pdf_obj* a, pdf_obj* b, const char* const* keys, int depth) {
    for (; *keys; keys++) {
        if (!Same(pdf_dict_gets(ctx, a, *keys), pdf_dict_gets(ctx, b, *keys), depth + 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace pdf_revision_compare
