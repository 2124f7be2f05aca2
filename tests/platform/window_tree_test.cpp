// The window tree and window data (relations, control ids, lookup,
// properties, longs, classes), geometry (coordinates, the non-client area,
// deferred moves), painting, focus and activation.
#include "window_test_support.h"

#include "win/kernel.h"

using namespace wintest;

namespace {

// Plain fixture; every helper comes from WindowTest.
class WindowTree : public WindowTest {};

TEST_F(WindowTree, RelationsAndZOrder) {
    HWND top = TopLevel();
    HWND a = Child(top, 10, 0, 0, 10, 10);
    HWND b = Child(top, 20, 0, 0, 10, 10);
    HWND b1 = Child(b, 21, 0, 0, 5, 5);
    // Children keep creation order: the first created comes first.
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    // b is the last sibling, so GW_HWNDNEXT from it gives null.
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
    // GW_HWNDLAST works from any sibling, not only from the first.
    EXPECT_EQ(GetWindow(a, GW_HWNDLAST), b);
    EXPECT_EQ(GetParent(b1), b);
    // A top-level window without an owner has no parent for GetParent, yet GetAncestor with
    // GA_PARENT reports the desktop.
    EXPECT_EQ(GetParent(top), nullptr);
    EXPECT_EQ(GetAncestor(b1, GA_ROOT), top);
    EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());
    EXPECT_TRUE(IsChild(top, b1));
    // a and b are siblings, and b1 sits under b, not under a.
    EXPECT_FALSE(IsChild(a, b1));
    EXPECT_EQ(GetDlgItem(top, 20), b);
    EXPECT_EQ(GetDlgItem(top, 21), nullptr);  // grandchildren are not items
    EXPECT_EQ(GetDlgCtrlID(b1), 21);

    // HWND_TOP moves b to the front of its siblings, so it becomes the first child.
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(top, GW_CHILD), b);

    // Moving b1 under a keeps its position relative to the new parent.
    SetWindowPos(b1, nullptr, 3, 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // SetParent returns the previous parent.
    EXPECT_EQ(SetParent(b1, a), b);
    EXPECT_EQ(GetParent(b1), a);
    POINT p{0, 0};
    // b1's origin maps to (3, 4) in a, the same offset it had inside b.
    MapWindowPoints(b1, a, &p, 1);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
    EXPECT_EQ(SetParent(a, b1), nullptr);  // no cycles
}

TEST_F(WindowTree, FindWindowByClassAndTitle) {
    HWND one = Create(L"WinTestPlain", WS_POPUP, 0, 0, 1, 1);
    SetWindowTextW(one, L"First Title");
    HWND two = Create(L"WinTestDbl", WS_POPUP, 0, 0, 1, 1);
    SetWindowTextW(two, L"Second");
    // Class names match regardless of case.
    EXPECT_EQ(FindWindowW(L"WINTESTDBL", nullptr), two);
    EXPECT_EQ(FindWindowW(nullptr, L"first title"), one);
    // Class and title must both match; "Second" belongs to the WinTestDbl window.
    EXPECT_EQ(FindWindowW(L"WinTestPlain", L"Second"), nullptr);
    EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);
    HWND child = Child(one, 5, 0, 0, 1, 1);
    // Searches only one's children, starting after the second argument; with child as the start
    // there is nothing left.
    EXPECT_EQ(FindWindowExW(one, nullptr, L"WinTestPlain", nullptr), child);
    EXPECT_EQ(FindWindowExW(one, child, L"WinTestPlain", nullptr), nullptr);
    DestroyWindow(two);
    EXPECT_EQ(FindWindowW(L"WinTestDbl", nullptr), nullptr);
}

