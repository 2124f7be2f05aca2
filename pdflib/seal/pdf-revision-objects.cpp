// The object difference: which objects the two revisions read
// differently, and what leads to them (pdf-revision-same.cpp compares
// them by value).

#include "seal/pdf-revision-objects.h"
#include "seal/pdf-revision-stream-refs.h"
#include "seal/pdf-verify.h"

namespace pdf_revision_compare {

// Whether the two revisions may read an object differently: its
// cross-reference entries differ, or it lives in an object stream that
// either revision reads differently. The entry alone says nothing of
// that: the stream's /First, /N, /Length or /Filter may be objects of
// their own that the newer revision redefined.
bool ObjectDifference::Redefined(int num) {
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
bool ObjectDifference::HoldsRedefined(int stm) {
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

bool ObjectDifference::RefsRedefined(pdf_obj* v, int depth, std::unordered_set<int>* seen, int* budget) {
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

// Every object the newer trailer reaches, once; then the ones that lead
// to a redefined object other than through a page, an annotation or a
// field (those are compared by identity, never by what they hold).
void ObjectDifference::Walk() {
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
                AddStreamRefs(ctx, latest, num, tree);  // an object of an object stream: the stream read by bytes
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
void ObjectDifference::WritesOnlyValidation(const Parents& parents) {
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
    if (AddsOnlySignatureFields(added, changed, parents, rootNum)) {
        signatureFieldsOnly = true;
    } else {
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
bool ObjectDifference::AddsOnlySignatureFields(const std::vector<int>& added,
                                               const std::vector<int>& changed,
                                               const Parents& parents,
                                               int rootNum) {
    pdf_obj* newRoot = R(pdf_dict_get(ctx, pdf_trailer(ctx, n.doc), PDF_NAME(Root)));
    pdf_obj* oldRoot = R(pdf_dict_get(ctx, pdf_trailer(ctx, o.doc), PDF_NAME(Root)));
    SignatureAdditions sa;
    sa.rootNum = rootNum;
    sa.formNum = Num(pdf_dict_get(ctx, newRoot, PDF_NAME(AcroForm)));
    sa.oldFormNum = Num(pdf_dict_get(ctx, oldRoot, PDF_NAME(AcroForm)));
    sa.newForm = R(pdf_dict_get(ctx, newRoot, PDF_NAME(AcroForm)));
    sa.isNew.insert(added.begin(), added.end());
    // Lists and flags written with no new signature field are no signing.
    if (!NewSignatureFieldsAndWidgets(added, &sa) || sa.fields.empty() || !NewFormOfFieldsOnly(&sa)) {
        return false;
    }
    // A form the catalog holds as a direct dictionary, in both revisions:
    // the catalog lists the fields, and the form keeps all else.
    pdf_obj* oldForm = R(pdf_dict_get(ctx, oldRoot, PDF_NAME(AcroForm)));
    sa.directForm = !sa.formNum && !sa.oldFormNum && pdf_is_dict(ctx, sa.newForm);
    static const char* const kFormLists[] = {"Fields", "SigFlags", nullptr};
    if (sa.directForm &&
        (!pdf_is_dict(ctx, oldForm) || !OnlyListGrew(oldForm, sa.newForm, kFormLists, PDF_NAME(Fields), sa.fields))) {
        return false;
    }
    if (!WritesOnlyLists(changed, parents, &sa)) {
        return false;
    }
    std::vector<int> others;
    return NamedWhereTheyMay(added, parents, sa, &others) && ReachedOnlyFromThem(parents, &sa, &others);
}

// Where a signature's two ranges end (-1 when it has not two that MuPDF
// reads).
int64_t ObjectDifference::RangesEnd(pdf_obj* v) {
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
    return end;
}

// The signature made for this revision: its ranges end at the revision's
// end (the line end after its "%%EOF" at most).
bool ObjectDifference::MadeForThisRevision(pdf_obj* v) {
    constexpr int64_t kEndSlack = 10;
    int64_t end = RangesEnd(v);
    return end >= n.doc->file_size - kEndSlack && end <= n.doc->file_size;
}

// The new signature fields, each with a new signature of its own made for
// this revision and no action, and their new widgets, without actions:
// false where a new field or widget is anything else.
bool ObjectDifference::NewSignatureFieldsAndWidgets(const std::vector<int>& added, SignatureAdditions* sa) {
    auto hasAction = [&](pdf_obj* d) {
        return pdf_dict_get(ctx, d, PDF_NAME(A)) || pdf_dict_get(ctx, d, PDF_NAME(AA));
    };
    for (int num : added) {
        pdf_obj* f = ObjectOf(n.doc, num);
        if (!pdf_is_dict(ctx, f) || !pdf_name_eq(ctx, pdf_dict_get(ctx, f, PDF_NAME(FT)), PDF_NAME(Sig))) {
            continue;
        }
        pdf_obj* v = pdf_dict_get(ctx, f, PDF_NAME(V));
        int vnum = Num(v);
        if (!vnum || !sa->isNew.count(vnum) || !SignatureValue(v) || !MadeForThisRevision(v) || hasAction(f)) {
            return false;
        }
        sa->fields.insert(num);
        sa->values.insert(vnum);
    }
    for (int num : added) {
        pdf_obj* w = ObjectOf(n.doc, num);
        if (!pdf_is_dict(ctx, w) || !pdf_name_eq(ctx, pdf_dict_get(ctx, w, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            continue;
        }
        int parent = Num(pdf_dict_get(ctx, w, PDF_NAME(Parent)));
        if (hasAction(w) ||
            !(sa->fields.count(num) || (parent && sa->fields.count(parent) && !pdf_dict_get(ctx, w, PDF_NAME(FT))))) {
            return false;
        }
        sa->widgets.insert(num);
    }
    sa->accepted.insert(sa->fields.begin(), sa->fields.end());
    sa->accepted.insert(sa->values.begin(), sa->values.end());
    sa->accepted.insert(sa->widgets.begin(), sa->widgets.end());
    return true;
}

// A new form, where the older revision had none, holding only the new
// fields (noted as newFormAdded); false for one that holds more.
bool ObjectDifference::NewFormOfFieldsOnly(SignatureAdditions* sa) {
    int formNum = sa->formNum;
    if (formNum && formNum != sa->oldFormNum && sa->isNew.count(formNum) && !sa->oldFormNum) {
        for (int k = 0, len = pdf_dict_len(ctx, sa->newForm); k < len; k++) {
            pdf_obj* key = pdf_dict_get_key(ctx, sa->newForm, k);
            if (!pdf_name_eq(ctx, key, PDF_NAME(Fields)) && !pdf_name_eq(ctx, key, PDF_NAME(SigFlags))) {
                return false;
            }
        }
        sa->newFormAdded = formNum;
    }
    return true;
}

// Lists named by a page or the form: an array that keeps what the older
// one listed, in order, and adds only members of `extra` (anywhere: a
// signer may put its field first).
bool ObjectDifference::ListGrows(pdf_obj* older, pdf_obj* newer, const std::unordered_set<int>& extra) {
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
}

// Whether a dictionary written again (the form, a page) keeps all but its
// `lists` exactly, and its `list` either is the same object or grows
// (ListGrows) by members of `extra`.
bool ObjectDifference::OnlyListGrew(pdf_obj* a,
                                    pdf_obj* b,
                                    const char* const* lists,
                                    pdf_obj* list,
                                    const std::unordered_set<int>& extra) {
    bool was = strict;
    strict = true;
    bool same = SameDictTop(a, b, lists);
    strict = was;
    pdf_obj* la = pdf_dict_get(ctx, a, list);
    pdf_obj* lb = pdf_dict_get(ctx, b, list);
    return same &&
           (pdf_is_indirect(ctx, la) || pdf_is_indirect(ctx, lb) ? Num(la) == Num(lb) : ListGrows(la, lb, extra));
}

// Whether the objects written again are only the lists that name the new
// fields and widgets, each keeping what it listed: the form (its /Fields
// and /SigFlags), a page (its /Annots), or such a list held as an array
// of its own and named by nothing else (noted in lists).
bool ObjectDifference::WritesOnlyLists(const std::vector<int>& changed,
                                       const Parents& parents,
                                       SignatureAdditions* sa) {
    static const char* const kFormLists[] = {"Fields", "SigFlags", nullptr};
    static const char* const kPageLists[] = {"Annots", nullptr};
    for (int num : changed) {
        pdf_obj* a = ObjectOf(o.doc, num);
        pdf_obj* b = ObjectOf(n.doc, num);
        if (num == sa->formNum && num == sa->oldFormNum) {
            if (!OnlyListGrew(a, b, kFormLists, PDF_NAME(Fields), sa->fields)) {
                return false;
            }
        } else if (n.pageIndex.count(num)) {
            if (!OnlyListGrew(a, b, kPageLists, PDF_NAME(Annots), sa->widgets)) {
                return false;
            }
        } else if (pdf_is_array(ctx, b)) {
            // The form's /Fields or a page's /Annots held as an object of
            // its own, and named by nothing else.
            bool ofForm = num == Num(pdf_dict_get(ctx, sa->newForm, PDF_NAME(Fields)));
            bool ofPage = false;
            bool other = parents.Any(num, [&](int p) {
                if (p == sa->formNum && ofForm) {
                    return false;
                }
                if (n.pageIndex.count(p) && num == Num(pdf_dict_get(ctx, ObjectOf(n.doc, p), PDF_NAME(Annots)))) {
                    ofPage = true;
                    return false;
                }
                return true;
            });
            if (other || ofForm == ofPage || !ListGrows(a, b, ofForm ? sa->fields : sa->widgets)) {
                return false;
            }
            sa->lists.insert(num);
        } else {
            return false;
        }
    }
    return true;
}

// Whether each new field and widget is named only where it may be: a
// field by the form's /Fields and its widgets' /Parent, a widget by its
// field's /Kids and the pages' /Annots; and each new signature only by its
// field. The new objects that are none of these (nor the new form) are
// left in others.
bool ObjectDifference::NamedWhereTheyMay(const std::vector<int>& added,
                                         const Parents& parents,
                                         const SignatureAdditions& sa,
                                         std::vector<int>* others) {
    int fieldsList = Num(pdf_dict_get(ctx, sa.newForm, PDF_NAME(Fields)));
    auto namedWhereItMay = [&](int num, int p) {
        bool field = sa.fields.count(num), widget = sa.widgets.count(num);
        if (p == num) {
            return true;
        }
        if (field && (p == sa.formNum || (fieldsList && p == fieldsList) || (sa.directForm && p == sa.rootNum) ||
                      sa.widgets.count(p))) {
            return true;
        }
        return widget && (n.pageIndex.count(p) || sa.lists.count(p) || sa.fields.count(p));
    };
    for (int num : added) {
        if (num == sa.newFormAdded) {
            continue;
        }
        if (sa.fields.count(num) || sa.widgets.count(num)) {
            if (parents.Any(num, [&](int p) { return !namedWhereItMay(num, p); })) {
                return false;
            }
            if (pdf_obj* kids = pdf_dict_get(ctx, ObjectOf(n.doc, num), PDF_NAME(Kids))) {
                kids = R(kids);
                for (int k = 0, len = pdf_is_array(ctx, kids) ? pdf_array_len(ctx, kids) : -1; k < len; k++) {
                    int w = Num(pdf_array_get(ctx, kids, k));
                    if (!sa.widgets.count(w) || Num(pdf_dict_get(ctx, ObjectOf(n.doc, w), PDF_NAME(Parent))) != num) {
                        return false;
                    }
                }
                if (!pdf_is_array(ctx, kids)) {
                    return false;
                }
            }
        } else if (sa.values.count(num)) {
            if (parents.Any(num, [&](int p) { return !sa.fields.count(p); })) {
                return false;
            }
        } else {
            others->push_back(num);
        }
    }
    return true;
}

// Whether every other new object is reached only from what was accepted
// (an appearance, a signature's references), in any order: taken while
// anything is.
bool ObjectDifference::ReachedOnlyFromThem(const Parents& parents, SignatureAdditions* sa, std::vector<int>* others) {
    for (bool took = true; took && !others->empty();) {
        took = false;
        for (size_t i = 0; i < others->size();) {
            int num = (*others)[i];
            bool any = false;
            bool outside = parents.Any(num, [&](int p) {
                any = true;
                return !sa->accepted.count(p);
            });
            if (any && !outside) {
                sa->accepted.insert(num);
                (*others)[i] = others->back();
                others->pop_back();
                took = true;
            } else {
                i++;
            }
        }
    }
    return others->empty();
}

// The objects a value refers to, each once.
void ObjectDifference::CollectRefs(pdf_obj* v, int depth, std::unordered_set<int>* seen, std::vector<pdf_obj*>* todo) {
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
bool ObjectDifference::DrawnByAPage(int num, const Parents& parents) {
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
bool ObjectDifference::RefersTo(pdf_obj* v, int num, int depth) {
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
bool ObjectDifference::RefsOf(pdf_obj* v, int depth, std::vector<int>* out) {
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

void ObjectDifference::Scan(pdf_obj* obj, int from, int depth, Parents* parents, std::vector<pdf_obj*>* todo) {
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

// Whether the /Parent chain from node num up leads to nothing either
// revision reads differently: each node a CleanNode, met once, within
// kMaxTreeDepth levels, a direct dictionary where the file's last revision
// holds it (read by number only, parsed once for every revision). With a
// key, the walk stops at the first node that holds it, *value set to what
// it holds (else left null). False when that cannot be told so.
bool ObjectDifference::CleanParents(int num, pdf_obj* key, pdf_obj** value) {
    std::unordered_set<int> seen;
    for (int depth = 0; depth < kMaxTreeDepth; depth++) {
        if (!CleanNode(num) || !seen.insert(num).second) {
            return false;
        }
        pdf_obj* node = NodeOf(n.doc, num);
        if (!pdf_is_dict(ctx, node) || pdf_is_indirect(ctx, node)) {
            return false;
        }
        if (pdf_obj* v = key ? pdf_dict_get(ctx, node, key) : nullptr) {
            *value = v;
            return true;
        }
        pdf_obj* up = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        if (!up) {
            return true;
        }
        num = Num(up);
        if (!num) {
            return false;
        }
    }
    return false;
}

}  // namespace pdf_revision_compare
