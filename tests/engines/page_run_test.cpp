// Running pages: the run cache, inspection, annotation appearances, user
// marks, aborting, rendering, and the page elements collected on loading.

#include "engines/EngineElements.h"
#include "engines/PageBitmap.h"
#include "engines/PdfInlineImages.h"
#include "engines/PdfPageRun.h"
#include "page_fixtures.h"

#include "win/window.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace pagefx;

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the document uncompressed: whole into a new buffer (*bufOut), or
// as the incremental section a save appends to the file at appendTo.
bool WriteDocument(fz_context* ctx, pdf_document* doc, const char* appendTo, fz_buffer** bufOut) {
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    fz_var(buf);
    fz_var(out);
    fz_try(ctx) {
        if (appendTo) {
            out = fz_new_output_with_path(ctx, appendTo, 1);
        } else {
            buf = fz_new_buffer(ctx, 1 << 16);
            out = fz_new_output_with_buffer(ctx, buf);
        }
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 0;
        opts.do_incremental = appendTo != nullptr;
        pdf_write_document(ctx, doc, out, &opts);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, out);
    }
    fz_catch(ctx) {
        ADD_FAILURE() << "write: " << fz_caught_message(ctx);
        fz_drop_buffer(ctx, buf);
        return false;
    }
    if (bufOut) {
        *bufOut = buf;
    }
    return true;
}

PageListRecord* CachedRun(PdfEngineImpl& e, int pageNo) {
    pdf_page* page = e.LoadPdfPage(pageNo, true, false);
    for (size_t i = 0; i < e.runCache.Len(); i++) {
        if (e.runCache.At(i)->page == page) {
            return e.runCache.At(i);
        }
    }
    return nullptr;
}

TEST(PageRun, CacheKeepsEightRunsAndTheTwoNewestWhateverTheirSize) {
    auto e = Open("ten.pdf");
    ASSERT_TRUE(e);
    for (int p = 1; p <= 10; p++) {
        pdf_page* page = e->LoadPdfPage(p, false, true);
        PageListRecord* run = e->AcquirePageList(page, false);
        ASSERT_TRUE(run);
        EXPECT_EQ(2, run->refs);
        e->ReleasePageList(run);
        EXPECT_LE(e->runCache.Len(), 8u);
    }
    EXPECT_EQ(8u, e->runCache.Len());
    EXPECT_EQ(nullptr, CachedRun(*e, 1));
    EXPECT_TRUE(CachedRun(*e, 10));

    // Page 10 claims 50 MiB: it stays while it is one of the two newest...
    CachedRun(*e, 10)->sizeEstimate = 50 << 20;
    for (int p : {1, 2}) {
        e->ReleasePageList(e->AcquirePageList(e->LoadPdfPage(p, false, true), false));
        EXPECT_TRUE(CachedRun(*e, 10)) << p;
    }
    // ...and goes when a third page comes in front of it.
    e->ReleasePageList(e->AcquirePageList(e->LoadPdfPage(3, false, true), false));
    EXPECT_EQ(nullptr, CachedRun(*e, 10));

    // A run in use outlives its eviction.
    PageListRecord* held = e->AcquirePageList(e->LoadPdfPage(4, false, true), false);
    held->sizeEstimate = 50 << 20;
    for (int p = 5; p <= 7; p++) {
        e->ReleasePageList(e->AcquirePageList(e->LoadPdfPage(p, false, true), false));
    }
    EXPECT_EQ(nullptr, CachedRun(*e, 4));
    EXPECT_EQ(1, held->refs);
    EXPECT_NE(nullptr, held->list);
    e->ReleasePageList(held);
}

TEST(PageRun, UncachedViewRecordsNothing) {
    auto e = Open("ten.pdf");
    ASSERT_TRUE(e);
    pdf_page* page = e->LoadPdfPage(1, false, false);
    fz_context* ctx = e->Ctx();
    fz_rect bbox = fz_empty_rect;
    fz_device* dev;
    {
        std::lock_guard<ContextLock> guard(e->contextLock);
        dev = fz_new_bbox_device(ctx, &bbox);
    }
    EXPECT_TRUE(e->PlayPage(page, dev, fz_identity, RenderPurpose::View, nullptr, false, nullptr));
    EXPECT_EQ(0u, e->runCache.Len());
    EXPECT_FALSE(fz_is_empty_rect(bbox));
}

