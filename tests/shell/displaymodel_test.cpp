// Display model: rows of the two-column modes, centring, fit zooms, zoom
// steps, rotation, coordinates and the navigation history, over a fake
// engine whose pages are laid out at 96 dpi (zoom 100 % = one pixel per
// document unit).

#include "fake_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace {

struct Doc {
    RecordingCallback cb;
    std::unique_ptr<DisplayModel> dm;
    FakeEngine* engine;
    Doc(FakeEngine* e, int mode, IntSize viewport, float zoom, DisplayModelSettings s = DisplayModelSettings())
        : engine(e) {
        dm = std::make_unique<DisplayModel>(&cb, e, Engine_PDF, s);
        dm->ApplyInitialView(mode, 1, viewport, 96);
        dm->SetZoom(zoom, nullptr);
    }
    const PageLayoutInfo& P(int n) const { return *dm->PageLayoutAt(n); }
};

// Row index and column (0 left, 1 right, -1 alone in a single column) of
// every shown page.
struct Placement {
    int row, column;
    bool operator==(const Placement&) const = default;
};

std::vector<Placement> Placements(const Doc& d) {
    std::set<int> ys;
    int n = d.dm->PageCount();
    for (int i = 1; i <= n; i++) {
        if (d.P(i).shown) {
            ys.insert(d.P(i).canvasRect.y);
        }
    }
    std::vector<int> rows(ys.begin(), ys.end());
    int centre = d.dm->GetCanvasSize().dx / 2;
    std::vector<Placement> out;
    for (int i = 1; i <= n; i++) {
        const PageLayoutInfo& p = d.P(i);
        if (!p.shown) {
            out.push_back({-1, -1});
            continue;
        }
        int row = (int)(std::find(rows.begin(), rows.end(), p.canvasRect.y) - rows.begin());
        int mid = p.canvasRect.x + p.canvasRect.dx / 2;
        int column = IsSingleColumn(d.dm->GetDisplayMode()) ? -1 : (mid < centre ? 0 : 1);
        out.push_back({row, column});
    }
    return out;
}

TEST(DisplayModel, RowsOfEachMode) {
    struct Case {
        int mode;
        int jumpTo;
        std::vector<Placement> expected;  // row -1: not shown
    };
    const Case cases[] = {
        {DM_CONTINUOUS, 1, {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}}},
        {DM_CONTINUOUS_FACING, 1, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}},
        // Book view: page 1 alone in the right column.
        {DM_CONTINUOUS_BOOK_VIEW, 1, {{0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        // Going to page 4 in facing shows 3-4, to page 2 in book view 2-3.
        {DM_FACING, 4, {{-1, -1}, {-1, -1}, {0, 0}, {0, 1}, {-1, -1}}},
        {DM_BOOK_VIEW, 2, {{-1, -1}, {0, 0}, {0, 1}, {-1, -1}, {-1, -1}}},
        {DM_BOOK_VIEW, 5, {{-1, -1}, {-1, -1}, {-1, -1}, {0, 0}, {0, 1}}},
        {DM_SINGLE_PAGE, 3, {{-1, -1}, {-1, -1}, {0, -1}, {-1, -1}, {-1, -1}}},
    };
    for (const Case& c : cases) {
        Doc d(new FakeEngine(5, 100, 100), c.mode, IntSize(1000, 2000), 100);
        d.dm->JumpToPage(c.jumpTo, 0, false);
        std::vector<Placement> got = Placements(d);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(got[i].row, c.expected[i].row) << "mode " << c.mode << " page " << i + 1;
            EXPECT_EQ(got[i].column, c.expected[i].column) << "mode " << c.mode << " page " << i + 1;
        }
    }
}

