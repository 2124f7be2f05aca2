// Clipping of GDI+ drawing: a clip that is a rectangle on the device (set
// as one, scaled, or intersected with another) clips as a rectangle, with
// no coverage mask behind it; other shapes (a rotated rectangle, an
// ellipse) go through the mask. Both cut exactly where they should.
#include "win/gdiplus.h"

#include <gtest/gtest.h>

#include "../../platform/win/src/gdiplus_internal.h"

using namespace Gdiplus;

namespace {

constexpr ARGB kWhite = 0xFFFFFFFF;
constexpr ARGB kRed = 0xFFFF0000;

ARGB At(Bitmap& b, int x, int y) {
    Color c;
    b.GetPixel(x, y, &c);
    return c.GetValue();
}

struct Canvas {
    Bitmap bmp{100, 100, PixelFormat32bppARGB};
    Graphics g{&bmp};
    Canvas() {
        SolidBrush white{Color(kWhite)};
        g.FillRectangle(&white, RectF(0, 0, 100, 100));
    }
    void FillAll() {
        SolidBrush red{Color(kRed)};
        g.FillRectangle(&red, RectF(-50, -50, 300, 300));
    }
};

TEST(GdiplusRectClip, RectangularClipsNeedNoMask) {
    struct Case {
        const char* what;
        void (*clip)(Graphics& g);
    } cases[] = {
        {"a rectangle", [](Graphics& g) { g.SetClip(RectF(20, 30, 40, 20), CombineModeReplace); }},
        {"a scaled rectangle",
         [](Graphics& g) {
             g.ScaleTransform(2, 2);
             g.SetClip(RectF(10, 15, 20, 10), CombineModeReplace);
             g.ScaleTransform(0.5f, 0.5f);
         }},
        {"two intersected rectangles",
         [](Graphics& g) {
             g.SetClip(RectF(0, 30, 60, 20), CombineModeReplace);
             g.SetClip(RectF(20, 0, 80, 100), CombineModeIntersect);
         }},
        {"a saved rectangle set again",
         [](Graphics& g) {
             g.SetClip(RectF(20, 30, 40, 20), CombineModeReplace);
             Region saved;
             g.GetClip(&saved);
             g.SetClip(RectF(0, 0, 100, 100), CombineModeReplace);
             g.SetClip(&saved, CombineModeReplace);
         }},
    };
    for (const Case& c : cases) {
        Canvas cv;
        c.clip(cv.g);
        cv.FillAll();
        EXPECT_EQ(cv.g.native->clipMask, nullptr) << c.what;
        // Red inside (20, 30)-(60, 50), white outside; the edge pixels are
        // shared (pixel centres lie on whole coordinates), as with a mask.
        EXPECT_EQ(At(cv.bmp, 21, 31), kRed) << c.what;
        EXPECT_EQ(At(cv.bmp, 59, 49), kRed) << c.what;
        EXPECT_EQ(At(cv.bmp, 19, 40), kWhite) << c.what;
        EXPECT_EQ(At(cv.bmp, 61, 40), kWhite) << c.what;
        EXPECT_EQ(At(cv.bmp, 40, 29), kWhite) << c.what;
        EXPECT_EQ(At(cv.bmp, 40, 51), kWhite) << c.what;
    }
}

TEST(GdiplusRectClip, OtherShapesClipThroughTheirMask) {
    Canvas cv;
    GraphicsPath diamond;
    const PointF corners[] = {{50, 20}, {80, 50}, {50, 80}, {20, 50}};
    diamond.AddPolygon(corners, 4);
    Region shape(&diamond);
    cv.g.SetClip(&shape, CombineModeReplace);
    cv.FillAll();
    EXPECT_NE(cv.g.native->clipMask, nullptr);
    EXPECT_EQ(At(cv.bmp, 50, 50), kRed);
    EXPECT_EQ(At(cv.bmp, 50, 25), kRed);    // near a corner of the diamond
    EXPECT_EQ(At(cv.bmp, 25, 25), kWhite);  // a corner of its bounds
    EXPECT_EQ(At(cv.bmp, 10, 50), kWhite);
}

}  // namespace
