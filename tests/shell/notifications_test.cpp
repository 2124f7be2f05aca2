// Notification windows: stacking, groups, removal, timeouts and progress.
#include "shell/Notifications.h"

#include "viewer_env.h"

namespace {

// A total of 0 gives 100, a negative current gives 0, and a current above the total is clamped to
// 100. For 2000000000 of 2000000001, the product current × 100 exceeds the int range, so the
// expected 99 only holds if the computation never forms it in int.
TEST(ProgressPercent, ClampedAndWithoutOverflow) {
    struct Case {
        int current, total, want;
    } cases[] = {{5, 0, 100}, {-1, 10, 0}, {50, 100, 50}, {3, 4, 75}, {2000000000, 2000000001, 99}, {30, 10, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPercent(c.current, c.total), c.want) << c.current << "/" << c.total;
    }
}

using NotificationsTest = ViewerTest;

// Maps the client rectangle into the parent's coordinates, giving the notification's position
// inside the canvas.
IntRect RectInParent(HWND hwnd) {
    return MapRectToWindow(GetClientIntRect(hwnd), hwnd, GetParent(hwnd));
}

TEST_F(NotificationsTest, StackGroupAndRemove) {
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    NotificationWnd* a = PostNotification(win, L"first", false, false, 0);
    NotificationWnd* b = PostNotification(win, L"second", false, false, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    IntRect ra = GetWindowIntRect(a->hwnd), rb = GetWindowIntRect(b->hwnd);
    // The first notification sits 8 pixels below the parent's top. Each later one sits 8 pixels
    // below the bottom of the one before it.
    EXPECT_EQ(RectInParent(a->hwnd).y, 8);
    EXPECT_EQ(rb.y, ra.y + ra.dy + 8);
    EXPECT_TRUE(a->hasCloseButton);

    // A group keeps its newest only.
    PostNotification(win, L"find 1", true, false, NG_FIND_PROGRESS);
    // The second NG_FIND_PROGRESS post replaces the first, so the count stays at 3 rather than 4.
    NotificationWnd* f2 = PostNotification(win, L"find 2", true, false, NG_FIND_PROGRESS);
    EXPECT_EQ(win->notifications->Count(), 3);
    EXPECT_EQ(win->notifications->FindByGroup(NG_FIND_PROGRESS), f2);
    EXPECT_FALSE(f2->hasCloseButton);

    // The first goes: the others move up.
    win->notifications->RemoveNotification(a);
    ASSERT_EQ(win->notifications->Count(), 2);
    IntRect nb = GetWindowIntRect(b->hwnd), nf = GetWindowIntRect(f2->hwnd);
    EXPECT_EQ(RectInParent(b->hwnd).y, 8);
    EXPECT_EQ(nf.y, nb.y + nb.dy + 8);
    EXPECT_FALSE(win->notifications->Contains(a));
}

TEST_F(NotificationsTest, TimeoutClosesIt) {
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    // A timeout of 30 makes the window close itself, and a timed window has no close button.
    auto* wnd = new NotificationWnd(win->canvasWnd, L"brief", 30, false, win->notifications);
    win->notifications->Add(wnd, 0);
    EXPECT_FALSE(wnd->hasCloseButton);
    EXPECT_TRUE(PumpUntil([&] { return win->notifications->Count() == 0; }));
}

TEST_F(NotificationsTest, ProgressWidensOnlyForLongerTexts) {
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    auto* wnd = new NotificationWnd(win->canvasWnd, L"%d of %d", win->notifications);
    win->notifications->Add(wnd, 0);
    int initial = GetWindowIntRect(wnd->hwnd).dx;
    // The starting width already leaves at least 12 pixels beyond the progress bar's width.
    EXPECT_GE(initial, wnd->progressWidth + 12);
    wnd->SetProgress(1, 2);
    EXPECT_EQ(wnd->progress, 50);
    EXPECT_EQ(GetWindowIntRect(wnd->hwnd).dx, initial);
    int dy = GetWindowIntRect(wnd->hwnd).dy;
    wnd->SetProgress(123456789, 987654321);
    wchar_t* longFmt = text::DupW(L"Searching a great many pages, now at page %d of %d, please wait...");
    free(wnd->progressMsg);
    wnd->progressMsg = longFmt;
    // A total of 0 gives 100 percent. The longer format widens the window, while its height stays
    // the same.
    wnd->SetProgress(5, 0);
    EXPECT_EQ(wnd->progress, 100);
    EXPECT_GT(GetWindowIntRect(wnd->hwnd).dx, initial);
    EXPECT_EQ(GetWindowIntRect(wnd->hwnd).dy, dy);
}

}  // namespace
