// The three text renderers: what they measure holds what they draw, for
// Latin and CJK text; the space width and the count of characters that fit.
#include "mui_test_support.h"

#include <memory>
#include <string>

using namespace mui;
using namespace Gdiplus;

namespace {

// Bounding box and count of inked pixels; the extreme starting values let the first pixel found
// set every edge, and a count of 0 means the edges were never set.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};

// Pixels that are not the white background, within [x0, x1).
Ink InkOf(Bitmap& bmp, int x0 = 0, int x1 = 1 << 30) {
    // x0 and x1 are clamped to the bitmap, so the default x1 scans the full width.
    Ink ink;
    int w = (int)bmp.GetWidth(), h = (int)bmp.GetHeight();
    for (int y = 0; y < h; y++) {
        for (int x = std::max(0, x0); x < std::min(w, x1); x++) {
            Color c;
            bmp.GetPixel(x, y, &c);
            // Alpha is masked off; any pixel whose colour is not pure white counts as ink.
            if ((c.GetValue() & 0xFFFFFF) != 0xFFFFFF) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
                ink.count++;
            }
        }
    }
    return ink;
}

class Canvas {
  public:
    // bmp is declared before gfx, so it is built first and gfx draws into it; the opaque white
    // clear is the background InkOf checks against.
    Canvas(int dx, int dy) : bmp(dx, dy, PixelFormat32bppARGB), gfx(&bmp) {
        SetHighQualityRendering(&gfx);
        gfx.Clear(Color(0xFFFFFFFF));
    }
    Bitmap bmp;
    Graphics gfx;
};

// Indexed by the method number passed to CreateTextRenderer, 0 to 2.
const wchar_t* kMethodNames[] = {L"gdi+ exact", L"gdi+ fast", L"gdi"};

TEST(MuiTextRender, InkInsideMeasuredBoxLatinAndCjk) {
    muitest::InitToolkit();
    const wchar_t* texts[] = {L"Hello, world", L"Quick wave", L"漢字 mixed", L"中文排版测试"};
    for (int method = 0; method < 3; method++) {
        for (const wchar_t* t : texts) {
            Canvas c(500, 80);
            std::unique_ptr<ITextRender> r(CreateTextRenderer(method, &c.gfx));
            ASSERT_NE(r, nullptr);
            r->SetFont(FindOrCreateFont(L"Times New Roman", 16, FontStyleRegular));
            r->SetTextColor(0xFF000000);
            r->SetBackgroundColor(0xFFFFFFFF);
            size_t len = wcslen(t);
            RectF box = r->MeasureW(t, len);
            ASSERT_GT(box.Width, 10.f) << kMethodNames[method];
            ASSERT_GT(box.Height, 10.f);
            RectF at(40, 20, box.Width, box.Height);
            r->BeginDraw();
            r->DrawW(t, len, at);
            r->EndDraw();
            Ink ink = InkOf(c.bmp);
            ASSERT_GT(ink.count, 20) << kMethodNames[method];
            // Anti-aliasing may touch the pixel next to the box.
            EXPECT_GE(ink.left, 40 - 1) << kMethodNames[method];
            // The fast method trades exactness for speed: its correction for
            // narrow letters may cut a few percent off the box.
            float slack = method == TextRenderMethodGdiplusQuick ? box.Width * 0.06f : 0.f;
            // Extra room is allowed only for the quick method: for a 100-pixel box that is 6
            // pixels, plus 1 for anti-aliasing.
            EXPECT_LE(ink.right, (int)(40 + box.Width + slack) + 1) << kMethodNames[method];
            EXPECT_GE(ink.top, 20 - 1) << kMethodNames[method];
            EXPECT_LE(ink.bottom, (int)(20 + box.Height) + 1) << kMethodNames[method];
            // The box is not much wider than the ink either.
            EXPECT_GT(ink.right - ink.left + 1, (int)(box.Width * 0.7f)) << kMethodNames[method];

            // The CJK glyphs are drawn, not blank.
            if (t[0] >= 0x4E00) {
                RectF cjk = r->MeasureW(t, 2);
                // Counts ink only in the columns the first two characters measure, so blank CJK
                // glyphs cannot pass on the Latin ink that follows.
                Ink first = InkOf(c.bmp, 40, 40 + (int)cjk.Width);
                EXPECT_GT(first.count, 40) << kMethodNames[method];
            }
        }
    }
}

