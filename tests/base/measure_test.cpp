/*
 * Tests the text measuring routines and a few drawing helpers from GdiPlusUtil. MeasureTextExact
 * is checked against GDI+ typographic widths plus its own margin, and MeasureTextFast against
 * plain MeasureString widths after its scaling. PaintCloseButton and FillGradientV draw into a
 * 32-bit DIB whose pixels are read back directly. GetIconSize is checked on colour and monochrome
 * icons.
 */
#include "base/GdiPlusUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "../platform/pinned_fonts.h"
#include "dib32.h"

using namespace Gdiplus;

namespace {

// The typographic format adds no padding, so it gives the bare width the margin is added to.
RectF Typographic(Graphics& g, Font& f, const WCHAR* s) {
    RectF r;
    g.MeasureString(s, -1, &f, PointF(0, 0), StringFormat::GenericTypographic(), &r);
    return r;
}

RectF Plain(Graphics& g, Font& f, const WCHAR* s) {
    RectF r;
    g.MeasureString(s, -1, &f, PointF(0, 0), &r);
    return r;
}

}  // namespace

TEST(MeasureText, ExactMeasuresTrailingBlanksAndAddsTheMargin) {
    Bitmap b(10, 10, PixelFormat32bppARGB);
    Graphics g(&b);
    Font arial(L"Arial", 12);
    ASSERT_TRUE(arial.IsAvailable());

    // With no output rectangle, the result comes only from the return value. Empty text with
    // length 0 measures 0 by 0, with no margin added.
    RectF empty = MeasureTextExact(nullptr, &g, &arial, L"", 0);
    EXPECT_EQ(empty.Width, 0);
    EXPECT_EQ(empty.Height, 0);

    // One blank: its own advance plus 1 × 0.2 + 1.
    RectF blank;
    MeasureTextExact(&blank, &g, &arial, L" ", 1);
    // Trailing blanks don't count in the typographic measure, so the blank's advance is taken as
    // the width of " x" less that of "x".
    RectF blankAdvance = Typographic(g, arial, L" x");
    blankAdvance.Width -= Typographic(g, arial, L"x").Width;
    EXPECT_NEAR(blank.Width, blankAdvance.Width + 1.2, 1e-3);
    EXPECT_GT(blank.Width, 1.2f);

    RectF hello = MeasureTextExact(nullptr, &g, &arial, L"Hello", 5);
    // The margin is 0.2 per character plus 1: for "Hello" that is 5 × 0.2 + 1 = 2.
    EXPECT_NEAR(hello.Width, Typographic(g, arial, L"Hello").Width + 5 * 0.2 + 1, 1e-3);
    EXPECT_NEAR(hello.Height, arial.GetHeight(&g), 1e-3);

    // MeasureText: -1 is the whole text, and no routine means the exact one.
    RectF viaDefault = MeasureText(-1, L"Hello", nullptr, &g, &arial);
    EXPECT_FLOAT_EQ(viaDefault.Width, hello.Width);
    RectF viaFast = MeasureText(-1, L"Hello", nullptr, &g, &arial, MeasureTextFast);
    EXPECT_FLOAT_EQ(viaFast.Width, MeasureTextFast(nullptr, &g, &arial, L"Hello", 5).Width);
}

TEST(MeasureText, FastCorrectsProportionalFontsOnly) {
    Bitmap b(10, 10, PixelFormat32bppARGB);
    Graphics g(&b);
    struct Case {
        const WCHAR* family;
        int style;
        bool fixed;
    } cases[] = {
        {L"Arial", FontStyleRegular, false},
        {L"Times New Roman", FontStyleBold, false},
        {L"Courier New", FontStyleRegular, true},       // equal to the name
        {L"DejaVu Sans Mono", FontStyleRegular, true},  // ends with "Mono"
        {L"Arial", FontStyleItalic, true},              // italics count as fixed
    };
    // A fixed font keeps the plain width. A proportional one gets its letter correction, then ×
    // 0.99. Height is always × 0.95. Example: a plain width of 20 for "llll" becomes 20 × 0.8 ×
    // 0.99 = 15.84.
    for (const Case& c : cases) {
        Font f(c.family, 10, c.style);
        ASSERT_TRUE(f.IsAvailable());
        // Only the letter l: s = 0.2 per letter, so 20 % narrower, then × 0.99.
        RectF plain = Plain(g, f, L"llll");
        RectF fast = MeasureTextFast(nullptr, &g, &f, L"llll", 4);
        float want = c.fixed ? plain.Width : plain.Width * 0.8f * 0.99f;
        EXPECT_NEAR(fast.Width, want, 1e-3) << c.family << " " << c.style;
        EXPECT_NEAR(fast.Height, plain.Height * 0.95f, 1e-3);
        // Asked again, the remembered decision gives the same answer; each
        // font here lives at the same stack address as the one before it, so
        // a decision remembered by address alone would be another font's.
        EXPECT_FLOAT_EQ(MeasureTextFast(nullptr, &g, &f, L"llll", 4).Width, fast.Width);
    }
    // Letters without a correction keep the width apart from the 0.99.
    Font arial(L"Arial", 10);
    EXPECT_NEAR(MeasureTextFast(nullptr, &g, &arial, L"WWW", 3).Width, Plain(g, arial, L"WWW").Width * 0.99f, 1e-3);
    // An empty text measures as nothing (no division by its length).
    RectF none = MeasureTextFast(nullptr, &g, &arial, L"", 0);
    EXPECT_EQ(none.Width, 0);
}

