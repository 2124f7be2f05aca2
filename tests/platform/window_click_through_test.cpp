// A click that passes through a window transparent at that point (a group
// box drawn over its controls) reaches the innermost window below it there,
// as a click straight on that window would: the edit inside a combo box,
// not the combo box.
#include "window_test_support.h"

using namespace wintest;

namespace {

class WindowClickThrough : public WindowTest {};

TEST_F(WindowClickThrough, ReachesTheInnermostWindowBelow) {
    HWND frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300);
    // Made first, so on top of its later siblings.
    HWND group = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 10, 10, 300, 200, frame, 1);
    HWND combo = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 20, 50, 200, 30, frame, 2);
    HWND edit = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 3, 3, 150, 24, combo, 3);
    OnMessages(group, [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
        *r = HTTRANSPARENT;
        return msg == WM_NCHITTEST;
    });
    ClearLog();
    // Screen (130, 160) is the frame's (30, 60), the combo's (10, 10), the
    // edit's (7, 7).
    wm::InjectMouseButton(VK_LBUTTON, true, 130, 160, 1000);
    wm::InjectMouseButton(VK_LBUTTON, false, 130, 160, 1001);
    Pump();
    auto down = Messages(WM_LBUTTONDOWN, edit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].lParam, MAKELPARAM(7, 7));
    EXPECT_EQ(Messages(WM_LBUTTONDOWN, combo).size(), 0u);
    EXPECT_EQ(Messages(WM_LBUTTONDOWN, group).size(), 0u);
    // Beside the edit, in the combo's own area: the combo.
    ClearLog();
    wm::InjectMouseButton(VK_LBUTTON, true, 300, 160, 5000);
    wm::InjectMouseButton(VK_LBUTTON, false, 300, 160, 5001);
    Pump();
    EXPECT_EQ(Messages(WM_LBUTTONDOWN, combo).size(), 1u);
    OnMessages(group, nullptr);
}

}  // namespace
