// Drawing through DCs: clip regions and their combinations, transforms,
// pens and shapes at the pixel, gradients, icons, text measuring and
// DrawText's formatting, printer DCs read back with a PDF tool.
#include "win/gdi.h"
#include "win/metrics.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "pinned_fonts.h"

namespace {

// A memory DC over a top-down 32-bit DIB section, cleared to white.
class Canvas {
  public:
    Canvas(int w, int h) : w(w), h(h) {
        BITMAPINFO info = TopDownBitmapInfo32(w, h);
        bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bmp);
        Clear(RGB(255, 255, 255));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    void Clear(COLORREF c) {
        SelectClipRgn(dc, nullptr);
        RECT r{0, 0, w, h};
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    COLORREF At(int x, int y) const {
        uint32_t v = bits[y * w + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // The pixels of a row as '#' (not white) and '.' (white).
    std::string Row(int y, int from, int to) const {
        std::string s;
        for (int x = from; x < to; x++) {
            s += At(x, y) == RGB(255, 255, 255) ? '.' : '#';
        }
        return s;
    }
    int w, h;
    uint32_t* bits = nullptr;
    HBITMAP bmp;
    HDC dc;
    HGDIOBJ old;
};

// The pixels of a region: a canvas painted black through it as the clip.
struct RegionPixels {
    explicit RegionPixels(HRGN rgn) {
        SelectClipRgn(c.dc, rgn);
        RECT all{0, 0, c.w, c.h};
        FillRect(c.dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    }
    bool In(int x, int y) const { return x >= 0 && y >= 0 && x < c.w && y < c.h && c.At(x, y) == RGB(0, 0, 0); }
    // The bounding box of the painted pixels; empty when there are none.
    RECT Box() const {
        RECT b{c.w, c.h, 0, 0};
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                if (In(x, y)) {
                    b = RECT{std::min<LONG>(b.left, x), std::min<LONG>(b.top, y), std::max<LONG>(b.right, x + 1),
                             std::max<LONG>(b.bottom, y + 1)};
                }
            }
        }
        return b.right > b.left ? b : RECT{0, 0, 0, 0};
    }
    Canvas c{40, 40};
};

TEST(GdiRegion, CombineGivesTheKindAndTheArea) {
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    HRGN far = CreateRectRgn(20, 0, 30, 10);
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    struct {
        HRGN x, y;
        int mode, kind;
        RECT box;
        POINT in, out;
    } cases[] = {
        {a, b, RGN_AND, SIMPLEREGION, {5, 5, 10, 10}, {7, 7}, {2, 2}},
        {a, b, RGN_OR, COMPLEXREGION, {0, 0, 15, 15}, {12, 12}, {12, 2}},
        {a, b, RGN_DIFF, COMPLEXREGION, {0, 0, 10, 10}, {2, 2}, {7, 7}},
        {a, b, RGN_XOR, COMPLEXREGION, {0, 0, 15, 15}, {12, 12}, {7, 7}},
        {a, far, RGN_AND, NULLREGION, {0, 0, 0, 0}, {-1, -1}, {2, 2}},
        {a, nullptr, RGN_COPY, SIMPLEREGION, {0, 0, 10, 10}, {9, 9}, {10, 10}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(CombineRgn(out, c.x, c.y, c.mode), c.kind);
        RegionPixels got(out);
        RECT box = got.Box();
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
        if (c.in.x >= 0) {
            EXPECT_TRUE(got.In(c.in.x, c.in.y));
        }
        EXPECT_FALSE(got.In(c.out.x, c.out.y));
    }
    // The destination may be a source.
    EXPECT_EQ(CombineRgn(a, a, far, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(RegionPixels(a).In(25, 5));
    EXPECT_EQ(CombineRgn(out, a, b, 9), ERROR);
    EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_OR), ERROR);
    HRGN round = CreateRoundRectRgn(0, 0, 20, 20, 10, 10);
    RegionPixels r(round);
    EXPECT_FALSE(r.In(0, 0));  // the corner is cut
    EXPECT_TRUE(r.In(10, 0));
    EXPECT_TRUE(r.In(0, 10));
    for (HRGN r : {a, b, far, out, round}) {
        EXPECT_TRUE(DeleteObject(r));
    }
}

TEST(GdiRegion, ClipRegionsLimitDrawingAndFollowTheWindowOrigin) {
    Canvas c(40, 20);
    HRGN left = CreateRectRgn(0, 0, 10, 20);
    HRGN right = CreateRectRgn(30, 0, 40, 20);
    CombineRgn(left, left, right, RGN_OR);
    EXPECT_EQ(SelectClipRgn(c.dc, left), COMPLEXREGION);
    DeleteObject(left);  // the DC keeps its own copy
    DeleteObject(right);
    RECT all{0, 0, 40, 20};
    FillRect(c.dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(c.Row(5, 0, 40), "##########....................##########");
    // Without a clip, a difference cuts a hole in the whole surface.
    c.Clear(RGB(255, 255, 255));
    HRGN middle = CreateRectRgn(10, 0, 30, 20);
    EXPECT_EQ(ExtSelectClipRgn(c.dc, middle, RGN_DIFF), COMPLEXREGION);
    DeleteObject(middle);
    FillRect(c.dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(c.Row(5, 0, 40), "##########....................##########");
    // The world transform moves the drawing; the clip stays in device pixels.
    c.Clear(RGB(255, 255, 255));
    HRGN band = CreateRectRgn(0, 0, 25, 20);
    SelectClipRgn(c.dc, band);
    DeleteObject(band);
    SetGraphicsMode(c.dc, GM_ADVANCED);
    XFORM shift{1, 0, 0, 1, 5, 0};
    EXPECT_TRUE(SetWorldTransform(c.dc, &shift));
    FillRect(c.dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(c.Row(5, 0, 40), ".....####################...............");
    // Leaving advanced mode needs the identity transform back.
    EXPECT_EQ(SetGraphicsMode(c.dc, GM_COMPATIBLE), 0);
    EXPECT_TRUE(ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY));
    EXPECT_EQ(SetGraphicsMode(c.dc, GM_COMPATIBLE), GM_ADVANCED);
    EXPECT_FALSE(SetWorldTransform(c.dc, &shift));
}

TEST(GdiTransform, WorldTransformsComposeAndMapPoints) {
    Canvas c(20, 20);
    SetGraphicsMode(c.dc, GM_ADVANCED);
    XFORM scale{2, 0, 0, 2, 0, 0}, move{1, 0, 0, 1, 3, 4};
    SetWorldTransform(c.dc, &scale);
    ModifyWorldTransform(c.dc, &move, MWT_RIGHTMULTIPLY);  // scale, then move
    XFORM got{};
    ASSERT_TRUE(GetWorldTransform(c.dc, &got));
    EXPECT_EQ(got.eM11, 2);
    EXPECT_EQ(got.eDx, 3);
    EXPECT_EQ(got.eDy, 4);
    // Drawing follows it: the logical pixel (1, 1) covers device (5, 6)-(7, 8).
    RECT one{1, 1, 2, 2};
    FillRect(c.dc, &one, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(c.Row(5, 3, 9), "......");
    EXPECT_EQ(c.Row(6, 3, 9), "..##..");
    EXPECT_EQ(c.Row(7, 3, 9), "..##..");
    EXPECT_EQ(c.Row(8, 3, 9), "......");
    ModifyWorldTransform(c.dc, &move, MWT_LEFTMULTIPLY);  // move first: (1+3)*2+3 for x = 1
    ASSERT_TRUE(GetWorldTransform(c.dc, &got));
    EXPECT_EQ(got.eDx, 9);
    EXPECT_EQ(got.eDy, 12);
    XFORM singular{0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(SetWorldTransform(c.dc, &singular));
}

TEST(GdiPen, LinesLeaveOutTheirLastPixelAndShapesFillInside) {
    Canvas c(12, 12);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(c.dc, pen);
    // A closed outline drawn as four lines, as the program draws frames.
    MoveToEx(c.dc, 1, 1, nullptr);
    LineTo(c.dc, 6, 1);
    LineTo(c.dc, 6, 4);
    LineTo(c.dc, 1, 4);
    LineTo(c.dc, 1, 1);
    EXPECT_EQ(c.Row(1, 0, 8), ".######.");
    EXPECT_EQ(c.Row(2, 0, 8), ".#....#.");
    EXPECT_EQ(c.Row(4, 0, 8), ".######.");
    POINT pos;
    MoveToEx(c.dc, 0, 0, &pos);
    EXPECT_EQ(pos.x, 1);
    c.Clear(RGB(255, 255, 255));
    MoveToEx(c.dc, 5, 8, nullptr);
    LineTo(c.dc, 1, 8);  // right to left: 5..2
    EXPECT_EQ(c.Row(8, 0, 7), "..####.");

    // Rectangle: pen outline on [l, r) x [t, b), brush inside.
    c.Clear(RGB(255, 255, 255));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ oldBrush = SelectObject(c.dc, red);
    Rectangle(c.dc, 2, 2, 7, 6);
    EXPECT_EQ(c.At(2, 2), RGB(0, 0, 0));
    EXPECT_EQ(c.At(6, 5), RGB(0, 0, 0));
    EXPECT_EQ(c.At(7, 5), RGB(255, 255, 255));
    EXPECT_EQ(c.At(3, 3), RGB(255, 0, 0));
    EXPECT_EQ(c.At(5, 4), RGB(255, 0, 0));
    // Without a pen the rectangle is one pixel smaller.
    c.Clear(RGB(255, 255, 255));
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    Rectangle(c.dc, 2, 2, 7, 6);
    EXPECT_EQ(c.At(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(c.At(5, 4), RGB(255, 0, 0));
    EXPECT_EQ(c.At(6, 5), RGB(255, 255, 255));
    // A rectangle as large as can be still fills what there is.
    c.Clear(RGB(255, 255, 255));
    RECT huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_NE(FillRect(c.dc, &huge, red), 0);
    EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(c.At(11, 11), RGB(255, 0, 0));
    // A pattern brush repeats its bitmap from the brush origin.
    c.Clear(RGB(255, 255, 255));
    HBITMAP checker = CreateBitmap(2, 2, 1, 1, (const uint16_t[]){0x0040, 0x0080});  // .# / #.
    HBRUSH pattern = CreatePatternBrush(checker);
    DeleteObject(checker);  // the brush keeps its own pixels
    RECT pr{0, 0, 6, 2};
    FillRect(c.dc, &pr, pattern);
    EXPECT_EQ(c.Row(0, 0, 6), "#.#.#.");
    EXPECT_EQ(c.Row(1, 0, 6), ".#.#.#");
    DeleteObject(pattern);
    // FrameRect: one pixel inside the rectangle, with a brush.
    c.Clear(RGB(255, 255, 255));
    RECT fr{1, 1, 5, 4};
    FrameRect(c.dc, &fr, red);
    EXPECT_EQ(c.Row(1, 0, 6), ".####.");
    EXPECT_EQ(c.Row(2, 0, 6), ".#..#.");
    EXPECT_EQ(c.Row(3, 0, 6), ".####.");
    SelectObject(c.dc, oldPen);
    SelectObject(c.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(red);
}

TEST(GdiGradient, VerticalAndHorizontalRectanglesShadeBetweenTheVertices) {
    Canvas c(4, 256);
    TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0}, {4, 256, 0, 0, 0xFF00, 0}};
    GRADIENT_RECT r{0, 1};
    EXPECT_TRUE(GradientFill(c.dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(GetRValue(c.At(0, 0)), 255);
    EXPECT_EQ(GetBValue(c.At(0, 0)), 0);
    EXPECT_NEAR(GetRValue(c.At(2, 128)), 127, 2);
    EXPECT_EQ(GetBValue(c.At(3, 255)), 255);
    EXPECT_EQ(c.At(0, 100), c.At(3, 100));  // constant across
    Canvas h(256, 2);
    TRIVERTEX hv[2] = {{0, 0, 0, 0, 0, 0}, {256, 2, 0xFF00, 0xFF00, 0xFF00, 0}};
    EXPECT_TRUE(GradientFill(h.dc, hv, 2, &r, 1, GRADIENT_FILL_RECT_H));
    EXPECT_LT(GetGValue(h.At(10, 0)), GetGValue(h.At(200, 0)));
    EXPECT_EQ(h.At(100, 0), h.At(100, 1));
    GRADIENT_RECT bad{0, 2};
    EXPECT_FALSE(GradientFill(c.dc, v, 2, &bad, 1, GRADIENT_FILL_RECT_V));
}

TEST(GdiIcon, ColourCursorsKeepTheirImageMaskAndHotSpot) {
    // A 4x2 colour bitmap: red everywhere; the mask hides the right half.
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(screen, 4, 2);
    ReleaseDC(nullptr, screen);
    HBITMAP mask = CreateBitmap(4, 2, 1, 1, nullptr);
    {
        HDC m = CreateCompatibleDC(nullptr);
        HGDIOBJ o = SelectObject(m, color);
        RECT r{0, 0, 4, 2};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(m, &r, red);
        DeleteObject(red);
        SelectObject(m, mask);
        RECT half{2, 0, 4, 2};
        FillRect(m, &half, (HBRUSH)GetStockObject(WHITE_BRUSH));
        SelectObject(m, o);
        DeleteDC(m);
    }
    // The seal cursor's colours stay red where the mask is black; where it
    // is white the XOR colour is red too, which Windows would invert.
    ICONINFO ii{FALSE, 1, 1, mask, color};
    HCURSOR cursor = CreateIconIndirect(&ii);
    ASSERT_NE(cursor, nullptr);
    DeleteObject(mask);  // the cursor has its own copies
    DeleteObject(color);

    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(cursor, &back));
    EXPECT_FALSE(back.fIcon);
    EXPECT_EQ(back.xHotspot, 1u);
    BITMAP bm{};
    GetObjectW(back.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 4);
    GetObjectW(back.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(back.hbmColor);
    DeleteObject(back.hbmMask);

    Canvas c(8, 4);
    EXPECT_TRUE(DrawIconEx(c.dc, 1, 1, cursor, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(c.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(c.At(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(c.At(0, 1), RGB(255, 255, 255));
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(cursor)));  // not a GDI object to delete
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_FALSE(DestroyCursor(cursor));

    // A monochrome icon: AND over XOR in one mask twice as high. Top half
    // clear shows the XOR colour; set with XOR black is transparent.
    // Rows of 16 bits, first byte first: AND row 1 and XOR row 0 have pixels 0-1 set.
    uint16_t rows[4] = {0x0000, 0x00C0, 0x00C0, 0x0000};
    HBITMAP mono = CreateBitmap(8, 4, 1, 1, rows);
    ICONINFO mi{TRUE, 0, 0, mono, nullptr};
    HICON icon = CreateIconIndirect(&mi);
    ASSERT_NE(icon, nullptr);
    DeleteObject(mono);
    c.Clear(RGB(0, 0, 255));
    DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(c.At(0, 0), RGB(255, 255, 255));  // AND 0, XOR 1
    EXPECT_EQ(c.At(2, 0), RGB(0, 0, 0));        // AND 0, XOR 0
    EXPECT_EQ(c.At(0, 1), RGB(0, 0, 255));      // AND 1, XOR 0: transparent
    DestroyIcon(icon);
}

class GdiText : public testing::Test {
  protected:
    void SetUp() override {
        LOGFONTW lf{};
        lf.lfHeight = -14;
        wcscpy(lf.lfFaceName, L"MS Shell Dlg");
        font = CreateFontIndirectW(&lf);
        old = SelectObject(c.dc, font);
    }
    void TearDown() override {
        SelectObject(c.dc, old);
        DeleteObject(font);
    }
    SIZE Extent(const wchar_t* s) {
        SIZE size{};
        GetTextExtentPoint32W(c.dc, s, (int)wcslen(s), &size);
        return size;
    }
    Canvas c{200, 80};
    HFONT font;
    HGDIOBJ old;
};

TEST_F(GdiText, MetricsAndExtentsComeFromTheMappedFace) {
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmHeight, 14);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 14);
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);  // set: variable pitch
    SIZE one = Extent(L"W"), two = Extent(L"WW"), empty = Extent(L"");
    EXPECT_GT(one.cx, 5);
    EXPECT_NEAR(two.cx, 2 * one.cx, 1);
    EXPECT_EQ(one.cy, tm.tmHeight);
    EXPECT_EQ(empty.cx, 0);
    EXPECT_GT(Extent(L"a ").cx, Extent(L"a").cx);  // trailing spaces count

    // A face that is not installed gives the default UI face, not nothing.
    HFONT missing = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"No Such Face");
    SelectObject(c.dc, missing);
    EXPECT_EQ(Extent(L"W").cx, one.cx);
    SelectObject(c.dc, font);
    DeleteObject(missing);
    // Bigger and bolder fonts measure wider.
    HFONT bold = CreateFontW(-28, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
    SelectObject(c.dc, bold);
    EXPECT_GT(Extent(L"W").cx, one.cx);
    SelectObject(c.dc, font);
    DeleteObject(bold);
}

TEST_F(GdiText, DrawTextCalcRectMatchesTheExtentsAndAlignment) {
    SIZE ext = Extent(L"Open a document...");
    RECT r{10, 10, 10, 10};
    int h = DrawTextW(c.dc, L"Open a document...", -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(h, ext.cy);
    EXPECT_EQ(r.right - r.left, ext.cx);
    EXPECT_EQ(r.bottom - r.top, ext.cy);
    // The measuring flags of the text appearance (0xC24) give the same.
    RECT m{0, 0, 0, 0};
    EXPECT_EQ(DrawTextW(c.dc, L"Open a document...", -1, &m, 0xC24), ext.cy);
    EXPECT_EQ(m.right, ext.cx);
    // Prefixes: "&&" is one '&' and "&O" is "O".
    RECT p{0, 0, 0, 0};
    DrawTextW(c.dc, L"&Open && close", -1, &p, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(p.right, Extent(L"Open & close").cx);
    // A tab without DT_EXPANDTABS is a space; with it, spaces to a column of 8.
    RECT tab{0, 0, 0, 0};
    DrawTextW(c.dc, L"a\tb", -1, &tab, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(tab.right, Extent(L"a b").cx);
    DrawTextW(c.dc, L"a\tb", -1, &tab, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    EXPECT_EQ(tab.right, Extent(L"a       b").cx);
    // Line breaks and word wrapping add lines.
    RECT lines{0, 0, 0, 0};
    EXPECT_EQ(DrawTextW(c.dc, L"one\ntwo\r\nthree", -1, &lines, DT_CALCRECT), 3 * ext.cy);
    EXPECT_EQ(lines.right, Extent(L"three").cx);
    RECT wrap{0, 0, Extent(L"alpha beta").cx + 2, 0};
    EXPECT_EQ(DrawTextW(c.dc, L"alpha beta alpha beta", -1, &wrap, DT_CALCRECT | DT_WORDBREAK), 2 * ext.cy);
    EXPECT_LE(wrap.right, Extent(L"alpha beta").cx + 2);

    // Drawing: centred and vertically centred on one line; the return is
    // the offset of the text's bottom from the rectangle's top.
    SetBkMode(c.dc, TRANSPARENT);
    RECT box{0, 0, 200, 60};
    int bottom = DrawTextW(c.dc, L"Please wait - rendering...", -1, &box,
                           DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(bottom, (60 - ext.cy) / 2 + ext.cy);
    int inkLeft = 200, inkRight = -1, inkTop = 60, inkBottom = -1;
    for (int y = 0; y < 60; y++) {
        for (int x = 0; x < 200; x++) {
            if (GetRValue(c.At(x, y)) < 128) {
                inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
                inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y);
            }
        }
    }
    SIZE w = Extent(L"Please wait - rendering...");
    EXPECT_NEAR((inkLeft + inkRight) / 2.0, 100, 3);
    EXPECT_NEAR(inkRight - inkLeft, w.cx, 4);
    EXPECT_GE(inkTop, (60 - ext.cy) / 2);
    EXPECT_LE(inkBottom, (60 + ext.cy) / 2);
}

TEST_F(GdiText, EllipsesShortenLinesThatDoNotFit) {
    SIZE full = Extent(L"C:\\Documents\\Reports\\annual.pdf");
    int width = full.cx * 2 / 3;
    struct {
        UINT flag;
        const wchar_t* mustEnd;
    } cases[] = {{DT_END_ELLIPSIS, L"..."}, {DT_PATH_ELLIPSIS, L"...\\annual.pdf"}};
    for (auto& k : cases) {
        RECT r{0, 0, width, 0};
        DrawTextW(c.dc, L"C:\\Documents\\Reports\\annual.pdf", -1, &r, DT_CALCRECT | DT_SINGLELINE | k.flag);
        EXPECT_LE(r.right, width) << k.flag;
        EXPECT_GT(r.right, width / 2) << k.flag;
    }
    // Text that fits is left alone.
    RECT r{0, 0, full.cx + 1, 0};
    DrawTextW(c.dc, L"C:\\Documents\\Reports\\annual.pdf", -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(r.right, full.cx);
}

TEST_F(GdiText, OpaqueTextFillsItsCellAndRightAlignmentEndsAtTheEdge) {
    SetBkColor(c.dc, RGB(0, 0, 255));
    SetBkMode(c.dc, OPAQUE);
    SetTextColor(c.dc, RGB(255, 255, 255));
    EXPECT_TRUE(ExtTextOutW(c.dc, 5, 5, ETO_OPAQUE, nullptr, L"ab", 2, nullptr));
    SIZE s = Extent(L"ab");
    EXPECT_EQ(c.At(5, 5), RGB(0, 0, 255));
    EXPECT_EQ(c.At(5 + s.cx - 1, 5 + s.cy - 1), RGB(0, 0, 255));
    EXPECT_EQ(c.At(5 + s.cx, 5), RGB(255, 255, 255));
    c.Clear(RGB(255, 255, 255));
    RECT r{0, 0, 150, 40};
    SetBkMode(c.dc, OPAQUE);
    DrawTextW(c.dc, L"x", 1, &r, DT_RIGHT | DT_SINGLELINE);
    SIZE x = Extent(L"x");
    EXPECT_EQ(c.At(149, 1), RGB(0, 0, 255));
    EXPECT_EQ(c.At(150 - x.cx - 1, 1), RGB(255, 255, 255));
}

TEST(GdiPrinter, PrinterDCsWriteOnePdfPagePerPage) {
    HDC dc = CreateDCW(nullptr, L"PDF", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 600);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 4960);
    std::string path = testing::TempDir() + "gdi_printer_" + std::to_string(getpid()) + ".pdf";
    std::wstring wpath(path.begin(), path.end());
    DOCINFOW di{sizeof di, L"test", wpath.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    for (int page = 0; page < 2; page++) {
        EXPECT_GT(StartPage(dc), 0);
        RECT r{600, 600, 1200, 1200};
        FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
        EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    auto run = [](const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        if (p) {
            pclose(p);
        }
        return out;
    };
    std::string info = run("pdfinfo '" + path + "' 2>&1");
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    EXPECT_NE(info.find("595.2"), std::string::npos) << info;  // A4 width in points
    // The square from 1 to 2 inches: at 60 pixels per inch, 60 to 120.
    std::string png = path + "-page";
    run("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + path + "' '" + png + "' 2>&1");
    cairo_surface_t* page = cairo_image_surface_create_from_png((png + ".png").c_str());
    ASSERT_EQ(cairo_surface_status(page), CAIRO_STATUS_SUCCESS);
    auto at = [&](int x, int y) {
        const uint8_t* d = cairo_image_surface_get_data(page) + y * cairo_image_surface_get_stride(page) + x * 4;
        return d[0] + d[1] + d[2];
    };
    EXPECT_EQ(at(90, 90), 0);
    EXPECT_EQ(at(55, 90), 3 * 255);
    EXPECT_EQ(at(90, 125), 3 * 255);
    cairo_surface_destroy(page);
    remove((png + ".png").c_str());
    remove(path.c_str());
}

}  // namespace
