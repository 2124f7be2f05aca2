// Bitmaps and DIB sections: row order and palettes in the caller's memory,
// GetObject, selection rules, blits between DCs with raster operations, DIB
// bits in and out.
#include "win/gdi.h"
#include "win/metrics.h"
#include "win/resource.h"

#include "../../platform/win/src/gdi_dc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Lays out a BITMAPINFOHEADER followed by room for a full 256-entry colour table, matching the
// shape of BITMAPINFO. Info can therefore hand it out as a BITMAPINFO*, and callers can fill
// colours beyond the single entry that BITMAPINFO itself declares.
struct Dib {
    BITMAPINFOHEADER h{};
    RGBQUAD colors[256]{};
};

// Overwrites only size, width, height, planes, bit count and compression, and leaves biClrUsed and
// the colour table as they were. Anything else, such as a compression value or a colour count,
// must be set after this call, because a later call resets compression to BI_RGB. A negative h
// asks for a top-down DIB.
BITMAPINFO* Info(Dib& d, int w, int h, int bpp) {
    d.h.biSize = sizeof(BITMAPINFOHEADER);
    d.h.biWidth = w;
    d.h.biHeight = h;
    d.h.biPlanes = 1;
    d.h.biBitCount = (WORD)bpp;
    d.h.biCompression = BI_RGB;
    return reinterpret_cast<BITMAPINFO*>(&d);
}

// Owns a memory DC with a bitmap selected.
struct MemDC {
    // Created as a member initializer, so the DC exists before the constructor body selects the
    // bitmap into it.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = nullptr;
    explicit MemDC(HBITMAP b) { old = SelectObject(dc, b); }
    ~MemDC() {
        // The bitmap goes back out before the DC is deleted, so the caller can still delete the
        // bitmap or select it elsewhere.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
};

// Each call makes its own solid brush and deletes it after the fill. The rectangle excludes its
// right and bottom edges.
void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

TEST(GdiDib, RowOrderFollowsTheSignOfTheHeight) {
    // A red band across the top row lands in the last row of memory for a
    // bottom-up DIB and in the first for a top-down one, in all depths.
    for (int bpp : {32, 24, 16, 8, 4, 1}) {
        // A positive height makes a bottom-up DIB and a negative one a top-down DIB.
        for (int sign : {1, -1}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, height " << sign * 3);
            Dib d;
            d.colors[0] = RGBQUAD{0, 0, 0, 0};
            d.colors[1] = RGBQUAD{0, 0, 255, 0};  // red
            BITMAPINFO* info = Info(d, 5, sign * 3, bpp);
            // Only the palette depths of 8 bits or fewer use the two-entry table of black and red.
            d.h.biClrUsed = bpp <= 8 ? 2 : 0;
            void* bits = nullptr;
            HBITMAP bmp = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
            ASSERT_NE(bmp, nullptr);
            ASSERT_NE(bits, nullptr);
            {
                MemDC m(bmp);
                Fill(m.dc, RECT{0, 0, 5, 1}, RGB(255, 0, 0));
            }
            // Rows are padded to whole DWORDs. At 24 bits, 5 pixels take 15 bytes, (120+31)/32 = 4
            // DWORDs, so the stride is 16. At 1 bit, (5+31)/32 = 1 DWORD, so the stride is 4.
            int stride = ((5 * bpp + 31) / 32) * 4;
            auto* mem = (const uint8_t*)bits;
            // With height 3, a bottom-up DIB keeps the visible top row last in memory, at 2 *
            // stride. A top-down DIB keeps it at offset 0.
            const uint8_t* topRow = mem + (sign > 0 ? 2 * stride : 0);
            const uint8_t* otherRow = mem + (sign > 0 ? 0 : 2 * stride);
            switch (bpp) {
                case 32:
                case 24:
                    EXPECT_EQ(topRow[2], 255);  // B, G, R order
                    EXPECT_EQ(topRow[0], 0);
                    EXPECT_EQ(otherRow[2], 0);
                    break;
                case 16:
                    // 16-bit BI_RGB is 5-5-5 with red in bits 10 to 14. Full red is 0x7C00, built
                    // here from its two little-endian bytes.
                    EXPECT_EQ(topRow[0] | (topRow[1] << 8), 0x7C00);
                    EXPECT_EQ(otherRow[0] | (otherRow[1] << 8), 0);
                    break;
                case 8:
                    EXPECT_EQ(topRow[0], 1);
                    EXPECT_EQ(otherRow[0], 0);
                    break;
                case 4:
                    // At 4 bits, two pixels share a byte, and index 1 in both nibbles gives 0x11.
                    EXPECT_EQ(topRow[0], 0x11);
                    EXPECT_EQ(topRow[2], 0x10);  // the fifth pixel, high nibble
                    break;
                case 1:
                    // Five pixels of index 1 fill the top five bits of the first byte: 11111000.
                    EXPECT_EQ(topRow[0], 0xF8);
                    EXPECT_EQ(otherRow[0], 0);
                    break;
            }
            DeleteObject(bmp);
        }
    }
}

TEST(GdiDib, PaletteIndicesWrittenByTheCallerShowThroughTheColourTable) {
    Dib d;
    // Top-down, 4 pixels wide at 8 bits: the stride is exactly 4, so row 1 starts at p[4].
    BITMAPINFO* info = Info(d, 4, -2, 8);
    d.h.biClrUsed = 3;
    d.colors[0] = RGBQUAD{255, 0, 0, 0};    // blue
    d.colors[1] = RGBQUAD{0, 255, 0, 0};    // green
    d.colors[2] = RGBQUAD{10, 20, 30, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    uint8_t* p = (uint8_t*)bits;
    // The DIB section's pixels live in the caller's memory, so writing indices here changes what
    // GetPixel reports without any GDI call.
    p[0] = 0, p[1] = 1, p[2] = 2, p[3] = 7;  // 7: beyond the table, black
    MemDC m(bmp);
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 1, 0), RGB(0, 255, 0));
    // RGBQUAD stores blue, green, red, so the table entry {10, 20, 30} reads back as RGB(30, 20,
    // 10).
    EXPECT_EQ(GetPixel(m.dc, 2, 0), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(m.dc, 3, 0), RGB(0, 0, 0));
    // Drawing picks the nearest table entry.
    Fill(m.dc, RECT{0, 1, 4, 2}, RGB(12, 22, 29));
    // Both ends of row 1 hold index 2, which is nearer to the fill colour than pure blue or pure
    // green.
    EXPECT_EQ(p[4], 2);
    EXPECT_EQ(p[7], 2);
    SelectObject(m.dc, m.old);
    m.old = SelectObject(m.dc, m.old);
    DeleteObject(bmp);
}

