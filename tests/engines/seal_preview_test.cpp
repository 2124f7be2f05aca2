// Previews of seals being placed: the element, finding it on a page, drawing
// it on top of the page and removing it.

#include "engines/EngineElements.h"
#include "engines/PageBitmap.h"
#include "page_fixtures.h"
#include "seal/pdf-sigpos.h"

#include <cstdlib>
#include <mutex>

using namespace pagefx;

namespace {

// An RGB image whose left half is red and right half blue.
fz_image* RedBlueImage(PdfEngineImpl& e, int w, int h, int xres, int yres) {
    fz_context* ctx = e.Ctx();
    // Every use of the engine's MuPDF context in these tests is made while holding contextLock.
    std::lock_guard<ContextLock> guard(e.contextLock);
    // No separations and alpha 0 give three bytes per pixel, which the x * 3 offset below depends
    // on.
    fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 0);
    unsigned char* s = fz_pixmap_samples(ctx, pix);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Each row starts at y times the pixmap's stride, which may be wider than w * 3.
            unsigned char* p = s + (size_t)y * fz_pixmap_stride(ctx, pix) + x * 3;
            // With w = 40, columns 0..19 are red and columns 20..39 are blue.
            bool left = x < w / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
        }
    }
    // The resolution sets the image's size in points: 40 pixels at 144 dpi are 20 points, and 36
    // pixels at 72 dpi are 36 points.
    fz_set_pixmap_resolution(ctx, pix, xres, yres);
    fz_image* img = fz_new_image_from_pixmap(ctx, pix, nullptr);
    fz_drop_pixmap(ctx, pix);
    return img;
}

// Drops the caller's reference under the same lock that guarded its creation.
void DropImage(PdfEngineImpl& e, fz_image* img) {
    std::lock_guard<ContextLock> guard(e.contextLock);
    fz_drop_image(e.Ctx(), img);
}

SigPos Seal(fz_image* img, int pageNo, float x, float y, int rotation = 0, uint32_t flags = 0) {
    // Zero-initialising leaves image_buffer and the rectangle x0..y1 empty until the engine fills
    // them.
    SigPos s = {};
    s.image = img;
    s.page_no = pageNo;
    s.x = x;
    s.y = y;
    s.rotation = rotation;
    s.flags = flags;
    return s;
}

// A seal is centred on its point: the 20 x 10 image at (100, 200) covers 90..110 by 195..205. The
// turns 90, 270 and -90 swap it to 10 x 20, while 180 and 45 keep it as it is. The uneven image is
// 18 x 36, giving 91, 182. Flag 0x1 blocks confirming, 0x2 blocks moving and 0x4 blocks deleting.
TEST(SealPreview, BoundsAndFlags) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    fz_image* wide = RedBlueImage(*e, 40, 20, 144, 144);  // 20 x 10 points
    fz_image* uneven = RedBlueImage(*e, 36, 36, 144, 72);  // 18 x 36 points
    struct Case {
        fz_image* img;
        int rotation;
        uint32_t flags;
        DoubleRect bounds;
        bool confirm, move, del;
    } cases[] = {
        {wide, 0, 0, DoubleRect(90, 195, 20, 10), true, true, true},
        {wide, 90, 0x6, DoubleRect(95, 190, 10, 20), true, false, false},
        {wide, 270, 0x1, DoubleRect(95, 190, 10, 20), false, true, true},
        {wide, -90, 0x2, DoubleRect(95, 190, 10, 20), true, false, true},
        {wide, 180, 0x7, DoubleRect(90, 195, 20, 10), false, false, false},
        {wide, 45, 0x4, DoubleRect(90, 195, 20, 10), true, true, false},
        {uneven, 0, 0, DoubleRect(91, 182, 18, 36), true, true, true},
        {nullptr, 0, 0, DoubleRect(100, 200, 0, 0), true, true, true},
    };
    for (const Case& c : cases) {
        SigPos s = Seal(c.img, 3, 100, 200, c.rotation, c.flags);
        // The element works on s through its pointer, so the changes it makes show in s.
        PdfPreviewSig el(e.get(), &s);
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " flags " << c.flags);
        EXPECT_EQ(PageElementKind::SealPreview, el.GetKind());
        EXPECT_EQ(3, el.GetPageNumber());
        EXPECT_EQ(c.bounds, el.GetBounds());
        EXPECT_EQ(c.flags, el.GetFlags());
        EXPECT_EQ(c.confirm, el.CanConfirmSigning());
        EXPECT_EQ(c.move, el.CanMove());
        EXPECT_EQ(c.del, el.CanDelete());
        // A seal preview has no value text, no destination and no image of its own to render.
        EXPECT_EQ(nullptr, el.GetValueText());
        EXPECT_EQ(nullptr, el.GetDestination());
        EXPECT_EQ(nullptr, el.RenderImage());
        // The placement's own rectangle is the one the bounds come from.
        EXPECT_EQ(c.bounds, DoubleRect::FromXY(s.x0, s.y0, s.x1, s.y1));
    }
    // Moving changes the point; the rectangle follows it.
    SigPos s = Seal(wide, 1, 100, 200);
    PdfPreviewSig el(e.get(), &s);
    // MoveBy shifts the centre point: 100 - 10.5 = 89.5 and 200 + 4 = 204, so the bounds start at
    // 89.5 - 10 = 79.5 and 204 - 5 = 199.
    el.MoveBy(-10.5, 4);
    EXPECT_FLOAT_EQ(89.5f, s.x);
    EXPECT_FLOAT_EQ(204.0f, s.y);
    EXPECT_EQ(DoubleRect(79.5, 199, 20, 10), el.GetBounds());
    // A null placement gives -1.
    EXPECT_EQ(-1, CalculateSigPosRect(nullptr));
    DropImage(*e, wide);
    DropImage(*e, uneven);
}

