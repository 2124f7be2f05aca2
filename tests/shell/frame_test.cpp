// The frame window: full screen and presentation with their cross-switching
// and the restore of the old rectangle, the minimum size, the layout, the
// keyboard (WM_KEYDOWN and WM_CHAR) and Escape's chain.
#include "window_fixture.h"

#include "win/input.h"
#include "win/metrics.h"

using namespace shelltest;

namespace {

RECT FrameRect(WindowInfo* win) {
    RECT r{};
    GetWindowRect(win->frameWnd, &r);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT MonitorRect(HWND hwnd) {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcMonitor;
}

}  // namespace

class FrameTest : public WindowTest {
  protected:
    WindowInfo* OpenFocused() {
        WindowInfo* win = Open();
        if (win) {
            SetWindowPos(win->frameWnd, nullptr, 100, 80, 900, 700, SWP_NOZORDER);
            drv::Focus(win->frameWnd);
            drv::WaitIdle();
        }
        return win;
    }
    void Keys(const char* chords) {
        drv::Keys(chords);
        drv::WaitIdle();
    }
};

TEST_F(FrameTest, FullScreenCoversTheMonitorAndRestoresTheOldRectangle) {
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win && win->dm);
    RECT before = FrameRect(win);
    LONG_PTR style = GetWindowLongPtrW(win->frameWnd, GWL_STYLE);

    Command(win, IDM_VIEW_FULLSCREEN);
    EXPECT_TRUE(win->isFullScreen);
    EXPECT_TRUE(SameRect(MonitorRect(win->frameWnd), FrameRect(win)));
    EXPECT_EQ(0, GetWindowLongPtrW(win->frameWnd, GWL_STYLE) & WS_CAPTION);
    // The canvas takes the whole client area, without its edge.
    RECT client, canvas;
    GetClientRect(win->frameWnd, &client);
    GetWindowRect(win->canvasWnd, &canvas);
    EXPECT_EQ(client.right, canvas.right - canvas.left);
    EXPECT_EQ(client.bottom, canvas.bottom - canvas.top);
    EXPECT_EQ(0, GetWindowLongPtrW(win->canvasWnd, GWL_EXSTYLE) & WS_EX_STATICEDGE);

    // From full screen, presentation takes over; from presentation, full
    // screen does; each leaves the other off.
    Command(win, IDM_VIEW_PRESENTATION_MODE);
    EXPECT_FALSE(win->isFullScreen);
    EXPECT_EQ(PM_ENABLED, win->presentationState);
    EXPECT_TRUE(win->dm->GetPresentationMode());
    Command(win, IDM_VIEW_FULLSCREEN);
    EXPECT_TRUE(win->isFullScreen);
    EXPECT_EQ(PM_DISABLED, win->presentationState);
    EXPECT_FALSE(win->dm->GetPresentationMode());

    Command(win, IDM_VIEW_FULLSCREEN);
    EXPECT_FALSE(win->isFullScreen);
    EXPECT_TRUE(SameRect(before, FrameRect(win)));
    EXPECT_EQ(style, GetWindowLongPtrW(win->frameWnd, GWL_STYLE));
    EXPECT_NE(0, GetWindowLongPtrW(win->canvasWnd, GWL_EXSTYLE) & WS_EX_STATICEDGE);
}

TEST_F(FrameTest, FullScreenNeedsItsRight) {
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win);
    uint32_t bits = gRestrictionBits;
    gRestrictionBits &= ~(uint32_t)Perm_FullscreenAccess;
    Command(win, IDM_VIEW_FULLSCREEN);
    Command(win, IDM_VIEW_PRESENTATION_MODE);
    gRestrictionBits = bits;
    EXPECT_FALSE(win->isFullScreen);
    EXPECT_EQ(PM_DISABLED, win->presentationState);
}

TEST_F(FrameTest, MinimumTrackingSize) {
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win);
    MINMAXINFO mmi{};
    SendMessageW(win->frameWnd, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
    EXPECT_EQ(480, mmi.ptMinTrackSize.x);
    EXPECT_EQ(320, mmi.ptMinTrackSize.y);
}

