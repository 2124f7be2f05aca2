// Window life cycle: the messages and their order on creation, resizing,
// show-state changes and destruction; failed creation; the default
// procedure's text, close and size-limit handling.
#include "window_test_support.h"

#include "win/kernel.h"

using namespace wintest;
using Names_ = std::vector<std::string>;

namespace {

// The fixture adds nothing to WindowTest. Names() lists are compared as ordered sequences, so
// every test here checks message order as well as presence.
class WindowMessages : public WindowTest {};

TEST_F(WindowMessages, CreationOrderOfTopLevelAndChildWindows) {
    // The list shows the WM_GETMINMAXINFO query coming ahead of WM_NCCREATE. It ends with
    // WM_ACTIVATE and WM_SETFOCUS because the new window is shown.
    HWND top = TopLevel();
    ASSERT_TRUE(top);
    EXPECT_EQ(Names(top),
              (Names_{"WM_GETMINMAXINFO", "WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE", "WM_SIZE", "WM_MOVE",
                      "WM_SHOWWINDOW", "WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED", "WM_ACTIVATE", "WM_SETFOCUS"}));
    // Cleared so the next lists hold only what creating the child sends.
    ClearLog();
    HWND child = Child(top, 7, 10, 20, 100, 50);
    ASSERT_TRUE(child);
    // A child window is not sizable: no WM_GETMINMAXINFO; it is not activated.
    EXPECT_EQ(Names(child), (Names_{"WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE", "WM_SIZE", "WM_MOVE", "WM_SHOWWINDOW",
                                    "WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED"}));
    // Creating the child sends nothing to the parent in this log.
    EXPECT_EQ(Names(top), Names_{});

    auto size = Messages(WM_SIZE, child);
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].wParam, (WPARAM)SIZE_RESTORED);
    // The client size equals the requested 100 by 50, so the child has no frame taking from it.
    EXPECT_EQ(size[0].lParam, MAKELPARAM(100, 50));
    auto move = Messages(WM_MOVE, child);
    EXPECT_EQ(move[0].lParam, MAKELPARAM(10, 20));  // parent client coordinates for a child
}

TEST_F(WindowMessages, CreateStructCarriesTheArguments) {
    int seen = 0;
    {
        std::lock_guard<std::mutex> guard(Rec().lock);
        // The hook goes in Rec().creating rather than OnMessages because the handle is not known
        // until CreateWindowExW returns. It is set under the lock, which is released before the
        // window is made.
        Rec().creating = [&](HWND hwnd, UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
            if (msg == WM_CREATE) {
                auto* cs = (CREATESTRUCTW*)lParam;
                EXPECT_EQ(cs->x, 5);
                EXPECT_EQ(cs->y, 6);
                EXPECT_EQ(cs->cx, 70);
                EXPECT_EQ(cs->cy, 80);
                // The last argument of CreateWindowExW, &seen, arrives unchanged as
                // lpCreateParams.
                EXPECT_EQ(cs->lpCreateParams, (void*)&seen);
                EXPECT_STREQ(cs->lpszName, L"title");
                EXPECT_TRUE(cs->style & WS_VISIBLE);  // as requested, though not yet shown
                EXPECT_FALSE(GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE);
                wchar_t text[16];
                // 5 is the length of "title".
                EXPECT_EQ(GetWindowTextW(hwnd, text, 16), 5);  // WM_NCCREATE already set the text
                seen++;
            }
            return false;
        };
    }
    HWND hwnd = CreateWindowExW(0, L"WinTestPlain", L"title", WS_POPUP | WS_VISIBLE, 5, 6, 70, 80, nullptr, nullptr,
                                nullptr, &seen);
    // Made directly rather than through Create, so it is added to the fixture's list by hand.
    created.push_back(hwnd);
    // Exactly one WM_CREATE reached the hook.
    EXPECT_EQ(seen, 1);
}

TEST_F(WindowMessages, CreationFailsWhenNcCreateOrCreateRefuse) {
    const struct {
        UINT refused;
        LRESULT answer;
        Names_ expected;
    } cases[] = {
        {WM_NCCREATE, FALSE, {"WM_NCCREATE", "WM_NCDESTROY"}},
        {WM_CREATE, -1, {"WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE", "WM_DESTROY", "WM_NCDESTROY"}},
    };
    for (const auto& c : cases) {
        ClearLog();
        HWND made = nullptr;
        {
            std::lock_guard<std::mutex> guard(Rec().lock);
            Rec().creating = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* r) {
                // The handle is kept so that IsWindow can show it is gone once creation fails. The
                // answer is written for every message but only counts where the hook returns true.
                made = hwnd;
                *r = c.answer;
                return msg == c.refused;
            };
        }
        HWND hwnd =
            CreateWindowExW(0, L"WinTestPlain", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(hwnd, nullptr);
        EXPECT_FALSE(IsWindow(made));
        // Refusing WM_NCCREATE skips WM_DESTROY entirely. Refusing WM_CREATE with -1 gets
        // WM_DESTROY before WM_NCDESTROY.
        EXPECT_EQ(Names(), c.expected);
    }
}

