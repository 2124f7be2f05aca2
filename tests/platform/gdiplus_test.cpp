/*
 * Exercises the GDI+ layer against known pixels: bitmap memory layouts and format conversions, PNG
 * saving and decoding of files made by ImageMagick, clip and transform state, DrawImage mapping,
 * drawing through and into GDI device contexts and HBITMAPs, font collections, and string
 * measuring. Px and Near read and compare single pixels with a tolerance, PaintedBox turns a GDI
 * region into the box of pixels it paints, and PngClsid finds the encoder that both the round trip
 * and the golden images save with. CheckGolden saves a bitmap as PNG and counts differing pixels
 * with ImageMagick's compare. The tests need convert and compare on PATH and the pinned fonts and
 * fixtures.
 */
#include "win/gdiplus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "pinned_fonts.h"
#include "temp_dir.h"
#include "test_env.h"

using namespace Gdiplus;

namespace {

// Channels are ints so that the differences taken in Near can go negative.
struct Rgba {
    int a, r, g, b;
};

// EXPECT rather than ASSERT records a failed read and still returns whatever c holds.
Rgba Px(Bitmap& bmp, int x, int y) {
    Color c;
    EXPECT_EQ(bmp.GetPixel(x, y, &c), Ok);
    return {c.GetA(), c.GetR(), c.GetG(), c.GetB()};
}

// Each channel must be within tol; tol 0 demands an exact match, and JPEG checks pass 12.
bool Near(Rgba p, Rgba q, int tol = 2) {
    return std::abs(p.a - q.a) <= tol && std::abs(p.r - q.r) <= tol && std::abs(p.g - q.g) <= tol &&
           std::abs(p.b - q.b) <= tol;
}

// The bounding box of the pixels a GDI region lets through, painted as the
// clip of a 200 x 100 canvas.
RECT PaintedBox(HRGN rgn) {
    const int w = 200, h = 100;
    BITMAPINFO info = TopDownBitmapInfo32(w, h);
    uint32_t* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    // Every byte is set to 0xFF so the canvas starts white; only pixels the clip lets through
    // become black.
    memset(bits, 0xFF, (size_t)w * h * 4);
    SelectClipRgn(dc, rgn);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    // The box starts inverted (left = w, right = 0) so the first black pixel sets it; if no pixel
    // is black it stays inverted and an empty RECT is returned.
    RECT box{w, h, 0, 0};
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The top byte is masked off, so only the colour decides whether a pixel was painted.
            if ((bits[y * w + x] & 0xFFFFFF) == 0) {
                // right and bottom are exclusive, e.g. a single black pixel at (10, 20) gives {10,
                // 20, 11, 21}.
                box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                           std::max<LONG>(box.bottom, y + 1)};
            }
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
    return box.right > box.left ? box : RECT{0, 0, 0, 0};
}

// Widens byte by byte, which maps ASCII paths such as these temporary ones unchanged.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The size call returns the encoder count and the byte size of a buffer holding the array and the
// strings it points into; MimeType is read from that buffer and the CLSID is returned by value.
CLSID PngClsid() {
    UINT n = 0, size = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&n, &size), Ok);
    std::vector<uint8_t> buf(size);
    auto* codecs = (ImageCodecInfo*)buf.data();
    EXPECT_EQ(GdipGetImageEncoders(n, size, codecs), Ok);
    for (UINT i = 0; i < n; i++) {
        if (wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            return codecs[i].Clsid;
        }
    }
    // With no PNG encoder, a zeroed CLSID is returned and a later Save with it is expected to
    // fail.
    ADD_FAILURE() << "no PNG encoder";
    return CLSID{};
}

}  // namespace

