// Page loading, media and content boxes, the page matrix and conversions,
// named destinations, and the engine factory.

#include "engines/EngineFactory.h"
#include "engines/PageBitmap.h"
#include "engines/EngineElements.h"
#include "page_fixtures.h"

#include <cmath>

using namespace pagefx;

namespace {

// Each page's box is asked for twice, so the second answer comes from whatever the first call left
// behind and must match it; the box always starts at 0,0. Rotate 90 swaps 612 and 792, and
// UserUnit 2.0 doubles both sides to 1224 by 1584.
TEST(PageGeometry, MediaBoxesFollowThePageDictionary) {
    auto e = Open("geometry.pdf");
    ASSERT_TRUE(e);
    struct Case {
        int page;
        double dx, dy;
    } cases[] = {
        {1, 612, 792},    // plain
        {2, 792, 612},    // Rotate 90
        {3, 612, 792},    // Rotate 45 counts as 0
        {4, 612, 792},    // no MediaBox: US Letter
        {5, 0, 0},        // CropBox outside the MediaBox
        {6, 612, 792},    // UserUnit written as an integer
        {7, 1224, 1584},  // UserUnit 2.0
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; round++) {  // cached, or asked again
            DoubleRect r = e->GetPageMediaBox(c.page);
            EXPECT_EQ(0, r.x) << c.page;
            EXPECT_EQ(0, r.y) << c.page;
            EXPECT_DOUBLE_EQ(c.dx, r.dx) << c.page;
            EXPECT_DOUBLE_EQ(c.dy, r.dy) << c.page;
        }
    }
    // mediaboxReady is indexed from 0, so index 4 is page 5, whose empty box leaves no mark, and
    // index 0 is page 1, marked after the loop above.
    EXPECT_EQ(0, e->mediaboxReady[4]) << "an empty box is not cached";
    EXPECT_EQ(1, e->mediaboxReady[0]);
    // Page 0 and page 10 give an empty box rather than failing.
    EXPECT_TRUE(e->GetPageMediaBox(0).IsEmpty());
    EXPECT_TRUE(e->GetPageMediaBox(10).IsEmpty());
}

TEST(PageGeometry, ContentBoxes) {
    auto e = Open("geometry.pdf");
    ASSERT_TRUE(e);
    // Page 8 draws nothing, so its content box is all zero.
    DoubleRect blank = e->GetPageContentBox(8, RenderPurpose::View);
    EXPECT_EQ(0, blank.x);
    EXPECT_EQ(0, blank.dx);
    EXPECT_EQ(0, blank.dy);
    // A filled rectangle at 100 100 200 150 in page space, y down on screen.
    DoubleRect box = e->GetPageContentBox(9, RenderPurpose::View);
    EXPECT_NEAR(100, box.x, 0.01);
    EXPECT_NEAR(100, box.y, 0.01);
    // The rectangle's corners run from 100 to 200 across and 100 to 150 down, giving a width of
    // 100 and a height of 50.
    EXPECT_NEAR(100, box.dx, 0.01);
    EXPECT_NEAR(50, box.dy, 0.01);
}

// A call with the second argument true only hands back a page that is already loaded; before
// anything has loaded page 1, it gets null.
TEST(PageGeometry, OnlyIfLoadedNeverLoads) {
    auto e = Open("geometry.pdf");
    ASSERT_TRUE(e);
    EXPECT_EQ(nullptr, e->LoadPdfPage(1, true, true));
    wchar_t* text = e->GetPageText(1, L"\n", nullptr, RenderPurpose::View);
    ASSERT_TRUE(text);
    EXPECT_EQ("x\n", U(text));
    free(text);
    EXPECT_EQ(nullptr, e->LoadPdfPage(1, true, false)) << "page text uses a temporary page";
    pdf_page* page = e->LoadPdfPage(1, false, true);
    ASSERT_TRUE(page);
    // Once page 1 has really been loaded, the only-if-loaded call returns that same page object.
    EXPECT_EQ(page, e->LoadPdfPage(1, true, false));
    // GetPageNo maps a loaded page back to its 1-based number and gives 0 for null.
    EXPECT_EQ(1, e->GetPageNo(page));
    EXPECT_EQ(0, e->GetPageNo(nullptr));
    // Page numbers outside the document load nothing, even when loading is allowed.
    EXPECT_EQ(nullptr, e->LoadPdfPage(0, false, true));
    EXPECT_EQ(nullptr, e->LoadPdfPage(99, false, true));
}