TEST_F(WindowTree, PropertiesAndLongs) {
    HWND w = Create(L"WinTestExtra", WS_POPUP, 0, 0, 1, 1);
    int a, b;
    EXPECT_TRUE(SetPropW(w, L"Owner", &a));
    // Property names match regardless of case.
    EXPECT_EQ(GetPropW(w, L"OWNER"), &a);
    EXPECT_TRUE(SetPropW(w, L"owner", &b));  // the same name
    // An atom key works alongside string keys.
    EXPECT_TRUE(SetPropW(w, MAKEINTATOM(0xC123), &a));
    // Returns the value last stored under the name, &b.
    EXPECT_EQ(RemovePropW(w, L"Owner"), &b);
    EXPECT_EQ(GetPropW(w, L"Owner"), nullptr);
    EXPECT_EQ(GetPropW(w, MAKEINTATOM(0xC123)), &a);

    // The previous value, 0 on a new window, is returned.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 1234);
    // Extra bytes: 24 of them.
    EXPECT_EQ(SetWindowLongPtrW(w, 16, (LONG_PTR)0x1122334455667788LL), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, 16), (LONG_PTR)0x1122334455667788LL);
    // The 32-bit read at the same offset gives the low half, 0x55667788.
    EXPECT_EQ(GetWindowLongW(w, 16), (LONG)0x55667788);
    SetLastError(0);
    // Offset 20 plus 8 bytes would pass the 24-byte end, so the read fails with
    // ERROR_INVALID_INDEX.
    EXPECT_EQ(GetWindowLongPtrW(w, 20), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
    EXPECT_EQ(GetWindowLongPtrW(w, -99), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
    // The control id of a child.
    HWND c = Child(w, 77, 0, 0, 1, 1);
    EXPECT_EQ(GetWindowLongPtrW(c, GWLP_ID), 77);
    // Changing GWLP_ID also changes what GetDlgItem finds.
    SetWindowLongPtrW(c, GWLP_ID, 78);
    EXPECT_EQ(GetDlgItem(w, 78), c);
}

TEST_F(WindowTree, Classes) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = RecordingProc;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    // The handle is only stored and read back, never used as a cursor.
    wc.hCursor = (HCURSOR)0x1234;
    wc.lpszClassName = L"WinTestTemporary";
    ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    SetLastError(0);
    // A second registration under the same name fails and reports why.
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

    WNDCLASSEXW got{sizeof(got)};
    // Class lookup matches regardless of case.
    EXPECT_TRUE(GetClassInfoExW(nullptr, L"wintesttemporary", &got));
    EXPECT_EQ(got.style, (UINT)CS_DBLCLKS);
    EXPECT_EQ(got.hCursor, (HCURSOR)0x1234);
    EXPECT_EQ(got.hbrBackground, (HBRUSH)(COLOR_WINDOW + 1));

    HWND w = CreateWindowExW(0, MAKEINTATOM(atom), L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    wchar_t name[64];
    // 16 is the length of "WinTestTemporary" without its terminator.
    EXPECT_EQ(GetClassNameW(w, name, 64), 16);
    EXPECT_STREQ(name, L"WinTestTemporary");
    // Returns the old value. The change applies to the class, so GetClassInfoExW sees it too.
    EXPECT_EQ(SetClassLongPtrW(w, GCLP_HCURSOR, 0x5678), (ULONG_PTR)0x1234);
    EXPECT_TRUE(GetClassInfoExW(nullptr, L"WinTestTemporary", &got));
    EXPECT_EQ(got.hCursor, (HCURSOR)0x5678);
    DestroyWindow(w);
}

TEST_F(WindowTree, NonClientAreaMatchesAdjustWindowRect) {
    const struct {
        DWORD style, exStyle;
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, 0},
        {WS_POPUP | WS_CAPTION, 0},
        {WS_POPUP | WS_BORDER, 0},
        {WS_POPUP | WS_THICKFRAME, WS_EX_CLIENTEDGE},
        {WS_POPUP, WS_EX_STATICEDGE},
        {WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW},
        {WS_POPUP, 0},
    };
    for (const auto& c : cases) {
        RECT want{0, 0, 300, 200};
        // Turns a 300 × 200 client area into a window rectangle for the style; left and top come
        // out negative by the frame size.
        AdjustWindowRectEx(&want, c.style, FALSE, c.exStyle);
        HWND w = Create(L"WinTestPlain", c.style, 50, 60, want.right - want.left, want.bottom - want.top, nullptr, 0,
                        c.exStyle);
        RECT client;
        GetClientRect(w, &client);
        EXPECT_EQ(client.right, 300) << std::hex << c.style << " " << c.exStyle;
        EXPECT_EQ(client.bottom, 200) << std::hex << c.style << " " << c.exStyle;
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        // For WS_OVERLAPPEDWINDOW, want.left is −8 and want.top is −31, as checked below, so the
        // client origin lands at (58, 91).
        EXPECT_EQ(origin.x, 50 - want.left);
        EXPECT_EQ(origin.y, 60 - want.top);
        DestroyWindow(w);
    }
    // A menu bar takes SM_CYMENU from the client area, in both.
    HWND framed = Create(L"WinTestPlain", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300);
    RECT before, after;
    GetClientRect(framed, &before);
    // The menu handle is only stored; the menu bar height comes from SM_CYMENU.
    EXPECT_TRUE(SetMenu(framed, (HMENU)0x4321));
    EXPECT_EQ(GetMenu(framed), (HMENU)0x4321);
    GetClientRect(framed, &after);
    EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
    RECT withMenu{0, 0, 100, 100}, without{0, 0, 100, 100};
    AdjustWindowRectEx(&withMenu, WS_OVERLAPPEDWINDOW, TRUE, 0);
    AdjustWindowRectEx(&without, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(without.top - withMenu.top, GetSystemMetrics(SM_CYMENU));

    RECT r{0, 0, 100, 100};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    // A 100 × 100 client gives a window from (−8, −31) to (108, 108), which is 116 × 139.
    EXPECT_EQ(r.left, -8);
    EXPECT_EQ(r.top, -31);
    EXPECT_EQ(r.right, 108);
    EXPECT_EQ(r.bottom, 108);
}

TEST_F(WindowTree, CoordinatesAndWindowFromPoint) {
    HWND top = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 100, 200, 400, 300);
    HWND child = Child(top, 1, 10, 20, 100, 50);
    HWND hidden = Child(top, 2, 200, 20, 100, 50, WS_CHILD);
    POINT pts[2] = {{0, 0}, {5, 6}};
    // The return packs the shift: x in the low word, 10 + 100 = 110, and y in the high word, 20 +
    // 200 = 220.
    EXPECT_EQ(MapWindowPoints(child, nullptr, pts, 2), MAKELONG(110, 220));
    EXPECT_EQ(pts[1].x, 115);
    EXPECT_EQ(pts[1].y, 226);
    ScreenToClient(child, &pts[1]);
    EXPECT_EQ(pts[1].x, 5);
    RECT wr;
    GetWindowRect(child, &wr);
    EXPECT_EQ(wr.left, 110);
    EXPECT_EQ(wr.top, 220);
    // The child covers screen x 110 to 210 and y 220 to 270.
    EXPECT_EQ(WindowFromPoint(POINT{115, 225}), child);
    // (305, 225) lies inside the hidden child's rectangle (300 to 400), but invisible windows are
    // skipped.
    EXPECT_EQ(WindowFromPoint(POINT{305, 225}), top);  // over the hidden child
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
    (void)hidden;
}