TEST(DisplayModel, BookViewPageOneAndOnePageDocuments) {
    // Non-continuous book view at page 1: page 1 alone, centred across the row.
    {
        Doc d(new FakeEngine(5, 100, 100), DM_BOOK_VIEW, IntSize(1000, 2000), 100);
        EXPECT_TRUE(d.P(1).shown);
        EXPECT_FALSE(d.P(2).shown);
        int mid = d.P(1).canvasRect.x + d.P(1).canvasRect.dx / 2;
        EXPECT_NEAR(mid, 500, 6);
    }
    // A one-page document in facing mode is centred as two columns of its
    // width: the page sits in the left one.
    {
        Doc d(new FakeEngine(1, 100, 100), DM_FACING, IntSize(1000, 2000), 100);
        int rowWidth = 2 * 100 + 11 + 16;
        EXPECT_EQ(d.P(1).canvasRect.x, (1000 - rowWidth) / 2 + 8);
    }
    // In continuous book view its single page sits in the right column.
    {
        Doc d(new FakeEngine(1, 100, 100), DM_CONTINUOUS_BOOK_VIEW, IntSize(1000, 2000), 100);
        int rowWidth = 2 * 100 + 11 + 16;
        EXPECT_EQ(d.P(1).canvasRect.x, (1000 - rowWidth) / 2 + 8 + 100 + 11);
    }
}

TEST(DisplayModel, RightToLeftMirrorsRowsOnly) {
    FakeEngine* e = new FakeEngine(3, 100, 100);
    e->preferredLayout = 0x11;  // continuous facing, right to left
    Doc d(e, DM_AUTOMATIC, IntSize(1000, 2000), 100);
    EXPECT_EQ(d.dm->GetDisplayMode(), DM_CONTINUOUS_FACING);
    EXPECT_TRUE(d.dm->GetDisplayR2L());
    EXPECT_GT(d.P(1).canvasRect.x, d.P(2).canvasRect.x);
    d.dm->SetDisplayMode(DM_CONTINUOUS);
    EXPECT_EQ(d.P(1).canvasRect.x, d.P(2).canvasRect.x);
}

TEST(DisplayModel, SmallDocumentIsCentredBothWays) {
    Doc d(new FakeEngine(1, 100, 100), DM_SINGLE_PAGE, IntSize(1000, 1000), 100);
    // Canvas 116 high: the vertical offset adds the top margin once more.
    EXPECT_EQ(d.P(1).canvasRect, IntRect((1000 - 116) / 2 + 8, 8 + (1000 - 116) / 2 + 8, 100, 100));
    EXPECT_EQ(d.dm->GetCanvasSize(), IntSize(1000, 1000));
}

TEST(DisplayModel, ViewportSmallerThanMarginsGivesZoomZero) {
    for (float z : {ZOOM_FIT_PAGE, ZOOM_FIT_WIDTH, ZOOM_FIT_CONTENT}) {
        Doc d(new FakeEngine(3, 100, 100), DM_CONTINUOUS, IntSize(10, 10), z);
        EXPECT_EQ(d.dm->GetZoomReal(), 0.0f) << z;
        EXPECT_EQ(d.P(2).canvasRect.dx, 0);
        EXPECT_EQ(d.dm->PageAtPoint(5, 5), -1);
        // The canvas still covers the viewport and the margins.
        EXPECT_GE(d.dm->GetCanvasSize().dy, 16);
    }
}

TEST(DisplayModel, ScrollBarRestartsTheLayout) {
    // 3 pages of 100 x 100 in a 200 x 200 viewport at fit width: the
    // pages do not fit in height, so the width loses the vertical bar.
    Doc d(new FakeEngine(3, 100, 100), DM_CONTINUOUS, IntSize(200, 200), ZOOM_FIT_WIDTH);
    int vbar = 17;
    EXPECT_EQ(d.dm->GetViewPort().dx, 200 - vbar);
    EXPECT_FLOAT_EQ(d.dm->GetZoomReal(), (float)(200 - vbar - 16) / 100.0f);
    EXPECT_EQ(d.dm->GetViewPort().dy, 200);
}

TEST(DisplayModel, EmptyMediaBoxUsesTheLocalePaperSize) {
    // A4 for metric locales (the tests run under C.UTF-8), else Letter.
    double w = UserLocaleIsMetric() ? 8.26771653543307 : 8.5;
    double h = UserLocaleIsMetric() ? 11.69291338582677 : 11;
    Doc d(new FakeEngine({DoubleRect(0, 0, 0, 0), DoubleRect(0, 0, 50, 0)}), DM_CONTINUOUS, IntSize(1000, 800), 100);
    for (int p : {1, 2}) {
        EXPECT_NEAR(d.dm->PageBox(p).dx, w * 96, 1e-6);
        EXPECT_NEAR(d.dm->PageBox(p).dy, h * 96, 1e-6);
    }
}

