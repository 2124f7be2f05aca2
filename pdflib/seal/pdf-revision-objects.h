// The object difference (pdf-revision-objects.cpp): which objects the two
// revisions read differently, and what leads to them; and the comparison
// by value (pdf-revision-same.cpp). Internal to the comparison.
#pragma once

#include "seal/pdf-revision-state.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pdf_revision_compare {

class ObjectDifference : public ComparerState {
  public:
    using ComparerState::ComparerState;

  protected:
    // Whether anything but validation data was added or changed, even what
    // signing may change.
    bool beyondValidation = false;
    // Whether anything changed that a user gets: beyond validation data
    // and new signature fields, each holding a signature, whose widgets
    // draw nothing (see pdf_revision_diff::unseen).
    bool seen = false;
    // What the revision writes beyond validation data is new signature
    // fields and the lists that name them (AddsOnlySignatureFields).
    bool signatureFieldsOnly = false;
    // Whether a size bound was met (see pdf_revision_diff::bounded).
    bool boundMet = false;
    // Pairs of object numbers (older, newer) known to be the same (1) or
    // not (0), or being compared (1: assumed the same until shown not).
    std::map<std::pair<int, int>, char> same;
    std::map<std::pair<int, int>, char> sameStrict;  // the same for what a page draws (SameTopStrict)
    std::map<std::pair<int, int>, char> sameStruct;  // the same for the structure tree (SameTopStructure)
    bool strict = false;
    bool structure = false;
    std::vector<std::pair<int, int>> added;  // pairs entered by the comparison under way
    std::map<std::pair<int, int>, bool> sameData;
    NumValues dirty;                              // redefined by the newer revision (see Redefined): 1 no, 2 yes
    std::unordered_set<int> forced;               // compared on both sides however they were defined
    std::unordered_set<int> tooLong;              // hold an array too long to look through
    std::unordered_map<int, bool> objStmChanged;  // object streams read differently
    NumSet reached;                               // reached from the newer trailer
    NumSet tainted;                               // lead to something redefined

    // Whether the comparison must read an object on both sides: the newer
    // revision redefined it, or it holds more than could be looked
    // through (see Scan).
    bool Dirty(int num) { return forced.count(num) || Redefined(num); }
    bool Redefined(int num);
    bool HoldsRedefined(int stm);
    bool RefsRedefined(pdf_obj* v, int depth, std::unordered_set<int>* seen, int* budget);

    void Walk();
    void WritesOnlyValidation(const Parents& parents);
    bool AddsOnlySignatureFields(const std::vector<int>& added,
                                 const std::vector<int>& changed,
                                 const Parents& parents,
                                 int rootNum);
    // What AddsOnlySignatureFields finds of a revision's new fields, step
    // by step.
    struct SignatureAdditions {
        std::unordered_set<int> isNew;
        std::unordered_set<int> fields, values, widgets, accepted;
        std::unordered_set<int> lists;  // arrays of their own: /Fields, a page's /Annots
        int formNum = 0, oldFormNum = 0, newFormAdded = 0, rootNum = 0;
        pdf_obj* newForm = nullptr;
        bool directForm = false;
    };
    int64_t RangesEnd(pdf_obj* v);
    bool MadeForThisRevision(pdf_obj* v);
    bool NewSignatureFieldsAndWidgets(const std::vector<int>& added, SignatureAdditions* sa);
    bool NewFormOfFieldsOnly(SignatureAdditions* sa);
    bool ListGrows(pdf_obj* older, pdf_obj* newer, const std::unordered_set<int>& extra);
    bool OnlyListGrew(pdf_obj* a,
                      pdf_obj* b,
                      const char* const* lists,
                      pdf_obj* list,
                      const std::unordered_set<int>& extra);
    bool WritesOnlyLists(const std::vector<int>& changed, const Parents& parents, SignatureAdditions* sa);
    bool NamedWhereTheyMay(const std::vector<int>& added,
                           const Parents& parents,
                           const SignatureAdditions& sa,
                           std::vector<int>* others);
    bool ReachedOnlyFromThem(const Parents& parents, SignatureAdditions* sa, std::vector<int>* others);
    void CollectRefs(pdf_obj* v, int depth, std::unordered_set<int>* seen, std::vector<pdf_obj*>* todo);
    bool DrawnByAPage(int num, const Parents& parents);
    bool RefersTo(pdf_obj* v, int num, int depth);
    bool RefsOf(pdf_obj* v, int depth, std::vector<int>* out);
    void Scan(pdf_obj* obj, int from, int depth, Parents* parents, std::vector<pdf_obj*>* todo);

    // ---- the comparison by value (pdf-revision-same.cpp) ----

    bool SameTop(pdf_obj* a, pdf_obj* b);
    void Forget(size_t mark);

    std::map<std::pair<int, int>, char>& Memo() { return strict ? sameStrict : structure ? sameStruct : same; }
    bool SameTopStrict(pdf_obj* a, pdf_obj* b);
    bool SameTopStructure(pdf_obj* a, pdf_obj* b);
    bool SameDictTop(pdf_obj* a, pdf_obj* b, const char* const* skip);
    bool Same(pdf_obj* a, pdf_obj* b, int depth);
    bool SameResolved(pdf_obj* a, pdf_obj* b, int depth, bool dataUnchanged);

    // The data of two streams whose dictionaries agree but for how the data
    // is stored: the same stored bytes under the same filters, or else the
    // same decoded bytes.
    bool SameData(pdf_obj* a, pdf_obj* b) { return SameData(Num(a), Num(b), R(a), R(b)); }
    bool SameStreamData(int num, pdf_obj* a, pdf_obj* b);
    bool SameData(int x, int y, pdf_obj* da, pdf_obj* db);

    bool SameValue(pdf_obj* a, pdf_obj* b, int depth);
    bool SameDict(pdf_obj* a, pdf_obj* b, int depth, const char* const* skip);
    bool SameKeys(pdf_obj* a, pdf_obj* b, const char* const* keys, int depth);

    // Calls f(key, older value, newer value) for every key of either
    // dictionary, once.
    template <typename F>
    void ForEachKey(pdf_obj* a, pdf_obj* b, F f) {
        a = R(a);
        b = R(b);
        int la = pdf_is_dict(ctx, a) ? pdf_dict_len(ctx, a) : 0;
        for (int k = 0; k < la && !Done(); k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, a, k));
            f(key, pdf_dict_get_val(ctx, a, k), pdf_is_dict(ctx, b) ? pdf_dict_gets(ctx, b, key) : nullptr);
        }
        int lb = pdf_is_dict(ctx, b) ? pdf_dict_len(ctx, b) : 0;
        for (int k = 0; k < lb && !Done(); k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
            if (!pdf_is_dict(ctx, a) || !pdf_dict_gets(ctx, a, key)) {
                f(key, nullptr, pdf_dict_get_val(ctx, b, k));
            }
        }
    }

    bool Clean(int num) { return !Dirty(num) && reached.count(num) && !tainted.count(num); }
    // Clean, and no page: what a page leads to does not mark what lists it.
    bool CleanNode(int num) { return Clean(num) && !o.pageIndex.count(num) && !n.pageIndex.count(num); }
    // Whether the /Parent chain from node num up leads to nothing either
    // revision reads differently (see pdf-revision-objects.cpp).
    bool CleanParents(int num, pdf_obj* key, pdf_obj** value);
};

}  // namespace pdf_revision_compare
