// The paths to a difference: above the pages (pdf-revision-catalog.cpp:
// trailer, catalog, information, metadata, form) and on them
// (pdf-revision-paths.cpp: the tree, each page and its annotations).
// Internal to the comparison.
#pragma once

#include "seal/pdf-revision-fieldmodel.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pdf_revision_compare {

class PathJudge : public FieldModelJudge {
  public:
    using FieldModelJudge::FieldModelJudge;

  protected:
    // Whether the form changed what its fields draw from (/NeedAppearances,
    // /DA, /DR): every page with annotations is then drawn.
    bool formDrawn = false;
    // Pages whose drawn entries are the same by value but not the same
    // objects: their contents are drawn too.
    std::unordered_set<int> contentsTouched;

    void JudgeCatalog(pdf_obj* a, pdf_obj* b);
    void JudgeTrailer(pdf_obj* a, pdf_obj* b, pdf_obj* oroot, pdf_obj* nroot);
    void JudgeInfo(pdf_obj* a, pdf_obj* b);
    void JudgeMetadata(pdf_obj* a, pdf_obj* b);
    bool XmpOf(pdf_document* doc, pdf_obj* v, std::vector<std::pair<std::string, std::string>>* out);
    void JudgeForm(pdf_obj* a, pdf_obj* b);
    bool SameResourcesInUse(pdf_obj* formA, pdf_obj* formB, pdf_obj* a, pdf_obj* b);
    void DaNames(pdf_obj* da, std::set<std::string>* names);
    bool FieldsDrawnFromForm(pdf_obj* a, pdf_obj* b);
    void JudgePages();
    void JudgePage(int pageNo, pdf_obj* a, pdf_obj* b);
    int PageNumberOf(Side* s, int num);
    bool Attribute(pdf_obj* page, pdf_obj* key, bool inheritable, pdf_obj** out);
    bool InheritedAlike(pdf_obj* a, pdf_obj* b, pdf_obj* key);
    bool PagesAlike(pdf_obj* v, int depth);
    bool Touched(pdf_obj* v, int depth);

    void JudgeAnnots(int pageNo, pdf_obj* a, pdf_obj* b);
    void ListedAnnots(pdf_obj* list, std::vector<int>* nums, std::vector<pdf_obj*>* direct);
    void JudgeAnnotObjects(int pageNo,
                           const std::vector<int>& older,
                           const std::vector<int>& newer,
                           std::vector<int>* kept);
    void JudgeNewListing(int pageNo, int num);
    void JudgeDirectAnnots(int pageNo,
                           const std::vector<pdf_obj*>& olderDirect,
                           const std::vector<pdf_obj*>& newerDirect);
    void JudgeAnnot(int pageNo, int num);
};

}  // namespace pdf_revision_compare