TEST_F(WindowTree, DeferredMovesHappenAtTheEnd) {
    HWND top = TopLevel();
    HWND a = Child(top, 1, 0, 0, 10, 10);
    HWND b = Child(top, 2, 0, 0, 10, 10);
    HDWP list = BeginDeferWindowPos(2);
    list = DeferWindowPos(list, a, nullptr, 5, 5, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE);
    list = DeferWindowPos(list, b, nullptr, 30, 5, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE);
    // A second entry for the same window replaces the first, so the 2-entry hint still suffices.
    list = DeferWindowPos(list, a, nullptr, 6, 6, 21, 21, SWP_NOZORDER | SWP_NOACTIVATE);  // replaces the first
    RECT r;
    GetClientRect(a, &r);
    // Nothing moves before EndDeferWindowPos.
    EXPECT_EQ(r.right, 10);
    EXPECT_TRUE(EndDeferWindowPos(list));
    GetClientRect(a, &r);
    // The later entry for a wins: its width is 21.
    EXPECT_EQ(r.right, 21);
    GetClientRect(b, &r);
    EXPECT_EQ(r.right, 20);
}

class WindowPaint : public WindowTest {};

TEST_F(WindowPaint, BeginPaintReportsAndValidatesTheUpdateRegion) {
    HWND top = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
    Pump();
    RECT r1{10, 10, 20, 20}, r2{50, 5, 60, 30};
    InvalidateRect(top, &r1, FALSE);
    // Only this call asks for erasing, yet fErase is set for the combined region.
    InvalidateRect(top, &r2, TRUE);
    RECT box;
    // The update rectangle bounds both rectangles: left 10, top 5, right 60, bottom 30.
    EXPECT_TRUE(GetUpdateRect(top, &box, FALSE));
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 5);
    EXPECT_EQ(box.right, 60);
    EXPECT_EQ(box.bottom, 30);
    PAINTSTRUCT ps;
    std::vector<RECT> painted;
    OnMessages(top, [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* r) {
        if (msg == WM_PAINT) {
            HDC dc = BeginPaint(hwnd, &ps);
            EXPECT_TRUE(dc && dc->IsDC());
            painted.push_back(ps.rcPaint);
            EndPaint(hwnd, &ps);
            *r = 0;
            return true;
        }
        return false;
    });
    ClearLog();
    Pump();
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_TRUE(EqualRect(&painted[0], &box));
    // WM_ERASEBKGND is logged after WM_PAINT because BeginPaint sends it from inside the handler.
    EXPECT_EQ(Names(top), (std::vector<std::string>{"WM_PAINT", "WM_ERASEBKGND"}));
    EXPECT_TRUE(ps.fErase);  // the default procedure had no brush to erase with
    // EndPaint left nothing invalid.
    EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
    // Outside the client area nothing is invalid; a part already validated stays so.
    RECT outside{300, 300, 400, 400};
    // The rectangle lies beyond the 200 × 100 client area, so nothing becomes invalid.
    InvalidateRect(top, &outside, FALSE);
    EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
}