TEST(GdiDib, BadFormatsAreRefused) {
    Dib d;
    // A non-null starting value lets the test see that a refused call resets the out pointer to
    // null.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, Info(d, 4, 4, 12), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, Info(d, 0, 4, 32), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // 100000 x 100000 pixels at 4 bytes each is 40 billion bytes, which is refused.
    EXPECT_EQ(CreateDIBSection(nullptr, Info(d, 100000, 100000, 32), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // Compression is set after Info because Info resets it to BI_RGB.
    Info(d, 4, 4, 32)->bmiHeader.biCompression = 1;  // RLE8
    EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&d), DIB_RGB_COLORS, &bits, nullptr, 0),
              nullptr);
}

TEST(GdiObjects, GetObjectDescribesBitmapsAndDibSections) {
    Dib d;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, Info(d, 7, 3, 24), DIB_RGB_COLORS, &bits, nullptr, 0);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), (int)sizeof ds);
    EXPECT_EQ(ds.dsBm.bmWidth, 7);
    EXPECT_EQ(ds.dsBm.bmHeight, 3);
    // Seven pixels at 3 bytes make 21 bytes, rounded up to the next multiple of 4.
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 24);  // 21 bytes padded to a DWORD
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biHeight, 3);
    BITMAP bm{};
    // A buffer of only BITMAP size gets the BITMAP part, still with the DIB's bits pointer.
    ASSERT_EQ(GetObjectW(dib, sizeof bm, &bm), (int)sizeof bm);
    EXPECT_EQ(bm.bmBits, bits);

    HDC screen = GetDC(nullptr);
    HBITMAP ddb = CreateCompatibleBitmap(screen, 10, 4);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(GetObjectW(ddb, sizeof bm, &bm), (int)sizeof bm);
    EXPECT_EQ(bm.bmWidth, 10);
    // A bitmap compatible with the screen DC has 32 bits per pixel.
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmBits, nullptr);  // no bits of its own: tells DDBs from DIBs
    // A buffer of 4 bytes is too small for any bitmap description, so nothing is copied and the
    // call returns 0.
    EXPECT_EQ(GetObjectW(ddb, 4, &bm), 0);
    EXPECT_EQ(GetObjectW(nullptr, sizeof bm, &bm), 0);
    DeleteObject(dib);
    DeleteObject(ddb);
}