TEST(GdiPlusBitmap, MemoryLayoutsOfThePixelFormats) {
    // 32bpp ARGB memory is blue, green, red, alpha, not premultiplied.
    Bitmap argb(2, 1, PixelFormat32bppARGB);
    ASSERT_EQ(argb.GetLastStatus(), Ok);
    BitmapData d{};
    Rect all(0, 0, 2, 1);
    ASSERT_EQ(argb.LockBits(&all, ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
    // Pixel 0 is B 0x10, G 0x20, R 0x30, A 0x80; pixel 1 is blue 0xFF with alpha 0.
    const uint8_t px[8] = {0x10, 0x20, 0x30, 0x80, 0xFF, 0x00, 0x00, 0x00};
    memcpy(d.Scan0, px, 8);
    ASSERT_EQ(argb.UnlockBits(&d), Ok);
    // Reads back as A 0x80, R 0x30, G 0x20, B 0x10 with tolerance 0, which shows the stored colour
    // is not premultiplied.
    EXPECT_TRUE(Near(Px(argb, 0, 0), {0x80, 0x30, 0x20, 0x10}, 0));
    // A fully transparent pixel keeps its colour bytes.
    ASSERT_EQ(argb.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
    EXPECT_EQ(memcmp(d.Scan0, px, 8), 0);
    argb.UnlockBits(&d);
    // Read as premultiplied and as 24-bit.
    ASSERT_EQ(argb.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
    const uint8_t* p = (const uint8_t*)d.Scan0;
    // Premultiplying truncates: 0x10 * 0x80 / 255 = 2048 / 255 = 8, and 0x30 * 0x80 / 255 = 6144 /
    // 255 = 24.
    EXPECT_EQ(p[0], 0x10 * 0x80 / 255);
    EXPECT_EQ(p[2], 0x30 * 0x80 / 255);
    EXPECT_EQ(p[3], 0x80);
    argb.UnlockBits(&d);
    ASSERT_EQ(argb.LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &d), Ok);
    EXPECT_EQ(((const uint8_t*)d.Scan0)[2], 0x30);
    // Two 24-bit pixels take 6 bytes, rounded up to the next multiple of 4, giving 8.
    EXPECT_EQ(d.Stride, 8);  // rows are DWORD-aligned
    argb.UnlockBits(&d);

    // 16-bit formats: 5 bits per colour; one alpha bit in ARGB1555.
    struct Case {
        PixelFormat format;
        ARGB in;
        ARGB out;
    } cases[] = {
        {PixelFormat16bppRGB555, 0x80FF8000, 0xFFFF8400},
        {PixelFormat16bppARGB1555, 0x80FF8000, 0xFFFF8400},
        {PixelFormat16bppARGB1555, 0x40FF8000, 0x00FF8400},
        {PixelFormat24bppRGB, 0x80123456, 0xFF123456},
        {PixelFormat32bppRGB, 0x00123456, 0xFF123456},
        {PixelFormat32bppPARGB, 0xFF123456, 0xFF123456},
    };
    // e.g. RGB555 stores green 0x80 as 16, which reads back as (16 << 3) | (16 >> 2) = 0x84 with
    // alpha forced to 0xFF; ARGB1555 keeps one alpha bit, so 0x80 reads as 0xFF and 0x40 as 0x00
    // while the colour survives.
    for (const Case& c : cases) {
        Bitmap b(1, 1, c.format);
        ASSERT_EQ(b.SetPixel(0, 0, Color(c.in)), Ok);
        Color got;
        ASSERT_EQ(b.GetPixel(0, 0, &got), Ok);
        EXPECT_EQ(got.GetValue(), c.out) << std::hex << "format " << c.format;
        // PixelFormatDontCare makes the clone keep the source's format.
        std::unique_ptr<Bitmap> clone(b.Clone(0, 0, 1, 1, PixelFormatDontCare));
        EXPECT_EQ(clone->GetPixelFormat(), c.format);
    }

    // A bitmap over the caller's memory draws into that memory.
    std::vector<uint32_t> user(32 * 4, 0);
    {
        // The stride of 128 is 32 pixels * 4 bytes; the fill lands in user while the bitmap and
        // its Graphics are still alive.
        Bitmap over(32, 4, 128, PixelFormat32bppARGB, (BYTE*)user.data());
        ASSERT_EQ(over.GetLastStatus(), Ok);
        Graphics ug(&over);
        SolidBrush white(Color(255, 255, 255, 255));
        ug.FillRectangle(&white, 0, 0, 2, 4);
        // Pixel (1, 1) lies inside the 2-pixel-wide fill; (5, 1) lies outside it and keeps its 0.
        EXPECT_EQ(user[1 * 32 + 1], 0xFFFFFFFFu);
        EXPECT_EQ(user[1 * 32 + 5], 0u);
    }

    // Bad arguments fail without touching anything.
    EXPECT_EQ(argb.LockBits(nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &d), InvalidParameter);
    // Rect(1, 0, 2, 1) spans x 1 to 2 on a 2-pixel-wide bitmap, one column past the edge.
    Rect outside(1, 0, 2, 1);
    EXPECT_EQ(argb.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
    Bitmap none(0, 5, PixelFormat32bppARGB);
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
}

TEST(GdiPlusBitmap, PngRoundTripAndDecodingOfEveryFormat) {
    CLSID png = PngClsid();
    Bitmap src(3, 2, PixelFormat32bppARGB);
    // Index i goes to (i % 3, i / 3); the set includes a fully transparent pixel and one with
    // alpha 0x01.
    const ARGB colours[6] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF123456, 0x01FFFFFF, 0xFF000000};
    for (int i = 0; i < 6; i++) {
        src.SetPixel(i % 3, i / 3, Color(colours[i]));
    }
    TempDir tmp("gdiplus_test");
    const std::string& dir = tmp.Path();
    std::wstring saved = Wide(dir + "/saved.png");
    ASSERT_EQ(src.Save(saved.c_str(), &png), Ok);
    Bitmap back(saved.c_str());
    ASSERT_EQ(back.GetLastStatus(), Ok);
    ASSERT_EQ(back.GetWidth(), 3u);
    for (int i = 0; i < 6; i++) {
        Color c;
        back.GetPixel(i % 3, i / 3, &c);
        // A fully transparent pixel is checked for alpha only; every other pixel, including alpha
        // 0x01, must come back exact.
        if ((colours[i] >> 24) == 0) {
            EXPECT_EQ(c.GetA(), 0);
        } else {
            EXPECT_EQ(c.GetValue(), colours[i]) << i;
        }
    }

    // Other formats from ImageMagick: a red/blue split image.
    struct Fmt {
        const char* name;
        int tol;
    } fmts[] = {{"bmp", 0}, {"gif", 0}, {"tif", 0}, {"png", 0}, {"jpg", 12}};
    for (const Fmt& f : fmts) {
        std::string file = dir + "/split." + f.name;
        // An 8x4 red image stacked above an 8x4 blue one gives 8x8; the samples at rows 1 and 6
        // are away from the seam that JPEG blurs.
        std::string cmd = "convert -size 8x4 xc:red \\( -size 8x4 xc:blue \\) -append " + file + " 2>/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0) << "ImageMagick is needed";
        Bitmap b(Wide(file).c_str());
        ASSERT_EQ(b.GetLastStatus(), Ok) << f.name;
        EXPECT_EQ(b.GetWidth(), 8u);
        EXPECT_EQ(b.GetHeight(), 8u);
        EXPECT_TRUE(Near(Px(b, 4, 1), {255, 255, 0, 0}, f.tol)) << f.name;
        EXPECT_TRUE(Near(Px(b, 4, 6), {255, 0, 0, 255}, f.tol)) << f.name;
    }
    // CMYK JPEG comes out in its colours, not inverted.
    std::string cmyk = dir + "/cmyk.jpg";
    // rgb(0,128,255) stored as CMYK; decoding with the wrong sign would turn the low red high and
    // the high blue low, and the wide ranges allow for JPEG loss and colour conversion.
    ASSERT_EQ(system(("convert -size 8x8 xc:'rgb(0,128,255)' -colorspace CMYK " + cmyk + " 2>/dev/null").c_str()), 0);
    Bitmap c(Wide(cmyk).c_str());
    ASSERT_EQ(c.GetLastStatus(), Ok);
    Rgba p = Px(c, 4, 4);
    EXPECT_LT(p.r, 40);
    EXPECT_GT(p.b, 200);
    EXPECT_NEAR(p.g, 128, 40);

    // Truncated and foreign data fail cleanly.
    std::string bytes = ReadFile(dir + "/split.png");
    // Half of the split.png written in the loop above.
    WriteBytes(dir + "/cut.png", bytes.substr(0, bytes.size() / 2));
    Bitmap cut(Wide(dir + "/cut.png").c_str());
    EXPECT_NE(cut.GetLastStatus(), Ok);
    WriteBytes(dir + "/junk.png", "not an image");
    Bitmap j(Wide(dir + "/junk.png").c_str());
    // Junk bytes must be reported as an unknown format and a missing file as not found, while the
    // truncated file only has to fail.
    EXPECT_EQ(j.GetLastStatus(), UnknownImageFormat);
    Bitmap missing(L"/nonexistent/file.png");
    EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
}

TEST(GdiPlusGraphics, ClipsAreExactCoverage) {
    Bitmap b(40, 20, PixelFormat32bppARGB);
    Graphics g(&b);
    ASSERT_EQ(g.GetLastStatus(), Ok);
    SolidBrush red(Color(255, 255, 0, 0));
    // Two separate rectangles joined by a union clip, with a hole cut out of
    // the second: only their covered pixels change.
    g.SetClip(RectF(0, 0, 10, 20));
    g.SetClip(RectF(20, 0, 10, 20), CombineModeUnion);
    g.SetClip(RectF(22, 5, 4, 4), CombineModeExclude);
    // The clip is x 0-10 and 20-30 minus (22,5)-(26,9): (5,5) and (25,15) are inside it, while
    // (15,5) in the gap, (23,6) in the hole and (35,5) past the right edge are not.
    g.FillRectangle(&red, 0, 0, 40, 20);
    EXPECT_EQ(Px(b, 5, 5).a, 255);
    EXPECT_EQ(Px(b, 15, 5).a, 0);
    EXPECT_EQ(Px(b, 25, 15).a, 255);
    EXPECT_EQ(Px(b, 23, 6).a, 0);
    EXPECT_EQ(Px(b, 35, 5).a, 0);
    RectF bounds;
    // The bounds cover the union from 0 to 30; the hole does not shrink them.
    g.GetClipBounds(&bounds);
    EXPECT_FLOAT_EQ(bounds.X, 0);
    EXPECT_FLOAT_EQ(bounds.GetRight(), 30);

    // A widened path clips to the stroke's outline only.
    g.SetClip(RectF(0, 0, 40, 20));
    // The clip is reset to the full canvas first, so Clear wipes every pixel.
    g.Clear(Color(0, 0, 0, 0));
    GraphicsPath line;
    line.AddLine(0, 10, 40, 10);
    Pen wide(Color(255, 0, 0, 0), 4);
    // Widen turns the path into the outline of a 4-wide stroke around y = 10, roughly y 8 to 12,
    // so (20, 9) is inside while (20, 4) and (20, 15) are not.
    line.Widen(&wide);
    Region stroke(&line);
    g.SetClip(&stroke);
    g.FillRectangle(&red, 0, 0, 40, 20);
    EXPECT_EQ(Px(b, 20, 10).a, 255);
    EXPECT_EQ(Px(b, 20, 9).a, 255);
    EXPECT_EQ(Px(b, 20, 4).a, 0);
    EXPECT_EQ(Px(b, 20, 15).a, 0);

    // Save and restore bring back the clip and the transform.
    g.SetClip(RectF(0, 0, 40, 20));
    GraphicsState st = g.Save();
    g.SetClip(RectF(0, 0, 1, 1));
    g.TranslateTransform(100, 100);
    // Restore brings back the full clip with no translation, so the fill at (30, 0) lands there
    // instead of 100 pixels away inside a 1x1 clip.
    g.Restore(st);
    g.Clear(Color(0, 0, 0, 0));
    g.FillRectangle(&red, 30, 0, 10, 5);
    EXPECT_EQ(Px(b, 35, 2).a, 255);
}

TEST(GdiPlusGraphics, DrawImageScalesMapsAndFades) {
    // A 2x2 source: red, green / blue, white.
    Bitmap src(2, 2, PixelFormat24bppRGB);
    src.SetPixel(0, 0, Color(255, 255, 0, 0));
    src.SetPixel(1, 0, Color(255, 0, 255, 0));
    src.SetPixel(0, 1, Color(255, 0, 0, 255));
    src.SetPixel(1, 1, Color(255, 255, 255, 255));
    Bitmap dst(20, 20, PixelFormat32bppARGB);
    Graphics g(&dst);
    // Nearest-neighbour sampling with a half-pixel offset maps each destination pixel to exactly
    // one source pixel, so tolerance 0 holds.
    g.SetInterpolationMode(InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    // Source rectangle: the right column only, stretched to 10x10.
    g.DrawImage(&src, Rect(0, 0, 10, 10), 1, 0, 1, 2, UnitPixel);
    EXPECT_TRUE(Near(Px(dst, 5, 2), {255, 0, 255, 0}, 0));
    EXPECT_TRUE(Near(Px(dst, 5, 8), {255, 255, 255, 255}, 0));
    EXPECT_EQ(Px(dst, 12, 5).a, 0);
    // Three points map the source's corners: a mirror image on the right.
    PointF mirror[3] = {PointF(20, 10), PointF(10, 10), PointF(20, 20)};
    g.DrawImage(&src, mirror, 3, 0, 0, 2, 2, UnitPixel);
    EXPECT_TRUE(Near(Px(dst, 18, 12), {255, 255, 0, 0}, 0));
    EXPECT_TRUE(Near(Px(dst, 12, 12), {255, 0, 255, 0}, 0));
    // A colour matrix scaling alpha by a half.
    ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
    ImageAttributes attrs;
    attrs.SetColorMatrix(&half);
    g.DrawImage(&src, Rect(0, 10, 10, 10), 0, 0, 2, 2, UnitPixel, &attrs);
    Rgba faded = Px(dst, 2, 12);
    EXPECT_NEAR(faded.a, 128, 2);
    EXPECT_NEAR(faded.r, 255, 2);
    // The drawing is in the pixels once they are read, in the bitmap's own
    // format; the source is unchanged.
    BitmapData d{};
    ASSERT_EQ(dst.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
    // Byte 1 of a B, G, R, A pixel is green; (2, 0) lies in the green half of the first stretched
    // draw.
    EXPECT_EQ(((const uint8_t*)d.Scan0)[2 * 4 + 1], 255);  // (2, 0) green
    dst.UnlockBits(&d);
    EXPECT_TRUE(Near(Px(src, 0, 0), {255, 255, 0, 0}, 0));
}

TEST(GdiPlusGraphics, DrawsIntoDeviceContextsAndHbitmaps) {
    BITMAPINFO bi = TopDownBitmapInfo32(10, 10);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    {
        // Graphics over a DC with a 10x10 DIB selected; the checks below read the DIB's memory
        // after this block destroys g.
        Graphics g(dc);
        ASSERT_EQ(g.GetLastStatus(), Ok);
        EXPECT_FLOAT_EQ(g.GetDpiY(), 96);
        SolidBrush green(Color(255, 0, 255, 0));
        g.FillRectangle(&green, 2, 2, 3, 3);
    }
    const uint8_t* px = (const uint8_t*)bits;
    // (3, 3) lies inside the fill from 2 to 5, and the green byte is at offset 1; the corner (0,
    // 0) lies outside it.
    EXPECT_EQ(px[(3 * 10 + 3) * 4 + 1], 255);
    EXPECT_EQ(px[(0 * 10 + 0) * 4 + 1], 0);
    SelectObject(dc, old);
    DeleteDC(dc);

    // GDI draws into a bitmap's pixels through the graphics' DC.
    Bitmap page(8, 8, PixelFormat32bppARGB);
    {
        Graphics pg(&page);
        SolidBrush blue(Color(255, 0, 0, 255));
        pg.FillRectangle(&blue, 0, 0, 8, 4);
        // A second GetHDC while the first is outstanding returns nullptr; ReleaseHDC has to come
        // before pg goes away.
        HDC pdc = pg.GetHDC();
        ASSERT_NE(pdc, nullptr);
        EXPECT_EQ(pg.GetHDC(), nullptr);  // one at a time
        RECT lower = {0, 4, 8, 8};
        HBRUSH redBrush = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(pdc, &lower, redBrush);
        DeleteObject(redBrush);
        pg.ReleaseHDC(pdc);
    }
    // The top half holds GDI+'s blue and the bottom half GDI's red, both in the bitmap's pixels.
    Rgba top = Px(page, 3, 1), bottom = Px(page, 3, 6);
    EXPECT_EQ(top.b, 255);
    EXPECT_EQ(bottom.r, 255);
    EXPECT_EQ(bottom.b, 0);

    // HBITMAP both ways; see-through pixels land on the background colour.
    Bitmap from(dib, nullptr);
    // The pixel is checked against the green fill before the DIB is deleted.
    ASSERT_EQ(from.GetLastStatus(), Ok);
    EXPECT_TRUE(Near(Px(from, 3, 3), {255, 0, 255, 0}, 0));
    DeleteObject(dib);
    Bitmap half(1, 1, PixelFormat32bppARGB);
    // A fully transparent red pixel; GetHBITMAP puts it on the opaque blue background, so it comes
    // back as blue.
    half.SetPixel(0, 0, Color(0, 255, 0, 0));
    HBITMAP hb = nullptr;
    ASSERT_EQ(half.GetHBITMAP(Color(255, 0, 0, 255), &hb), Ok);
    Bitmap again(hb, nullptr);
    EXPECT_TRUE(Near(Px(again, 0, 0), {255, 0, 0, 255}, 0));
    DeleteObject(hb);
}

TEST(GdiPlusText, PrivateCollectionsHoldOnlyTheirFilesStyles) {
    PrivateFontCollection fonts;
    ASSERT_EQ(fonts.AddFontFile(L"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), Ok);
    // One font file yields one family, whose only style is bold.
    EXPECT_EQ(fonts.GetFamilyCount(), 1);
    FontFamily family(L"DejaVu Sans", &fonts);
    ASSERT_TRUE(family.IsAvailable());
    EXPECT_TRUE(family.IsStyleAvailable(FontStyleBold));
    EXPECT_FALSE(family.IsStyleAvailable(FontStyleRegular));
    EXPECT_FALSE(family.IsStyleAvailable(FontStyleBoldItalic));
    Font bold(&family, 20, FontStyleBold, UnitPixel);
    EXPECT_EQ(bold.GetLastStatus(), Ok);
    Font regular(&family, 20, FontStyleRegular, UnitPixel);
    // A style the private file lacks fails with FontStyleNotFound, and a family absent from the
    // collection fails with FontFamilyNotFound.
    EXPECT_EQ(regular.GetLastStatus(), FontStyleNotFound);
    FontFamily elsewhere(L"Arial", &fonts);
    EXPECT_EQ(elsewhere.GetLastStatus(), FontFamilyNotFound);
    EXPECT_NE(fonts.AddFontFile(L"/nonexistent.ttf"), Ok);
    // Installed families synthesize what they lack, and say so.
    FontFamily simsun(L"SimSun");
    EXPECT_TRUE(simsun.IsStyleAvailable(FontStyleRegular));
    EXPECT_FALSE(simsun.IsStyleAvailable(FontStyleBold));
    Font synthetic(&simsun, 12, FontStyleBold);
    EXPECT_EQ(synthetic.GetLastStatus(), Ok);
}

TEST(GdiPlusText, FontsMeasuringAndRightToLeft) {
    Font missing(L"Georgia", 12);
    EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
    EXPECT_FALSE(missing.IsAvailable());

    Bitmap b(300, 60, PixelFormat32bppARGB);
    Graphics g(&b);
    // A lowercase family name still resolves to the face "Arial".
    Font arial(L"arial", 12, FontStyleItalic);
    ASSERT_TRUE(arial.IsAvailable());
    LOGFONTW lf{};
    ASSERT_EQ(arial.GetLogFontW(&g, &lf), Ok);
    EXPECT_EQ(std::wstring(lf.lfFaceName), L"Arial");
    EXPECT_EQ(lf.lfHeight, -16);  // 12 pt at 96 DPI
    EXPECT_EQ(lf.lfItalic, 1);
    // Expected height: 16 * 2355 / 2048 ≈ 18.40 pixels.
    EXPECT_NEAR(arial.GetHeight(&g), 16 * 2355.0 / 2048, 1e-3);

    // The default format keeps 1/6 em on both sides; typographic keeps none.
    RectF def, typo;
    g.MeasureString(L"Hello", -1, &arial, PointF(0, 0), &def);
    g.MeasureString(L"Hello", -1, &arial, PointF(0, 0), StringFormat::GenericTypographic(), &typo);
    // One sixth of a 16-pixel em on each side: 2 * 16 / 6 = 16 / 3 ≈ 5.33.
    EXPECT_NEAR(def.Width - typo.Width, 16.0 / 3, 1e-3);
    EXPECT_NEAR(def.Height, arial.GetHeight(&g), 1e-3);
    // Trailing blanks count only when asked for.
    RectF trimmed;
    g.MeasureString(L"Hello   ", -1, &arial, PointF(0, 0), StringFormat::GenericTypographic(), &trimmed);
    EXPECT_FLOAT_EQ(trimmed.Width, typo.Width);
    // The generic format is cloned so the shared instance is not changed; unique_ptr owns the
    // clone.
    std::unique_ptr<StringFormat> fmt(StringFormat::GenericTypographic()->Clone());
    fmt->SetFormatFlags(fmt->GetFormatFlags() | StringFormatFlagsMeasureTrailingSpaces);
    CharacterRange range(0, 1);
    fmt->SetMeasurableCharacterRanges(1, &range);
    Region region;
    // With MeasureTrailingSpaces set, a lone space measures more than 2 pixels wide instead of
    // collapsing to nothing.
    ASSERT_EQ(g.MeasureCharacterRanges(L" ", 1, &arial, RectF(0, 0, 0, 0), fmt.get(), 1, &region), Ok);
    RectF r;
    region.GetBounds(&r, &g);
    EXPECT_GT(r.Width, 2);
    // Several ranges at once, each a region of its own; a region becomes a
    // GDI region of the pixels it covers.
    std::unique_ptr<StringFormat> two(StringFormat::GenericTypographic()->Clone());
    CharacterRange ranges[2] = {CharacterRange(0, 3), CharacterRange(4, 4)};
    two->SetMeasurableCharacterRanges(2, ranges);
    Region pieces[2];
    // Ranges cover "abc" and "defg" at origin (10, 20); with no typographic margins the first
    // starts exactly there and the second ends where the whole string ends.
    ASSERT_EQ(g.MeasureCharacterRanges(L"abc defg", 8, &arial, RectF(10, 20, 0, 0), two.get(), 2, pieces), Ok);
    RectF first, second, whole;
    pieces[0].GetBounds(&first, &g);
    pieces[1].GetBounds(&second, &g);
    g.MeasureString(L"abc defg", 8, &arial, PointF(10, 20), StringFormat::GenericTypographic(), &whole);
    EXPECT_FLOAT_EQ(first.X, 10);
    EXPECT_FLOAT_EQ(first.Y, 20);
    EXPECT_GT(second.X, first.GetRight());
    EXPECT_NEAR(second.GetRight(), whole.GetRight(), 1e-3);
    // GetHRGN returns a new region that is deleted below; PaintedBox shows its pixels start at
    // (10, 20) and end within a pixel of the measured right edge.
    HRGN hrgn = pieces[0].GetHRGN(&g);
    ASSERT_NE(hrgn, nullptr);
    RECT box = PaintedBox(hrgn);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 20);
    EXPECT_NEAR(box.right, first.GetRight(), 1);
    DeleteObject(hrgn);

    // Wrapping inside a layout rectangle.
    INT lines = 0;
    RectF wrapped;
    // A layout 60 wide with no height limit and the default format must wrap onto at least two
    // lines.
    g.MeasureString(L"one two three four", -1, &arial, RectF(0, 0, 60, 0), nullptr, &wrapped, nullptr, &lines);
    EXPECT_GE(lines, 2);
    EXPECT_LE(wrapped.Width, 60.5);

    // Right to left: the text ends at the layout rectangle's right edge.
    StringFormat rtl(StringFormatFlagsDirectionRightToLeft);
    SolidBrush black(Color(255, 0, 0, 0));
    // Right-to-left text in a 300-wide layout must end at the right edge, so its leftmost ink lies
    // past x = 200.
    g.DrawString(L"\u05E9\u05DC\u05D5\u05DD", -1, &arial, RectF(0, 0, 300, 60), &rtl, &black);
    int left = -1, right = -1;
    // left is the first column holding a pixel with alpha above 100, and right the last.
    for (int x = 0; x < 300; x++) {
        for (int y = 0; y < 60; y++) {
            if (Px(b, x, y).a > 100) {
                if (left < 0) left = x;
                right = x;
            }
        }
    }
    ASSERT_GE(left, 0);
    EXPECT_GT(left, 200);
    // About 3 pixels of margin plus 4 of side bearing, so 300 - 7 = 293.
    EXPECT_GE(right, 300 - 3 - 4);  // 1/6 em margin, a pixel of side bearing
}

// Pictures compared with committed images by ImageMagick's compare; run with
// VPDF_UPDATE_GOLDEN=1 to rewrite them after an intended change.
namespace {

void CheckGolden(Bitmap& b, const std::string& name) {
    // The committed image, overwritten when updating and otherwise compared against.
    std::string golden = pinned_fonts::FixtureDir() + "/golden/" + name + ".png";
    TempDir tmp("gdiplus_test");
    std::string out = tmp.Os(name + ".png");
    CLSID png = PngClsid();
    ASSERT_EQ(b.Save(Wide(out).c_str(), &png), Ok);
    // Any value of the variable, not only '1', copies this run's picture over the golden one.
    if (getenv("VPDF_UPDATE_GOLDEN")) {
        ASSERT_EQ(system(("cp " + out + " " + golden).c_str()), 0);
    }
    // At most 20 pixels may differ by more than 10 %.
    std::string cmd = "compare -metric AE -fuzz 10% " + out + " " + golden + " null: 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    // At most 63 bytes are read, and buf is then terminated at n.
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    pclose(p);
    buf[n] = 0;
    // atof takes the leading number; more than 20 differing pixels fails, and the picture is first
    // copied out of tmp's folder.
    if (atof(buf) > 20) {
        // The picture outlives the test's folder, for a look.
        std::string kept = ::testing::TempDir() + "gdiplus_" + name + ".png";
        (void)system(("cp " + out + " " + kept).c_str());
        ADD_FAILURE() << name << ": " << buf << " pixels differ; see " << kept;
    }
}

}  // namespace

TEST(GdiPlusGolden, PathWithDashesCapsAndJoins) {
    Bitmap b(160, 104, PixelFormat32bppARGB);
    Graphics g(&b);
    g.Clear(Color(255, 255, 255, 255));
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    GraphicsPath zig;
    PointF pts[] = {PointF(15, 80), PointF(45, 20), PointF(75, 80), PointF(105, 20), PointF(145, 80)};
    zig.AddLines(pts, 5);
    Pen thick(Color(255, 30, 60, 200), 10);
    thick.SetLineJoin(LineJoinRound);
    // Round joins with a round start cap and a square end cap on the 10-wide zigzag.
    thick.SetLineCap(LineCapRound, LineCapSquare, DashCapFlat);
    g.DrawPath(&thick, &zig);
    Pen dashed(Color(200, 220, 40, 40), 3);
    REAL pattern[] = {4, 2};
    // Dash lengths are multiples of the pen width, so this 3-wide pen draws 12 on and 6 off.
    dashed.SetDashPattern(pattern, 2);
    dashed.SetLineJoin(LineJoinBevel);
    GraphicsPath box;
    box.AddRectangle(RectF(10, 10, 140, 80));
    g.DrawPath(&dashed, &box);
    // The brush rectangle matches the ellipse's bounds; vertical mode runs from green at the top
    // to yellow at the bottom.
    LinearGradientBrush grad(RectF(60, 40, 40, 20), Color(255, 0, 160, 0), Color(255, 255, 255, 0),
                             LinearGradientModeVertical);
    g.FillEllipse(&grad, 60, 40, 40, 20);
    Pen arrow(Color(255, 0, 0, 0), 6);
    // A flat start and a triangle end cap make an arrow tip at x = 120.
    arrow.SetLineCap(LineCapFlat, LineCapTriangle, DashCapFlat);
    g.DrawLine(&arrow, 20, 94, 120, 94);
    CheckGolden(b, "gdiplus_path");
}

TEST(GdiPlusGolden, DrawStringLatinCjkAndRightToLeft) {
    Bitmap b(220, 90, PixelFormat32bppARGB);
    Graphics g(&b);
    g.Clear(Color(255, 255, 255, 255));
    Font serif(L"Times New Roman", 14);
    Font sans(L"Arial", 11, FontStyleBold | FontStyleUnderline);
    SolidBrush ink(Color(255, 0, 0, 0));
    g.DrawString(L"Seal \u4E2D\u6587 text", -1, &serif, PointF(4, 4), &ink);
    g.DrawString(L"Signed by", -1, &sans, PointF(4, 34), &ink);
    StringFormat rtl(StringFormatFlagsDirectionRightToLeft);
    // The right-to-left line fills a 220 x 30 layout, so it lines up against the right edge.
    g.DrawString(L"\u05E9\u05DC\u05D5\u05DD 123", -1, &serif, RectF(0, 60, 220, 30), &rtl, &ink);
    CheckGolden(b, "gdiplus_text");
}