TEST(DisplayModel, SteppedZoomInsertsFitValuesBetweenLevels) {
    // Page 100 x 125 in 143 x 116: at 100 % the vertical bar takes 17, so
    // fit width is 110 % and fit page 80 %.
    Doc d(new FakeEngine(1, 100, 125), DM_SINGLE_PAGE, IntSize(143, 116), 100);
    EXPECT_EQ(d.dm->SteppedZoom(6400), ZOOM_FIT_WIDTH);
    d.dm->SetZoom(110, nullptr);
    EXPECT_FLOAT_EQ(d.dm->GetZoomAbsolute(), 110);
    EXPECT_EQ(d.dm->SteppedZoom(6400), 125.0f);
    d.dm->SetZoom(125, nullptr);
    EXPECT_EQ(d.dm->SteppedZoom(10), ZOOM_FIT_WIDTH);
    d.dm->SetZoom(100, nullptr);
    EXPECT_EQ(d.dm->SteppedZoom(10), ZOOM_FIT_PAGE);
    d.dm->SetZoom(75, nullptr);
    EXPECT_EQ(d.dm->SteppedZoom(10), 66.67f);
    EXPECT_EQ(d.dm->SteppedZoom(75), 75.0f);

    DisplayModelSettings s;
    s.zoomIncrement = 50;
    Doc inc(new FakeEngine(1, 100, 125), DM_SINGLE_PAGE, IntSize(143, 116), 100, s);
    EXPECT_FLOAT_EQ(inc.dm->SteppedZoom(6400), 150);
    EXPECT_FLOAT_EQ(inc.dm->SteppedZoom(120), 120);
    EXPECT_FLOAT_EQ(inc.dm->SteppedZoom(10), 100 / 1.5f);
}

TEST(DisplayModel, FitContentIsCappedAndSkipsSmallZoomIns) {
    // A 10 x 10 content box would zoom to 9840 %; fit content stops at 800 %.
    FakeEngine* e = new FakeEngine({DoubleRect(0, 0, 1000, 1000)}, {DoubleRect(500, 500, 10, 10)});
    Doc d(e, DM_SINGLE_PAGE, IntSize(1000, 1000), ZOOM_FIT_CONTENT);
    EXPECT_FLOAT_EQ(d.dm->GetZoomReal(), 8.0f);

    // Pages whose content differs by 3 % keep the zoom; by 10 % they re-zoom.
    FakeEngine* e2 =
        new FakeEngine(std::vector<DoubleRect>(3, DoubleRect(0, 0, 400, 400)),
                       {DoubleRect(0, 0, 400, 400), DoubleRect(0, 0, 388, 388), DoubleRect(0, 0, 360, 360)});
    Doc d2(e2, DM_SINGLE_PAGE, IntSize(416, 416), ZOOM_FIT_CONTENT);
    EXPECT_FLOAT_EQ(d2.dm->GetZoomReal(), 1.0f);
    d2.dm->JumpToPage(2, 0, false);
    EXPECT_FLOAT_EQ(d2.dm->GetZoomReal(), 1.0f);
    // 11 % more: zoomed in, then fitted again once the scroll bars appear.
    d2.dm->JumpToPage(3, 0, false);
    EXPECT_FLOAT_EQ(d2.dm->GetZoomReal(), 383.0f / 360.0f);
}