TEST(GdiObjects, SelectObjectReturnsWhatItReplacesAndGuardsBitmaps) {
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    // What a memory DC starts with comes back when another bitmap goes in.
    HBITMAP probe = CreateCompatibleBitmap(a, 1, 1);
    // A fresh memory DC already holds a bitmap, which the first selection hands back.
    HGDIOBJ initial = SelectObject(a, probe);
    ASSERT_NE(initial, nullptr);
    SelectObject(a, initial);
    DeleteObject(probe);
    BITMAP bm{};
    GetObjectW(initial, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 1);  // the 1x1 monochrome bitmap
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // A memory DC with its initial bitmap makes monochrome bitmaps.
    HBITMAP mono = CreateCompatibleBitmap(a, 8, 8);
    GetObjectW(mono, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);

    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 8, 8);
    ReleaseDC(nullptr, screen);
    // Each memory DC from CreateCompatibleDC(nullptr) starts with its own stock bitmap. Selecting
    // bmp into a returns the one that was replaced.
    EXPECT_EQ(SelectObject(a, bmp), initial);
    // A bitmap can be selected into one DC at a time.
    EXPECT_EQ(SelectObject(b, bmp), nullptr);  // already in a
    EXPECT_EQ(SelectObject(a, mono), bmp);
    EXPECT_NE(SelectObject(b, bmp), nullptr);  // free again

    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
    // A new DC starts with BLACK_PEN and WHITE_BRUSH selected.
    EXPECT_EQ(SelectObject(a, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(a, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(a, GetStockObject(NULL_PEN)), pen);
    EXPECT_EQ(GetObjectType(pen), (DWORD)OBJ_PEN);

    // Deleting a selected object keeps it usable until the DC lets it go.
    EXPECT_TRUE(DeleteObject(brush));
    // The handle stays valid while a DC still holds it.
    EXPECT_EQ(GetObjectType(brush), (DWORD)OBJ_BRUSH);
    RECT r{0, 0, 2, 2};
    EXPECT_NE(FillRect(a, &r, brush), 0);
    SelectObject(a, GetStockObject(WHITE_BRUSH));
    // Once the DC lets the brush go, the deferred delete happens and the handle is dead.
    EXPECT_EQ(GetObjectType(brush), 0u);
    EXPECT_EQ(SelectObject(a, brush), nullptr);  // a stale handle fails

    EXPECT_TRUE(DeleteDC(a));
    EXPECT_TRUE(DeleteDC(b));
    // A second delete of the same DC fails.
    EXPECT_FALSE(DeleteDC(a));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(mono));
    EXPECT_TRUE(DeleteObject(bmp));
    // Deleting a stock object reports success, but the object remains.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stays
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), (DWORD)OBJ_BRUSH);
}

