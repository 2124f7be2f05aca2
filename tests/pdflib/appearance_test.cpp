// Appearance pieces: number printing, the cross-page piece offsets.

#include "seal/pdf-sign.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

// Each case pairs a float with the exact text expected: no zero before the point, negative zero
// printed as plain "0", and the shortest digits that read back as the same float, so 1.0f / 3
// gives eight digits, ".33333334".
TEST(SignAppearance, NumbersPrintShortestWithoutLeadingZero) {
    struct Case {
        float v;
        const char* text;
    } cases[] = {{100, "100"}, {0.5f, ".5"}, {12.5f, "12.5"}, {-0.5f, "-.5"},          {0, "0"},           {-0.0f, "0"},
                 {-70, "-70"}, {0.1f, ".1"}, {144, "144"},    {1.0f / 3, ".33333334"}, {612.25f, "612.25"}};
    for (const Case& c : cases) {
        char buf[64];
        vp_format_number(buf, sizeof(buf), c.v);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}

// Each test gets a new context, an empty document and one resources dictionary that every send
// adds to. TearDown drops the image table first and the context last, because every drop call
// needs the context.
class ImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        // The error callback is silenced so errors caught in Send print nothing; their text is
        // read back through fz_caught_message instead.
        fz_set_error_callback(
            ctx, [](void*, const char*) {}, nullptr);
        doc = pdf_create_document(ctx);
        resources = pdf_new_dict(ctx, doc, 2);
    }
    void TearDown() override {
        vp_image_table_drop(ctx, &table);
        pdf_drop_obj(ctx, resources);
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }

    // An image from raw samples: n colour components (1 gray, 3 RGB) plus
    // alpha, premultiplied as MuPDF keeps them.
    fz_image* Image(int w, int h, int n, int alpha, const std::vector<unsigned char>& samples, int dpi = 72) {
        // Any n other than 1 gets RGB, so only n of 1 or 3 gives samples that match the
        // colourspace.
        fz_colorspace* cs = n == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
        fz_pixmap* pix = fz_new_pixmap(ctx, cs, w, h, nullptr, alpha);
        // Rows are copied one at a time because the pixmap's stride may be wider than a packed
        // source row. For example, a 3 by 1 RGBA picture has one row of 3 * (3 + 1) = 12 bytes.
        for (int y = 0; y < h; y++) {
            memcpy(fz_pixmap_samples(ctx, pix) + y * fz_pixmap_stride(ctx, pix), samples.data() + y * w * (n + alpha),
                   (size_t)w * (n + alpha));
        }
        fz_set_pixmap_resolution(ctx, pix, dpi, dpi);
        // The caller owns the returned image and must drop it, as each test does at its end.
        fz_image* img = fz_new_image_from_pixmap(ctx, pix, nullptr);
        fz_drop_pixmap(ctx, pix);
        return img;
    }

    // Sends the image; the error text, or "" and its number.
    std::string Send(fz_image* img, int* number, const int* low = nullptr, const int* high = nullptr) {
        char error[256] = "";
        int n = -1;
        // fz_var keeps n valid across the jump into fz_catch, so a failed send reports -1
        // alongside the error text.
        fz_var(n);
        fz_try(ctx) {
            // The table records the images already sent, so an identical picture is given the
            // number it already has.
            n = pdf_dev_send_image_colorkey(ctx, doc, &table, resources, img, low, high);
        }
        fz_catch(ctx) {
            snprintf(error, sizeof(error), "%s", fz_caught_message(ctx));
        }
        *number = n;
        return error;
    }

    std::string Samples(pdf_obj* stm) {
        fz_buffer* buf = pdf_load_stream(ctx, stm);
        unsigned char* data = nullptr;
        size_t n = fz_buffer_storage(ctx, buf, &data);
        std::string s((const char*)data, n);
        fz_drop_buffer(ctx, buf);
        return s;
    }

    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    pdf_obj* resources = nullptr;
    // The table starts with zero counts and no entries.
    vp_image_table table = {0, 0, nullptr};
};

