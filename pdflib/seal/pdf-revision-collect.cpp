// What each side of a comparison holds, collected once per revision: its
// pages (taken from the last revision where they read alike), the
// annotations they list and the fields the form reaches.

#include "seal/pdf-revision-state.h"
#include "seal/pdf-verify.h"
#include "mupdf-fence.h"

namespace pdf_revision_compare {

// ---- what each side holds ----

void ComparerState::Collect(Side* s, pdf_obj* root) {
    s->identities.Bound(pdf_xref_len(ctx, s->doc));
    s->annotListings.Bound(pdf_xref_len(ctx, s->doc));
    s->annotPage.Bound(pdf_xref_len(ctx, s->doc));
    CollectPages(s);
    // A page object the tree reaches more than once lists its
    // annotations once: its /Annots is one array.
    std::unordered_set<int> listed;
    for (Page& p : s->pages) {
        if (!p.num || listed.insert(p.num).second) {
            AddAnnots(s, &p, PageAnnots(s, p));
        }
    }
    pdf_obj* fields = pdf_dict_getl(ctx, root, PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
    CollectFields(s, fields, 0);
}

// The pages as the viewer finds them (PageList). A page that cannot be
// found, or more pages than can be looked through, leave the tree
// unreadable.
void ComparerState::CollectPages(Side* s) {
    if (PagesAsLatest(s)) {
        return;
    }
    std::vector<pdf_obj*> found;
    if (!PageList(ctx, s->doc, &found, &s->pagesBounded)) {
        s->pagesBroken = true;
        return;
    }
    s->pages.reserve(found.size());
    for (pdf_obj* obj : found) {
        Page p;
        p.obj = obj;
        p.num = pdf_to_num(ctx, obj);
        if (p.num && !s->pageIndex.count(p.num)) {
            s->pageIndex[p.num] = (int)s->pages.size();
        }
        s->pages.push_back(std::move(p));
    }
}

// The last revision's page list taken for a revision that reads every
// object of its page tree as the last revision does; the pages are
// then read from the revision itself.
bool ComparerState::PagesAsLatest(Side* s) {
    if (!tree || !latest || s->doc == latest || !SharedCopy()) {
        return false;
    }
    if (!tree->computed) {
        tree->computed = true;
        tree->usable = ReadLatestTree();
    }
    if (!tree->usable) {
        return false;
    }
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, s->doc), PDF_NAME(Root));
    if (!pdf_is_indirect(ctx, root) || pdf_to_num(ctx, root) != tree->rootNum ||
        pdf_to_gen(ctx, root) != tree->rootGen) {
        return false;
    }
    // Of the catalog the lookup reads /Pages alone.
    pdf_obj* top = pdf_dict_get(ctx, ObjectOf(s->doc, tree->rootNum), PDF_NAME(Pages));
    pdf_obj* latestTop = pdf_dict_get(ctx, ObjectOf(latest, tree->rootNum), PDF_NAME(Pages));
    if (!pdf_is_indirect(ctx, top) || pdf_objcmp(ctx, top, latestTop) != 0) {
        return false;
    }
    for (int num : tree->values) {
        if (!ReadsAsLatest(s->doc, num)) {
            return false;
        }
    }
    for (int num : tree->holders) {
        if (!ReadsAsLatest(s->doc, num) && !AskedAsLatest(s->doc, num)) {
            return false;
        }
    }
    std::vector<Page> pages;
    pages.reserve(tree->pages.size());
    for (int num : tree->pages) {
        // A page defined as in the last revision is read from the
        // revision only when it is judged (PageObj).
        Page p;
        p.num = num;
        if (!ReadsAsLatest(s->doc, num)) {
            p.obj = ObjectOf(s->doc, num);
            if (!pdf_is_dict(ctx, p.obj)) {
                return false;
            }
        }
        pages.push_back(std::move(p));
    }
    s->pages = std::move(pages);
    for (size_t i = 0; i < s->pages.size(); i++) {
        s->pageIndex.emplace(s->pages[i].num, (int)i);
    }
    s->asLatest = true;
    return true;
}

