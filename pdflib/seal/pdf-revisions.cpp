// The public side of the comparison of revisions (pdf-revisions.h): the
// cache of what each revision holds, the comparison's entry, certification
// levels and field locks. The comparison itself: pdf-revision-compare.h.

#include "seal/pdf-revisions.h"

#include "seal/pdf-revision-compare.h"

using namespace pdf_revision_compare;

struct pdf_revision_cache {
    const pdf_revision_drawer* drawer = nullptr;  // the viewer's drawing: nothing is compared without it
    std::unordered_map<pdf_document*, Side> sides;
    std::unordered_map<pdf_document*, EntryCache> entries;
    std::unordered_map<pdf_document*, LatestTree> trees;  // by the last revision's document
    std::unordered_set<pdf_document*> kept;               // borrowed from by the sides' field entries
};

pdf_revision_cache* pdf_new_revision_cache(fz_context* ctx) {
    (void)ctx;
    return new (std::nothrow) pdf_revision_cache();
}

void pdf_revision_cache_set_drawer(pdf_revision_cache* cache, const pdf_revision_drawer* drawer) {
    if (cache) {
        cache->drawer = drawer;
    }
}

void pdf_revision_cache_forget(fz_context* ctx, pdf_revision_cache* cache, pdf_document* doc) {
    (void)ctx;
    if (cache) {
        cache->sides.erase(doc);
        cache->entries.erase(doc);
        cache->trees.erase(doc);
    }
}

void pdf_drop_revision_cache(fz_context* ctx, pdf_revision_cache* cache) {
    if (!cache) {
        return;
    }
    std::unordered_set<pdf_document*> kept = std::move(cache->kept);
    delete cache;  // the entries go before the documents they borrow from
    for (pdf_document* doc : kept) {
        pdf_drop_document(ctx, doc);
    }
}

void pdf_compare_revisions(fz_context* ctx,
                           pdf_revision_cache* cache,
                           pdf_document* older,
                           pdf_document* newer,
                           pdf_document* latest,
                           pdf_revision_diff* out) {
    out->change = PDF_REVISION_CHANGED;
    out->filled.clear();
    out->signatures.clear();
    out->validation_only = false;
    out->at_most_validation = false;
    out->unseen = false;
    out->bounded = false;
    snprintf(out->what, sizeof(out->what), "the revisions cannot be compared");
    // What the pages draw is compared as the viewer draws it, or not at
    // all: a comparison without the viewer's drawing finds nothing allowed.
    if (!older || !newer || older == newer || !cache || !cache->drawer) {
        return;
    }
    Side* o = &cache->sides[older];
    Side* n = &cache->sides[newer];
    o->doc = older;
    n->doc = newer;
    LatestTree tree;
    Comparer(ctx, *o, *n, latest, &cache->entries, latest ? &cache->trees[latest] : &tree, cache->drawer, &cache->kept)
        .Run(out);
}

int pdf_signature_certification_level(fz_context* ctx, pdf_obj* sig) {
    pdf_obj* refs = pdf_dict_get(ctx, sig, PDF_NAME(Reference));
    int len = pdf_array_len(ctx, refs);
    for (int k = 0; k < len && k < 64; k++) {
        pdf_obj* ref = pdf_array_get(ctx, refs, k);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP))) {
            continue;
        }
        pdf_obj* p = pdf_dict_getl(ctx, ref, PDF_NAME(TransformParams), PDF_NAME(P), nullptr);
        int level = pdf_is_int(ctx, p) ? pdf_to_int(ctx, p) : 2;
        return level >= 1 && level <= 3 ? level : 2;
    }
    return 0;
}

int pdf_certification_allows(int level) {
    switch (level) {
        case 1:
            return -1;
        case 3:
            return PDF_REVISION_ANNOTATED;
        default:
            return PDF_REVISION_FORM_FILLED;
    }
}

namespace {

// Whether a field lock (a FieldMDP transform's parameters, or a signature
// field's /Lock) covers the terminal field of this name: a name in /Fields
// covers that field and the fields under it in the hierarchy, by whole
// parts of the name ("Order" covers "Order.Amount", not "OrderAmount").
bool LockCovers(fz_context* ctx, pdf_obj* params, const char* name) {
    pdf_obj* action = pdf_dict_get(ctx, params, PDF_NAME(Action));
    if (pdf_name_eq(ctx, action, PDF_NAME(All))) {
        return true;
    }
    bool listed = false;
    pdf_obj* fields = pdf_dict_get(ctx, params, PDF_NAME(Fields));
    int len = pdf_array_len(ctx, fields);
    for (int k = 0; k < len && k < 4096 && !listed; k++) {
        const char* f = pdf_to_text_string(ctx, pdf_array_get(ctx, fields, k));
        listed = *f && pdf_field_name_under(name, f);
    }
    if (pdf_name_eq(ctx, action, PDF_NAME(Include))) {
        return listed;
    }
    if (pdf_name_eq(ctx, action, PDF_NAME(Exclude))) {
        return !listed;
    }
    return false;
}

}  // namespace

bool pdf_signature_locks_field(fz_context* ctx, pdf_obj* sigField, const char* name) {
    if (LockCovers(ctx, pdf_dict_get(ctx, sigField, PDF_NAME(Lock)), name)) {
        return true;
    }
    pdf_obj* refs = pdf_dict_get(ctx, pdf_dict_get(ctx, sigField, PDF_NAME(V)), PDF_NAME(Reference));
    int len = pdf_array_len(ctx, refs);
    for (int k = 0; k < len && k < 64; k++) {
        pdf_obj* ref = pdf_array_get(ctx, refs, k);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformMethod)), PDF_NAME(FieldMDP)) &&
            LockCovers(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformParams)), name)) {
            return true;
        }
    }
    return false;
}

bool pdf_revision_page_list(fz_context* ctx, pdf_document* doc, std::vector<int>* nums) {
    std::vector<pdf_obj*> pages;
    nums->clear();
    if (!PageList(ctx, doc, &pages)) {
        return false;
    }
    for (pdf_obj* page : pages) {
        nums->push_back(pdf_to_num(ctx, page));
    }
    return true;
}

std::vector<int> pdf_revision_page_numbers(fz_context* ctx, pdf_document* doc, const std::vector<int>& nums) {
    PageNumbers numbers(ctx, doc);
    std::vector<int> out;
    for (int num : nums) {
        out.push_back(numbers.Of(num));
    }
    return out;
}