TEST_F(WindowMessages, CreationErrors) {
    // Cleared so the error checked next can only come from this call.
    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
    // WS_CHILD with no parent is refused with its own error code.
    EXPECT_EQ(CreateWindowExW(0, L"WinTestPlain", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_TLW_WITH_WSCHILD);
    // Class names ignore case.
    HWND hwnd = Create(L"wintestplain", WS_POPUP, 0, 0, 1, 1);
    EXPECT_TRUE(hwnd);
}

TEST_F(WindowMessages, DestroyOrderParentsFirstThenChildrenFirst) {
    HWND top = TopLevel();
    HWND a = Child(top, 1, 0, 0, 10, 10);
    HWND a1 = Child(a, 11, 0, 0, 5, 5);
    HWND b = Child(top, 2, 20, 0, 10, 10);
    ClearLog();
    EXPECT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, std::string>> seen;
    for (const Recorded& r : Rec().log) {
        if (r.msg == WM_DESTROY || r.msg == WM_NCDESTROY) {
            seen.emplace_back(r.hwnd, MessageName(r.msg));
        }
    }
    std::vector<std::pair<HWND, std::string>> expected = {
        {top, "WM_DESTROY"},  {a, "WM_DESTROY"},   {a1, "WM_DESTROY"},  {b, "WM_DESTROY"},
        {a1, "WM_NCDESTROY"}, {a, "WM_NCDESTROY"}, {b, "WM_NCDESTROY"}, {top, "WM_NCDESTROY"},
    };
    // WM_DESTROY goes parent before children (top, a, a1, b). WM_NCDESTROY goes children before
    // parent (a1, a, b, top).
    EXPECT_EQ(seen, expected);
    // Before any of that the visible window was hidden and lost activation and focus.
    EXPECT_EQ(Names(top), (Names_{"WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED", "WM_ACTIVATE", "WM_KILLFOCUS",
                                  "WM_DESTROY", "WM_NCDESTROY"}));
    for (HWND h : {top, a, a1, b}) {
        EXPECT_FALSE(IsWindow(h));
    }
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(WindowMessages, DestroyTakesOwnedWindowsFirst) {
    HWND owner = TopLevel();
    HWND owned = Create(L"WinTestPlain", WS_POPUP, 0, 0, 10, 10, owner);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetParent(owned), owner);  // a pop-up's parent is its owner
    ClearLog();
    DestroyWindow(owner);
    auto destroys = Messages(WM_DESTROY);
    // Two WM_DESTROY messages, owner and owned, and the owned one comes first.
    ASSERT_EQ(destroys.size(), 2u);
    EXPECT_EQ(destroys[0].hwnd, owned);
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowMessages, DestroyFromInsideItsOwnHandler) {
    HWND top = TopLevel();
    HWND child = Child(top, 1, 0, 0, 10, 10);
    OnMessages(child, [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == WM_USER) {
            DestroyWindow(top);
            // The handle is already invalid inside the handler that caused the destruction.
            EXPECT_FALSE(IsWindow(hwnd));
            return true;
        }
        return false;
    });
    PostMessageW(child, WM_USER, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(top));
    // After the pump the dead child's handle is rejected by PostMessageW with
    // ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(PostMessageW(child, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowMessages, CloseDestroysThroughTheDefaultProcedure) {
    HWND top = TopLevel();
    SendMessageW(top, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(top));

    HWND keep = TopLevel();
    // Returning true keeps WM_CLOSE from the default procedure, so the window survives.
    OnMessages(keep, [](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) { return msg == WM_CLOSE; });
    SendMessageW(keep, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(keep));
}

