// The standard scroll bars as a user meets them: painted beside the client
// area with a thumb where the position says, and a press on the track pages
// the window.
#include "window_test_support.h"

#include "win/driver.h"
#include "win/gdi.h"
#include "win/metrics.h"

#include <cairo.h>

using namespace wintest;

namespace {

COLORREF PixelOf(cairo_surface_t* s, int x, int y) {
    const auto* row = (const uint32_t*)(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    uint32_t argb = row[x];
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

class ScrollBarUi : public WindowTest {
  protected:
    // A shown top-level window with a child that has a vertical bar of
    // range 0..999, page 100, at pos.
    HWND Child(int pos) {
        top = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
        HWND child = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 200, 200, top);
        SCROLLINFO si{sizeof(si), SIF_ALL, 0, 999, 100, pos};
        SetScrollInfo(child, SB_VERT, &si, TRUE);
        Pump();
        return child;
    }
    HWND top = nullptr;
};

TEST_F(ScrollBarUi, ThumbIsPaintedWhereThePositionSays) {
    HWND child = Child(900);  // the end: the thumb at the bottom
    int cx = GetSystemMetrics(SM_CXVSCROLL);
    RECT client;
    GetClientRect(child, &client);
    ASSERT_EQ(client.right, 200 - cx);
    cairo_surface_t* s = drv::Snapshot(top, false);
    ASSERT_NE(s, nullptr);
    COLORREF track = GetSysColor(COLOR_3DLIGHT), thumb = GetSysColor(COLOR_3DSHADOW);
    int x = client.right + cx / 2;
    EXPECT_EQ(PixelOf(s, x, 5), track);
    EXPECT_EQ(PixelOf(s, x, 195), thumb);
    cairo_surface_destroy(s);

    SetScrollPos(child, SB_VERT, 0, TRUE);
    s = drv::Snapshot(top, false);
    EXPECT_EQ(PixelOf(s, x, 5), thumb);
    EXPECT_EQ(PixelOf(s, x, 195), track);
    cairo_surface_destroy(s);
}

TEST_F(ScrollBarUi, PressOnTheTrackPages) {
    HWND child = Child(0);
    ClearLog();
    RECT wr;
    GetWindowRect(child, &wr);
    int x = wr.right - GetSystemMetrics(SM_CXVSCROLL) / 2;
    // Below the thumb (which is at the top): a page down, then the end.
    DefWindowProcW(child, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(x, wr.top + 180));
    std::vector<Recorded> got = Messages(WM_VSCROLL, child);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(LOWORD(got[0].wParam), SB_PAGEDOWN);
    EXPECT_EQ(LOWORD(got[1].wParam), SB_ENDSCROLL);
}

}  // namespace