TEST(PageRun, AbortedPlayFails) {
    auto e = Open("drawing.pdf");
    ASSERT_TRUE(e);
    pdf_page* page = e->LoadPdfPage(1, false, true);
    FitzAbortCookie cookie;
    cookie.RequestAbort();
    fz_rect bbox = fz_empty_rect;
    fz_device* dev;
    {
        std::lock_guard<ContextLock> guard(e->contextLock);
        dev = fz_new_bbox_device(e->Ctx(), &bbox);
    }
    EXPECT_FALSE(e->PlayPage(page, dev, fz_identity, RenderPurpose::View, nullptr, true, &cookie));
}

TEST(PageRun, InspectionCountsPathsAndFindsImages) {
    auto e = Open("drawing.pdf");
    ASSERT_TRUE(e);
    pdf_page* page = e->LoadPdfPage(1, false, true);
    PageListRecord* run = e->AcquirePageList(page, false);
    ASSERT_TRUE(run);
    // A rectangle, a closed triangle and a curve: how MuPDF stores them
    // decides the exact count.
    EXPECT_GT(run->pathCount, 10);
    EXPECT_EQ(0, run->clipPathCount);
    EXPECT_FALSE(run->hasType3Text);
    EXPECT_GT(run->sizeEstimate, 32 * 32 * 4);
    e->ReleasePageList(run);
    ASSERT_TRUE(e->imageRects[0]);
    fz_rect r = e->imageRects[0][0];
    // 120 x 80 at 350 450 in page space, y down: 792 - 530 = 262.
    EXPECT_NEAR(350, r.x0, 0.01);
    EXPECT_NEAR(262, r.y0, 0.01);
    EXPECT_NEAR(470, r.x1, 0.01);
    EXPECT_NEAR(342, r.y1, 0.01);
    fz_rect end = e->imageRects[0][1];
    EXPECT_TRUE(end.x0 == 0 && end.y0 == 0 && end.x1 == 0 && end.y1 == 0);
    EXPECT_TRUE(e->BenefitsFromClipping(1)) << "a small image does not cover the page";

    // The image element gives the image's own pixels; a rectangle that no
    // longer matches gives nothing.
    PdfImage image(e.get(), 1, DoubleRect::FromXY(r.x0, r.y0, r.x1, r.y1), 0);
    PageBitmap* bmp = image.RenderImage();
    ASSERT_TRUE(bmp);
    EXPECT_EQ(32, bmp->width);
    EXPECT_EQ(32, bmp->height);
    delete bmp;
    PdfImage moved(e.get(), 1, DoubleRect::FromXY(r.x0 + 1, r.y0, r.x1, r.y1), 0);
    EXPECT_EQ(nullptr, moved.RenderImage());
    PdfImage beyond(e.get(), 1, DoubleRect::FromXY(r.x0, r.y0, r.x1, r.y1), 1);
    EXPECT_EQ(nullptr, beyond.RenderImage());
}

TEST(PageRun, FileAppearancesAndSynthesizedOnes) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    for (RenderPurpose target : {RenderPurpose::View, RenderPurpose::Print}) {
        bool view = target == RenderPurpose::View;
        PageBitmap* bmp = e->RenderPageBitmap(1, 1.0f, 0, nullptr, target, nullptr);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(612, bmp->width);
        EXPECT_EQ(792, bmp->height);
        EXPECT_EQ(0x0000FFu, Pixel(bmp, 325, 792 - 325)) << "square with an appearance";
        EXPECT_EQ(0xFFFFFFu, Pixel(bmp, 125, 792 - 125)) << "hidden square";
        // Made up on screen: the highlight multiplies 80 % yellow onto white
        // (it lacks the print flag), the border is drawn and never printed.
        EXPECT_EQ(view ? 0xFFFF33u : 0xFFFFFFu, Pixel(bmp, 136, 792 - 610)) << "highlight without an appearance";
        EXPECT_EQ(view, Pixel(bmp, 73, 792 - 710) != 0xFFFFFFu) << "link border";
        delete bmp;
    }
}