TEST_F(FrameTest, NavigationKeys) {
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    Command(win, IDM_VIEW_SINGLE_PAGE);
    if (IsContinuous(dm->GetDisplayMode())) {
        Command(win, IDM_VIEW_CONTINUOUS);
    }
    Command(win, IDM_ZOOM_FIT_PAGE);
    Keys("end");
    EXPECT_EQ(3, dm->CurrentPage());
    Keys("home");
    EXPECT_EQ(1, dm->CurrentPage());
    Keys("pagedown");  // fit page: no scrolling, so the next page
    EXPECT_EQ(2, dm->CurrentPage());
    drv::Type("n");
    drv::WaitIdle();
    EXPECT_EQ(3, dm->CurrentPage());
    drv::Type("p");
    drv::WaitIdle();
    EXPECT_EQ(2, dm->CurrentPage());
    Keys("ctrl+home");
    EXPECT_EQ(1, dm->CurrentPage());

    // Characters zoom; 'z' cycles the fit zooms; 'c' toggles continuity.
    float in = dm->SteppedZoom(6400);
    drv::Type("+");
    drv::WaitIdle();
    EXPECT_EQ(in, dm->GetZoomVirtual());
    drv::Type("z");
    drv::WaitIdle();
    EXPECT_EQ(ZOOM_FIT_PAGE, dm->GetZoomVirtual());
    drv::Type("z");
    drv::WaitIdle();
    EXPECT_EQ(ZOOM_FIT_WIDTH, dm->GetZoomVirtual());
    drv::Type("c");
    drv::WaitIdle();
    EXPECT_EQ(DM_CONTINUOUS, dm->GetDisplayMode());

    // At a zoom that overflows the view, Page Down scrolls within the page.
    Command(win, IDM_ZOOM_FIT_WIDTH);
    Keys("home");
    int y = dm->GetViewPort().y;
    Keys("pagedown");
    EXPECT_GT(dm->GetViewPort().y, y);
    y = dm->GetViewPort().y;
    Keys("down");
    EXPECT_EQ(y + 16, dm->GetViewPort().y);
}

TEST_F(FrameTest, NumpadDivideRotatesWithoutStartingAFind) {
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win && win->dm);
    Keys("divide");
    EXPECT_EQ(270, win->dm->GetRotation());
    EXPECT_TRUE(LaterCommands().empty());
    Keys("multiply");
    EXPECT_EQ(0, win->dm->GetRotation());
    drv::Type("/");
    drv::WaitIdle();
    EXPECT_EQ(std::vector<int>{IDM_FIND_FIRST}, LaterCommands());
}

TEST_F(FrameTest, EscapeLeavesPresentationBeforeClosing) {
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win && win->dm);
    gGlobalPrefs->escToExit = true;
    Command(win, IDM_VIEW_PRESENTATION_MODE);
    ASSERT_EQ(PM_ENABLED, win->presentationState);
    // '.' blanks the screen; any key comes back.
    drv::Type(".");
    drv::WaitIdle();
    EXPECT_EQ(PM_BLACK_SCREEN, win->presentationState);
    drv::Type("x");
    drv::WaitIdle();
    EXPECT_EQ(PM_ENABLED, win->presentationState);

    Keys("escape");
    EXPECT_EQ(PM_DISABLED, win->presentationState);
    ASSERT_EQ(1u, gDocumentWindows.Len());

    // The last window closes its document only (quitIfLast ends the loop,
    // which the test does not run).
    gGlobalPrefs->escToExit = false;
    Command(win, IDM_VIEW_FULLSCREEN);
    Keys("escape");
    EXPECT_FALSE(win->isFullScreen);
}

TEST_F(FrameTest, WheelLinesFromTheSystemSetting) {
    struct Case {
        UINT lines;
        int delta;
    } cases[] = {{3, 40}, {0, 0}, {UINT_MAX, -1}, {1, 120}, {200, 1}};
    for (const Case& c : cases) {
        wm::SetWheelScrollLines(c.lines);
        UpdateWheelDeltaPerLine();
        EXPECT_EQ(c.delta, gWheelDeltaPerLine) << c.lines;
    }
    wm::ResetSystemSettings();
    UpdateWheelDeltaPerLine();
}