TEST_F(WindowPaint, ChildrenShareInvalidationUnlessClipped) {
    const struct {
        DWORD parentStyle;
        bool childInvalid;
    } cases[] = {{WS_POPUP | WS_VISIBLE, true}, {WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, false}};
    for (const auto& c : cases) {
        HWND top = Create(L"WinTestPlain", c.parentStyle, 0, 0, 200, 100);
        HWND child = Child(top, 1, 10, 10, 50, 50);
        Pump();
        RECT over{0, 0, 30, 30};
        InvalidateRect(top, &over, FALSE);
        RECT box;
        // The parent's invalid area reaches the overlapping child unless the parent has
        // WS_CLIPCHILDREN.
        EXPECT_EQ(GetUpdateRect(child, &box, FALSE) != FALSE, c.childInvalid);
        if (c.childInvalid) {
            // The invalid right edge 30 minus the child's x of 10 gives 20 in the child's
            // coordinates.
            EXPECT_EQ(box.right, 20);  // child client coordinates
        }
        // UpdateWindow paints the window and its children right away.
        ClearLog();
        UpdateWindow(top);
        // UpdateWindow sends WM_PAINT directly, so the log has it without pumping.
        EXPECT_EQ(Messages(WM_PAINT, top).size(), 1u);
        EXPECT_EQ(Messages(WM_PAINT, child).size(), c.childInvalid ? 1u : 0u);
        DestroyWindow(top);
    }
}