// Whether a revision reads object num as the file's last revision
// does: the same definition at the same place of the same bytes, and,
// in an object stream, a stream read the same whose dictionary names
// nothing that could be read differently.
bool ComparerState::ReadsAsLatest(pdf_document* doc, int num) {
    Entry a, b;
    if (!Entry_(doc, num, &a) || !Entry_(latest, num, &b) || a.type != b.type || a.ofs != b.ofs || a.gen != b.gen ||
        a.ofs <= 0) {
        return false;
    }
    if (a.type == 'n') {
        return true;
    }
    if (a.type != 'o' || a.ofs > INT32_MAX) {
        return false;
    }
    int stm = (int)a.ofs;
    if (!Entry_(doc, stm, &a) || !Entry_(latest, stm, &b) || a.type != 'n' || b.type != 'n' || a.ofs != b.ofs ||
        a.gen != b.gen || a.ofs <= 0) {
        return false;
    }
    pdf_obj* dict = ObjectOf(latest, stm);
    int len = pdf_dict_len(ctx, dict);
    if (!pdf_is_dict(ctx, dict)) {
        return false;
    }
    for (int k = 0; k < len; k++) {
        if (pdf_is_indirect(ctx, pdf_dict_get_val(ctx, dict, k))) {
            return false;
        }
    }
    return true;
}

pdf_obj* ComparerState::Asked(int k) {
    pdf_obj* const keys[kAskedKeys] = {PDF_NAME(Type), PDF_NAME(Count), PDF_NAME(Kids), PDF_NAME(MediaBox),
                                       PDF_NAME(Parent)};
    return keys[k];
}

// Whether a revision's object num holds, under each key the lookup
// asks, what the last revision's holds: the same direct value, or a
// reference to the same object (whose reading ReadsAsLatest judges).
bool ComparerState::AskedAsLatest(pdf_document* doc, int num) {
    pdf_obj* a = ObjectOf(doc, num);
    pdf_obj* b = ObjectOf(latest, num);
    if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b)) {
        return false;
    }
    for (int k = 0; k < kAskedKeys; k++) {
        pdf_obj* va = pdf_dict_get(ctx, a, Asked(k));
        pdf_obj* vb = pdf_dict_get(ctx, b, Asked(k));
        if (!va != !vb || (va && pdf_objcmp(ctx, va, vb) != 0)) {
            return false;
        }
    }
    return true;
}

// The last revision's pages by MuPDF's lookup, and what that lookup can
// read: every node reached through /Kids (whatever its /Type says) and
// each kid, whose asked keys are compared, and the objects those keys
// name other than through /Parent (nodes themselves), which must read
// the same. Nothing is shared when the tree is too large or cannot be
// read, or holds a direct node or kid.
bool ComparerState::ReadLatestTree() {
    Side side;
    side.doc = latest;
    CollectPages(&side);
    if (side.pagesBroken) {
        return false;
    }
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, latest), PDF_NAME(Root));
    pdf_obj* top = pdf_dict_get(ctx, R(root), PDF_NAME(Pages));
    if (!pdf_is_indirect(ctx, root) || !pdf_is_indirect(ctx, top)) {
        return false;
    }
    tree->rootNum = pdf_to_num(ctx, root);
    tree->rootGen = pdf_to_gen(ctx, root);
    std::unordered_set<int> holders, values;
    const size_t limit = 4 * (size_t)kMaxPages;
    auto hold = [&](pdf_obj* obj) {
        if (!pdf_is_indirect(ctx, obj)) {
            return false;
        }
        if (holders.insert(pdf_to_num(ctx, obj)).second) {
            tree->holders.push_back(pdf_to_num(ctx, obj));
            tree->holderSet.insert(pdf_to_num(ctx, obj));
            for (int k = 0; k + 1 < kAskedKeys; k++) {
                pdf_obj* v = pdf_dict_get(ctx, obj, Asked(k));
                if (pdf_is_indirect(ctx, v) && values.insert(pdf_to_num(ctx, v)).second) {
                    tree->values.push_back(pdf_to_num(ctx, v));
                }
            }
        }
        return true;
    };
    hold(top);
    std::vector<pdf_obj*> todo{top};
    std::unordered_set<int> nodes;
    while (!todo.empty()) {
        pdf_obj* node = todo.back();
        todo.pop_back();
        if (!nodes.insert(pdf_to_num(ctx, node)).second) {
            continue;
        }
        pdf_obj* kids = R(pdf_dict_get(ctx, node, PDF_NAME(Kids)));
        size_t len = (size_t)pdf_array_len(ctx, kids);
        if (len > kMaxArray || tree->holders.size() + tree->values.size() > limit) {
            return false;
        }
        for (size_t k = 0; k < len; k++) {
            pdf_obj* kid = pdf_array_get(ctx, kids, (int)k);
            if (!hold(kid)) {
                return false;
            }
            if (pdf_dict_get(ctx, kid, PDF_NAME(Kids))) {
                todo.push_back(kid);
            }
        }
    }
    for (const Page& p : side.pages) {
        if (!p.num) {
            return false;
        }
        tree->pages.push_back(p.num);
    }
    return true;
}