// At zoom 2 a 612 by 792 box becomes 1224 by 1584. Rotations of 90, 270 and -90 swap the sides,
// and in every case the turned box's corner lands on 0,0.
TEST(PageGeometry, PageTransformPutsTheTurnedPageAtTheOrigin) {
    fz_rect box = fz_make_rect(0, 0, 612, 792);
    struct Case {
        int rotation;
        fz_rect expected;
    } cases[] = {
        {0, {0, 0, 1224, 1584}},   {90, {0, 0, 1584, 1224}},  {180, {0, 0, 1224, 1584}},
        {270, {0, 0, 1584, 1224}}, {-90, {0, 0, 1584, 1224}},
    };
    for (const auto& c : cases) {
        fz_rect r = fz_transform_rect(box, PageTransform(box, 2.0f, c.rotation));
        EXPECT_NEAR(c.expected.x0, r.x0, 0.01) << c.rotation;
        EXPECT_NEAR(c.expected.y0, r.y0, 0.01) << c.rotation;
        EXPECT_NEAR(c.expected.x1, r.x1, 0.01) << c.rotation;
        EXPECT_NEAR(c.expected.y1, r.y1, 0.01) << c.rotation;
    }
    // At zoom 0 the matrix still keeps a scale a of 1 and no x offset e.
    fz_matrix degenerate = PageTransform(box, 0.0f, 0);
    EXPECT_EQ(1, degenerate.a);
    EXPECT_EQ(0, degenerate.e);
}

TEST(PageGeometry, ConversionsRoundTrip) {
    auto e = Open("geometry.pdf");
    ASSERT_TRUE(e);
    // The 30 by 40 rectangle, zoomed 1.5 and turned 90, gets a width of 40 × 1.5 = 60 and a height
    // of 30 × 1.5 = 45. The reverse conversion restores the original.
    DoubleRect r = e->ConvertRect(DoubleRect(10, 20, 30, 40), 1, 1.5f, 90, false);
    EXPECT_GT(r.dx, 0);
    EXPECT_GT(r.dy, 0);
    EXPECT_NEAR(60, r.dx, 0.01);
    EXPECT_NEAR(45, r.dy, 0.01);
    DoubleRect back = e->ConvertRect(r, 1, 1.5f, 90, true);
    EXPECT_NEAR(10, back.x, 0.01);
    EXPECT_NEAR(20, back.y, 0.01);
    EXPECT_NEAR(30, back.dx, 0.01);
    EXPECT_NEAR(40, back.dy, 0.01);
    // Converting a point and converting it back returns it at each right-angle rotation, here on
    // page 2 at zoom 2.
    for (int rot : {0, 90, 180, 270}) {
        DoublePoint p = e->ConvertPoint(DoublePoint(100, 200), 2, 2.0f, rot, false);
        DoublePoint q = e->ConvertPoint(p, 2, 2.0f, rot, true);
        EXPECT_NEAR(100, q.x, 0.01) << rot;
        EXPECT_NEAR(200, q.y, 0.01) << rot;
    }
}

TEST(PageGeometry, NamedDestinations) {
    auto e = Open("names.pdf");
    ASSERT_TRUE(e);
    PageDestination* d = e->FindNamedDest(L"two");
    ASSERT_TRUE(d);
    EXPECT_EQ(DestinationKind::ScrollTo, d->GetKind());
    EXPECT_EQ(2, d->GetTargetPage());
    DoubleRect r = d->GetTargetRect();
    EXPECT_NEAR(10, r.x, 0.01);
    // The expected value flips a page-space y of 20 on a 792-high page into top-down coordinates.
    EXPECT_NEAR(792 - 20, r.y, 0.01);
    delete d;
    EXPECT_EQ(nullptr, e->FindNamedDest(L"web")) << "a URI destination is not a place in the document";
    EXPECT_EQ(nullptr, e->FindNamedDest(L"missing"));
}

