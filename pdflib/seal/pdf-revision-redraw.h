// What every page that reaches a difference draws, and every annotation
// on it, in both revisions (pdf-revision-redraw.cpp). Internal to the
// comparison.
#pragma once

#include "seal/pdf-revision-paths.h"

namespace pdf_revision_compare {

class DrawingJudge : public PathJudge {
  public:
    using PathJudge::PathJudge;

  protected:
    void JudgeDrawings();
    void DrawPage(int pageNo, int i);
    void DrawPages(int pageNo, pdf_page* pa, pdf_page* pb);
    void JudgeRedrawn(int pageNo, int num, pdf_obj* a, pdf_obj* b);
    void JudgeNewDrawing(int pageNo, pdf_page* page, int num, pdf_obj* annot, const Drawing& now);
};

}  // namespace pdf_revision_compare