TEST(MuiTextRender, MethodsColoursAndLimits) {
    muitest::InitToolkit();
    Canvas c(400, 60);
    // Method numbers outside 0 to 2 give no renderer.
    EXPECT_EQ(CreateTextRenderer(3, &c.gfx), nullptr);
    EXPECT_EQ(CreateTextRenderer(-1, &c.gfx), nullptr);

    // Without SetTextColor the text is red.
    for (int method : {0, 2}) {
        Canvas red(200, 40);
        std::unique_ptr<ITextRender> r(CreateTextRenderer(method, &red.gfx));
        r->SetFont(FindOrCreateFont(L"Arial", 20, FontStyleBold));
        r->SetBackgroundColor(0xFFFFFFFF);
        // The rectangle has zero size; only its top-left corner is used as the drawing position
        // here.
        RectF at(5, 5, 0, 0);
        r->BeginDraw();
        r->DrawW(L"III", 3, at);
        r->EndDraw();
        int reddish = 0;
        for (int y = 0; y < 40; y++) {
            for (int x = 0; x < 200; x++) {
                Color px;
                red.bmp.GetPixel(x, y, &px);
                // A pixel counts as red when red is above 200 and green and blue are below 60,
                // which leaves room for anti-aliased edges.
                if (px.GetR() > 200 && px.GetG() < 60 && px.GetB() < 60) {
                    reddish++;
                }
            }
        }
        EXPECT_GT(reddish, 20) << method;
    }

    // UTF-8 text is cut at 511 characters.
    std::unique_ptr<ITextRender> r(CreateTextRenderer(0, &c.gfx));
    r->SetFont(FindOrCreateFont(L"Arial", 10, FontStyleRegular));
    std::string longText(600, 'a');
    std::wstring cut(511, L'a');
    // 600 UTF-8 characters measure the same as 511 wide ones.
    EXPECT_EQ(r->MeasureUtf8(longText.c_str(), longText.size()).Width, r->MeasureW(cut.c_str(), cut.size()).Width);
    // A three-byte UTF-8 sequence followed by x measures the same as the matching two-character
    // wide string, so widths count characters, not bytes.
    EXPECT_EQ(r->MeasureUtf8("\xE6\xBC\xA2x", 4).Width, r->MeasureW(L"漢x", 2).Width);

    // GDI measures with GDI's metrics, close to GDI+'s.
    std::unique_ptr<ITextRender> gdi(CreateTextRenderer(2, &c.gfx));
    gdi->SetFont(FindOrCreateFont(L"Arial", 10, FontStyleRegular));
    float a = r->MeasureW(L"measure me", 10).Width, b = gdi->MeasureW(L"measure me", 10).Width;
    // GDI and GDI+ widths for the same text and font must agree within 20%.
    EXPECT_NEAR(a, b, a * 0.2f);
    EXPECT_GT(gdi->GetLineHeight(), 8.f);
}

TEST(MuiTextRender, RightToLeftEndsAtTheRightEdge) {
    muitest::InitToolkit();
    Canvas c(400, 60);
    std::unique_ptr<ITextRender> r(CreateTextRenderer(0, &c.gfx));
    r->SetFont(FindOrCreateFont(L"Arial", 16, FontStyleRegular));
    r->SetTextColor(0xFF000000);
    const wchar_t* t = L"\x05E9\x05DC\x05D5\x05DD";  // Hebrew
    RectF m = r->MeasureW(t, 4);
    RectF at(100, 10, 200, m.Height);
    // The final true argument right-aligns the text, so its ink ends near 100 + 200 = 300, the
    // right edge of the rectangle.
    r->DrawW(t, 4, at, true);
    Ink ink = InkOf(c.bmp);
    ASSERT_GT(ink.count, 10);
    EXPECT_LE(ink.right, 301);
    EXPECT_GE(ink.right, 300 - 8);
    // The ink starts no earlier than the measured width left of that edge, less 2 pixels of slack.
    EXPECT_GE(ink.left, (int)(300 - m.Width) - 2);
}

TEST(MuiTextRender, SpaceWidthAndCharsThatFit) {
    muitest::InitToolkit();
    for (int method = 0; method < 3; method++) {
        ScopedMeasureGraphics g;
        std::unique_ptr<ITextRender> r(CreateTextRenderer(method, g.Get()));
        r->SetFont(FindOrCreateFont(L"Times New Roman", 12.5f, FontStyleRegular));
        float space = MeasureSpaceWidth(r.get());
        EXPECT_GT(space, 1.f) << kMethodNames[method];
        EXPECT_LT(space, 8.f) << kMethodNames[method];

        const wchar_t* s = L"Reading position";
        size_t len = wcslen(s);
        float whole = r->MeasureW(s, len).Width;
        float first = r->MeasureW(s, 1).Width;
        // The whole width fits every character; anything narrower than the first character, or a
        // negative width, fits none.
        EXPECT_EQ(CountCharsThatFit(r.get(), s, len, whole), len) << kMethodNames[method];
        EXPECT_EQ(CountCharsThatFit(r.get(), s, len, first - 0.5f), 0u) << kMethodNames[method];
        EXPECT_EQ(CountCharsThatFit(r.get(), s, len, -5.f), 0u) << kMethodNames[method];
        for (float maxDx : {whole * 0.3f, whole * 0.5f, whole * 0.9f}) {
            // The result is the longest prefix whose width is at most maxDx: n characters fit and
            // n + 1 do not.
            size_t n = CountCharsThatFit(r.get(), s, len, maxDx);
            EXPECT_LT(n, len);
            EXPECT_LE(r->MeasureW(s, n).Width, maxDx) << kMethodNames[method] << " " << maxDx;
            EXPECT_GT(r->MeasureW(s, n + 1).Width, maxDx) << kMethodNames[method] << " " << maxDx;
        }
    }
}

}  // namespace
