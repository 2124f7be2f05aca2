// The comparison of two revisions: the run of its phases, from the object
// difference to the form's fields (pdf-revision-rules.cpp; the phases are
// listed in pdf-revision-state.h). Internal to the comparison: nothing
// outside pdflib/seal includes it.
#pragma once

#include "seal/pdf-revision-redraw.h"

namespace pdf_revision_compare {

class Comparer : public DrawingJudge {
  public:
    using DrawingJudge::DrawingJudge;
    void Run(pdf_revision_diff* out);
};

}  // namespace pdf_revision_compare