// Shape and ink comments without an appearance are drawn (as MuPDF builds
// them), on screen and in print; what was built for them never becomes part
// of the document: it stays unchanged and a full write holds no appearance
// for them.
TEST(PageRun, ShapeCommentsWithoutAppearanceAreDrawnButNotKept) {
    auto e = Open("comments.pdf");
    ASSERT_TRUE(e);
    for (RenderPurpose target : {RenderPurpose::View, RenderPurpose::Print}) {
        PageBitmap* bmp = e->RenderPageBitmap(1, 1.0f, 0, nullptr, target, nullptr);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(0xFFFF99u, Pixel(bmp, 90, 792 - 700)) << "square's fill";
        EXPECT_EQ(0xFF0000u, Pixel(bmp, 90, 792 - 739)) << "square's border, 3 wide inside the rectangle";
        EXPECT_NE(0xFFFFFFu, Pixel(bmp, 430, 792 - 530)) << "ink stroke";
        delete bmp;
    }
    fz_context* ctx = e->Ctx();
    EXPECT_EQ(0, pdf_has_unsaved_changes(ctx, e->doc));
    fz_buffer* buf = fz_new_buffer(ctx, 1 << 16);
    fz_output* out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 0;
    pdf_write_document(ctx, e->doc, out, &opts);
    fz_close_output(ctx, out);
    fz_drop_output(ctx, out);
    std::string written((const char*)buf->data, buf->len);
    fz_drop_buffer(ctx, buf);
    size_t aps = 0;
    for (size_t at = written.find("/AP"); at != std::string::npos; at = written.find("/AP", at + 1)) {
        aps++;
    }
    EXPECT_EQ(1u, aps) << "only the square that has its own";
    EXPECT_NE(std::string::npos, written.find("/Rect[0 0 1 1]")) << "the lines' rectangles stay as the file has them";
}

// Kinds this program does not build (choice fields, a push button, a stamp,
// a caret, a redaction mark, an unsigned signature field), without an
// appearance: each is drawn as MuPDF builds it, on screen and in print, and
// nothing built ever becomes part of the document: it stays unchanged, and
// neither a full write nor the incremental write a signing appends holds an
// appearance.
TEST(PageRun, OtherKindsWithoutAppearanceAreDrawnAsMuPdfBuildsThem) {
    static const std::filesystem::path dir =
        testfx::GenerateFixtures("builtin-ap", std::filesystem::path(__FILE__).parent_path().parent_path() /
                                                   "fixtures/annots/make_builtin_appearances.py");
    auto e = std::make_unique<PdfEngineImpl>();
    ASSERT_TRUE(e->Load(W((dir / "builtin-appearances.pdf").string()).c_str()));
    const char* kinds[] = {"combo box", "list box", "push button", "stamp", "caret", "redaction", "signature field"};
    ASSERT_EQ((int)(sizeof(kinds) / sizeof(kinds[0])), e->GetPageCount());
    for (int page = 1; page <= e->GetPageCount(); page++) {
        for (RenderPurpose target : {RenderPurpose::View, RenderPurpose::Print}) {
            PageBitmap* bmp = e->RenderPageBitmap(page, 1.0f, 0, nullptr, target, nullptr);
            ASSERT_TRUE(bmp);
            ASSERT_EQ(300, bmp->width);
            unsigned char* px = PageBitmapPixels(bmp);
            ASSERT_TRUE(px);
            // Above the grey rule every page has near its bottom.
            int changed = 0;
            for (int y = 0; y < 180; y++) {
                for (int x = 0; x < 300; x++) {
                    const unsigned char* p = px + ((size_t)y * bmp->width + x) * 4;
                    changed += p[0] < 240 || p[1] < 240 || p[2] < 240;
                }
            }
            free(px);
            delete bmp;
            // (The caret is the smallest: some 50 pixels.)
            EXPECT_GT(changed, 30) << kinds[page - 1] << (target == RenderPurpose::Print ? " in print" : "");
        }
    }
    fz_context* ctx = e->Ctx();
    EXPECT_EQ(0, pdf_has_unsaved_changes(ctx, e->doc));
    // A full write, then the incremental one appended to a copy of the file,
    // as a signing save writes it.
    std::filesystem::path copy = dir / "appended.pdf";
    std::filesystem::copy_file(dir / "builtin-appearances.pdf", copy,
                               std::filesystem::copy_options::overwrite_existing);
    size_t original = std::filesystem::file_size(copy);
    for (int incremental : {0, 1}) {
        std::string written;
        if (incremental) {
            ASSERT_TRUE(WriteDocument(ctx, e->doc, copy.c_str(), nullptr));
            std::string all = ReadAll(copy);
            ASSERT_GE(all.size(), original);
            written = all.substr(original);
        } else {
            fz_buffer* buf = nullptr;
            ASSERT_TRUE(WriteDocument(ctx, e->doc, nullptr, &buf));
            written.assign((const char*)buf->data, buf->len);
            fz_drop_buffer(ctx, buf);
            EXPECT_NE(std::string::npos, written.find("/FT/Ch"));
        }
        const char* what = incremental ? "incremental write" : "full write";
        EXPECT_EQ(std::string::npos, written.find("/AP")) << what;
        EXPECT_EQ(std::string::npos, written.find("APPROVED")) << what;
    }
}