TEST(DisplayModel, ZoomAndRotationValues) {
    Doc d(new FakeEngine(2, 100, 200), DM_CONTINUOUS, IntSize(800, 600), 100);
    d.dm->AddRotation(45);
    EXPECT_EQ(d.dm->GetRotation(), 0);
    d.dm->AddRotation(-90);
    EXPECT_EQ(d.dm->GetRotation(), 270);
    EXPECT_EQ(d.P(1).canvasRect.dx, 200);
    EXPECT_EQ(d.P(1).canvasRect.dy, 100);
    d.dm->AddRotation(450);
    EXPECT_EQ(d.dm->GetRotation(), 0);

    d.dm->SetZoom(6400.02f, nullptr);
    d.dm->SetZoom(9.98f, nullptr);
    EXPECT_EQ(d.dm->GetZoomVirtual(), 100.0f);
    d.dm->SetZoom(10, nullptr);
    EXPECT_EQ(d.dm->GetZoomVirtual(), 10.0f);
    d.dm->SetZoom(6400, nullptr);
    EXPECT_EQ(d.dm->GetZoomVirtual(), 6400.0f);
    d.dm->ScaleZoom(2, nullptr);
    EXPECT_EQ(d.dm->GetZoomVirtual(), 6400.0f);
    d.dm->ScaleZoom(0.0001f, nullptr);
    EXPECT_EQ(d.dm->GetZoomVirtual(), 10.0f);
}

TEST(DisplayModel, ZoomAroundAFixPointKeepsThePointUnderIt) {
    Doc d(new FakeEngine(5, 400, 400), DM_CONTINUOUS, IntSize(600, 500), 100);
    d.dm->JumpToPage(2, 0, false);
    IntPoint fix(300, 250);
    int page = d.dm->PageAtPoint(fix.x, fix.y);
    ASSERT_NE(page, -1);
    DoublePoint before = d.dm->ScreenToPage(page, fix);
    d.dm->SetZoom(200, &fix);
    DoublePoint after = d.dm->ScreenToPage(page, fix);
    EXPECT_NEAR(before.x, after.x, 1.0);
    EXPECT_NEAR(before.y, after.y, 1.0);
}

TEST(DisplayModel, CoordinatesRoundTripInEveryRotation) {
    for (int rot : {0, 90, 180, 270}) {
        Doc d(new FakeEngine(3, 200, 100), DM_CONTINUOUS, IntSize(700, 500), 150);
        d.dm->AddRotation(rot);
        d.dm->JumpToPage(2, 20, false);
        for (DoublePoint pt : {DoublePoint(0, 0), DoublePoint(37.3, 80.9), DoublePoint(199, 99)}) {
            IntPoint s = d.dm->PageToScreenPoint(2, pt);
            DoublePoint back = d.dm->ScreenToPage(2, s);
            EXPECT_NEAR(back.x, pt.x, 1.0 / 1.5) << rot;
            EXPECT_NEAR(back.y, pt.y, 1.0 / 1.5) << rot;
        }
        // The rectangle of a whole page is its screen rectangle.
        IntRect r = d.dm->PageToScreen(2, DoubleRect(0, 0, 200, 100));
        const IntRect& sr = d.P(2).screenRect;
        EXPECT_NEAR(r.x, sr.x, 1);
        EXPECT_NEAR(r.y, sr.y, 1);
        EXPECT_NEAR(r.dx, sr.dx, 1);
        EXPECT_NEAR(r.dy, sr.dy, 1);
    }
}

TEST(DisplayModel, PagesUnderPoints) {
    // Spacing 0: pages touch; the shared edge belongs to the first page.
    DisplayModelSettings s;
    s.fixedPageSpacing = IntSize(-7, -7);
    Doc d(new FakeEngine(3, 100, 100), DM_CONTINUOUS, IntSize(500, 1000), 100, s);
    const IntRect& r1 = d.P(1).screenRect;
    EXPECT_EQ(d.dm->PageAtPoint(r1.x + 10, r1.y + r1.dy), 1);
    EXPECT_EQ(d.dm->PageAtPoint(r1.x + 10, r1.y + r1.dy + 1), 2);

    Doc g(new FakeEngine(3, 100, 100), DM_CONTINUOUS, IntSize(500, 1000), 100);
    const IntRect& a = g.P(1).screenRect;
    int gapY = a.y + a.dy + 5;  // inside the 11-pixel gap
    EXPECT_EQ(g.dm->PageAtPoint(a.x + 50, gapY), -1);
    EXPECT_EQ(g.dm->PageNearPoint(a.x + 50, gapY), 1);
    EXPECT_EQ(g.dm->PageNearPoint(a.x + 50, gapY + 4), 2);
}