// By name, a .pdf extension counts in either case, with or without pairs of numbers after colons.
// A single number or a part that is not a number refuses the name, and so does text after .pdf.
TEST(EngineFactory, PdfFilesByNameAndByContent) {
    struct Case {
        const wchar_t* path;
        bool byName;
    } names[] = {
        {L"a.pdf", true},     {L"A.PDF", true},      {L"archive.pdf:12:0", true}, {L"a.pdf:12:0:7:0", true},
        {L"a.pdf:12", false}, {L"a.pdf:x:0", false}, {L"a.pdf.txt", false},       {L"noext", false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(c.byName, PdfEngine::IsPdfFile(c.path, false)) << U(c.path);
    }
    // Sniffing the content finds the signature 500 bytes in, but not at offset 1021; a file that
    // does not exist is not a PDF.
    EXPECT_TRUE(PdfEngine::IsPdfFile(W(Path("scan.dat")).c_str(), true)) << "signature after 500 bytes";
    EXPECT_FALSE(PdfEngine::IsPdfFile(W(Path("late.dat")).c_str(), true)) << "signature at offset 1021";
    EXPECT_FALSE(PdfEngine::IsPdfFile(W(Path("missing.dat")).c_str(), true));

    // isPdf is an out parameter; setting it to true before a failing call lets the test see it
    // cleared to false.
    bool isPdf = false;
    BaseEngine* e = CreateEngineForFile(W(Path("scan.dat")).c_str(), nullptr, &isPdf);
    EXPECT_TRUE(e);
    EXPECT_TRUE(isPdf);
    delete e;
    isPdf = true;
    EXPECT_EQ(nullptr, CreateEngineForFile(W(Path("late.dat")).c_str(), nullptr, &isPdf));
    EXPECT_FALSE(isPdf);

    // A damaged file named .pdf whose content would sniff as PDF is not
    // tried a second time.
    std::string damaged = Path("damaged.pdf");
    FILE* f = fopen(damaged.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("%PDF-1.7\nnothing else\n", f);
    fclose(f);
    isPdf = true;
    EXPECT_EQ(nullptr, CreateEngineForFile(W(damaged).c_str(), nullptr, &isPdf));
    EXPECT_FALSE(isPdf);
}

}  // namespace

namespace {

// Drawing, text boxes and conversions follow one page layout, also on the
// pages where MuPDF's own layout differs (Rotate 45, integer UserUnit,
// CropBox outside the MediaBox).
TEST(PageGeometry, DrawingTextAndConversionsAgree) {
    // At zoom 1 the bitmap measures the media box, cut to whole pixels. Page 5, whose box has no
    // area, stays out of the loop and is checked at the end.
    auto e = Open("geometry.pdf");
    ASSERT_TRUE(e);
    IntRect first;
    for (int p : {1, 2, 3, 6, 7}) {
        DoubleRect mb = e->GetPageMediaBox(p);
        PageBitmap* bmp = e->RenderPageBitmap(p, 1.0f, 0, nullptr, RenderPurpose::View, nullptr);
        ASSERT_TRUE(bmp) << p;
        EXPECT_EQ((int)mb.dx, bmp->width) << p;
        EXPECT_EQ((int)mb.dy, bmp->height) << p;
        delete bmp;
        IntRect* boxes = nullptr;
        wchar_t* text = e->GetPageText(p, L"\n", &boxes, RenderPurpose::View);
        ASSERT_TRUE(text && text[0] == 'x') << p;
        if (p == 1) {
            // Page 1's first text box is the reference for the pages with odd layout: pages 3 and
            // 6 must match it, and page 7 must lie at about twice its x, within 2 pixels.
            first = boxes[0];
        } else if (p == 3 || p == 6) {
            EXPECT_EQ(first, boxes[0]) << p << ": laid out as an ordinary page";
        } else if (p == 7) {
            EXPECT_NEAR(2 * first.x, boxes[0].x, 2) << "twice the size";
        }
        free(text);
        free(boxes);
    }
    EXPECT_EQ(nullptr, e->RenderPageBitmap(5, 1.0f, 0, nullptr, RenderPurpose::View, nullptr))
        << "a page without area draws nothing";
}

}  // namespace