// A page's /Annots as its side reads it. A page the side defines as the
// last revision does is read there, where it is parsed once; only the
// object numbers it lists are taken from it, and an /Annots that is a
// reference is read from the side itself.
pdf_obj* ComparerState::PageAnnots(Side* s, const Page& p) {
    if (p.obj) {
        return pdf_dict_get(ctx, p.obj, PDF_NAME(Annots));
    }
    pdf_obj* v = pdf_dict_get(ctx, NodeOf(s->doc, p.num), PDF_NAME(Annots));
    return pdf_is_indirect(ctx, v) ? ObjectOf(s->doc, pdf_to_num(ctx, v)) : v;
}

// A page's /Annots: its annotations, which the side names by identity.
void ComparerState::AddAnnots(Side* s, Page* p, pdf_obj* annots) {
    size_t len = (size_t)pdf_array_len(ctx, annots);
    p->annotsKnown = len <= kMaxArray;
    if (len > 64) {
        // A page of many annotations: room made once, not grown again
        // and again as they are added.
        size_t more = len < kMaxArray ? len : kMaxArray;
        p->annots.reserve(more);
    }
    for (size_t k = 0; k < len && k < kMaxArray; k++) {
        if (int num = Num(pdf_array_get(ctx, annots, (int)k))) {
            s->identities.insert(num);
            s->annotListings.Set(num, s->annotListings.Get(num) ? 2 : 1);
            s->annotPage.Set(num, p->num);
            p->annots.push_back(num);
        } else {
            p->annotsKnown = false;
        }
    }
}

// Whether objects may be read from the file's last revision in place
// of a revision's own: only while that is the file as it stands, with
// nothing changed in memory.
bool ComparerState::SharedCopy() {
    if (sharedCopy < 0) {
        int unsaved = 1;
        fz_var(unsaved);
        fz_try(ctx) {
            unsaved = latest ? pdf_has_unsaved_changes(ctx, latest) : 1;
        }
        fz_catch(ctx) {
            unsaved = 1;
        }
        sharedCopy = unsaved ? 0 : 1;
    }
    return sharedCopy == 1;
}

// An object of a revision, read where the file's last revision holds
// the same definition (parsed once for every comparison), else from
// the revision itself. Only object numbers may be taken from what it
// refers to: its references resolve in whichever document read it.
pdf_obj* ComparerState::NodeOf(pdf_document* doc, int num) {
    if (SharedCopy() && InLatestFor(doc, num)) {
        return ObjectOf(latest, num);
    }
    return ObjectOf(doc, num);
}

void ComparerState::CollectFields(Side* s, pdf_obj* list, int depth) {
    list = R(list);
    size_t len = (size_t)pdf_array_len(ctx, list);
    if (depth > PDF_FIELD_MAX_DEPTH) {
        return;
    }
    for (size_t k = 0; k < len && k < kMaxArray; k++) {
        int num = Num(pdf_array_get(ctx, list, (int)k));
        if (!num || !s->fields.insert(num).second) {
            continue;
        }
        s->identities.insert(num);
        // Read where the last revision holds the same definition (parsed
        // once for all revisions); only the numbers of its kids are taken.
        pdf_obj* kids = pdf_dict_get(ctx, NodeOf(s->doc, num), PDF_NAME(Kids));
        if (pdf_is_indirect(ctx, kids)) {
            kids = ObjectOf(s->doc, pdf_to_num(ctx, kids));
        }
        CollectFields(s, kids, depth + 1);
    }
}

// An annotation or form field of the older revision: judged by its own
// rule, referred to by identity elsewhere. A stream is neither,
// whatever lists it.
bool ComparerState::OldIdentity(int num) {
    if (!o.identities.count(num) || drawn.count(num)) {
        return false;
    }
    auto it = oldStream.find(num);
    if (it == oldStream.end()) {
        it = oldStream.emplace(num, IsStreamNum(o.doc, num)).first;
    }
    return !it->second;
}

bool ComparerState::IsStreamNum(pdf_document* doc, int num) {
    bool r = false;
    fz_var(r);
    fz_try(ctx) {
        r = pdf_obj_num_is_stream(ctx, doc, num);
    }
    fz_catch(ctx) {
        r = false;
    }
    return r;
}