TEST(DisplayModel, NavigationStepsByRows) {
    Doc d(new FakeEngine(6, 100, 100), DM_FACING, IntSize(400, 300), 100);
    EXPECT_TRUE(d.dm->GoToNextPage());
    EXPECT_EQ(d.dm->CurrentPage(), 3);
    EXPECT_TRUE(d.dm->GoToLast());
    EXPECT_EQ(d.dm->CurrentPage(), 5);
    EXPECT_FALSE(d.dm->GoToNextPage());
    EXPECT_TRUE(d.dm->GoToPrevPage(0));
    EXPECT_EQ(d.dm->CurrentPage(), 3);
    EXPECT_TRUE(d.dm->GoToFirst());
    EXPECT_FALSE(d.dm->GoToFirst());
    EXPECT_FALSE(d.dm->GoToPrevPage(0));
    d.dm->JumpToPage(0, 0, false);
    d.dm->JumpToPage(7, 0, false);
    EXPECT_EQ(d.dm->CurrentPage(), 1);
    EXPECT_EQ(d.cb.pageChanges.back(), 1);
}

TEST(DisplayModel, ScrollingPastAPageEdgeChangesThePage) {
    // Single page, pages taller than the viewport: scrolling down at the
    // bottom shows the next page's top, scrolling up at the top the
    // previous page's bottom, even for a page not shown before.
    Doc d(new FakeEngine(3, 100, 400), DM_SINGLE_PAGE, IntSize(400, 200), 100);
    d.dm->JumpToPage(3, 0, false);
    d.dm->ScrollYBy(-40, true);
    EXPECT_EQ(d.dm->CurrentPage(), 2);
    EXPECT_EQ(d.dm->GetViewPort().y, 400 - 200);
    d.dm->ScrollYBy(40, true);  // to the canvas bottom first
    EXPECT_EQ(d.dm->CurrentPage(), 2);
    EXPECT_EQ(d.dm->GetViewPort().y, 416 - 200);
    d.dm->ScrollYBy(40, true);
    EXPECT_EQ(d.dm->CurrentPage(), 3);
    EXPECT_EQ(d.dm->GetViewPort().y, 0);
}

TEST(DisplayModel, ScrollStateRestoresTheView) {
    Doc d(new FakeEngine(10, 300, 400), DM_CONTINUOUS, IntSize(400, 300), 100);
    // Top-left visible: {page, -1, -1}.
    ViewScrollPos top = d.dm->SaveScrollPos();
    EXPECT_EQ(top, ViewScrollPos(1, -1, -1));
    d.dm->JumpToPage(4, 150, false);
    ViewScrollPos s = d.dm->SaveScrollPos();
    EXPECT_EQ(s.page, 4);
    EXPECT_EQ(s.x, -1);
    EXPECT_NEAR(s.y, 150 - 8, 1);
    d.dm->JumpToPage(8, 0, false);
    d.dm->RestoreScrollPos(s);
    EXPECT_EQ(d.dm->SaveScrollPos().page, 4);
    EXPECT_NEAR(d.dm->SaveScrollPos().y, s.y, 1);
}

TEST(DisplayModel, RevealRectScrollsOnlyWhenNeeded) {
    Doc d(new FakeEngine(10, 300, 400), DM_CONTINUOUS, IntSize(400, 300), 100);
    d.dm->JumpToPage(3, 0, false);
    int y = d.dm->GetViewPort().y;
    EXPECT_FALSE(d.dm->RevealRect({{3, DoubleRect(10, 10, 50, 20)}}));
    EXPECT_EQ(d.dm->GetViewPort().y, y);
    EXPECT_TRUE(d.dm->RevealRect({{7, DoubleRect(10, 200, 50, 20)}}));
    IntRect onScreen = d.dm->PageToScreen(7, DoubleRect(10, 200, 50, 20));
    const IntRect& vp = d.dm->GetViewPort();
    EXPECT_GE(onScreen.y, 0);
    EXPECT_LE(onScreen.y + onScreen.dy, vp.dy);
    EXPECT_EQ(d.dm->CurrentPage(), 7);
}