// Above 4000 % a tile is drawn by the GDI+ device; it shows the same page.
TEST(PageRun, TilesAtVeryHighZoomShowThePage) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    DoubleRect square(320, 792 - 330, 10, 10);
    DoubleRect hidden(120, 792 - 130, 10, 10);
    for (float zoom : {40.0f, 41.0f}) {
        PageBitmap* tile = e->RenderPageBitmap(1, zoom, 0, &square, RenderPurpose::View, nullptr);
        ASSERT_TRUE(tile);
        EXPECT_EQ((int)(10 * zoom), tile->width);
        EXPECT_EQ(0x0000FFu, Pixel(tile, tile->width / 2, tile->height / 2)) << zoom;
        delete tile;
        tile = e->RenderPageBitmap(1, zoom, 0, &hidden, RenderPurpose::View, nullptr);
        ASSERT_TRUE(tile);
        EXPECT_EQ(0xFFFFFFu, Pixel(tile, tile->width / 2, tile->height / 2)) << zoom;
        delete tile;
    }
}

TEST(PageRun, UserMarksAreDrawnOnTop) {
    auto e = Open("drawing.pdf");
    ASSERT_TRUE(e);
    GrowArray<UserAnnotation> marks;
    UserAnnotation hl;
    hl.type = UserAnnotationType::Highlight;
    hl.pageNo = 1;
    hl.rect = DoubleRect(20, 20, 30, 30);  // on white paper
    hl.color = {255, 255, 0, 255};
    marks.Append(hl);
    UserAnnotation ul = hl;
    ul.type = UserAnnotationType::Underline;
    ul.rect = DoubleRect(20, 100, 100, 9.75);
    ul.color = {255, 0, 0, 255};
    marks.Append(ul);
    UserAnnotation other = hl;
    other.pageNo = 2;
    marks.Append(other);
    e->SetUserAnnotations(&marks);
    for (RenderPurpose target : {RenderPurpose::View, RenderPurpose::Print}) {
        PageBitmap* bmp = e->RenderPageBitmap(1, 1.0f, 0, nullptr, target, nullptr);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(0xFFFF00u, Pixel(bmp, 35, 35));
        EXPECT_EQ(0xFF0000u, Pixel(bmp, 60, 109));
        EXPECT_EQ(0xFFFFFFu, Pixel(bmp, 60, 95));
        delete bmp;
    }
    // A tile elsewhere on the page still renders; the area sets the size.
    DoubleRect area(300, 300, 50.5, 20);
    PageBitmap* tile = e->RenderPageBitmap(1, 2.0f, 0, &area, RenderPurpose::View, nullptr);
    ASSERT_TRUE(tile);
    EXPECT_EQ(101, tile->width);
    EXPECT_EQ(40, tile->height);
    delete tile;
    AbortCookie* cookie = nullptr;
    PageBitmap* bmp = e->RenderPageBitmap(1, 0.5f, 90, nullptr, RenderPurpose::View, &cookie);
    ASSERT_TRUE(bmp);
    EXPECT_TRUE(cookie);
    EXPECT_EQ(396, bmp->width);
    EXPECT_EQ(306, bmp->height);
    delete cookie;
    delete bmp;
}