TEST(SealPreview, FoundBeforeEverythingElseOnItsPage) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    fz_image* img = RedBlueImage(*e, 40, 20, 144, 144);
    // Over the link (72..200 x 72..92) and a second one on another page.
    SigPos onLink = Seal(img, 1, 130, 82);
    SigPos elsewhere = Seal(img, 2, 170, 82);
    GrowArray<SigPos*> list;
    // The other page's seal comes first in the list, so the lookup must filter by page and not
    // only take the first entry.
    list.Append(&elsewhere);
    list.Append(&onLink);
    e->SetPreviewSeals(&list);
    // The engine keeps the caller's list pointer itself.
    EXPECT_EQ(&list, e->GetPreviewSeals());
    // Pages holding signature widgets are loaded at open; a page that is
    // not loaded yet has no elements at all.
    if (!e->LoadPdfPage(1, true, false)) {
        EXPECT_EQ(nullptr, e->GetElementAt(1, DoublePoint(130, 82))) << "only for loaded pages";
    }
    ASSERT_TRUE(e->LoadPdfPage(1, false, true));
    struct Case {
        double x, y;
        PageElementKind kind;
    } cases[] = {
        {130, 82, PageElementKind::SealPreview},
        {120, 77, PageElementKind::SealPreview},  // corner of the seal
        {150, 82, PageElementKind::Link},
        {170, 82, PageElementKind::Link},  // the other page's seal is not here
    };
    for (const Case& c : cases) {
        PageElement* el = e->GetElementAt(1, DoublePoint(c.x, c.y));
        ASSERT_TRUE(el) << c.x << "," << c.y;
        EXPECT_EQ(c.kind, el->GetKind()) << c.x << "," << c.y;
        if (el->GetKind() == PageElementKind::SealPreview) {
            // The element works on the list's placement.
            el->MoveBy(1, 1);
            EXPECT_FLOAT_EQ(131.0f, onLink.x);
            el->MoveBy(-1, -1);
        }
        // The caller owns the element that GetElementAt returns.
        delete el;
    }
    // The list is cleared before the stack placements go out of scope.
    e->SetPreviewSeals(nullptr);
    DropImage(*e, img);
}