TEST(DisplayModel, HistoryKeepsAtMostFiftyViews) {
    Doc d(new FakeEngine(100, 100, 100), DM_CONTINUOUS, IntSize(300, 300), 100);
    for (int i = 1; i <= 60; i++) {
        d.dm->JumpToPage(i + 1, 0, true);
    }
    EXPECT_LE(d.dm->NavHistoryCount(), kMaxNavHistory);
    int steps = 0;
    while (d.dm->CanMoveInHistory(-1)) {
        d.dm->MoveInHistory(-1);
        steps++;
    }
    EXPECT_EQ(steps, kMaxNavHistory - 1);
    EXPECT_LE(d.dm->NavHistoryCount(), kMaxNavHistory);
    // The oldest view kept is the one before the 12th jump.
    EXPECT_EQ(d.dm->CurrentPage(), 12);
    EXPECT_TRUE(d.dm->CanMoveInHistory(1));
    d.dm->MoveInHistory(1);
    EXPECT_EQ(d.dm->CurrentPage(), 13);
    // A new point drops the forward history.
    d.dm->JumpToPage(90, 0, true);
    EXPECT_FALSE(d.dm->CanMoveInHistory(1));
    d.dm->MoveInHistory(-1);
    EXPECT_EQ(d.dm->CurrentPage(), 13);
}