TEST(GdiBlit, CopiesStretchesAndCombinesBetweenDCs) {
    Dib d;
    void* sbits = nullptr;
    void* dbits = nullptr;
    HBITMAP src = CreateDIBSection(nullptr, Info(d, 4, -4, 32), DIB_RGB_COLORS, &sbits, nullptr, 0);
    HBITMAP dst = CreateDIBSection(nullptr, Info(d, 8, -8, 32), DIB_RGB_COLORS, &dbits, nullptr, 0);
    MemDC s(src), t(dst);
    Fill(s.dc, RECT{0, 0, 4, 4}, RGB(0, 0, 255));
    Fill(s.dc, RECT{0, 0, 2, 2}, RGB(255, 0, 0));

    // The source's top-left 2x2 is red and the rest blue. Copied to (1, 1), red covers (1, 1) to
    // (2, 2) and blue reaches (4, 4), while (5, 5) lies outside the copy.
    EXPECT_TRUE(BitBlt(t.dc, 1, 1, 4, 4, s.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(t.dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(t.dc, 1, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(t.dc, 4, 4), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(t.dc, 5, 5), RGB(0, 0, 0));
    // The caller's memory holds it: row 1, pixel 1, B G R X.
    EXPECT_EQ(((const uint32_t*)dbits)[8 + 1] & 0xFFFFFF, 0xFF0000u);

    // Scaling 4x4 to 8x8 doubles each source pixel, so the red 2x2 becomes destination 0 to 3.
    EXPECT_TRUE(StretchBlt(t.dc, 0, 0, 8, 8, s.dc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(GetPixel(t.dc, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(t.dc, 4, 4), RGB(0, 0, 255));
    // A negative width mirrors: the rectangle runs left from x.
    EXPECT_TRUE(StretchBlt(t.dc, 8, 0, -8, 8, s.dc, 0, 0, 4, 4, SRCCOPY));
    // Mirrored, destination x 7 reads source x 0 (red) and destination x 0 reads source x 3
    // (blue).
    EXPECT_EQ(GetPixel(t.dc, 7, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(t.dc, 0, 0), RGB(0, 0, 255));

    struct Case {
        DWORD rop;
        COLORREF dest, src, expected;
    } cases[] = {
        {SRCAND, RGB(0xF0, 0x0F, 0xFF), RGB(0x3C, 0xFF, 0x00), RGB(0x30, 0x0F, 0x00)},
        {SRCPAINT, RGB(0xF0, 0x0F, 0x00), RGB(0x0F, 0x00, 0x01), RGB(0xFF, 0x0F, 0x01)},
        {SRCINVERT, RGB(0xFF, 0x00, 0xAA), RGB(0x0F, 0x0F, 0xAA), RGB(0xF0, 0x0F, 0x00)},
        {NOTSRCCOPY, RGB(1, 2, 3), RGB(0x00, 0xFF, 0x10), RGB(0xFF, 0x00, 0xEF)},
        {DSTINVERT, RGB(0x00, 0xFF, 0x10), RGB(9, 9, 9), RGB(0xFF, 0x00, 0xEF)},
        {BLACKNESS, RGB(7, 7, 7), RGB(9, 9, 9), RGB(0, 0, 0)},
        {WHITENESS, RGB(7, 7, 7), RGB(9, 9, 9), RGB(255, 255, 255)},
    };
    // Each operation combines per channel. SRCAND's red is 0xF0 & 0x3C = 0x30, and SRCINVERT's red
    // is 0xFF ^ 0x0F = 0xF0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rop);
        Fill(t.dc, RECT{0, 0, 8, 8}, c.dest);
        Fill(s.dc, RECT{0, 0, 4, 4}, c.src);
        // Only destination pixels 2 to 3 are blitted, which leaves (1, 1) to show the
        // destination's earlier colour.
        EXPECT_TRUE(BitBlt(t.dc, 2, 2, 2, 2, s.dc, 0, 0, c.rop));
        EXPECT_EQ(GetPixel(t.dc, 2, 2), c.expected);
        EXPECT_EQ(GetPixel(t.dc, 1, 1), c.dest);  // outside: untouched
    }
    // PATCOPY with the DC's brush, clipped by the DC's clip region.
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    HGDIOBJ oldBrush = SelectObject(t.dc, green);
    Fill(t.dc, RECT{0, 0, 8, 8}, RGB(0, 0, 0));
    HRGN left = CreateRectRgn(0, 0, 3, 8);
    SelectClipRgn(t.dc, left);
    DeleteObject(left);
    // PATCOPY uses no source, so the source DC may be null. The selected brush fills only the part
    // inside the clip, x 0 to 2.
    EXPECT_TRUE(BitBlt(t.dc, 0, 0, 8, 8, nullptr, 0, 0, PATCOPY));
    EXPECT_EQ(GetPixel(t.dc, 2, 5), RGB(0, 255, 0));
    // The clip is dropped before x 3 is read, so that read is not limited by the clip.
    SelectClipRgn(t.dc, nullptr);
    EXPECT_EQ(GetPixel(t.dc, 3, 5), RGB(0, 0, 0));
    SelectObject(t.dc, oldBrush);
    DeleteObject(green);
}

TEST(GdiBlit, WindowDCsAndMemoryDCsExchangePixels) {
    // The screen DC reads as a DC with the screen's capabilities.
    HDC screen = GetDC(nullptr);
    // The screen DC's resolution, width and depth follow the system DPI and screen metrics.
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), (int)GetDpiForSystem());
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 6, 6);
    ReleaseDC(nullptr, screen);
    MemDC m(bmp);
    // A memory DC answers for the screen, not for its bitmap.
    EXPECT_EQ(GetDeviceCaps(m.dc, HORZRES), GetSystemMetrics(SM_CXSCREEN));
    Fill(m.dc, RECT{0, 0, 6, 6}, RGB(10, 20, 30));
    HDC other = CreateCompatibleDC(nullptr);
    // m.dc holds a screen-compatible bitmap, so this bitmap takes colour rather than monochrome,
    // and the copy keeps RGB(10, 20, 30).
    HBITMAP bmp2 = CreateCompatibleBitmap(m.dc, 6, 6);
    HGDIOBJ old = SelectObject(other, bmp2);
    EXPECT_TRUE(BitBlt(other, 0, 0, 6, 6, m.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(other, 5, 5), RGB(10, 20, 30));
    // (6, 6) is just outside the 6x6 bitmap.
    EXPECT_EQ(GetPixel(other, 6, 6), CLR_INVALID);
    SelectObject(other, old);
    DeleteDC(other);
    DeleteObject(bmp2);
}

TEST(GdiDib, DibBitsRoundTripInBothRowOrders) {
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 3, 2);
    // Bottom-up source: the first row in memory is the bottom row.
    uint32_t up[6] = {0x000000FF, 0x000000FF, 0x000000FF, 0x00FF0000, 0x00FF0000, 0x00FF0000};
    Dib d;
    // The return is the number of scan lines set.
    ASSERT_EQ(SetDIBits(screen, bmp, 0, 2, up, Info(d, 3, 2, 32), DIB_RGB_COLORS), 2);
    {
        MemDC m(bmp);
        EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(m.dc, 0, 1), RGB(0, 0, 255));
    }
    uint32_t down[6] = {};
    Dib q;
    // Asking for top-down output puts the top red row first and the bottom blue row at word 3.
    ASSERT_EQ(GetDIBits(screen, bmp, 0, 2, down, Info(q, 3, -2, 32), DIB_RGB_COLORS), 2);
    EXPECT_EQ(down[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(down[3] & 0xFFFFFF, 0x0000FFu);
    // A header query fills in the format.
    Dib h;
    h.h.biSize = sizeof(BITMAPINFOHEADER);
    // With null bits, only the header is filled; biSize tells the call which header it was given.
    EXPECT_NE(GetDIBits(screen, bmp, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS), 0);
    EXPECT_EQ(h.h.biWidth, 3);
    EXPECT_EQ(h.h.biHeight, 2);
    EXPECT_EQ(h.h.biBitCount, 32);
    // 3 pixels x 4 bytes x 2 rows = 24 bytes.
    EXPECT_EQ(h.h.biSizeImage, 24u);
    // An 8-bit top-down DIB with a palette becomes a 32-bit bitmap.
    Dib p;
    Info(p, 3, -2, 8)->bmiHeader.biClrUsed = 2;
    p.colors[1] = RGBQUAD{0, 255, 0, 0};
    // The stride for 3 pixels at 8 bits is 4, so each row has one padding byte. Row 0 reads index
    // 1, 0, 1 (green, black, green) and row 1 reads 0, 1, 0.
    uint8_t idx[8] = {1, 0, 1, 0, 0, 1, 0, 0};
    HBITMAP ddb = CreateDIBitmap(screen, &p.h, CBM_INIT, idx, reinterpret_cast<BITMAPINFO*>(&p), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(ddb, nullptr);
    MemDC m(ddb);
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(m.dc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(m.dc, 1, 1), RGB(0, 255, 0));
}

TEST(GdiDib, CopyImageStretchesAndCanDeleteTheOriginal) {
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 2, 2);
    ReleaseDC(nullptr, screen);
    {
        MemDC m(bmp);
        Fill(m.dc, RECT{0, 0, 1, 2}, RGB(255, 255, 255));
    }
    // The 2x2 bitmap is stretched to a 4x4 DIB section, and LR_COPYDELETEORG deletes the original,
    // so its handle is no longer an object.
    HBITMAP copy = (HBITMAP)CopyImage(bmp, IMAGE_BITMAP, 4, 4, LR_CREATEDIBSECTION | LR_COPYDELETEORG);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GetObjectType(bmp), 0u);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(copy, sizeof ds, &ds), (int)sizeof ds);
    EXPECT_EQ(ds.dsBm.bmWidth, 4);
    MemDC m(copy);
    // The white left column of the source covers the left half of the copy, and the black right
    // column covers the right half.
    EXPECT_EQ(GetPixel(m.dc, 0, 3), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(m.dc, 3, 0), RGB(0, 0, 0));
}

TEST(GdiMisc, MulDivRoundsAndReportsOverflow) {
    struct {
        int a, b, c, want;
    } cases[] = {{14, 96, 72, 19}, {-14, 96, 72, -19}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {1, 1, 0, -1},
                 {INT32_MAX, 4, 2, -1}, {INT32_MAX, 2, 2, INT32_MAX}};
    for (auto& c : cases) {
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
    }
}

}  // namespace

namespace {

// Finds fixtures next to this source file. Each byte becomes one wide character, so the path is
// expected to be ASCII.
std::wstring FixturePath(const char* name) {
    std::string here = __FILE__;
    std::string path = here.substr(0, here.find_last_of('/')) + "/fixtures/rc/" + name;
    return std::wstring(path.begin(), path.end());
}

// Reads one pixel of an icon's colour bitmap, then deletes both bitmaps that GetIconInfo returned.
COLORREF PixelOfIcon(HICON icon, int x, int y) {
    ICONINFO ii{};
    EXPECT_TRUE(GetIconInfo(icon, &ii));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, ii.hbmColor);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return c;
}

TEST(GdiLoadImage, BitmapsFromFilesAndResources) {
    // dot.bmp: 2x2, 24 bits, bottom-up; the top row in memory's second row.
    HBITMAP file = (HBITMAP)LoadImageW(nullptr, FixturePath("dot.bmp").c_str(), IMAGE_BITMAP, 0, 0,
                                        LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    ASSERT_NE(file, nullptr);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(file, sizeof ds, &ds), (int)sizeof ds);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(ds.dsBmih.biHeight, 2);
    HBITMAP res = (HBITMAP)LoadImageW(nullptr, MAKEINTRESOURCEW(105), IMAGE_BITMAP, 0, 0, 0);
    ASSERT_NE(res, nullptr);
    // Asking for 4x4 stretches the resource to a 32-bit bitmap.
    HBITMAP big = (HBITMAP)LoadImageW(nullptr, MAKEINTRESOURCEW(105), IMAGE_BITMAP, 4, 4, 0);
    BITMAP bm{};
    GetObjectW(big, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    for (HBITMAP b : {file, res}) {
        MemDC m(b);
        // The file and resource 105 carry the same pixels, read here through a DC.
        EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(9, 8, 7));
        EXPECT_EQ(GetPixel(m.dc, 1, 1), RGB(6, 5, 4));
    }
    DeleteObject(big);
    EXPECT_EQ(LoadImageW(nullptr, FixturePath("missing.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    // A PNG file is not accepted as IMAGE_BITMAP.
    EXPECT_EQ(LoadImageW(nullptr, FixturePath("seal.png").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(999), IMAGE_BITMAP, 0, 0, 0), nullptr);
}

TEST(GdiLoadImage, IconsAndCursorsFromResourceGroups) {
    // The icon group holds a 2x2 DIB and a 3x3 PNG: the size asked for picks.
    HICON small = (HICON)LoadImageW(nullptr, MAKEINTRESOURCEW(103), IMAGE_ICON, 2, 2, 0);
    HICON png = (HICON)LoadImageW(nullptr, MAKEINTRESOURCEW(103), IMAGE_ICON, 3, 3, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(PixelOfIcon(small, 1, 1), RGB(0x30, 0x20, 0x10));
    EXPECT_EQ(PixelOfIcon(png, 2, 2), RGB(0x40, 0x80, 0xC0));
    cairo_surface_t* image = nullptr;
    POINT hot{};
    // Reads the icon's image as a cairo surface, which the caller must destroy.
    ASSERT_TRUE(gdi::detail::CursorImage(png, &image, &hot));
    EXPECT_EQ(cairo_image_surface_get_width(image), 3);
    cairo_surface_destroy(image);
    DestroyIcon(small);
    DestroyIcon(png);

    // The cursor carries its hot spot; shared loads give one object.
    HCURSOR c1 = (HCURSOR)LoadImageW(nullptr, MAKEINTRESOURCEW(104), IMAGE_CURSOR, 0, 0, LR_SHARED);
    HCURSOR c2 = (HCURSOR)LoadImageW(nullptr, MAKEINTRESOURCEW(104), IMAGE_CURSOR, 0, 0, LR_SHARED);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1, c2);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(c1, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 1u);
    EXPECT_EQ(ii.yHotspot, 0u);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // A shared cursor survives DestroyCursor, so GetIconInfo still works on it afterwards.
    EXPECT_TRUE(DestroyCursor(c1));  // shared: stays
    ASSERT_TRUE(GetIconInfo(c1, &ii));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // An icon group cannot be loaded as a cursor.
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(103), IMAGE_CURSOR, 0, 0, 0), nullptr);
}

}  // namespace
