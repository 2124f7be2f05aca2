// The comparison of two revisions is made in phases, each a class that
// builds on the ones below it and declares only what it adds:
//   ComparerState     (this header; pdf-revision-collect.cpp) the two
//                     sides, what they hold and how their objects read
//   ObjectDifference  (pdf-revision-objects.h) which objects the two
//                     revisions read differently, and the comparison by
//                     value
//   PageDrawer        (pdf-revision-draw.h) what the engine draws of a
//                     page and an annotation
//   RulesTable        (pdf-revision-rules.h) Differ and the rules table,
//                     with the definitions its conditions call
//   FieldModelJudge   (pdf-revision-fieldmodel.h) the form's fields
//   PathJudge         (pdf-revision-paths.h) the paths to a difference:
//                     trailer, catalog, form, pages and annotations
//   DrawingJudge      (pdf-revision-redraw.h) what every page that reaches
//                     a difference draws
//   Comparer          (pdf-revision-compare.h) the run
// Internal to the comparison: nothing outside pdflib/seal includes them.
#pragma once

#include "seal/pdf-revision-sides.h"
#include "seal/pdf-revisions.h"

#include <unordered_map>
#include <unordered_set>

namespace pdf_revision_compare {

class ComparerState {
  public:
    // The sides are what each revision holds; collected here unless an
    // earlier comparison did.
    ComparerState(fz_context* ctx,
                  Side& older,
                  Side& newer,
                  pdf_document* latest,
                  std::unordered_map<pdf_document*, EntryCache>* entries,
                  LatestTree* tree,
                  const pdf_revision_drawer* drawer,
                  std::unordered_set<pdf_document*>* kept = nullptr)
        : ctx(ctx), latest(latest), o(older), n(newer), entries(entries), tree(tree), drawer(drawer), kept(kept) {}

  protected:
    fz_context* ctx;
    pdf_document* latest;  // the whole file as the viewer opened it, or null
    Side& o;
    Side& n;
    std::unordered_map<pdf_document*, EntryCache>* entries;  // shared by comparisons, or null
    LatestTree* tree;                                        // shared by comparisons, or null
    const pdf_revision_drawer* drawer;
    // Documents whose objects the sides' field entries borrow, kept (one
    // reference each) until the cache is dropped; null: none is borrowed.
    std::unordered_set<pdf_document*>* kept;
    int change = PDF_REVISION_SIGNED;
    int sharedCopy = -1;  // see SharedCopy
    // The entry caches of the documents asked last (the two sides and the
    // last revision), found without a lookup in `entries` per entry.
    struct KnownCache {
        pdf_document* doc = nullptr;
        EntryCache* cache = nullptr;
    };
    KnownCache knownCaches[3];
    size_t nextKnown = 0;
    EntryCache* CacheOf(pdf_document* doc);

    std::unordered_map<int, bool> oldStream;  // listed as identities, and streams
    std::unordered_set<int> drawn;            // listed as identities, but drawn by a page

    bool Done() const { return change >= PDF_REVISION_CHANGED; }

    pdf_obj* R(pdf_obj* obj) { return pdf_resolve_indirect_chain(ctx, obj); }
    int Num(pdf_obj* obj) { return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0; }
    bool IsNull(pdf_obj* v) { return !v || pdf_is_null(ctx, v); }
    void Collect(Side* s, pdf_obj* root);
    void CollectPages(Side* s);
    bool PagesAsLatest(Side* s);
    bool ReadsAsLatest(pdf_document* doc, int num);

    // What the page lookup asks of a node of the tree or of a kid.
    static constexpr int kAskedKeys = 5;
    pdf_obj* Asked(int k);
    bool AskedAsLatest(pdf_document* doc, int num);
    bool ReadLatestTree();

    // A page of a side as that side's document reads it.
    pdf_obj* PageObj(const Side& s, const Page& p) { return p.obj ? p.obj : ObjectOf(s.doc, p.num); }
    pdf_obj* PageAnnots(Side* s, const Page& p);
    void AddAnnots(Side* s, Page* p, pdf_obj* annots);
    bool SharedCopy();
    pdf_obj* NodeOf(pdf_document* doc, int num);
    void CollectFields(Side* s, pdf_obj* list, int depth);
    bool OldIdentity(int num);
    bool IsStreamNum(pdf_document* doc, int num);
    bool Entry_(pdf_document* doc, int num, Entry* out);
    bool Existed(int num);
    pdf_obj* ObjectOf(pdf_document* doc, int num);

    // Whether the file's last revision holds the newer revision's object
    // as it stands in the file (the same definition).
    bool InLatest(int num) { return InLatestFor(n.doc, num); }
    bool InLatestFor(pdf_document* doc, int num, int depth = 0);
    bool RefersNotTo(pdf_document* doc, int num, int target);  // pdf-revision-stream-refs.cpp

    bool IsWidget(pdf_obj* annot);
    bool IsSignatureField(pdf_obj* field);
    bool SignatureValue(pdf_obj* v);
};

}  // namespace pdf_revision_compare