TEST_F(WindowMessages, MoveSendsSizeOnlyWhenTheClientAreaChanges) {
    HWND top = TopLevel();
    ClearLog();
    MoveWindow(top, 50, 60, 700, 500, TRUE);
    EXPECT_EQ(Names(top), (Names_{"WM_WINDOWPOSCHANGING", "WM_GETMINMAXINFO", "WM_NCCALCSIZE", "WM_WINDOWPOSCHANGED",
                                  "WM_MOVE", "WM_SIZE"}));
    RECT r;
    GetClientRect(top, &r);
    // The WM_SIZE lParam carries the client size, not the 700 by 500 outer size.
    EXPECT_EQ(Messages(WM_SIZE, top)[0].lParam, MAKELPARAM(r.right, r.bottom));
    ClearLog();
    MoveWindow(top, 80, 60, 700, 500, TRUE);  // moved only
    // A pure move skips WM_NCCALCSIZE and WM_SIZE.
    EXPECT_EQ(Names(top), (Names_{"WM_WINDOWPOSCHANGING", "WM_GETMINMAXINFO", "WM_WINDOWPOSCHANGED", "WM_MOVE"}));
    ClearLog();
    MoveWindow(top, 80, 60, 700, 500, TRUE);  // nothing changed
    // A call that changes nothing still sends the changing/changed pair and the min/max query, but
    // no WM_MOVE.
    EXPECT_EQ(Names(top), (Names_{"WM_WINDOWPOSCHANGING", "WM_GETMINMAXINFO", "WM_WINDOWPOSCHANGED"}));
}

TEST_F(WindowMessages, MinMaxInfoClampsSizableWindows) {
    HWND top = TopLevel();
    OnMessages(top, [](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
        if (msg == WM_GETMINMAXINFO) {
            auto* mmi = (MINMAXINFO*)lParam;
            mmi->ptMinTrackSize = POINT{480, 320};
            mmi->ptMaxTrackSize = POINT{1000, 900};
            return true;
        }
        return false;
    });
    const struct {
        int cx, cy, wantX, wantY;
    } cases[] = {{100, 100, 480, 320}, {2000, 2000, 1000, 900}, {600, 400, 600, 400}};
    for (const auto& c : cases) {
        SetWindowPos(top, nullptr, 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT r;
        GetWindowRect(top, &r);
        EXPECT_EQ(r.right - r.left, c.wantX) << c.cx;
        EXPECT_EQ(r.bottom - r.top, c.wantY) << c.cy;
    }
    // A window that handles WM_WINDOWPOSCHANGING itself is not clamped.
    HWND free = Create(L"WinTestPlain", WS_OVERLAPPEDWINDOW, 0, 0, 500, 500);
    OnMessages(free, [](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) { return msg == WM_WINDOWPOSCHANGING; });
    SetWindowPos(free, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetWindowRect(free, &r);
    // 50 stays even though this sizable window gets no min/max handler of its own.
    EXPECT_EQ(r.right - r.left, 50);
}

TEST_F(WindowMessages, MaximiseMinimiseRestore) {
    HWND top = Create(L"WinTestPlain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 640, 480);
    RECT normal;
    GetWindowRect(top, &normal);
    ClearLog();
    EXPECT_TRUE(ShowWindow(top, SW_MAXIMIZE));
    EXPECT_TRUE(IsZoomed(top));
    EXPECT_EQ(Names(top), (Names_{"WM_GETMINMAXINFO", "WM_WINDOWPOSCHANGING", "WM_NCCALCSIZE", "WM_WINDOWPOSCHANGED",
                                  "WM_MOVE", "WM_SIZE"}));
    // The maximise asks for limits first, then repositions, and reports SIZE_MAXIMIZED.
    EXPECT_EQ(Messages(WM_SIZE, top)[0].wParam, (WPARAM)SIZE_MAXIMIZED);
    // The frame hangs off the work area (1920x1040 by default); the client
    // area fills it below the caption.
    RECT r, c;
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, -8);
    EXPECT_EQ(r.top, -8);
    EXPECT_EQ(r.right, 1928);
    EXPECT_EQ(r.bottom, 1048);
    GetClientRect(top, &c);
    EXPECT_EQ(c.right, 1920);
    // The window is 1048 - (-8) = 1056 tall. Minus 8 at the top, 8 at the bottom and 23 for the
    // caption leaves 1017.
    EXPECT_EQ(c.bottom, 1040 - 23);

    ClearLog();
    ShowWindow(top, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(top));
    EXPECT_FALSE(IsZoomed(top));
    auto sizes = Messages(WM_SIZE, top);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].wParam, (WPARAM)SIZE_MINIMIZED);
    // A minimised window reports a zero client size, and activation moves away from it.
    EXPECT_EQ(sizes[0].lParam, 0);
    EXPECT_NE(GetActiveWindow(), top);

    ClearLog();
    ShowWindow(top, SW_RESTORE);
    EXPECT_FALSE(IsIconic(top));
    GetWindowRect(top, &r);
    // Restoring returns to the rectangle from before the maximise, not to the maximised one, and
    // the window is active again.
    EXPECT_TRUE(EqualRect(&r, &normal));
    EXPECT_EQ(Messages(WM_SIZE, top)[0].wParam, (WPARAM)SIZE_RESTORED);
    EXPECT_EQ(GetActiveWindow(), top);
}