TEST_F(ImageTest, SamplesAreWrittenOverWhiteAndStoredOnce) {
    // Opaque red stays red; a fully transparent pixel becomes white; half
    // transparent blue (premultiplied 0,0,128,128) comes out light blue.
    fz_image* rgba = Image(3, 1, 3, 1, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 128, 128});
    int n = -1;
    ASSERT_EQ(Send(rgba, &n), "");
    EXPECT_EQ(n, 0);
    pdf_obj* img = pdf_dict_getl(ctx, resources, PDF_NAME(XObject), nullptr);
    img = pdf_dict_gets(ctx, img, "Img0");
    // Pixels are flattened over white as premultiplied colour plus 255 minus alpha. Red with alpha
    // 255 stays FF 00 00, and the transparent pixel becomes FF FF FF. Blue (0, 0, 128) with alpha
    // 128 becomes 0+127, 0+127, 128+127, which is 7F 7F FF.
    EXPECT_EQ(Samples(img), std::string("\xFF\x00\x00\xFF\xFF\xFF\x7F\x7F\xFF", 9));
    EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, img, PDF_NAME(ColorSpace)), PDF_NAME(DeviceRGB)));
    EXPECT_EQ(pdf_dict_get_int(ctx, img, PDF_NAME(BitsPerComponent)), 8);
    EXPECT_EQ(pdf_dict_get_int(ctx, img, PDF_NAME(Width)), 3);
    // No bounds were passed, so the image carries no /Mask; alpha survives only through the
    // flattening above.
    EXPECT_EQ(pdf_dict_get(ctx, img, PDF_NAME(Mask)), nullptr);

    // The same picture again: the same object, no second entry.
    fz_image* twin = Image(3, 1, 3, 1, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 128, 128});
    // The cross-reference length is taken before the second send; if it is unchanged afterwards,
    // no new object was written.
    int count = pdf_xref_len(ctx, doc);
    ASSERT_EQ(Send(twin, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pdf_xref_len(ctx, doc), count);

    // Gray goes in unchanged, with a colour key of its one component.
    fz_image* gray = Image(2, 1, 1, 0, {10, 200});
    // Gray uses only the first pair, giving a Mask of [0 20]. RGB interleaves all three pairs as
    // [0 20 1 21 2 22], so indices 4 and 5 hold 2 and 22.
    const int low[] = {0, 1, 2}, high[] = {20, 21, 22};
    ASSERT_EQ(Send(gray, &n, low, high), "");
    // Numbers count up across distinct images, and each is named Img plus its number.
    EXPECT_EQ(n, 1);
    pdf_obj* g = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), "Img1");
    EXPECT_EQ(Samples(g), std::string("\x0A\xC8", 2));
    EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, g, PDF_NAME(ColorSpace)), PDF_NAME(DeviceGray)));
    pdf_obj* mask = pdf_dict_get(ctx, g, PDF_NAME(Mask));
    ASSERT_EQ(pdf_array_len(ctx, mask), 2);
    EXPECT_EQ(pdf_array_get_int(ctx, mask, 0), 0);
    EXPECT_EQ(pdf_array_get_int(ctx, mask, 1), 20);

    // RGB with a colour key: all six bounds.
    fz_image* rgb = Image(1, 1, 3, 0, {1, 2, 3});
    ASSERT_EQ(Send(rgb, &n, low, high), "");
    pdf_obj* m =
        pdf_dict_get(ctx, pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), "Img2"), PDF_NAME(Mask));
    ASSERT_EQ(pdf_array_len(ctx, m), 6);
    EXPECT_EQ(pdf_array_get_int(ctx, m, 4), 2);
    EXPECT_EQ(pdf_array_get_int(ctx, m, 5), 22);

    // Gray with alpha is not a seal format.
    fz_image* graya = Image(1, 1, 1, 1, {10, 255});
    // Gray plus alpha counts as two components and is rejected with this message, while n stays
    // -1.
    EXPECT_EQ(Send(graya, &n), "The number of color components(2) in the image is not supported.");
    for (fz_image* i : {rgba, twin, gray, rgb, graya}) {
        fz_drop_image(ctx, i);
    }
}

