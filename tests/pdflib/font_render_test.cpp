// Pages with fonts that are not embedded, drawn by MuPDF with our font hooks
// installed (and the vertical glyph device in front of the draw device), are
// compared with committed reference images. Set VPDF_UPDATE_FONT_REFERENCES=1
// to write the references again after a deliberate change.
#include "fonts/pdf-system-fonts.h"
#include "fonts/pdf-vertical-glyphs.h"

#include "base/Log.h"
#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures/fonts_pdf";

class FontRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tmp.Path();
        std::string cmd = "python3 '" + (kFixtures / "make_fonts_pdf.py").string() + "' '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        fz_register_document_handlers(ctx);
        fz_set_warning_callback(
            ctx, [](void* user, const char* msg) { static_cast<FontRenderTest*>(user)->warnings.push_back(msg); },
            this);
        pdf_install_system_fonts(ctx);
        free_system_font_list();
    }
    void TearDown() override {
        free_system_font_list();
        fz_drop_context(ctx);
    }

    // Page 1 drawn in gray at 2x, through the vertical glyph device or not.
    fz_pixmap* Render(const std::string& file, bool vertical) {
        fz_pixmap* volatile pix = nullptr;
        fz_document* volatile doc = nullptr;
        fz_page* volatile page = nullptr;
        fz_device* volatile draw = nullptr;
        fz_device* volatile front = nullptr;
        pdf_vertical_glyph_cache* cache = pdf_new_vertical_glyph_cache(ctx);
        fz_try(ctx) {
            doc = fz_open_document(ctx, (dir + "/" + file).c_str());
            page = fz_load_page(ctx, doc, 0);
            fz_matrix ctm = fz_scale(2, 2);
            fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
            pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
            fz_clear_pixmap_with_value(ctx, pix, 255);
            draw = fz_new_draw_device(ctx, fz_identity, pix);
            front = vertical ? pdf_new_vertical_glyph_device(ctx, draw, cache) : nullptr;
            fz_run_page(ctx, page, front ? front : draw, ctm, nullptr);
            if (front) {
                fz_close_device(ctx, front);
            }
            fz_close_device(ctx, draw);
        }
        fz_always(ctx) {
            fz_drop_device(ctx, front);
            fz_drop_device(ctx, draw);
            fz_drop_page(ctx, page);
            fz_drop_document(ctx, doc);
        }
        fz_catch(ctx) {
            ADD_FAILURE() << fz_caught_message(ctx);
            fz_drop_pixmap(ctx, pix);
            pix = nullptr;
        }
        pdf_drop_vertical_glyph_cache(ctx, cache);
        return pix;
    }

    // Pixels of a and b (same size) in the rectangle that differ by more
    // than a small amount; -1 when the sizes differ.
    int Differences(fz_pixmap* a, fz_pixmap* b, fz_irect r = fz_infinite_irect) {
        if (a->w != b->w || a->h != b->h || a->n != b->n) {
            return -1;
        }
        r = fz_intersect_irect(r, fz_make_irect(0, 0, a->w, a->h));
        int count = 0;
        for (int y = r.y0; y < r.y1; y++) {
            for (int x = r.x0; x < r.x1; x++) {
                int d = abs(a->samples[y * a->stride + x] - b->samples[y * b->stride + x]);
                count += d > 64;
            }
        }
        return count;
    }

    int InkPixels(fz_pixmap* p) {
        int count = 0;
        for (int y = 0; y < p->h; y++) {
            for (int x = 0; x < p->w; x++) {
                count += p->samples[y * p->stride + x] < 128;
            }
        }
        return count;
    }

    // Compares with the committed reference (or writes it when asked).
    void MatchesReference(fz_pixmap* pix, const char* name) {
        fs::path ref = kFixtures / name;
        if (getenv("VPDF_UPDATE_FONT_REFERENCES")) {
            fz_save_pixmap_as_png(ctx, pix, ref.c_str());
            return;
        }
        fz_image* img = fz_new_image_from_file(ctx, ref.c_str());
        fz_pixmap* expected = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        int diff = Differences(pix, expected);
        // Rasteriser or font package updates move a few edge pixels.
        EXPECT_GE(diff, 0) << name << ": size differs";
        EXPECT_LE(diff, pix->w * pix->h / 200) << name;
        fz_drop_pixmap(ctx, expected);
        fz_drop_image(ctx, img);
    }

    // The file a "loading non-embedded font" warning names for the font.
    std::string ChosenFile(const std::string& font) {
        std::string prefix = "loading non-embedded font '" + font + "' from '";
        for (const std::string& w : warnings) {
            if (w.rfind(prefix, 0) == 0) {
                std::string path = w.substr(prefix.size(), w.size() - prefix.size() - 1);
                return fs::path(path).filename().string();
            }
        }
        return "";
    }

    fz_context* ctx = nullptr;
    TempDir tmp{"vpdf-fontrender"};
    std::string dir;
    std::vector<std::string> warnings;
};