TEST(PaintCloseButton, HotAndNormalLooks) {
    uint32_t* bits = nullptr;
    HBITMAP dib = Dib32(16, 16, &bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"CloseButtonTest";
    RegisterClassExW(&wc);
    HWND button = CreateWindowExW(0, L"CloseButtonTest", L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(button, nullptr);
    // Reads one pixel of the 16-pixel-wide DIB: four bytes per pixel in blue, green, red order.
    auto px = [&](int x, int y) {
        const uint8_t* p = (const uint8_t*)bits + (y * 16 + x) * 4;
        return RGB(p[2], p[1], p[0]);
    };
    RECT rc = {0, 0, 16, 16};
    PaintCloseButton(button, dc, rc);
    EXPECT_EQ(px(0, 15), RGB(0xC7, 0xE3, 0xF8));  // background corner
    EXPECT_EQ(px(14, 1), RGB(0xC7, 0xE3, 0xF8));
    COLORREF centre = px(7, 7);  // where the grey cross's arms meet
    EXPECT_NEAR(GetRValue(centre), 0xA0, 12);
    EXPECT_NEAR(GetBValue(centre), 0xA0, 12);

    // A non-empty window text switches the painter to the hot look: a red disc with a light cross.
    SetWindowTextW(button, L"1");
    PaintCloseButton(button, dc, rc);
    COLORREF disc = px(3, 7);  // inside the disc, off the cross
    EXPECT_NEAR(GetRValue(disc), 0xC1, 8);
    EXPECT_NEAR(GetGValue(disc), 0x35, 8);
    EXPECT_GT(GetRValue(px(7, 7)), 0xE0);  // the light cross
    EXPECT_GT(GetGValue(px(7, 7)), 0xB0);

    DestroyWindow(button);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
}

TEST(FillGradientV, TopColourAtTheTopBottomColourAtTheBottom) {
    uint32_t* bits = nullptr;
    HBITMAP dib = Dib32(4, 100, &bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_TRUE(FillGradientV(RGB(0, 0, 200), RGB(200, 100, 0), dc, 0, 0, 4, 100));
    // Each row holds 4 pixels of 4 bytes, so row y starts at byte y × 16. Row 0 ends up with the
    // second colour, row 99 with the first, and row 50 about halfway (red near 100).
    auto px = [&](int y) {
        const uint8_t* p = (const uint8_t*)bits + y * 16;
        return RGB(p[2], p[1], p[0]);
    };
    EXPECT_NEAR(GetRValue(px(0)), 200, 3);
    EXPECT_NEAR(GetGValue(px(0)), 100, 3);
    EXPECT_NEAR(GetBValue(px(99)), 200, 4);
    EXPECT_NEAR(GetRValue(px(99)), 0, 4);
    EXPECT_NEAR(GetRValue(px(50)), 100, 6);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
}

TEST(GetIconSize, ColourBitmapOrHalfTheMask) {
    HBITMAP colour = CreateBitmap(16, 24, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(16, 24, 1, 1, nullptr);
    ICONINFO info = {TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    SIZE size{};
    EXPECT_TRUE(GetIconSize(&size, icon));
    EXPECT_EQ(size.cx, 16);
    EXPECT_EQ(size.cy, 24);
    DestroyIcon(icon);
    // An icon with no colour bitmap keeps two stacked halves in its mask, so a 16 × 32 mask gives
    // a 16 × 16 size.
    HBITMAP tallMask = CreateBitmap(16, 32, 1, 1, nullptr);
    ICONINFO mono = {TRUE, 0, 0, tallMask, nullptr};
    HICON monoIcon = CreateIconIndirect(&mono);
    ASSERT_NE(monoIcon, nullptr);
    EXPECT_TRUE(GetIconSize(&size, monoIcon));
    EXPECT_EQ(size.cx, 16);
    EXPECT_EQ(size.cy, 16);
    DestroyIcon(monoIcon);
    DeleteObject(colour);
    DeleteObject(mask);
    DeleteObject(tallMask);
    EXPECT_FALSE(GetIconSize(&size, nullptr));
}
