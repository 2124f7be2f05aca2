// What the engine draws of a page and of an annotation, in a revision
// (pdf-revision-draw.cpp). Internal to the comparison.
#pragma once

#include "seal/pdf-draw-digest.h"
#include "seal/pdf-revision-objects.h"

namespace pdf_revision_compare {

class PageDrawer : public ObjectDifference {
  public:
    using ObjectDifference::ObjectDifference;

  protected:
    struct Drawing {
        pdf_draw_digest view;
        pdf_draw_digest print;
    };
    static void DropBarePage(fz_context* ctx, fz_page* super);
    pdf_page* BarePage(const Side& s, int i);
    void ShareParents(pdf_document* doc, pdf_obj* page);
    pdf_obj* CopyInto(pdf_document* doc, pdf_obj* v, int depth);
    bool AddMuPdfAnnot(pdf_page* page, pdf_obj* annot);
    bool NeedsMuPdfAnnot(pdf_obj* annot);
    bool DrawOne(pdf_page* page, pdf_obj* annot, const char* usage, pdf_draw_digest* out);
    bool Draw(pdf_page* page, pdf_obj* annot, Drawing* out);
    int PrintedAsShown(pdf_page* page, pdf_obj* annot);
    static bool SameDrawing(const Drawing& a, const Drawing& b);
    bool DrawsNowhere(pdf_page* page, pdf_obj* annot, const char* usage);
};

}  // namespace pdf_revision_compare