TEST(PageElements, CollectedOnLoadAndFoundByPoint) {
    auto e = Open("annots.pdf");
    ASSERT_TRUE(e);
    // Opening lists the signature fields without loading a page; loading
    // a page's signature fields leaves its other elements; asking again
    // changes nothing. Then everything.
    EXPECT_EQ(1u, e->GetSignedSignatures()->Len() + e->GetUnsignedSignatureFields()->Len());
    EXPECT_FALSE(e->pageSignatures[0]);
    e->LoadPageSignatures(1);
    ASSERT_TRUE(e->pageSignatures[0]);
    EXPECT_EQ(0, e->elementsLoaded[0]);
    e->LoadPageSignatures(1);
    ASSERT_TRUE(e->pageSignatures[0]);
    PdfSignature* field = e->pageSignatures[0][0];
    EXPECT_EQ(0, e->elementsLoaded[0]);
    ASSERT_TRUE(e->LoadPdfPage(1, false, true));
    EXPECT_EQ(field, e->pageSignatures[0][0]) << "the fields are kept";
    EXPECT_EQ(nullptr, e->pageSignatures[0][1]);
    EXPECT_NEAR(300, field->rect.x, 0.01);
    EXPECT_NEAR(792 - 150, field->rect.y, 0.01);
    GrowArray<PageElement*>* els = e->GetPageElements(1);
    ASSERT_TRUE(els);
    std::string kinds;
    for (size_t i = 0; i < els->Len(); i++) {
        kinds += "LICS"[(int)els->At(i)->GetKind()];
    }
    // Links first (the attachment link in front of the URI link, reversed),
    // then the note's comment, then the signature field.
    EXPECT_EQ("LLCS", kinds);
    wchar_t* v = els->At(2)->GetValueText();
    EXPECT_EQ("A note", U(v));
    free(v);
    PageDestination* attach = els->At(1)->GetDestination();
    ASSERT_TRUE(attach);
    EXPECT_EQ(DestinationKind::LaunchEmbedded, attach->GetKind());
    for (size_t i = 0; i < els->Len(); i++) {
        delete els->At(i);
    }
    delete els;

    struct Case {
        double x, y;
        int kind;  // -1: nothing
    } cases[] = {
        {100, 792 - 710, (int)PageElementKind::Link},
        {410, 792 - 710, (int)PageElementKind::Comment},
        {450, 792 - 610, -1},  // free text is no comment
        {350, 792 - 125, (int)PageElementKind::Signature},
        {410, 792 - 510, (int)PageElementKind::Link},
        {5, 5, -1},
    };
    for (const auto& c : cases) {
        PageElement* el = e->GetElementAt(1, DoublePoint(c.x, c.y));
        EXPECT_EQ(c.kind, el ? (int)el->GetKind() : -1) << c.x << "," << c.y;
        delete el;
    }
}

}  // namespace

namespace {

// A pixmap whose first `colours` pixels each have their own colour, the rest
// white; RGB, no alpha.
fz_pixmap* PixmapWithColours(fz_context* ctx, int w, int h, int colours) {
    fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 0xFF);
    unsigned char* s = fz_pixmap_samples(ctx, pix);
    for (int i = 0; i < colours - 1; i++) {
        s[i * 3] = (unsigned char)(i & 0xFF);
        s[i * 3 + 1] = (unsigned char)(i >> 8);
        s[i * 3 + 2] = 7;
    }
    return pix;
}

TEST(PageBitmapTest, PixmapsBecomeDibSectionsThatReadBackTheSame) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_TRUE(ctx);
    struct Case {
        int colours;
    } cases[] = {{2}, {256}, {257}, {1000}};
    for (const auto& c : cases) {
        fz_pixmap* pix = PixmapWithColours(ctx, 37, 41, c.colours);
        PageBitmap* bmp = NewPageBitmapFromPixmap(ctx, pix);
        ASSERT_TRUE(bmp) << c.colours;
        EXPECT_EQ(37, bmp->width);
        EXPECT_EQ(41, bmp->height);
        DIBSECTION ds;
        ASSERT_EQ((int)sizeof(ds), GetObject(bmp->hbmp, sizeof(ds), &ds)) << c.colours;
        EXPECT_EQ(32, ds.dsBm.bmBitsPixel);
        unsigned char* px = PageBitmapPixels(bmp);
        ASSERT_TRUE(px);
        const unsigned char* s = fz_pixmap_samples(ctx, pix);
        int bad = 0;
        for (int i = 0; i < 37 * 41; i++) {
            bad += px[i * 4] != s[i * 3 + 2] || px[i * 4 + 1] != s[i * 3 + 1] || px[i * 4 + 2] != s[i * 3];
        }
        EXPECT_EQ(0, bad) << c.colours;
        free(px);
        delete bmp;
        fz_drop_pixmap(ctx, pix);
    }
    fz_pixmap* gray = fz_new_pixmap(ctx, fz_device_gray(ctx), 4, 4, nullptr, 0);
    EXPECT_EQ(nullptr, NewPageBitmapFromPixmap(ctx, gray));
    fz_drop_pixmap(ctx, gray);
    fz_drop_context(ctx);
}

}  // namespace