TEST(DisplayModel, ReloadWithFewerPagesPrunesTheHistory) {
    Doc a(new FakeEngine(10, 100, 100), DM_CONTINUOUS, IntSize(300, 150), 100);
    for (int p : {8, 3, 9, 2, 7}) {
        a.dm->JumpToPage(p, 0, true);
    }
    a.dm->MoveInHistory(-2);  // back at the view of page 9
    ASSERT_EQ(a.dm->NavHistoryIndex(), 3);
    Doc b(new FakeEngine(5, 100, 100), DM_CONTINUOUS, IntSize(300, 300), 100);
    b.dm->CloneNavigationHistory(*a.dm);
    std::vector<int> pages;
    for (int i = 0; i < b.dm->NavHistoryCount(); i++) {
        pages.push_back(b.dm->NavHistoryAt(i).page);
    }
    EXPECT_EQ(pages, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(b.dm->NavHistoryIndex(), 2);
}

TEST(DisplayModel, PresentationModeRestoresModeAndZoom) {
    Doc d(new FakeEngine(4, 100, 100), DM_CONTINUOUS_FACING, IntSize(800, 600), 125);
    d.dm->SwitchPresentationMode(true);
    EXPECT_EQ(d.dm->GetDisplayMode(), DM_SINGLE_PAGE);
    EXPECT_EQ(d.dm->GetZoomVirtual(), ZOOM_FIT_PAGE);
    EXPECT_EQ(d.dm->GetWindowMargin().top, 0);
    DisplayState st = d.dm->SaveToFileState();
    EXPECT_EQ(st.displayMode, DM_CONTINUOUS_FACING);
    EXPECT_EQ(st.zoomVirtual, 125.0f);
    EXPECT_EQ(st.scrollPos, IntPoint(0, 0));
    d.dm->SwitchPresentationMode(false);
    EXPECT_EQ(d.dm->GetDisplayMode(), DM_CONTINUOUS_FACING);
    EXPECT_EQ(d.dm->GetZoomVirtual(), 125.0f);
    EXPECT_EQ(d.dm->GetWindowMargin().top, 8);
}

TEST(DisplayModel, QueueVisiblePagesAsksForTheFirstVisiblePageLast) {
    Doc d(new FakeEngine(10, 100, 100), DM_CONTINUOUS, IntSize(300, 250), 100);
    d.cb.queued.clear();
    d.dm->JumpToPage(4, 0, false);
    ASSERT_FALSE(d.cb.queued.empty());
    EXPECT_EQ(d.cb.queued.back(), 4);
    std::set<int> asked(d.cb.queued.begin(), d.cb.queued.end());
    EXPECT_TRUE(asked.count(3));  // the page before
    EXPECT_TRUE(d.dm->PageInOrNearView(3));
    EXPECT_FALSE(d.dm->PageInOrNearView(9));
}

// A long document of three page sizes; every seventh page is landscape.
std::vector<DoubleRect> MixedSizes(int n) {
    std::vector<DoubleRect> boxes;
    for (int i = 1; i <= n; i++) {
        if (i % 7 == 0) {
            boxes.emplace_back(0, 0, 500, 300);
        } else if (i % 5 == 0) {
            boxes.emplace_back(0, 0, 250, 350);
        } else {
            boxes.emplace_back(0, 0, 300, 400);
        }
    }
    return boxes;
}

// Reads the pending page sizes as the window's timer does, slice by slice.
void ReadAllPageBoxes(DisplayModel* dm) {
    for (int i = 0; i < 100000 && dm->ReadPendingPageBoxes(0); i++) {
    }
    EXPECT_FALSE(dm->HasPendingPageBoxes());
}

TEST(DisplayModel, FirstLayoutReadsOnlyTheFirstPagesAndTheStartPage) {
    struct Case {
        int pages, startPage;
        bool pending;
    };
    const Case cases[] = {
        {kEagerPageBoxes, 1, false},
        {kEagerPageBoxes + 1, 1, true},
        {500, 400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages from page " << c.startPage);
        RecordingCallback cb;
        FakeEngine* e = new FakeEngine(MixedSizes(c.pages));
        DisplayModel dm(&cb, e, Engine_PDF);
        dm.ApplyInitialView(DM_CONTINUOUS, c.startPage, IntSize(800, 600), 96);
        dm.RecomputeLayout(ZOOM_FIT_WIDTH, 0);
        dm.JumpToPage(c.startPage, 0, false);
        EXPECT_EQ(dm.HasPendingPageBoxes(), c.pending);
        for (int p : e->PagesTouched()) {
            EXPECT_TRUE(p <= kEagerPageBoxes || p == c.startPage) << "page " << p;
        }
        // The start page shows at its own size (page 400 is landscape).
        DoubleRect box = MixedSizes(c.pages)[c.startPage - 1];
        const IntRect& r = dm.PageLayoutAt(c.startPage)->canvasRect;
        EXPECT_NEAR((double)r.dx / r.dy, box.dx / box.dy, 0.01);
    }
}

TEST(DisplayModel, SizesReadAfterTheFirstLayoutEndInTheEagerLayout) {
    // The lazy model is laid out and jumps before the sizes are read; the
    // eager one reads them first. Both must end alike, on the page jumped to
    // (page 98 is landscape, its neighbours are not).
    struct Case {
        int mode;
        float zoom;
        int rotation;
        int scrollY;
    };
    const Case cases[] = {
        {DM_CONTINUOUS, 100, 0, 0},
        {DM_CONTINUOUS, 100, 0, 37},
        {DM_CONTINUOUS, ZOOM_FIT_WIDTH, 0, 0},
        {DM_CONTINUOUS, 125, 90, 0},
        {DM_CONTINUOUS_FACING, ZOOM_FIT_PAGE, 0, 0},
        {DM_CONTINUOUS_BOOK_VIEW, 100, 270, 21},
        {DM_SINGLE_PAGE, ZOOM_FIT_PAGE, 0, 0},
        {DM_FACING, 100, 0, 0},
    };
    const int n = 120, target = 98;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " zoom " << c.zoom << " rotation " << c.rotation
                                        << " scrollY " << c.scrollY);
        RecordingCallback lazyCb, eagerCb;
        DisplayModel lazy(&lazyCb, new FakeEngine(MixedSizes(n)), Engine_PDF);
        DisplayModel eager(&eagerCb, new FakeEngine(MixedSizes(n)), Engine_PDF);
        lazy.ApplyInitialView(c.mode, 1, IntSize(800, 600), 96);
        eager.ApplyInitialView(c.mode, 1, IntSize(800, 600), 96);
        ReadAllPageBoxes(&eager);
        for (DisplayModel* dm : {&lazy, &eager}) {
            dm->RecomputeLayout(c.zoom, c.rotation);
            dm->JumpToPage(target, c.scrollY, true);
        }
        ASSERT_TRUE(lazy.HasPendingPageBoxes());
        EXPECT_NE(lazy.PageLayoutAt(target)->canvasRect.dx, eager.PageLayoutAt(target)->canvasRect.dx);
        // The facing modes go to the row's first page.
        int current = eager.CurrentPage();
        EXPECT_EQ(lazy.CurrentPage(), current);

        ReadAllPageBoxes(&lazy);
        EXPECT_EQ(lazy.GetZoomReal(), eager.GetZoomReal());
        EXPECT_EQ(lazy.GetCanvasSize(), eager.GetCanvasSize());
        EXPECT_EQ(lazy.GetViewPort(), eager.GetViewPort());
        for (int p = 1; p <= n; p++) {
            const PageLayoutInfo& a = *lazy.PageLayoutAt(p);
            const PageLayoutInfo& b = *eager.PageLayoutAt(p);
            ASSERT_EQ(a.shown, b.shown) << "page " << p;
            if (a.shown) {
                ASSERT_EQ(a.canvasRect, b.canvasRect) << "page " << p;
            }
        }
        EXPECT_EQ(lazy.CurrentPage(), current);
        EXPECT_EQ(lazyCb.lastCanvas, eager.GetCanvasSize());
        EXPECT_EQ(lazyCb.pageChanges.back(), current);
    }
}

