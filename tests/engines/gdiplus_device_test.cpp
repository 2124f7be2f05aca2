// The GDI+ drawing device through DrawPageToDC on small generated pages:
// group alpha, blending with a backdrop, luminosity soft masks, clips that
// are restored, dash arrays of no length, the page's own group over white.

#include "page_fixtures.h"

#include "engines/GdiPlusDevice.h"

#include "win/gdi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A 100 x 100 point page with the content stream, the page dictionary's
// extra entries (resources) and further objects numbered from 5.
std::string WritePdf(const std::string& name,
                     const std::string& pageExtra,
                     const std::string& content,
                     const std::vector<std::string>& extra = {}) {
    // Objects 1 to 4 are fixed: catalog, page tree, page and content stream. Entries in extra take
    // object numbers 5, 6 and so on by their position, which is what the "5 0 R" and "6 0 R"
    // references in the tests rely on.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R " + pageExtra + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    objs.insert(objs.end(), extra.begin(), extra.end());
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); i++) {
        // Each object's byte offset is taken before the object is appended and becomes its xref
        // entry.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // The count is objs.size() + 1 because entry 0 is the free-list head.
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each xref line must be exactly 20 bytes: a 10-digit offset, a space, a 5-digit
        // generation, a space, n, a space and a newline.
        snprintf(line, sizeof(line), "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::string path = pagefx::Path(name.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (f) {
        fwrite(pdf.data(), 1, pdf.size(), f);
        fclose(f);
    }
    // Returns the bare name rather than the full path, because Draw passes it to pagefx::Open.
    return name;
}

// /Length is taken from the data itself, so the data may change without editing the dictionary.
std::string Stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The page drawn into a memory DC at zoom 1, as printing draws it.
struct Drawn {
    std::unique_ptr<PageBitmap> bmp;
    uint32_t At(int x, int y) const { return pagefx::Pixel(bmp.get(), x, y); }
};

Drawn Draw(const std::string& name) {
    Drawn out;
    auto engine = pagefx::Open(name.c_str());
    if (!engine) {
        return out;
    }
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = 100;
    // The negative height makes the DIB top-down, so pixel row 0 is the top of the page and PDF y
    // = 10 lands on row 90.
    bmi.bmiHeader.biHeight = -100;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP hbmp = CreateDIBSection(mem, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, hbmp);
    // Draws page 1 at zoom 1.0 with rotation 0, so one point maps to one pixel.
    EXPECT_TRUE(engine->DrawPageToDC(mem, IntRect(0, 0, 100, 100), 1, 1.0f, 0, nullptr, RenderPurpose::View, nullptr));
    // The old bitmap is selected back before DeleteDC, so hbmp is no longer held by the DC when
    // PageBitmap takes it over.
    SelectObject(mem, old);
    DeleteDC(mem);
    out.bmp = std::make_unique<PageBitmap>(hbmp, 100, 100);
    return out;
}