namespace {

TEST(PageRun, InspectionRulesForImagesClipsAndType3) {
    auto e = Open("images.pdf");
    ASSERT_TRUE(e);
    PageListRecord* run = e->AcquirePageList(e->LoadPdfPage(1, false, true), false);
    ASSERT_TRUE(run);
    EXPECT_GT(run->clipPathCount, 0);
    EXPECT_FALSE(run->hasType3Text);
    e->ReleasePageList(run);
    // Only the 16 x 16 image drawn with an area is an element.
    ASSERT_TRUE(e->imageRects[0]);
    EXPECT_NEAR(200, e->imageRects[0][0].x0, 0.01);
    EXPECT_NEAR(232, e->imageRects[0][0].x1, 0.01);
    EXPECT_EQ(0, e->imageRects[0][1].x1);

    run = e->AcquirePageList(e->LoadPdfPage(4, false, true), false);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->hasType3Text);
    e->ReleasePageList(run);

    // A scan filling 90 % of the page gains nothing from clipping; 89 % does.
    EXPECT_TRUE(e->BenefitsFromClipping(2)) << "not loaded yet";
    ASSERT_TRUE(e->LoadPdfPage(2, false, true));
    ASSERT_TRUE(e->LoadPdfPage(3, false, true));
    EXPECT_FALSE(e->BenefitsFromClipping(2));
    EXPECT_TRUE(e->BenefitsFromClipping(3));
}

TEST(PageRun, DeviceChoice) {
    auto e = Open("ten.pdf");
    ASSERT_TRUE(e);
    pdf_page* page = e->LoadPdfPage(1, false, true);
    PageListRecord* run = e->AcquirePageList(page, false);
    ASSERT_TRUE(run);
    fz_rect whole = fz_make_rect(0, 0, 612, 792);
    fz_rect tile = fz_make_rect(0, 0, 300, 300);
    struct Case {
        int clipPaths, paths;
        bool type3;
        float zoom;
        fz_rect area;
        bool gdiplus;
    } cases[] = {
        {0, 0, false, 40.0f, whole, false},     {0, 0, false, 40.01f, whole, true},
        {50000, 0, false, 40.01f, whole, true}, {50001, 0, false, 40.01f, whole, false},
        {0, 0, true, 40.01f, whole, true},      {0, 200000, true, 1.0f, tile, false},
        {0, 100000, false, 1.0f, tile, false},  {0, 100001, false, 1.0f, whole, false},
        {0, 100001, false, 1.0f, tile, true},
    };
    for (const auto& c : cases) {
        run->clipPathCount = c.clipPaths;
        run->pathCount = c.paths;
        run->hasType3Text = c.type3;
        EXPECT_EQ(c.gdiplus, e->ShouldUseGdiPlusDevice(page, c.zoom, c.area))
            << c.clipPaths << " " << c.paths << " " << c.type3 << " " << c.zoom;
    }
    EXPECT_EQ(2, run->refs) << "the choice gives its reference back";
    e->ReleasePageList(run);
}

TEST(PageRun, RenderThreadAndUiThreadShareAnEngine) {
    auto e = Open("drawing.pdf");
    ASSERT_TRUE(e);
    int rendered = 0, texts = 0;
    std::thread render([&] {
        for (int i = 0; i < 20; i++) {
            PageBitmap* bmp = e->RenderPageBitmap(1 + i % 2, 0.5f, 90 * (i % 4), nullptr, RenderPurpose::View, nullptr);
            rendered += bmp != nullptr;
            delete bmp;
        }
    });
    for (int i = 0; i < 20; i++) {
        wchar_t* t = e->GetPageText(1 + i % 2, L"\n", nullptr, RenderPurpose::View);
        texts += t != nullptr;
        free(t);
        delete e->GetElementAt(1, DoublePoint(400, 300));
    }
    render.join();
    EXPECT_EQ(20, rendered);
    EXPECT_EQ(20, texts);
}

}  // namespace

