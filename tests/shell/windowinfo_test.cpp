// The document window's state: scale, lookups, scrolling, tooltips and
// scheduled repaints.
#include "viewer_env.h"

#include "engines/EngineElements.h"

#include "win/commctrl.h"

namespace {

// The expected values show dpi/96 raised to the next quarter step: 100 dpi gives about 1.042, and
// the case expects 1.25, not the nearer 1.0.
TEST(UiScale, QuarterSteps) {
    struct Case {
        int dpi;
        float want;
    } cases[] = {{96, 1.0f}, {120, 1.25f}, {144, 1.5f}, {100, 1.25f}, {192, 2.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(UiScaleForDpi(c.dpi), c.want) << c.dpi;
    }
}

using WindowInfoTest = ViewerTest;

// A bare PageElement whose methods return fixed values; the test only puts it in pressedElement to
// show that holding an element blocks scrolling.
class HeldElement : public PageElement {
  public:
    PageElementKind GetKind() override { return (PageElementKind)0; }
    int GetPageNumber() override { return 1; }
    DoubleRect GetBounds() override { return DoubleRect(); }
    wchar_t* GetValueText() override { return nullptr; }
};

TEST_F(WindowInfoTest, LookupsByWindowAndExactPath) {
    std::wstring path = WritePdf("Case.pdf", {{300, 300, 0}});
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(WindowInfoForHwnd(win->frameWnd), win);
    EXPECT_EQ(WindowInfoForHwnd(win->canvasWnd), win);
    EXPECT_EQ(WindowInfoForHwnd(nullptr), nullptr);
    EXPECT_EQ(WindowInfoForFile(path.c_str()), win);
    // The file lookup matches the path exactly: "case.pdf" differs from the open "Case.pdf" only
    // in letter case and finds no window.
    EXPECT_EQ(WindowInfoForFile(Path("case.pdf").c_str()), nullptr);
    EXPECT_TRUE(WindowInfoStillValid(win));
}

TEST_F(WindowInfoTest, ScrollingStopsWhileAnElementIsHeld) {
    std::wstring path = WritePdf("long.pdf", {{612, 792, 0}, {612, 792, 0}, {612, 792, 0}});
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    ASSERT_NE(win->dm, nullptr);
    win->dm->SetDisplayMode(DM_CONTINUOUS);
    win->dm->SetZoom(100, nullptr);
    int y = win->dm->GetViewPort().y;
    ScrollDocumentBy(win, 0, 200);
    EXPECT_EQ(win->dm->GetViewPort().y, y + 200);
    // While pressedElement is set, ScrollDocumentBy leaves the viewport where it was, so y stays
    // at its value after the first 200.
    win->pressedElement = new HeldElement();
    ScrollDocumentBy(win, 0, 200);
    EXPECT_EQ(win->dm->GetViewPort().y, y + 200);
    // Far beyond the end stops at the end.
    delete win->pressedElement;
    win->pressedElement = nullptr;
    // The scroll is clamped to the canvas, so the largest y is the canvas height minus the
    // viewport height.
    ScrollDocumentBy(win, 0, 1000000);
    EXPECT_EQ(win->dm->GetViewPort().y, win->dm->GetCanvasSize().dy - win->dm->GetViewPort().dy);
    ScrollDocumentBy(win, 0, -1000000);
    EXPECT_EQ(win->dm->GetViewPort().y, 0);
}

TEST_F(WindowInfoTest, TooltipWrapsMultiLineTexts) {
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    ShowTooltip(win, IntRect(10, 10, 50, 20), L"one line", false);
    EXPECT_TRUE(win->tooltipVisible);
    // With single-line text the maximum tip width is -1, which for a tooltip control means no
    // wrapping width is set.
    EXPECT_EQ((int)SendMessageW(win->tooltipWnd, TTM_GETMAXTIPWIDTH, 0, 0), -1);
    ShowTooltip(win, IntRect(10, 10, 50, 20), L"two\nlines", false);
    EXPECT_EQ((int)SendMessageW(win->tooltipWnd, TTM_GETMAXTIPWIDTH, 0, 0), 500);
    // Empty text hides the tooltip rather than showing an empty one.
    ShowTooltip(win, IntRect(10, 10, 50, 20), L"", false);
    EXPECT_FALSE(win->tooltipVisible);
}

TEST_F(WindowInfoTest, RepaintOfAClosedWindowDoesNothing) {
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    ScheduleCanvasRepaint(win, 50);
    ASSERT_TRUE(PumpUntil([&] { return win->repaintTimerId != 0; }));
    UINT_PTR timer = win->repaintTimerId;
    // A second request while the timer is pending keeps the same timer id.
    ScheduleCanvasRepaint(win, 50);
    PumpNow();
    EXPECT_EQ(win->repaintTimerId, timer);

    // Both requests for this window are still queued when it is destroyed, so only the first
    // window is left when the queue is pumped.
    WindowInfo* gone = NewDocumentWindow();
    ASSERT_NE(gone, nullptr);
    HWND frame = gone->frameWnd;
    ScheduleCanvasRepaint(gone, 0);
    ScheduleCanvasRepaint(gone, 20);
    DestroyDocumentWindow(gone);
    DestroyWindow(frame);
    PumpNow();  // the tasks find no window and do nothing
    EXPECT_EQ(gDocumentWindows.Len(), 1u);
}

}  // namespace
