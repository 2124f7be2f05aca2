// The signature fields of a form found from /AcroForm /Fields down: a field
// that holds its widget apart (under /Kids, the widget without /Parent), a
// field that is its own widget, a field type inherited along the walk; and
// the walk's bounds: a field listed twice is found once, a form that loops
// ends, and a chain of fields nested deeper than the limit is cut.

#include "pdf_writer.h"
#include "seal/pdf-sigfields.h"
#include "seal/pdf-verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Doc {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    explicit Doc(const std::string& pdf) {
        buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
        stm = fz_open_buffer(ctx, buf);
        doc = pdf_open_document_with_stream(ctx, stm);
    }
    ~Doc() {
        pdf_drop_document(ctx, doc);
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);
        fz_drop_context(ctx);
    }
};

int Num(fz_context* ctx, pdf_obj* o) {
    return pdf_to_num(ctx, o);
}

TEST(SignatureForm, FieldsFoundFromTheFormOnceAndBounded) {
    // 1 catalog, 2 pages, 3 page, 4 form, 5 a field holding its widget (6)
    // apart, 7 a field that is its own widget, 8 and 9 a loop of fields, 10
    // a text field, 11 the signature value, 12 a signature field whose kid
    // 13 inherits the type along the walk, 14.. a chain nested too deep.
    std::vector<std::string> o = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [6 0 R 7 0 R] >>",
        "<< /Fields [5 0 R 7 0 R 5 0 R 8 0 R 10 0 R 12 0 R 14 0 R] >>",
        "<< /FT /Sig /T (Apart) /V 11 0 R /Kids [6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Merged) /Rect [20 0 30 10] /P 3 0 R >>",
        "<< /T (Loop) /Kids [9 0 R] >>",
        "<< /T (LoopKid) /FT /Sig /Kids [8 0 R] >>",
        "<< /FT /Tx /T (Text) >>",
        "<< /Type /Sig /SubFilter /adbe.pkcs7.detached >>",
        "<< /FT /Sig /T (Parent) /Kids [13 0 R] >>",
        "<< /T (Inherited) >>",
    };
    const int first = (int)o.size() + 1;
    const int chain = 40;
    for (int i = 0; i < chain; i++) {
        int num = first + i;
        o.push_back(i + 1 < chain ? "<< /T (d" + std::to_string(i) + ") /Kids [" + std::to_string(num + 1) + " 0 R] >>"
                                  : "<< /T (deep) /FT /Sig >>");
    }
    Doc d(PdfFromObjects(o));
    fz_context* ctx = d.ctx;
    pdf_signature_form form;
    pdf_load_signature_form(ctx, d.doc, &form);

    std::vector<int> nums;
    for (pdf_obj* f : form.fields) {
        nums.push_back(Num(ctx, f));
    }
    EXPECT_EQ(nums, (std::vector<int>{5, 7, 13})) << "each field once; the deep chain cut";
    ASSERT_EQ(form.widgets.size(), 3u);
    EXPECT_EQ(form.widgets[0], std::vector<int>{6});
    EXPECT_EQ(form.widgets[1], std::vector<int>{7});
    EXPECT_EQ(form.widgets[2], std::vector<int>{13});
    EXPECT_EQ(Num(ctx, form.pages[0]), 3);
    EXPECT_EQ(form.pages[2], nullptr);

    pdf_obj* widget = pdf_new_indirect(ctx, d.doc, 6, 0);
    EXPECT_EQ(Num(ctx, pdf_signature_form_field_of(ctx, &form, widget)), 5);
    pdf_drop_obj(ctx, widget);
    EXPECT_EQ(pdf_signature_form_index_of(&form, 6), 0);
    EXPECT_EQ(pdf_signature_form_index_of(&form, 5), 0);
    EXPECT_EQ(pdf_signature_form_index_of(&form, 7), 1);
    EXPECT_EQ(pdf_signature_form_index_of(&form, 10), -1);
    EXPECT_TRUE(pdf_signature_form_field_signed(ctx, form.fields[0]));
    EXPECT_FALSE(pdf_signature_form_field_signed(ctx, form.fields[1]));
    pdf_drop_signature_form(ctx, &form);

    // Within the limit the same chain is found.
    std::vector<std::string> shallow(o.begin(), o.begin() + first - 1);
    shallow[3] = "<< /Fields [" + std::to_string(first) + " 0 R] >>";
    for (int i = 0; i < 10; i++) {
        shallow.push_back(i + 1 < 10 ? "<< /T (d" + std::to_string(i) + ") /Kids [" + std::to_string(first + i + 1) +
                                           " 0 R] >>"
                                     : "<< /T (deep) /FT /Sig >>");
    }
    Doc s(PdfFromObjects(shallow));
    pdf_load_signature_form(s.ctx, s.doc, &form);
    ASSERT_EQ(form.fields.size(), 1u);
    EXPECT_EQ(Num(s.ctx, form.fields[0]), first + 9);
    pdf_drop_signature_form(s.ctx, &form);
}

}  // namespace
