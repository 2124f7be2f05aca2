// Standard scroll bars: Windows' clamping of position and page, showing and
// hiding by range, and the client area they take.
#include "window_test_support.h"

#include "win/kernel.h"

using namespace wintest;

namespace {

class WindowScroll : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        top = TopLevel();
        canvas = Child(top, 1, 0, 0, 300, 200, WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL);
    }
    HWND top = nullptr;
    HWND canvas = nullptr;
};

TEST_F(WindowScroll, ClampingTable) {
    const struct {
        UINT mask;
        int min, max;
        UINT page;
        int pos;
        int wantPos;
        UINT wantPage;
    } cases[] = {
        // position within [min, max - max(page - 1, 0)]
        {SIF_ALL, 0, 99, 10, 50, 50, 10},
        {SIF_ALL, 0, 99, 10, 95, 90, 10},
        {SIF_ALL, 0, 99, 10, -5, 0, 10},
        {SIF_ALL, 0, 99, 0, 150, 99, 0},  // no page: up to max
        {SIF_ALL, 0, 99, 1, 150, 99, 1},  // a page of 1 takes nothing off
        {SIF_ALL, 10, 20, 5, 0, 10, 5},
        {SIF_ALL, 10, 20, 5, 30, 16, 5},
        // the page is cut to the range
        {SIF_ALL, 0, 99, 250, 40, 0, 100},
        {SIF_ALL, -50, 49, 500, 7, -50, 100},
        // the canvas case: range 0..height-1 and a 95% page
        {SIF_ALL, 0, 1999 - 25, 475, 2000, 1999 - 25 - 474, 475},
        // a position change alone is clamped against the existing range and page
        {SIF_POS, 0, 0, 0, 10000, 1999 - 25 - 474, 475},
    };
    for (const auto& c : cases) {
        SCROLLINFO si{sizeof(si), c.mask | SIF_DISABLENOSCROLL, c.min, c.max, c.page, c.pos};
        int ret = SetScrollInfo(canvas, SB_VERT, &si, TRUE);
        SCROLLINFO got{sizeof(got), SIF_ALL};
        ASSERT_TRUE(GetScrollInfo(canvas, SB_VERT, &got));
        EXPECT_EQ(ret, c.wantPos) << c.min << ".." << c.max << " page " << c.page << " pos " << c.pos;
        EXPECT_EQ(got.nPos, c.wantPos);
        EXPECT_EQ(got.nPage, c.wantPage);
        EXPECT_EQ(got.nTrackPos, c.wantPos);
    }
}

TEST_F(WindowScroll, NoInformationWithoutABar) {
    // A window that never had a bar has no scroll information.
    HWND plain = Child(top, 2, 0, 0, 10, 10);
    SCROLLINFO si{sizeof(si), SIF_ALL};
    EXPECT_FALSE(GetScrollInfo(plain, SB_VERT, &si));
}

TEST_F(WindowScroll, BarsTakeClientSpaceAndFollowTheRange) {
    RECT c;
    GetClientRect(canvas, &c);
    EXPECT_EQ(c.right, 300 - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(c.bottom, 200 - GetSystemMetrics(SM_CYHSCROLL));

    ClearLog();
    ShowScrollBar(canvas, SB_BOTH, FALSE);
    GetClientRect(canvas, &c);
    EXPECT_EQ(c.right, 300);
    EXPECT_EQ(c.bottom, 200);
    EXPECT_FALSE(GetWindowLongW(canvas, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
    auto sizes = Messages(WM_SIZE, canvas);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].lParam, MAKELPARAM(300, 200));

    // Without SIF_DISABLENOSCROLL a range larger than the page shows the bar,
    // one that fits hides it.
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE, 0, 999, 200};
    SetScrollInfo(canvas, SB_VERT, &si, TRUE);
    EXPECT_TRUE(GetWindowLongW(canvas, GWL_STYLE) & WS_VSCROLL);
    si.nPage = 1000;
    SetScrollInfo(canvas, SB_VERT, &si, TRUE);
    EXPECT_FALSE(GetWindowLongW(canvas, GWL_STYLE) & WS_VSCROLL);
    // With it, a shown bar stays (disabled) and the client area keeps its size.
    ShowScrollBar(canvas, SB_VERT, TRUE);
    si.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(canvas, SB_VERT, &si, TRUE);
    EXPECT_TRUE(GetWindowLongW(canvas, GWL_STYLE) & WS_VSCROLL);
    // The scroll bars are non-client: hit testing finds them.
    RECT wr;
    GetWindowRect(canvas, &wr);
    LRESULT hit = SendMessageW(canvas, WM_NCHITTEST, 0, MAKELPARAM(wr.right - 2, wr.top + 5));
    EXPECT_EQ(hit, HTVSCROLL);
}

TEST_F(WindowScroll, InvalidArguments) {
    SCROLLINFO si{sizeof(si) + 4, SIF_ALL};
    SetLastError(0);
    EXPECT_EQ(SetScrollInfo(canvas, SB_VERT, &si, TRUE), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    si.cbSize = sizeof(si);
    EXPECT_FALSE(GetScrollInfo(canvas, 7, &si));
    EXPECT_FALSE(GetScrollInfo((HWND)0x12345, SB_VERT, &si));
}

}  // namespace
