// Mouse input: routing to the window under the pointer or the capture
// window, client coordinates and key flags, double clicks, the wheel,
// WM_SETCURSOR, click activation and the default context menu.
#include "window_test_support.h"

using namespace wintest;

namespace {

// The frame's client origin is at screen (100,100), the canvas's at (150,140) and plain's at
// (400,140); the log is cleared so that creation messages do not count in the tests.
class WindowMouse : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300);
        canvas = Create(L"WinTestDbl", WS_CHILD | WS_VISIBLE, 50, 40, 200, 100, frame, 1);
        plain = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 300, 40, 50, 50, frame, 2);
        ClearLog();
    }

    // The release is stamped one millisecond after the press, so a pair of clicks is timed from
    // the two presses.
    void Click(int x, int y, DWORD time, UINT button = VK_LBUTTON) {
        wm::InjectMouseButton(button, true, x, y, time);
        wm::InjectMouseButton(button, false, x, y, time + 1);
        Pump();
    }

    HWND frame = nullptr, canvas = nullptr, plain = nullptr;
};

// Control stays held for the whole gesture; screen (160,145) is canvas client (10,5) and (170,150)
// is (20,10), and the release no longer carries MK_LBUTTON.
TEST_F(WindowMouse, ClientCoordinatesAndKeyFlags) {
    wm::InjectKey(VK_CONTROL, true);
    wm::InjectMouseButton(VK_LBUTTON, true, 160, 145);
    wm::InjectMouseMove(170, 150);
    wm::InjectMouseButton(VK_LBUTTON, false, 170, 150);
    wm::InjectKey(VK_CONTROL, false);
    Pump();
    auto down = Messages(WM_LBUTTONDOWN, canvas);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].lParam, MAKELPARAM(10, 5));
    EXPECT_EQ(down[0].wParam, (WPARAM)(MK_LBUTTON | MK_CONTROL));
    auto moves = Messages(WM_MOUSEMOVE, canvas);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().lParam, MAKELPARAM(20, 10));
    EXPECT_EQ(moves.back().wParam, (WPARAM)(MK_LBUTTON | MK_CONTROL));
    auto up = Messages(WM_LBUTTONUP, canvas);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].wParam, (WPARAM)MK_CONTROL);
    POINT pt;
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, 170);
    EXPECT_EQ(pt.y, 150);
}

// The table puts the double-click limits at 500 ms (501 fails) and 2 pixels of movement on each
// axis (3 fails).
TEST_F(WindowMouse, DoubleClickTable) {
    const struct {
        const char* what;
        HWND* target;
        int x2, y2;
        DWORD gap;
        UINT second;
    } cases[] = {
        {"quick, same place", &canvas, 160, 145, 100, WM_LBUTTONDBLCLK},
        {"just within the time", &canvas, 160, 145, 500, WM_LBUTTONDBLCLK},
        {"too slow", &canvas, 160, 145, 501, WM_LBUTTONDOWN},
        {"moved 2 pixels", &canvas, 162, 147, 100, WM_LBUTTONDBLCLK},
        {"moved 3 pixels", &canvas, 163, 145, 100, WM_LBUTTONDOWN},
        {"class without CS_DBLCLKS", &plain, 410, 145, 100, WM_LBUTTONDOWN},
    };
    // Each case moves 10 seconds on, so a case's first click can never pair with the previous
    // case's second.
    DWORD t = 100000;
    for (const auto& c : cases) {
        ClearLog();
        // x 410 lies inside plain (400..450 on screen), and y 145 lies inside both children.
        int x1 = c.target == &plain ? 410 : 160;
        Click(x1, 145, t);
        Click(c.x2, c.y2, t + c.gap);
        t += 10000;
        std::vector<UINT> downs;
        for (const Recorded& r : Rec().log) {
            if (r.hwnd == *c.target && (r.msg == WM_LBUTTONDOWN || r.msg == WM_LBUTTONDBLCLK)) {
                downs.push_back(r.msg);
            }
        }
        EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, c.second})) << c.what;
    }
    // A third quick click starts a new pair.
    ClearLog();
    // The third click comes 50 ms after a completed pair yet arrives as a plain press, which gives
    // down, double click, down.
    Click(160, 145, t);
    Click(160, 145, t + 50);
    Click(160, 145, t + 100);
    std::vector<UINT> downs;
    for (const Recorded& r : Messages(WM_LBUTTONDOWN, canvas)) {
        downs.push_back(r.msg);
    }
    EXPECT_EQ(downs.size(), 2u);
    EXPECT_EQ(Messages(WM_LBUTTONDBLCLK, canvas).size(), 1u);
}

// WM_SETCURSOR's lParam carries the hit code in its low word and the mouse message that caused it
// in its high word.
TEST_F(WindowMouse, SetCursorComesBeforeEachMouseMessage) {
    wm::InjectMouseMove(160, 145);
    Pump();
    auto names = Names(canvas, {WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE});
    EXPECT_EQ(names, (std::vector<std::string>{"WM_NCHITTEST", "WM_SETCURSOR", "WM_MOUSEMOVE"}));
    auto set = Messages(WM_SETCURSOR, canvas);
    EXPECT_EQ((HWND)set[0].wParam, canvas);
    EXPECT_EQ(LOWORD(set[0].lParam), HTCLIENT);
    EXPECT_EQ(HIWORD(set[0].lParam), WM_MOUSEMOVE);
    // The default procedure asks the parent first.
    EXPECT_EQ(Messages(WM_SETCURSOR, frame).size(), 1u);
}

