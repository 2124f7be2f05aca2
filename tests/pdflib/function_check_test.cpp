// The nesting check in front of MuPDF's function loader: functions of a new
// document loaded through pdf_load_function (which the link step routes
// through the check) are refused past the limits and loaded within them.
#include "functions/pdf-function-check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FunctionCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        fz_set_warning_callback(ctx, [](void* user, const char* message) {
            static_cast<std::string*>(user)->append(message).append("\n");
        }, &warnings);
        doc = pdf_create_document(ctx);
    }
    void TearDown() override {
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }

    // A calculator function (three outputs) with the given code.
    pdf_obj* Calculator(const std::string& code) {
        pdf_obj* dict = pdf_new_dict(ctx, doc, 4);
        pdf_dict_put_int(ctx, dict, PDF_NAME(FunctionType), 4);
        pdf_dict_put_drop(ctx, dict, PDF_NAME(Domain), Numbers({0, 1}));
        pdf_dict_put_drop(ctx, dict, PDF_NAME(Range), Numbers({0, 1, 0, 1, 0, 1}));
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)code.data(), code.size());
        pdf_obj* ref = pdf_add_stream(ctx, doc, buf, dict, 0);
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, dict);
        return ref;
    }

    // "{ pop 1 0 0 ... }" with levels more blocks nested inside.
    pdf_obj* NestedCalculator(int levels) {
        std::string code = "{ pop 1 0 0 ";
        for (int i = 0; i < levels; i++) {
            code += "1 1 eq { ";
        }
        for (int i = 0; i < levels; i++) {
            code += "} if ";
        }
        return Calculator(code + "}");
    }

    // A stitching function over one part, nested levels deep around an
    // exponential function; with fanOut, each level lists the next that
    // many times.
    pdf_obj* Stitching(int levels, int fanOut = 1) {
        pdf_obj* inner = pdf_new_dict(ctx, doc, 5);
        pdf_dict_put_int(ctx, inner, PDF_NAME(FunctionType), 2);
        pdf_dict_put_drop(ctx, inner, PDF_NAME(Domain), Numbers({0, 1}));
        pdf_dict_put_drop(ctx, inner, PDF_NAME(C0), Numbers({1, 0, 0}));
        pdf_dict_put_drop(ctx, inner, PDF_NAME(C1), Numbers({1, 0, 0}));
        pdf_dict_put_int(ctx, inner, PDF_NAME(N), 1);
        pdf_obj* ref = pdf_add_object_drop(ctx, doc, inner);
        for (int level = 0; level < levels; level++) {
            pdf_obj* dict = pdf_new_dict(ctx, doc, 5);
            pdf_dict_put_int(ctx, dict, PDF_NAME(FunctionType), 3);
            pdf_dict_put_drop(ctx, dict, PDF_NAME(Domain), Numbers({0, 1}));
            pdf_obj* parts = pdf_dict_put_array(ctx, dict, PDF_NAME(Functions), fanOut);
            pdf_obj* bounds = pdf_dict_put_array(ctx, dict, PDF_NAME(Bounds), fanOut);
            pdf_obj* encode = pdf_dict_put_array(ctx, dict, PDF_NAME(Encode), 2 * fanOut);
            for (int i = 0; i < fanOut; i++) {
                pdf_array_push(ctx, parts, ref);
                if (i > 0) {
                    pdf_array_push_real(ctx, bounds, (double)i / fanOut);
                }
                pdf_array_push_int(ctx, encode, 0);
                pdf_array_push_int(ctx, encode, 1);
            }
            pdf_drop_obj(ctx, ref);
            ref = pdf_add_object_drop(ctx, doc, dict);
        }
        return ref;
    }

    pdf_obj* Numbers(std::initializer_list<double> values) {
        pdf_obj* a = pdf_new_array(ctx, doc, (int)values.size());
        for (double v : values) {
            pdf_array_push_real(ctx, a, v);
        }
        return a;
    }

    // Loads the function through MuPDF's loader as a shading does: the
    // red it gives at 0.5, or -1 when it is refused.
    float Load(pdf_obj* ref) {
        pdf_function* func = nullptr;
        float out[3] = {-1, -1, -1};
        fz_var(func);
        fz_try(ctx) {
            func = pdf_load_function(ctx, ref, 1, 3);
            float in = 0.5f;
            pdf_eval_function(ctx, func, &in, 1, out, 3);
        }
        fz_always(ctx) {
            pdf_drop_function(ctx, func);
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx) {
            out[0] = -1;
        }
        return out[0];
    }

    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    std::string warnings;
};

TEST_F(FunctionCheckTest, CalculatorNestingUpToTheLimitLoads) {
    // The outer block is the first level.
    EXPECT_EQ(Load(NestedCalculator(kMaxCalculatorNesting - 1)), 1.0f);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(Load(NestedCalculator(kMaxCalculatorNesting)), -1.0f);
    EXPECT_NE(warnings.find("nests too deeply; what uses it is not drawn"), std::string::npos) << warnings;
    // Deep enough to overflow the stack of MuPDF's parser.
    EXPECT_EQ(Load(NestedCalculator(200000)), -1.0f);
}

TEST_F(FunctionCheckTest, BracesMuPdfNeverNestsAreNotCounted) {
    std::string deep(5 * kMaxCalculatorNesting, '{');
    struct {
        const char* what;
        std::string code;
    } cases[] = {
        {"in a comment", "{ pop 1 0 0 % " + deep + "\n}"},
        {"after the function's end", "{ pop 1 0 0 } " + deep},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(Calculator(c.code)), 1.0f) << c.what;
    }
    EXPECT_EQ(warnings, "");
}

TEST_F(FunctionCheckTest, StitchingNestingIsBounded) {
    EXPECT_EQ(Load(Stitching(kMaxStitchingNesting)), 1.0f);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(Load(Stitching(kMaxStitchingNesting + 1)), -1.0f);
    EXPECT_EQ(Load(Stitching(1000)), -1.0f);
    // Parts shared at every level: 4^8 ways down to the last one.
    EXPECT_EQ(Load(Stitching(kMaxStitchingNesting, 4)), -1.0f);
    EXPECT_EQ(Load(Stitching(3, 4)), 1.0f);
}

TEST_F(FunctionCheckTest, CalculatorInsideStitching) {
    pdf_obj* calc = NestedCalculator(kMaxCalculatorNesting);
    pdf_obj* dict = pdf_new_dict(ctx, doc, 5);
    pdf_dict_put_int(ctx, dict, PDF_NAME(FunctionType), 3);
    pdf_dict_put_drop(ctx, dict, PDF_NAME(Domain), Numbers({0, 1}));
    pdf_obj* parts = pdf_dict_put_array(ctx, dict, PDF_NAME(Functions), 1);
    pdf_array_push_drop(ctx, parts, calc);
    pdf_dict_put_array(ctx, dict, PDF_NAME(Bounds), 0);
    pdf_dict_put_drop(ctx, dict, PDF_NAME(Encode), Numbers({0, 1}));
    // A direct stitching dictionary, as a shading may hold one.
    EXPECT_EQ(Load(dict), -1.0f);
}

}  // namespace
