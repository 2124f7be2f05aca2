// Painting of the canvas: background, page frames and rendered pixels, the
// gradient background, and the scroll bars that the layout sets.
#include "window_fixture.h"

using namespace shelltest;

// Each view is laid out in a frame resized to 900 by 700, so the positions the tests read depend
// only on the display mode and the zoom.
class PaintTest : public WindowTest {
  protected:
    WindowInfo* OpenView(int mode, int zoomCmd) {
        WindowInfo* win = Open();
        if (!win || !win->dm) {
            return win;
        }
        // The resize is settled with WaitIdle before the mode and zoom are applied. The window is
        // returned even without a display model, so the caller's assertion reports that case.
        SetWindowPos(win->frameWnd, nullptr, 50, 50, 900, 700, SWP_NOZORDER);
        drv::WaitIdle();
        win->dm->SetDisplayMode(mode);
        Command(win, zoomCmd);
        WaitRendered(win);
        return win;
    }
};

TEST_F(PaintTest, BackgroundFramesAndPagePixels) {
    WindowInfo* win = OpenView(DM_SINGLE_PAGE, IDM_ZOOM_FIT_PAGE);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    IntRect page = dm->PageLayoutAt(1)->screenRect;
    // A page edge beyond x = 8 leaves room for the four frame rings and for a background pixel at
    // x = 2.
    ASSERT_GT(page.x, 8);
    HWND canvas = win->canvasWnd;
    EXPECT_EQ(0xA0A0A0u, PixelAt(canvas, 2, page.y + page.dy / 2));
    // The four rings of the frame, inside out.
    EXPECT_EQ(0x656565u, PixelAt(canvas, page.x - 1, page.y + page.dy / 2));
    EXPECT_EQ(0x808080u, PixelAt(canvas, page.x - 2, page.y + page.dy / 2));
    EXPECT_EQ(0x909090u, PixelAt(canvas, page.x - 3, page.y + page.dy / 2));
    EXPECT_EQ(0x979797u, PixelAt(canvas, page.x - 4, page.y + page.dy / 2));
    // White paper, and the black square of page 1 at (100, 600)-(200, 700).
    EXPECT_EQ(0xFFFFFFu, PixelAt(canvas, page.x + page.dx / 2, page.y + page.dy / 2));
    // The elements are read from the engine, and their bounds are taken before the array and the
    // elements are deleted here.
    GrowArray<PageElement*>* els = dm->GetEngine()->GetPageElements(1);
    ASSERT_TRUE(els && els->Len() > 0);
    IntRect link = dm->PageToScreen(1, els->At(0)->GetBounds());
    for (size_t i = 0; i < els->Len(); i++) {
        delete els->At(i);
    }
    delete els;
    EXPECT_EQ(0x000000u, PixelAt(canvas, link.x + link.dx / 2, link.y + link.dy / 2));
}

TEST_F(PaintTest, TwoGradientColoursMeetInTheirAverageMidDocument) {
    auto* colors = new GrowArray<uint32_t>();
    colors->Append(RGB(0xFF, 0, 0));
    colors->Append(RGB(0, 0, 0xFF));
    GrowArray<uint32_t>* old = gGlobalPrefs->fixedPageUI.gradientColors;
    gGlobalPrefs->fixedPageUI.gradientColors = colors;

    WindowInfo* win = OpenView(DM_CONTINUOUS, IDM_ZOOM_FIT_WIDTH);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    // This is the vertical scroll range. A value of 0 would leave no middle of the document to
    // scroll to.
    int dy = dm->GetCanvasSize().dy - dm->GetViewPort().dy;
    ASSERT_GT(dy, 0);
    // The viewport centred on the document's middle.
    dm->ScrollYTo(dy / 2);
    InvalidateRect(win->canvasWnd, nullptr, FALSE);
    drv::WaitIdle();
    // Each channel must be within 6 of the average of 0xFF and 0, which is about 0x80. Green stays
    // near 0.
    uint32_t px = PixelAt(win->canvasWnd, 1, dm->GetViewPort().dy / 2);
    EXPECT_NEAR(0x80, (int)(px >> 16) & 0xFF, 6);
    EXPECT_NEAR(0x00, (int)(px >> 8) & 0xFF, 6);
    EXPECT_NEAR(0x80, (int)px & 0xFF, 6);

    // The old colour list is restored before the test's list is deleted, so the global prefs never
    // point at freed memory at this point.
    gGlobalPrefs->fixedPageUI.gradientColors = old;
    delete colors;
}

TEST_F(PaintTest, ScrollBarsFollowTheLayout) {
    WindowInfo* win = OpenView(DM_CONTINUOUS, IDM_ZOOM_FIT_WIDTH);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(win->canvasWnd, SB_VERT, &si);
    int view = dm->GetViewPort().dy;
    // Below "fit page" a page step keeps 5% of the view.
    EXPECT_EQ(view * 95 / 100, (int)si.nPage);
    // With a canvas of 2000, a view of 600 and a page of 570, nMax is 2000 − 1 − 30 = 1969. The
    // scroll position can then reach canvas minus view.
    EXPECT_EQ(dm->GetCanvasSize().dy - 1 - (view - (int)si.nPage), si.nMax);
    EXPECT_TRUE(GetWindowLongPtrW(win->canvasWnd, GWL_STYLE) & WS_VSCROLL);
    EXPECT_FALSE(GetWindowLongPtrW(win->canvasWnd, GWL_STYLE) & WS_HSCROLL);

    // SB_BOTTOM reaches the end of the canvas.
    SendMessageW(win->canvasWnd, WM_VSCROLL, SB_BOTTOM, 0);
    drv::WaitIdle();
    EXPECT_EQ(dm->GetCanvasSize().dy - view, dm->GetViewPort().y);
}
