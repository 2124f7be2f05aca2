// The frame window: full screen and presentation with their cross-switching
// and the restore of the old rectangle, the minimum size, the layout, the
// keyboard (WM_KEYDOWN and WM_CHAR) and Escape's chain.
#include "window_fixture.h"

#include "shell/Notifications.h"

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

// Full screen and presentation show the document alone: notifications are
// hidden there (the page number asked for with 'i' excepted) and come back
// after.
TEST_F(FrameTest, NotificationsHideInFullScreenAndPresentation) {
    RegisterNotificationWindowClass(GetModuleHandleW(nullptr));
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win && win->dm);
    NotificationWnd* before = PostNotification(win, L"before", false, true, 0);
    ASSERT_TRUE(before && before->hwnd);
    EXPECT_TRUE(IsWindowVisible(before->hwnd));
    for (int cmd : {IDM_VIEW_FULLSCREEN, IDM_VIEW_PRESENTATION_MODE}) {
        Command(win, cmd);
        ASSERT_TRUE(win->isFullScreen || win->presentationState == PM_ENABLED) << cmd;
        EXPECT_FALSE(IsWindowVisible(before->hwnd)) << cmd;
        NotificationWnd* during = PostNotification(win, L"during", false, false, 0);
        ASSERT_TRUE(during && during->hwnd);
        EXPECT_FALSE(IsWindowVisible(during->hwnd)) << cmd;
        NotificationWnd* page = PostNotification(win, L"Page: 1 / 1", true, false, NG_PAGE_INFO_HELPER);
        ASSERT_TRUE(page && page->hwnd);
        EXPECT_TRUE(IsWindowVisible(page->hwnd)) << cmd;
        Command(win, cmd);
        EXPECT_FALSE(win->isFullScreen || win->presentationState != PM_DISABLED) << cmd;
        EXPECT_TRUE(IsWindowVisible(before->hwnd)) << cmd;
        EXPECT_TRUE(IsWindowVisible(during->hwnd)) << cmd;
        win->notifications->RemoveNotification(during);
        win->notifications->RemoveGroup(NG_PAGE_INFO_HELPER);
    }
}

// A highlighted notification stands out by its text's colour, not by a
// block of the selection colour behind its text.
TEST_F(FrameTest, HighlightedNotificationIsNotDrawnAsSelected) {
    RegisterNotificationWindowClass(GetModuleHandleW(nullptr));
    WindowInfo* win = OpenFocused();
    ASSERT_TRUE(win);
    NotificationWnd* wnd = PostNotification(win, L"MMMMMMMMMMMMMMMMMMMMMMMM", false, true, 0);
    ASSERT_TRUE(wnd && wnd->hwnd);
    cairo_surface_t* shot = drv::Snapshot(wnd->hwnd, true);
    ASSERT_TRUE(shot);
    cairo_surface_flush(shot);
    int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
    int stride = cairo_image_surface_get_stride(shot);
    const unsigned char* data = cairo_image_surface_get_data(shot);
    COLORREF sel = GetSysColor(COLOR_HIGHLIGHT);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Pixels near the selection colour, and pixels of ink (away from the
    // button face) in the text area.
    int selected = 0, ink = 0, total = 0;
    auto near = [](uint32_t px, COLORREF c, int tolerance) {
        return abs((int)((px >> 16) & 0xFF) - GetRValue(c)) + abs((int)((px >> 8) & 0xFF) - GetGValue(c)) +
                   abs((int)(px & 0xFF) - GetBValue(c)) <=
               tolerance;
    };
    for (int y = 6; y < h - 6; y++) {
        for (int x = 6; x < w - 26; x++) {
            uint32_t px = *(const uint32_t*)(data + y * stride + x * 4);
            total++;
            selected += near(px, sel, 60);
            ink += !near(px, face, 30);
        }
    }
    cairo_surface_destroy(shot);
    ASSERT_GT(total, 0);
    // The text is drawn, but no block of the selection colour behind it.
    EXPECT_GT(ink, 0);
    EXPECT_LT(selected * 2, total) << selected << " of " << total;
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
