// The form's fields as the viewer reads them and as their objects hold
// them (pdf-revision-fieldmodel.cpp). Internal to the comparison.
#pragma once

#include "seal/pdf-fields.h"
#include "seal/pdf-revision-rules.h"

#include <vector>

namespace pdf_revision_compare {

class FieldModelJudge : public RulesTable {
  public:
    using RulesTable::RulesTable;

  protected:
    NumValues judged;  // annotations and fields judged: 1
    bool FirstJudged(int num) {
        if (judged.Get(num)) {
            return false;
        }
        judged.Set(num, 1);
        return true;
    }

    void LoadModel(Side* s, pdf_field_model* out, Side* other);
    bool UnchangedField(int num, const std::vector<int>& widgets);
    void JudgeFieldModel();
    void JudgeField(int num, int depth);
    void JudgeList(pdf_obj* a, pdf_obj* b, const char* what, bool kids = false);
};

}  // namespace pdf_revision_compare