TEST(SealPreview, DrawnOnTopOfTheViewedPageOnly) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    fz_image* img = RedBlueImage(*e, 40, 20, 144, 144);
    SigPos upright = Seal(img, 1, 500, 300);        // 490..510 x 295..305
    SigPos turned = Seal(img, 1, 500, 400, 90);     // 495..505 x 390..410
    // A seal with no image draws nothing, and the seals after it are still drawn.
    SigPos noImage = Seal(nullptr, 1, 300, 300);
    GrowArray<SigPos*> list;
    list.Append(&upright);
    list.Append(&noImage);
    list.Append(&turned);
    e->SetPreviewSeals(&list);

    // At zoom 1 with no rotation, bitmap pixels line up with page points, so the seal coordinates
    // can be used as pixel positions.
    PageBitmap* bmp = e->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose::View, nullptr);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(0xFF0000u, Pixel(bmp, 495, 300)) << "left half of the image";
    EXPECT_EQ(0x0000FFu, Pixel(bmp, 505, 300)) << "right half";
    EXPECT_EQ(0xFFFFFFu, Pixel(bmp, 485, 300)) << "outside the frame";
    // After the quarter turn, the red half covers y 390..400 and the blue half covers y 400..410.
    EXPECT_EQ(0xFF0000u, Pixel(bmp, 500, 395)) << "a quarter turn puts the left half on top";
    EXPECT_EQ(0x0000FFu, Pixel(bmp, 500, 405));
    // x 490 lies left of the turned seal's 495..505.
    EXPECT_EQ(0xFFFFFFu, Pixel(bmp, 490, 400)) << "the turned seal is narrow";
    // The dashed grey frame runs one point outside the rectangle.
    int framed = 0;
    // Row 294 is one point above the seal's top at 295. A pixel whose blue channel is below 0xC0
    // is not white, so it counts as frame; part of the 23 columns but not all of them shows a
    // dashed line.
    for (int x = 489; x <= 511; x++) {
        framed += (Pixel(bmp, x, 294) & 0xFF) < 0xC0;
    }
    EXPECT_GT(framed, 5);
    EXPECT_LT(framed, 23) << "dashed";
    delete bmp;

    // A tile that misses the first seal still shows the later one.
    DoubleRect area(480, 380, 40, 40);
    PageBitmap* tile = e->RenderPageBitmap(1, 1.0f, 0, &area, RenderPurpose::View, nullptr);
    ASSERT_TRUE(tile);
    EXPECT_EQ(0xFF0000u, Pixel(tile, 20, 15));
    EXPECT_EQ(0x0000FFu, Pixel(tile, 20, 25));
    delete tile;

    // Only the View purpose draws previews.
    PageBitmap* printed = e->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose::Print, nullptr);
    ASSERT_TRUE(printed);
    EXPECT_EQ(0xFFFFFFu, Pixel(printed, 495, 300)) << "printing leaves previews out";
    delete printed;
    e->SetPreviewSeals(nullptr);
    DropImage(*e, img);
}

TEST(SealPreview, RemovingReleasesImageAndBuffer) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    fz_image* img = RedBlueImage(*e, 40, 20, 144, 144);
    {
        std::lock_guard<ContextLock> guard(e->contextLock);
        // This extra reference stands for the one the placement owns, which RemovePreviewSeal
        // drops.
        fz_keep_image(e->Ctx(), img);  // the placement's reference
    }
    SigPos seal = Seal(img, 1, 500, 300);
    // A heap buffer that RemovePreviewSeal is expected to free and set to null.
    seal.image_buffer = (unsigned char*)malloc(64);
    SigPos other = Seal(nullptr, 1, 100, 100);
    GrowArray<SigPos*> list;
    list.Append(&seal);
    list.Append(&other);

    // No list is set yet, so the placement is left alone.
    e->RemovePreviewSeal(&seal);
    EXPECT_EQ(img, seal.image) << "nothing happens without a list";
    e->SetPreviewSeals(&list);
    PageBitmap* before = e->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose::View, nullptr);
    ASSERT_TRUE(before);
    EXPECT_EQ(0xFF0000u, Pixel(before, 495, 300));
    delete before;

    e->RemovePreviewSeal(&seal);
    EXPECT_EQ(nullptr, seal.image);
    EXPECT_EQ(nullptr, seal.image_buffer);
    // After the removal, only the reference from RedBlueImage is left, and DropImage releases it
    // at the end.
    EXPECT_EQ(1, img->key_storable.storable.refs) << "the placement's reference is dropped";
    ASSERT_EQ(1u, list.Len());
    EXPECT_EQ(&other, list.At(0));
    // The seal is no longer in the list, and its image and buffer are already null.
    e->RemovePreviewSeal(&seal);  // a second time frees nothing
    EXPECT_EQ(1u, list.Len());

    PageBitmap* after = e->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose::View, nullptr);
    ASSERT_TRUE(after);
    // The page shows plain white where the removed seal was drawn.
    EXPECT_EQ(0xFFFFFFu, Pixel(after, 495, 300));
    delete after;
    e->SetPreviewSeals(nullptr);
    DropImage(*e, img);
}

}  // namespace