// Each channel within 3 of the wanted colour.
::testing::AssertionResult Near(uint32_t got, uint32_t want) {
    // Shifts 0, 8 and 16 check blue, green and red of a 0xRRGGBB value. The top byte is ignored,
    // and each channel may differ by up to 3.
    for (int shift = 0; shift <= 16; shift += 8) {
        int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
        if (std::abs(g - w) > 3) {
            char buf[64];
            snprintf(buf, sizeof(buf), "got %06X, want %06X", got, want);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

// Red at fill alpha 0.5 over white gives 255, 127.5, 127.5, which is 0xFF8080 within the
// tolerance.
TEST(GdiPlusDevice, GroupAlphaOverWhite) {
    std::string pdf =
        WritePdf("gd-alpha.pdf", "/Resources << /ExtGState << /G 5 0 R >> /XObject << /F 6 0 R >> >>", "/G gs /F Do",
                 {"<< /Type /ExtGState /ca 0.5 >>",
                  Stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                         "/I true >>",
                         "1 0 0 rg 0 0 100 100 re f")});
    Drawn d = Draw(pdf);
    ASSERT_TRUE(d.bmp);
    EXPECT_TRUE(Near(d.At(50, 50), 0xFF8080));
}

// Multiply takes the product per channel: yellow (1, 1, 0) times cyan (0, 1, 1) gives green (0, 1,
// 0). The right half keeps the yellow backdrop.
TEST(GdiPlusDevice, MultiplyBlendsWithTheBackdrop) {
    std::string pdf =
        WritePdf("gd-multiply.pdf", "/Group << /S /Transparency /I true >> /Resources << /ExtGState << /M 5 0 R >> >>",
                 "1 1 0 rg 0 0 100 100 re f /M gs 0 1 1 rg 0 0 50 100 re f", {"<< /Type /ExtGState /BM /Multiply >>"});
    Drawn d = Draw(pdf);
    ASSERT_TRUE(d.bmp);
    EXPECT_TRUE(Near(d.At(25, 50), 0x00FF00));  // yellow x cyan
    EXPECT_TRUE(Near(d.At(75, 50), 0xFFFF00));
}

// A mask of grey 1 leaves the red fully opaque. A mask of grey 0 hides it, so the white page shows
// through.
TEST(GdiPlusDevice, LuminositySoftMask) {
    for (const char* grey : {"1", "0"}) {
        std::string pdf = WritePdf(std::string("gd-smask-") + grey + ".pdf",
                                   "/Resources << /ExtGState << /S 5 0 R >> >>", "/S gs 1 0 0 rg 0 0 100 100 re f",
                                   {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 6 0 R >> >>",
                                    Stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                           "/Transparency /CS /DeviceRGB >>",
                                           std::string(grey) + " g 0 0 100 100 re f")});
        Drawn d = Draw(pdf);
        ASSERT_TRUE(d.bmp);
        EXPECT_TRUE(Near(d.At(50, 50), grey[0] == '1' ? 0xFF0000 : 0xFFFFFF)) << "mask grey " << grey;
    }
}

// The clip to the left half is set inside q and undone by Q. Red covers only x < 50, x = 55 stays
// white, and the later blue rect from 60 to 100 is drawn unclipped.
TEST(GdiPlusDevice, ClipIsRestoredAfterItsPop) {
    std::string pdf =
        WritePdf("gd-clip.pdf", "", "q 0 0 50 100 re W n 1 0 0 rg 0 0 100 100 re f Q 0 0 1 rg 60 0 40 100 re f");
    Drawn d = Draw(pdf);
    ASSERT_TRUE(d.bmp);
    EXPECT_TRUE(Near(d.At(25, 50), 0xFF0000));
    EXPECT_TRUE(Near(d.At(55, 50), 0xFFFFFF));
    EXPECT_TRUE(Near(d.At(80, 50), 0x0000FF));
}

// These paint nothing: a closed path of one point that is filled, a stroke whose dash array is all
// zeros, and paths made only of moveto.
TEST(GdiPlusDevice, PathsThatDrawNothing) {
    std::string pdf =
        WritePdf("gd-nothing.pdf", "", "1 0 0 rg 10 10 m h f 0 0 1 RG 8 w [0 0] 0 d 0 50 m 100 50 l S 0 g 5 5 m 6 6 m");
    Drawn d = Draw(pdf);
    ASSERT_TRUE(d.bmp);
    EXPECT_TRUE(Near(d.At(10, 90), 0xFFFFFF));
    EXPECT_TRUE(Near(d.At(50, 50), 0xFFFFFF));
}

// Green 0.5 is 127.5, which gives 0x008000 within the tolerance. The uncovered right half must
// come out white.
TEST(GdiPlusDevice, PageGroupIsCompositedOverWhite) {
    std::string pdf =
        WritePdf("gd-pagegroup.pdf", "/Group << /S /Transparency /I true >>", "0 0.5 0 rg 0 0 50 100 re f");
    Drawn d = Draw(pdf);
    ASSERT_TRUE(d.bmp);
    EXPECT_TRUE(Near(d.At(25, 50), 0x008000));
    EXPECT_TRUE(Near(d.At(75, 50), 0xFFFFFF));
}

// One 20 by 20 tile is red over 0 to 10 and blue over 10 to 20. Pixel x = 85 lies at 85 mod 20 =
// 5, which is red, and x = 95 at 15, which is blue.
TEST(GdiPlusDevice, TilingPatternFillsTheClip) {
    std::string pdf =
        WritePdf("gd-tiles.pdf", "/Resources << /Pattern << /P 5 0 R >> >>", "/Pattern cs /P scn 0 0 100 100 re f",
                 {Stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] "
                         "/XStep 20 /YStep 20 /Resources << >>",
                         "1 0 0 rg 0 0 10 20 re f 0 0 1 rg 10 0 10 20 re f")});
    Drawn d = Draw(pdf);
    ASSERT_TRUE(d.bmp);
    // Columns alternate red and blue every 10 points, to the page's edges.
    EXPECT_TRUE(Near(d.At(5, 50), 0xFF0000));
    EXPECT_TRUE(Near(d.At(15, 50), 0x0000FF));
    EXPECT_TRUE(Near(d.At(85, 5), 0xFF0000));
    EXPECT_TRUE(Near(d.At(95, 95), 0x0000FF));
}

}  // namespace