// Each case sets its expected box to pixels * 72 / dpi. For example, 600 pixels at 300 dpi give
// 144, 96 at 96 give 72, and 150 at 72 stay 150.
TEST_F(ImageTest, AppearanceSizeComesFromTheResolution) {
    struct Case {
        int w, h, dpi, group;
        float opacity;
        float bw, bh;
    } cases[] = {{600, 600, 300, 0, 1, 144, 144}, {150, 75, 72, 1, 0.5f, 150, 75}, {96, 48, 96, 0, 0.25f, 72, 36}};
    for (const Case& c : cases) {
        std::vector<unsigned char> samples((size_t)c.w * c.h * 3, 0x40);
        fz_image* img = Image(c.w, c.h, 3, 0, samples, c.dpi);
        pdf_obj* form = nullptr;
        fz_try(ctx) {
            form = pdf_new_image_appearance(ctx, doc, img, c.group, nullptr, nullptr, c.opacity);
        }
        // The empty catch leaves form null, so the assertion below reports the failure.
        fz_catch(ctx) {}
        ASSERT_NE(form, nullptr);
        fz_rect bbox = pdf_dict_get_rect(ctx, form, PDF_NAME(BBox));
        EXPECT_EQ(bbox.x1, c.bw);
        EXPECT_EQ(bbox.y1, c.bh);
        std::string content = Samples(form);
        pdf_obj* res = pdf_dict_get(ctx, form, PDF_NAME(Resources));
        if (c.group) {
            // The image is drawn in a non-isolated, non-knockout group
            // multiplied onto the page, the opacity applied on both levels.
            EXPECT_EQ(content, "q\n/GS1 gs\n/Fm0 Do\nQ\n");
            pdf_obj* gs = pdf_dict_getl(ctx, res, PDF_NAME(ExtGState), nullptr);
            gs = pdf_dict_gets(ctx, gs, "GS1");
            EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, gs, PDF_NAME(BM)), PDF_NAME(Multiply)));
            // The outer state sets both the Multiply blend and the fill alpha ca to the case's
            // opacity, and the inner form's GS0 holds the second level.
            EXPECT_EQ(pdf_dict_get_real(ctx, gs, PDF_NAME(ca)), c.opacity);
            pdf_obj* inner = pdf_dict_gets(ctx, pdf_dict_get(ctx, res, PDF_NAME(XObject)), "Fm0");
            pdf_obj* group = pdf_dict_get(ctx, inner, PDF_NAME(Group));
            EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, group, PDF_NAME(S)), PDF_NAME(Transparency)));
            EXPECT_FALSE(pdf_dict_get_bool(ctx, group, PDF_NAME(I)));
            EXPECT_FALSE(pdf_dict_get_bool(ctx, group, PDF_NAME(K)));
            // The cm operator scales the image's unit square to the 150 by 75 box, as in the outer
            // forms of the other two cases.
            EXPECT_EQ(Samples(inner), "q\n/GS0 gs\n150 0 0 75 0 0 cm\n/Img0 Do\nQ\n");
        } else if (c.opacity < 1) {
            // An opacity below 1 with no group puts a single GS0 with stroke alpha CA directly in
            // the form.
            EXPECT_EQ(content, "q\n/GS0 gs\n72 0 0 36 0 0 cm\n/Img0 Do\nQ\n");
            pdf_obj* gs = pdf_dict_gets(ctx, pdf_dict_get(ctx, res, PDF_NAME(ExtGState)), "GS0");
            EXPECT_EQ(pdf_dict_get_real(ctx, gs, PDF_NAME(CA)), c.opacity);
        } else {
            // Full opacity without a group needs no graphics state at all.
            EXPECT_EQ(content, "q\n144 0 0 144 0 0 cm\n/Img0 Do\nQ\n");
        }
        pdf_drop_obj(ctx, form);
        fz_drop_image(ctx, img);
    }
}

TEST_F(ImageTest, BlankLayerAndTextAppearance) {
    pdf_obj* blank = pdf_new_blank_layer(ctx, doc);
    // The blank layer holds nothing but a comment and has a 100 by 100 box.
    EXPECT_EQ(Samples(blank), "% DSBlank");
    fz_rect b = pdf_dict_get_rect(ctx, blank, PDF_NAME(BBox));
    EXPECT_EQ(b.x1, 100);
    EXPECT_EQ(b.y1, 100);
    pdf_drop_obj(ctx, blank);

    // Two lines side by side in a wide box, stacked in a narrow one; text
    // outside WinAnsi becomes '?', and PDF string delimiters are escaped.
    pdf_obj* wide = pdf_new_text_appearance(ctx, doc, "Signer (A)", "\xE4\xB8\xAD", 0, 0, 200, 40);
    std::string text = Samples(wide);
    EXPECT_NE(text.find("(Signer \\(A\\)) Tj"), std::string::npos) << text;
    EXPECT_NE(text.find("(?) Tj"), std::string::npos) << text;
    EXPECT_NE(text.find(" 102 "), std::string::npos) << text;  // second half starts at 100 + margin
    pdf_obj* font = pdf_dict_getl(ctx, wide, PDF_NAME(Resources), PDF_NAME(Font), nullptr);
    font = pdf_dict_gets(ctx, font, "Helv");
    // Both strings are drawn with the Helv resource, which is Helvetica with WinAnsiEncoding; that
    // encoding is why characters outside it print as '?'.
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont))), "Helvetica");
    EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(WinAnsiEncoding)));
    pdf_drop_obj(ctx, wide);
}

}  // namespace