// The cross-reference entry of an object, read once per revision: a
// revision of many updates looks each one up through all of them.
EntryCache* ComparerState::CacheOf(pdf_document* doc) {
    if (!entries) {
        return nullptr;
    }
    for (const KnownCache& k : knownCaches) {
        if (k.doc == doc) {
            return k.cache;
        }
    }
    // The map's elements stay where they are as it grows.
    KnownCache& k = knownCaches[nextKnown++ % 3];
    k.doc = doc;
    k.cache = &(*entries)[doc];
    return k.cache;
}

bool ComparerState::Entry_(pdf_document* doc, int num, Entry* out) {
    // A solid table answers at once; the cache is for documents of many
    // sections.
    if (SolidEntry(doc, num, out)) {
        return true;
    }
    EntryCache* known = CacheOf(doc);
    if (known && known->Get(num, out)) {
        return true;
    }
    if (!ReadEntry(ctx, doc, num, out)) {
        return false;
    }
    if (known && known->Room(num)) {
        known->Set(num, *out, num + 1);
    } else if (known) {
        int limit = 0;
        fz_var(limit);
        fz_try(ctx) {
            limit = pdf_xref_len(ctx, doc);
        }
        fz_catch(ctx) {
            limit = 0;
        }
        // The entries the file lists, against the numbers it claims: room
        // for all of them at once where it lists about as many.
        int64_t listed = 0;
        if (known->Empty()) {
            for (int k = 0; k < doc->num_xref_sections; k++) {
                for (pdf_xref_subsec* sub = doc->xref_sections[k].subsec; sub; sub = sub->next) {
                    listed += sub->len > 0 ? sub->len : 0;
                }
            }
        }
        known->Set(num, *out, limit, 2 * listed >= limit);
    }
    return true;
}

// Whether the older revision holds an object under this number.
bool ComparerState::Existed(int num) {
    Entry e;
    return Entry_(o.doc, num, &e) && (e.type == 'n' || e.type == 'o');
}

pdf_obj* ComparerState::ObjectOf(pdf_document* doc, int num) {
    // Resolving goes through the document's own cache and warns rather
    // than raises when the object cannot be read.
    // Remembered only while the document is the file as read: an edit in
    // memory may replace what they point to.
    bool shared = doc == latest && tree && latest->num_incremental_sections == 0;
    if (doc == latest && tree && !shared) {
        tree->objects.clear();
    }
    if (shared) {
        bool repaired = pdf_was_repaired(ctx, latest) != 0;
        if (repaired != tree->objectsRepaired) {
            tree->objects.clear();
            tree->refs.Clear();
            tree->objectsRepaired = repaired;
        }
        auto it = tree->objects.find(num);
        if (it != tree->objects.end()) {
            return it->second;
        }
    }
    Entry e;
    if (!Entry_(doc, num, &e)) {
        return nullptr;
    }
    pdf_obj* obj = ResolveNumber(ctx, doc, num, false);
    if (shared) {
        tree->objects.emplace(num, obj);
    }
    return obj;
}

bool ComparerState::InLatestFor(pdf_document* doc, int num, int depth) {
    Entry a, b;
    if (!latest || depth > 1 || !Entry_(doc, num, &a) || !Entry_(latest, num, &b)) {
        return false;
    }
    if (a.type != b.type || a.ofs != b.ofs || a.gen != b.gen || a.ofs <= 0) {
        return false;
    }
    return a.type == 'n' || (a.type == 'o' && a.ofs <= INT32_MAX && InLatestFor(doc, (int)a.ofs, depth + 1));
}

bool ComparerState::IsWidget(pdf_obj* annot) {
    return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

bool ComparerState::IsSignatureField(pdf_obj* field) {
    return pdf_name_eq(ctx, pdf_field_inherited(ctx, R(field), PDF_NAME(FT)), PDF_NAME(Sig));
}

// Whether a value of the newer revision is a signature a verifier can
// check (pdf_is_signature_value). A signature dictionary that the file's
// last revision holds as the newer one does is looked at there, where the
// verifier has parsed it already: its /Contents is long, and parsing it
// again in every revision costs more than the rest of the comparison of a
// small document. Only when the entries looked at are held in the
// dictionary itself, so that nothing is resolved in the other document.
bool ComparerState::SignatureValue(pdf_obj* v) {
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

}  // namespace pdf_revision_compare