TEST_F(FontRenderTest, NonEmbeddedFontsUseTheInstalledStandIns) {
    ScopedEnv fonts("VPDF_FONT_DIRS", "/usr/share/fonts/truetype");
    std::string trace = dir + "/trace.txt";
    ScopedEnv traceFile("VPDF_TRACE", trace.c_str());
    ScopedEnv traceFlags("VPDF_TRACE_FLAGS", "4");
    RegisterTraceProvider();

    // The fonts are not embedded, as the PDF reader of another program sees.
    std::string cmd = "pdffonts '" + dir +
                      "/nonembedded.pdf' | awk 'NR>2 {print $NF-0, $(NF-4)}' | sort | "
                      "tr '\\n' ' ' > '" +
                      dir + "/fonts.txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "/fonts.txt"), "0 no 0 no 0 no 0 no ");

    fz_pixmap* pix = Render("nonembedded.pdf", false);
    fz_flush_warnings(ctx);
    UnregisterTraceProvider();
    ASSERT_NE(pix, nullptr);
    EXPECT_GT(InkPixels(pix), 2000);

    EXPECT_EQ(ChosenFile("Arial"), "LiberationSans-Regular.ttf");
    EXPECT_EQ(ChosenFile("TimesNewRoman,Bold"), "LiberationSerif-Bold.ttf");
    EXPECT_EQ(ChosenFile("CourierNew"), "LiberationMono-Regular.ttf");
    // Without a font descriptor the standard font's exact metrics win.
    EXPECT_EQ(ChosenFile("Helvetica"), "");

    std::string traced = ReadFile(trace);
    EXPECT_NE(traced.find("loading non-embedded font 'Arial' from '/usr/share/fonts/truetype/liberation2/"
                          "LiberationSans-Regular.ttf'"),
              std::string::npos)
        << traced;

    MatchesReference(pix, "nonembedded.png");
    fz_drop_pixmap(ctx, pix);
}

TEST_F(FontRenderTest, VerticalTextUsesVerticalForms) {
    ScopedEnv fonts("VPDF_FONT_DIRS", "/usr/share/fonts/truetype");
    fz_pixmap* plain = Render("vertical.pdf", false);
    fz_pixmap* vert = Render("vertical.pdf", true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(vert, nullptr);
    EXPECT_EQ(ChosenFile("KaiTi"), "ukai.ttc");
    EXPECT_GT(InkPixels(vert), 1000);

    // Page 220 x 300 at 2x: the vertical column is at x 160..184 from the
    // top; the horizontal line lies in the bottom 70 points.
    fz_irect column = fz_make_irect(280, 0, 420, 460);
    fz_irect line = fz_make_irect(0, 460, 440, 600);
    EXPECT_GT(Differences(plain, vert, column), 50);
    EXPECT_EQ(Differences(plain, vert, line), 0);

    MatchesReference(vert, "vertical.png");
    fz_drop_pixmap(ctx, plain);
    fz_drop_pixmap(ctx, vert);
}

}  // namespace