TEST_F(WindowMouse, CaptureGetsEverythingInClientCoordinates) {
    // SetCapture returns the previous capture window, which is none here.
    EXPECT_EQ(SetCapture(canvas), nullptr);
    EXPECT_EQ(GetCapture(), canvas);
    wm::InjectMouseMove(20, 30);  // far outside, even outside the frame
    Pump();
    auto moves = Messages(WM_MOUSEMOVE, canvas);
    ASSERT_EQ(moves.size(), 1u);
    // Captured input uses the canvas's client coordinates even off the window: 20-150 = -130 and
    // 30-140 = -110.
    EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 20 - 150);
    EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 30 - 140);
    EXPECT_EQ(Messages(WM_SETCURSOR, canvas).size(), 0u);  // not while captured

    SetCapture(plain);
    // The window losing capture is told, with lParam naming the new capture window.
    auto changed = Messages(WM_CAPTURECHANGED, canvas);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ((HWND)changed[0].lParam, plain);
    ReleaseCapture();
    EXPECT_EQ(Messages(WM_CAPTURECHANGED, plain).size(), 1u);
    EXPECT_EQ(GetCapture(), nullptr);
    // WM_CANCELMODE through the default procedure ends a capture too.
    SetCapture(canvas);
    SendMessageW(canvas, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowMouse, WheelGoesToTheFocusWindowAndUpToItsParents) {
    SetFocus(canvas);
    // The pointer at (420,300) lies outside the canvas, which spans 150..350 by 140..240 on
    // screen, yet the wheel still goes to the focus window.
    wm::InjectMouseMove(420, 300);
    wm::InjectWheel(-WHEEL_DELTA);
    wm::InjectWheel(2 * WHEEL_DELTA, true);
    Pump();
    auto wheel = Messages(WM_MOUSEWHEEL, canvas);
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), -120);
    EXPECT_EQ(wheel[0].lParam, MAKELPARAM(420, 300));  // screen coordinates
    // The frame gets one too, because the canvas's default procedure passes the wheel up to its
    // parent.
    EXPECT_EQ(Messages(WM_MOUSEWHEEL, frame).size(), 1u);
    auto hwheel = Messages(WM_MOUSEHWHEEL, canvas);
    ASSERT_EQ(hwheel.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(hwheel[0].wParam), 240);
}

TEST_F(WindowMouse, RightButtonUpOpensTheContextMenu) {
    Click(160, 145, 5000, VK_RBUTTON);
    auto menus = Messages(WM_CONTEXTMENU, canvas);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ((HWND)menus[0].wParam, canvas);
    // WM_CONTEXTMENU carries screen coordinates, the same point that was clicked.
    EXPECT_EQ(menus[0].lParam, MAKELPARAM(160, 145));
    // A window that handles the release itself gets none.
    ClearLog();
    // Returning true for WM_RBUTTONUP handles the release, so the default procedure that would
    // send WM_CONTEXTMENU is never reached.
    OnMessages(canvas, [](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) { return msg == WM_RBUTTONUP; });
    Click(160, 145, 9000, VK_RBUTTON);
    EXPECT_EQ(Messages(WM_CONTEXTMENU).size(), 0u);
}

TEST_F(WindowMouse, ClickActivationCanEatTheClick) {
    HWND other = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 600, 100, 100, 100);
    // The newly created popup takes the activation, which leaves the frame inactive for the first
    // click.
    EXPECT_EQ(GetActiveWindow(), other);
    // *r is set for every message, but only WM_MOUSEACTIVATE returns true, so the answer is only
    // used for that message.
    OnMessages(frame, [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
        *r = MA_ACTIVATEANDEAT;
        return msg == WM_MOUSEACTIVATE;
    });
    ClearLog();
    Click(160, 145, 1000);
    EXPECT_EQ(GetActiveWindow(), frame);
    // Asked through the child, answered by the frame.
    auto asked = Messages(WM_MOUSEACTIVATE, canvas);
    ASSERT_EQ(asked.size(), 1u);
    // wParam names the top-level window being activated; the press is eaten, but the release still
    // arrives.
    EXPECT_EQ((HWND)asked[0].wParam, frame);
    EXPECT_EQ(Messages(WM_LBUTTONDOWN, canvas).size(), 0u);
    EXPECT_EQ(Messages(WM_LBUTTONUP, canvas).size(), 1u);
    // Once active, clicks are not asked about.
    ClearLog();
    Click(160, 145, 3000);
    EXPECT_EQ(Messages(WM_MOUSEACTIVATE).size(), 0u);
    EXPECT_EQ(Messages(WM_LBUTTONDOWN, canvas).size(), 1u);
}

TEST_F(WindowMouse, DisabledAndTransparentWindowsPassClicksToTheParent) {
    const struct {
        const char* what;
        // Each case sets up one way for the canvas to refuse the click; the end of the loop undoes
        // both so that each case starts clean.
        std::function<void()> make;
    } cases[] = {
        {"disabled", [&] { EnableWindow(canvas, FALSE); }},
        {"transparent",
         [&] {
             OnMessages(canvas, [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
                 *r = HTTRANSPARENT;
                 return msg == WM_NCHITTEST;
             });
         }},
    };
    DWORD t = 1000;
    for (const auto& c : cases) {
        c.make();
        ClearLog();
        // Adding 5000 ms keeps each case's click from pairing into a double click.
        Click(160, 145, t += 5000);
        EXPECT_EQ(Messages(WM_LBUTTONDOWN, canvas).size(), 0u) << c.what;
        auto down = Messages(WM_LBUTTONDOWN, frame);
        ASSERT_EQ(down.size(), 1u) << c.what;
        // Screen (160,145) minus the frame's origin (100,100) gives frame client (60,45).
        EXPECT_EQ(down[0].lParam, MAKELPARAM(60, 45)) << c.what;  // the frame's client coordinates
        EnableWindow(canvas, TRUE);
        OnMessages(canvas, nullptr);
    }
}

}  // namespace