TEST(DisplayModel, PageBoxesBeforeAndAfterTheRestIsRead) {
    // Opened at page 400: the first pages and page 400 have their own boxes
    // from the start, the others the first page's until all are read.
    const int n = 500, start = 400;
    std::vector<DoubleRect> boxes = MixedSizes(n);
    RecordingCallback cb;
    DisplayModel dm(&cb, new FakeEngine(boxes), Engine_PDF);
    dm.ApplyInitialView(DM_CONTINUOUS, start, IntSize(800, 600), 96);
    dm.RecomputeLayout(ZOOM_FIT_WIDTH, 90);
    struct Case {
        int page;
        bool ownBeforeReading;
    };
    const Case cases[] = {{1, true}, {kEagerPageBoxes, true}, {kEagerPageBoxes + 3, false}, {start, true},
                          {start + 2, false}, {n, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page);
        EXPECT_EQ(dm.PageBox(c.page), c.ownBeforeReading ? boxes[c.page - 1] : boxes[0]);
    }
    // Pages read but not yet applied keep the assumed box.
    ASSERT_TRUE(dm.ReadPendingPageBoxes(0));
    EXPECT_EQ(dm.PageBox(n), boxes[0]);
    ReadAllPageBoxes(&dm);
    for (int p = 1; p <= n; p++) {
        ASSERT_EQ(dm.PageBox(p), boxes[p - 1]) << "page " << p;
    }
    EXPECT_EQ(dm.PageBox(0), DoubleRect());
    EXPECT_EQ(dm.PageBox(n + 1), DoubleRect());
}

TEST(DisplayModel, SizesOfALongDocumentOfOneSizeChangeNothing) {
    Doc d(new FakeEngine(200, 300, 400), DM_CONTINUOUS, IntSize(800, 600), 100);
    ASSERT_TRUE(d.dm->HasPendingPageBoxes());
    d.dm->JumpToPage(150, 20, false);
    IntRect viewPort = d.dm->GetViewPort();
    std::vector<IntRect> rects;
    for (int p = 1; p <= 200; p++) {
        rects.push_back(d.P(p).canvasRect);
    }
    int repaints = d.cb.Repaints();
    size_t changes = d.cb.pageChanges.size();
    ReadAllPageBoxes(d.dm.get());
    EXPECT_EQ(d.dm->GetViewPort(), viewPort);
    for (int p = 1; p <= 200; p++) {
        EXPECT_EQ(d.P(p).canvasRect, rects[p - 1]) << "page " << p;
    }
    EXPECT_EQ(d.cb.Repaints(), repaints);
    EXPECT_EQ(d.cb.pageChanges.size(), changes);
}

}  // namespace