namespace {

TEST(PageRun, DrawingIntoADeviceContext) {
    auto e = Open("drawing.pdf");
    ASSERT_TRUE(e);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 400, 400);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, target);
    // Black first, so that the white fill shows.
    RECT all = {0, 0, 400, 400};
    HBRUSH black = CreateSolidBrush(0);
    FillRect(dc, &all, black);
    DeleteObject(black);

    // The red rectangle (72 600 200 100 in PDF space: display 72..272 x
    // 92..192) drawn from a page area at 50 50 that starts at 60 60.
    DoubleRect area(50, 50, 300, 200);
    AbortCookie* cookie = nullptr;
    ASSERT_TRUE(e->DrawPageToDC(dc, IntRect(10, 10, 300, 300), 1, 1.0f, 0, &area, RenderPurpose::Print, &cookie));
    EXPECT_TRUE(cookie);
    delete cookie;
    auto red = [](COLORREF c) { return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) < 100; };
    EXPECT_TRUE(red(GetPixel(dc, 10 + 100 - 50, 10 + 120 - 50))) << std::hex << GetPixel(dc, 60, 80);
    EXPECT_EQ(0xFFFFFFu, GetPixel(dc, 15, 250)) << "screen rectangle filled white, drawing clipped to the area";
    EXPECT_EQ(0u, GetPixel(dc, 5, 5)) << "outside the screen rectangle";
    EXPECT_EQ(0u, GetPixel(dc, 350, 350));

    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
}

}  // namespace

// The look for inline images reads the content in pieces: a "BI" word is
// found wherever it falls against the pieces' edges, only as a word of its
// own, and a content longer than what is kept while looking is asked for
// again.
TEST(PageRun, InlineImageWordIsFoundWhereverItFallsInTheContent) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_TRUE(ctx);
    struct Case {
        size_t spaces;
        const char* tail;
        bool found;
    };
    const size_t piece = 64 << 10;
    const Case cases[] = {
        {0, "", false},
        {0, "BI", true},
        {0, "q BI /W 1 /H 1 ID x EI Q", true},
        {piece - 3, " BI ", true},
        {piece - 2, "BI ", true},
        {piece - 1, "BI ", true},
        {piece - 1, "BI", true},
        {piece, "BI", true},
        {piece - 2, "xBI ", false},
        {piece - 1, "BIx", false},
        {0, "/BIG 1 ABI BIB", false},
        {3 * piece + 7, "B", false},
    };
    for (const Case& c : cases) {
        std::string text(c.spaces, ' ');
        text += c.tail;
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)text.data(), text.size());
        fz_stream* stm = fz_open_buffer(ctx, buf);
        bool tooLong = true;
        fz_buffer* got = ReadContentHoldingInlineImages(ctx, stm, nullptr, &tooLong);
        EXPECT_EQ(c.found, got != nullptr) << c.spaces << " + \"" << c.tail << "\"";
        EXPECT_FALSE(tooLong);
        if (got) {
            unsigned char* p = nullptr;
            size_t n = fz_buffer_storage(ctx, got, &p);
            EXPECT_EQ(text, std::string((const char*)p, n));
        }
        fz_drop_buffer(ctx, got);
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);
    }

    // Longer than what is kept while looking: the caller reads it again.
    std::string text(17 << 20, ' ');
    text += " BI";
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)text.data(), text.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    bool tooLong = false;
    EXPECT_EQ(nullptr, ReadContentHoldingInlineImages(ctx, stm, nullptr, &tooLong));
    EXPECT_TRUE(tooLong);
    fz_drop_stream(ctx, stm);

    // A run asked to stop stops the read.
    fz_cookie cookie = {};
    cookie.abort = 1;
    stm = fz_open_buffer(ctx, buf);
    volatile int code = 0;
    fz_try(ctx) {
        ReadContentHoldingInlineImages(ctx, stm, &cookie, &tooLong);
    }
    fz_catch(ctx) {
        code = fz_caught(ctx);
    }
    EXPECT_EQ(FZ_ERROR_ABORT, (int)code);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    fz_drop_context(ctx);
}