TEST_F(WindowMessages, CreatedMaximisedAndHidden) {
    HWND top = Create(L"WinTestPlain", WS_OVERLAPPEDWINDOW | WS_MAXIMIZE, 100, 100, 640, 480);
    EXPECT_TRUE(IsZoomed(top));
    EXPECT_FALSE(IsWindowVisible(top));
    auto sizes = Messages(WM_SIZE, top);
    ASSERT_FALSE(sizes.empty());
    // WS_MAXIMIZE at creation maximises without showing, so the last WM_SIZE is SIZE_MAXIMIZED
    // while the window stays hidden.
    EXPECT_EQ(sizes.back().wParam, (WPARAM)SIZE_MAXIMIZED);
    ShowWindow(top, SW_SHOW);
    EXPECT_TRUE(IsZoomed(top));
    EXPECT_TRUE(IsWindowVisible(top));
}

TEST_F(WindowMessages, ShowAndHideSendShowWindow) {
    // Created without WS_VISIBLE, so it starts hidden.
    HWND top = TopLevel(WS_OVERLAPPEDWINDOW);
    HWND child = Child(top, 1, 0, 0, 10, 10);
    EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
    ClearLog();
    // ShowWindow returns the earlier visibility, FALSE here. SW_SHOWNA shows the window but does
    // not activate it.
    EXPECT_FALSE(ShowWindow(top, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_EQ(Names(top), (Names_{"WM_SHOWWINDOW", "WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED"}));
    EXPECT_NE(GetActiveWindow(), top);
    ClearLog();
    EXPECT_TRUE(ShowWindow(top, SW_SHOW));  // already visible: only activation
    EXPECT_EQ(Names(top, {WM_SHOWWINDOW}), Names_{});
    EXPECT_EQ(GetActiveWindow(), top);
    EXPECT_TRUE(ShowWindow(top, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(top));
    // FALSE because the window was already hidden.
    EXPECT_FALSE(ShowWindow(top, SW_HIDE));
}

TEST_F(WindowMessages, DefaultTextHandling) {
    HWND top = TopLevel();
    EXPECT_TRUE(SetWindowTextW(top, L"Hello, world"));
    EXPECT_EQ(GetWindowTextLengthW(top), 12);
    wchar_t buf[6];
    EXPECT_EQ(GetWindowTextW(top, buf, 6), 5);  // cut to fit with its terminator
    EXPECT_STREQ(buf, L"Hello");
    // A zero buffer size copies nothing and returns 0.
    EXPECT_EQ(SendMessageW(top, WM_GETTEXT, 0, (LPARAM)buf), 0);
    // A null text empties it.
    SetWindowTextW(top, nullptr);
    EXPECT_EQ(GetWindowTextLengthW(top), 0);
}

TEST_F(WindowMessages, StyleChangesSendStyleMessages) {
    HWND top = TopLevel();
    HWND child = Child(top, 1, 0, 0, 100, 100);
    ClearLog();
    LONG_PTR old = SetWindowLongPtrW(child, GWL_EXSTYLE, WS_EX_STATICEDGE);
    // SetWindowLongPtrW returns the previous extended style, which was none.
    EXPECT_EQ(old, 0);
    EXPECT_EQ(Names(child), (Names_{"WM_STYLECHANGING", "WM_STYLECHANGED"}));
    RECT c;
    GetClientRect(child, &c);
    EXPECT_EQ(c.right, 100);  // the frame changes with SWP_FRAMECHANGED
    ClearLog();
    SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    GetClientRect(child, &c);
    // Once the frame is recalculated, the static edge takes 1 pixel on each side: 100 - 2 = 98.
    EXPECT_EQ(c.right, 98);
    // A frame change sends WM_MOVE and WM_SIZE even with SWP_NOMOVE and SWP_NOSIZE.
    EXPECT_EQ(Names(child),
              (Names_{"WM_WINDOWPOSCHANGING", "WM_NCCALCSIZE", "WM_WINDOWPOSCHANGED", "WM_MOVE", "WM_SIZE"}));
}

}  // namespace