TEST_F(WindowPaint, ResizingRepaintsAsTheClassAsks) {
    // With CS_HREDRAW and CS_VREDRAW, the whole client area becomes invalid, so the left edge is
    // 0.
    HWND redraw = Create(L"WinTestDbl", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);  // CS_HREDRAW | CS_VREDRAW
    HWND keep = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    Pump();
    for (HWND w : {redraw, keep}) {
        SetWindowPos(w, nullptr, 0, 0, 150, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT box;
    GetUpdateRect(redraw, &box, FALSE);
    EXPECT_EQ(box.left, 0);
    GetUpdateRect(keep, &box, FALSE);
    // Without those styles, widening from 100 to 150 invalidates only x 100 to 150.
    EXPECT_EQ(box.left, 100);  // only the uncovered strip
    EXPECT_EQ(box.right, 150);
}

class WindowFocus : public WindowTest {};

TEST_F(WindowFocus, FocusAndActivationMessages) {
    HWND a = TopLevel();
    HWND edit = Child(a, 1, 0, 0, 10, 10);
    HWND b = TopLevel();
    // The window created last is active and has the focus.
    EXPECT_EQ(GetActiveWindow(), b);
    EXPECT_EQ(GetFocus(), b);
    ClearLog();
    // SetFocus returns the window that had the focus before.
    EXPECT_EQ(SetFocus(edit), b);
    // Focusing a window of an inactive frame activates that frame first.
    std::vector<std::pair<HWND, std::string>> seen;
    for (const Recorded& r : Rec().log) {
        if (r.msg == WM_ACTIVATE || r.msg == WM_SETFOCUS || r.msg == WM_KILLFOCUS) {
            seen.emplace_back(r.hwnd, MessageName(r.msg));
        }
    }
    // Activation changes first, then the focus moves: b loses it to frame a, and a passes it on to
    // edit.
    std::vector<std::pair<HWND, std::string>> expected = {{b, "WM_ACTIVATE"},  {a, "WM_ACTIVATE"},
                                                          {b, "WM_KILLFOCUS"}, {a, "WM_SETFOCUS"},
                                                          {a, "WM_KILLFOCUS"}, {edit, "WM_SETFOCUS"}};
    EXPECT_EQ(seen, expected);
    // The low word of the first WM_ACTIVATE that b receives says it is being deactivated.
    EXPECT_EQ(LOWORD(Messages(WM_ACTIVATE, b)[0].wParam), WA_INACTIVE);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(GetForegroundWindow(), a);

    // Hiding the focus window gives the focus to its parent.
    ShowWindow(edit, SW_HIDE);
    // The focus moves to the parent when the focus window is hidden.
    EXPECT_EQ(GetFocus(), a);
}

TEST_F(WindowFocus, DisablingSendsCancelModeAndEnableAndDropsFocus) {
    HWND a = TopLevel();
    HWND edit = Child(a, 1, 0, 0, 10, 10);
    SetFocus(edit);
    ClearLog();
    // Returns FALSE because edit was enabled before the call.
    EXPECT_FALSE(EnableWindow(edit, FALSE));
    // The window is sent WM_CANCELMODE, loses the focus, and only then receives WM_ENABLE.
    EXPECT_EQ(Names(edit), (std::vector<std::string>{"WM_CANCELMODE", "WM_KILLFOCUS", "WM_ENABLE"}));
    EXPECT_FALSE(IsWindowEnabled(edit));
    EXPECT_EQ(GetFocus(), nullptr);
    // Returns TRUE because edit was disabled before the call.
    EXPECT_TRUE(EnableWindow(edit, TRUE));
    EXPECT_TRUE(IsWindowEnabled(edit));
    EXPECT_EQ(Messages(WM_ENABLE, edit).back().wParam, (WPARAM)TRUE);
}

TEST_F(WindowFocus, TopmostWindowsStayAbove) {
    HWND topmost = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, WS_EX_TOPMOST);
    HWND normal = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    // The newer normal window is active but stays below the topmost one.
    EXPECT_EQ(GetActiveWindow(), normal);
    // Both windows cover (5, 5), and the topmost one is found there even though normal is newer
    // and active.
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), topmost);
    // HWND_TOPMOST moves normal into the topmost group above the other, and sets WS_EX_TOPMOST on
    // it.
    SetWindowPos(normal, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), normal);
    EXPECT_TRUE(GetWindowLongW(normal, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

}  // namespace
