// TrackMouseEvent: the leave when the pointer goes elsewhere (a sibling, a
// child, the frame, another top-level window, out of the program), its
// one-shot nature, cancelling, querying, the capture keeping a window
// tracked, hiding, and the hover after the hover time; the toolbar's hot
// item following the pointer out.
#include "window_test_support.h"

#include "win/commctrl.h"
#include "win/thread.h"
#include "win/time.h"

using namespace wintest;

namespace {

// Every test starts from the same windows: a frame, two children a and b that do not overlap, a
// child `inner` lying wholly inside a (its 150..190 by 50..90 fits in a's 200x100), and a separate
// popup `other` off to the right.
class MouseTracking : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        frame = TopLevel();  // 100,100 640x480 with caption and borders
        a = Child(frame, 1, 50, 40, 200, 100);
        b = Child(frame, 2, 300, 40, 100, 100);
        inner = Child(a, 3, 150, 50, 40, 40);
        other = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 900, 100, 200, 200);
        // Pump and then clear the log so that creation, activation and first-paint messages are
        // not counted by any test.
        Pump();
        ClearLog();
    }

    // A client point of `hwnd` on the screen.
    static POINT At(HWND hwnd, int x, int y) {
        POINT pt{x, y};
        ClientToScreen(hwnd, &pt);
        return pt;
    }

    // The pump dispatches whatever the move produced, so every leave or move it caused is already
    // in the log when the caller counts.
    void MoveTo(POINT pt) {
        wm::InjectMouseMove(pt.x, pt.y);
        Pump();
    }

    // Returns the call's own result. `hover` only matters when TME_HOVER is among the flags.
    static BOOL Track(HWND hwnd, DWORD flags, DWORD hover = HOVER_DEFAULT) {
        TRACKMOUSEEVENT tme{sizeof(tme), flags, hwnd, hover};
        return TrackMouseEvent(&tme);
    }

    // A TME_QUERY call fills the struct with the thread's current tracking: flags, window and
    // hover time. With no tracking, the flags come back 0 and the window null.
    static TRACKMOUSEEVENT Query() {
        TRACKMOUSEEVENT tme{sizeof(tme), TME_QUERY, nullptr, 0};
        EXPECT_TRUE(TrackMouseEvent(&tme));
        return tme;
    }

    // Counts logged messages of `msg` sent to `hwnd` since the last ClearLog.
    static size_t Count(UINT msg, HWND hwnd) { return Messages(msg, hwnd).size(); }

    HWND frame = nullptr, a = nullptr, b = nullptr, inner = nullptr, other = nullptr;
};

TEST_F(MouseTracking, LeaveWhereverThePointerGoes) {
    RECT wr;
    GetWindowRect(frame, &wr);
    // 8 pixels below the window's top edge lies in the frame's caption, which is non-client area,
    // not the client area.
    const POINT caption{wr.left + 100, wr.top + 8};
    const POINT inA = At(a, 10, 10);
    const struct {
        const char* what;
        HWND tracked;
        DWORD flags;
        POINT from, to;
        UINT leave;  // 0: none expected
    } cases[] = {
        {"into a sibling", a, TME_LEAVE, inA, At(b, 10, 10), WM_MOUSELEAVE},
        {"into a child", a, TME_LEAVE, inA, At(inner, 5, 5), WM_MOUSELEAVE},
        {"out to the parent", a, TME_LEAVE, inA, At(frame, 5, 5), WM_MOUSELEAVE},
        {"onto its own frame", frame, TME_LEAVE, At(frame, 5, 5), caption, WM_MOUSELEAVE},
        {"into another top-level window", a, TME_LEAVE, inA, At(other, 10, 10), WM_MOUSELEAVE},
        {"onto the desktop", a, TME_LEAVE, inA, POINT{5, 5}, WM_MOUSELEAVE},
        {"within the window", a, TME_LEAVE, inA, At(a, 100, 60), 0},
        {"non-client: frame into client", frame, TME_LEAVE | TME_NONCLIENT, caption, At(frame, 5, 5),
         WM_NCMOUSELEAVE},
        {"non-client: along the caption", frame, TME_LEAVE | TME_NONCLIENT, caption,
         POINT{caption.x + 50, caption.y}, 0},
    };
    // Each case starts the pointer over the tracked window. Otherwise the request would end in an
    // immediate leave, as OneShotCancelAndImmediateLeave shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveTo(c.from);
        ClearLog();
        ASSERT_TRUE(Track(c.tracked, c.flags));
        Pump();
        // Pumping before this check shows that the request by itself posts no leave while the
        // pointer is still inside.
        EXPECT_EQ(Count(WM_MOUSELEAVE, c.tracked) + Count(WM_NCMOUSELEAVE, c.tracked), 0u) << "not yet";
        EXPECT_EQ(Query().hwndTrack, c.tracked);
        MoveTo(c.to);
        if (c.leave) {
            EXPECT_EQ(Count(c.leave, c.tracked), 1u);
            EXPECT_EQ(Query().dwFlags, 0u) << "the leave ends the tracking";
            EXPECT_EQ(Query().hwndTrack, nullptr);
        } else {
            EXPECT_EQ(Count(WM_MOUSELEAVE, c.tracked) + Count(WM_NCMOUSELEAVE, c.tracked), 0u);
            EXPECT_EQ(Query().dwFlags, c.flags);
            // Only the no-leave cases still hold tracking, so it is cancelled here to keep it out
            // of the next case.
            Track(c.tracked, c.flags | TME_CANCEL);
        }
    }
}

TEST_F(MouseTracking, LeaveComesBeforeTheMoveIntoTheNextWindow) {
    MoveTo(At(a, 10, 10));
    ASSERT_TRUE(Track(a, TME_LEAVE));
    ClearLog();
    MoveTo(At(b, 10, 10));
    std::vector<std::string> seen;
    // The log is cut down to moves and leaves, each tagged with its window, so the check is on
    // their order alone.
    for (const Recorded& r : Rec().log) {
        if (r.msg == WM_MOUSELEAVE || r.msg == WM_MOUSEMOVE) {
            seen.push_back(std::string(MessageName(r.msg)) + (r.hwnd == a ? "@a" : r.hwnd == b ? "@b" : "@?"));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"WM_MOUSELEAVE@a", "WM_MOUSEMOVE@b"}));
}

TEST_F(MouseTracking, OneShotCancelAndImmediateLeave) {
    MoveTo(At(a, 10, 10));
    ASSERT_TRUE(Track(a, TME_LEAVE));
    MoveTo(At(b, 10, 10));
    MoveTo(At(a, 10, 10));
    MoveTo(At(b, 10, 10));
    // The first leave used up the request. Going back into a and out again, with nothing re-armed,
    // adds no second leave.
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 1u) << "one leave per request";

    // Cancelled: nothing when the pointer leaves.
    MoveTo(At(a, 10, 10));
    ClearLog();
    ASSERT_TRUE(Track(a, TME_LEAVE));
    ASSERT_TRUE(Track(a, TME_LEAVE | TME_CANCEL));
    EXPECT_EQ(Query().dwFlags, 0u);
    MoveTo(At(b, 10, 10));
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 0u);

    // Asked for a window the pointer is not over: the leave at once.
    ClearLog();
    ASSERT_TRUE(Track(a, TME_LEAVE));
    Pump();
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 1u);
    EXPECT_EQ(Query().hwndTrack, nullptr);

    // Bad calls.
    TRACKMOUSEEVENT bad{sizeof(bad) - 1, TME_LEAVE, a, 0};
    EXPECT_FALSE(TrackMouseEvent(&bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TrackMouseEvent(nullptr));
    // A handle that names no window fails with its own error code.
    EXPECT_FALSE(Track((HWND)0x7FFF0001, TME_LEAVE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MouseTracking, QueryReportsTheTracking) {
    EXPECT_EQ(Query().dwFlags, 0u);
    MoveTo(At(a, 10, 10));
    ASSERT_TRUE(Track(a, TME_LEAVE));
    // A second request for the same window adds the hover to the leave already armed, rather than
    // replacing it.
    ASSERT_TRUE(Track(a, TME_HOVER, 250));
    TRACKMOUSEEVENT q = Query();
    EXPECT_EQ(q.dwFlags, (DWORD)(TME_LEAVE | TME_HOVER));
    EXPECT_EQ(q.hwndTrack, a);
    EXPECT_EQ(q.dwHoverTime, 250u);
    ASSERT_TRUE(Track(a, TME_HOVER | TME_CANCEL));
    q = Query();
    EXPECT_EQ(q.dwFlags, (DWORD)TME_LEAVE) << "cancelling the hover keeps the leave";
    ASSERT_TRUE(Track(a, TME_HOVER));
    // The query reports HOVER_DEFAULT resolved to a time in milliseconds, 400 here.
    EXPECT_EQ(Query().dwHoverTime, 400u) << "HOVER_DEFAULT";
}

TEST_F(MouseTracking, CaptureKeepsTheWindowTrackedUntilReleased) {
    MoveTo(At(a, 10, 10));
    SetCapture(a);
    ASSERT_TRUE(Track(a, TME_LEAVE));
    // While a holds the capture, moves over b and `other` still go to a, so no leave is due yet.
    MoveTo(At(b, 10, 10));
    MoveTo(At(other, 10, 10));
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 0u);
    // The pointer is over `other` at release, so the leave follows once the pump runs.
    ReleaseCapture();
    Pump();
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 1u);

    // Released over the window itself: still tracked.
    ClearLog();
    MoveTo(At(a, 10, 10));
    SetCapture(a);
    ASSERT_TRUE(Track(a, TME_LEAVE));
    // Here the pointer is still over a at release, so tracking stays armed.
    ReleaseCapture();
    Pump();
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 0u);
    EXPECT_EQ(Query().hwndTrack, a);
}

TEST_F(MouseTracking, HiddenLeavesAndDestroyedForgets) {
    MoveTo(At(a, 10, 10));
    ASSERT_TRUE(Track(a, TME_LEAVE));
    ShowWindow(frame, SW_HIDE);  // a parent hidden hides the tracked child
    Pump();
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 1u);
    ShowWindow(frame, SW_SHOW);
    MoveTo(At(b, 10, 10));
    ASSERT_TRUE(Track(b, TME_LEAVE));
    // No pump is needed: destroying the tracked window clears the tracking at once.
    DestroyWindow(b);
    EXPECT_EQ(Query().hwndTrack, nullptr);
}

TEST_F(MouseTracking, ProgramLeftThroughTheDisplay) {
    MoveTo(At(a, 10, 10));
    ASSERT_TRUE(Track(a, TME_LEAVE));
    POINT still = At(a, 10, 10);  // another program's window over ours
    // The point is still inside a, so the leave can only come from the leave event itself, not
    // from any change in position.
    wm::InjectMouseLeave(still.x, still.y);
    Pump();
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 1u);
    ClearLog();
    MoveTo(At(a, 12, 10));  // and back
    // Exactly one move comes back, so the earlier leave did not keep a from getting moves.
    EXPECT_EQ(Count(WM_MOUSEMOVE, a), 1u);
}

TEST_F(MouseTracking, HoverAfterTheHoverTime) {
    MoveTo(At(a, 30, 20));
    ASSERT_TRUE(Track(a, TME_HOVER | TME_LEAVE, 60));
    // The hover's lParam reports this last point, in a's client coordinates (31,21), as checked
    // below.
    wm::InjectMouseMove(At(a, 31, 21).x, At(a, 31, 21).y);  // within the hover rectangle
    ULONGLONG start = GetTickCount64();
    // GetMessage must wake for the hover by itself; the timer only keeps a
    // broken build from waiting for ever.
    UINT_PTR guard = SetTimer(nullptr, 0, 3000, nullptr);
    MSG msg;
    bool hovered = false;
    // Each message is dispatched. The loop stops at the first hover or at the guard timer's
    // WM_TIMER, whichever comes first.
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        DispatchMessageW(&msg);
        if (msg.message == WM_MOUSEHOVER || msg.message == WM_TIMER) {
            hovered = msg.message == WM_MOUSEHOVER;
            break;
        }
    }
    KillTimer(nullptr, guard);
    ASSERT_TRUE(hovered);
    // The bound of 55 is a little under the 60 ms asked for, which leaves room for the tick
    // counter's coarse steps.
    EXPECT_GE(GetTickCount64() - start, 55u);
    EXPECT_EQ(msg.hwnd, a);
    EXPECT_EQ(msg.lParam, MAKELPARAM(31, 21));
    EXPECT_EQ(Query().dwFlags, (DWORD)TME_LEAVE) << "the hover is one-shot, the leave still waits";
    MoveTo(At(b, 5, 5));
    EXPECT_EQ(Count(WM_MOUSELEAVE, a), 1u);
    // The leave still comes, and the count of 1 shows that the hover fired only once.
    EXPECT_EQ(Count(WM_MOUSEHOVER, a), 1u);
}

TEST_F(MouseTracking, ToolbarDropsItsHotItemWhenThePointerLeaves) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | TBSTYLE_LIST, 0,
                              200, 500, 30, frame, (HMENU)1011, nullptr, nullptr);
    ASSERT_NE(tb, nullptr);
    created.push_back(tb);
    TBBUTTON buttons[] = {
        {I_IMAGENONE, 401, TBSTATE_ENABLED, BTNS_BUTTON | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"One"},
        {I_IMAGENONE, 402, TBSTATE_ENABLED, BTNS_BUTTON | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Two"},
        {0, 434, 0, BTNS_SEP, {}, 0, 0},
    };
    // The third entry is a separator with id 434. Its width is set to 120 next, so that it holds a
    // gap for the hosted window.
    SendMessageW(tb, TB_ADDBUTTONSW, 3, (LPARAM)buttons);
    TBBUTTONINFOW info{sizeof(info), TBIF_SIZE};
    info.cx = 120;
    SendMessageW(tb, TB_SETBUTTONINFOW, 434, (LPARAM)&info);
    RECT one, two, sep;
    SendMessageW(tb, TB_GETITEMRECT, 0, (LPARAM)&one);
    SendMessageW(tb, TB_GETITEMRECT, 1, (LPARAM)&two);
    SendMessageW(tb, TB_GETITEMRECT, 2, (LPARAM)&sep);
    // The hosted child covers exactly the separator's width, so the pointer can enter a window
    // inside the toolbar.
    HWND hosted = Child(tb, 7, sep.left, 0, sep.right - sep.left, 20);  // a window the toolbar hosts
    Pump();
    // Returns the index of the hot button, or -1 when none is hot.
    auto hot = [&] { return (int)SendMessageW(tb, TB_GETHOTITEM, 0, 0); };
    // Each point is 3 pixels inside a button's left edge and 5 down from the toolbar's top.
    const POINT overOne = At(tb, one.left + 3, 5), overTwo = At(tb, two.left + 3, 5);

    const struct {
        const char* what;
        POINT to;
        int hot;
    } cases[] = {
        {"out of the toolbar", At(frame, 5, 5), -1},
        {"into a hosted window", At(hosted, 5, 5), -1},
        {"out of the program", POINT{5, 5}, -1},
        {"to the next button", overTwo, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case begins with button 0 hot, so each row tests only the move away from it.
        MoveTo(overOne);
        ASSERT_EQ(hot(), 0);
        MoveTo(c.to);
        EXPECT_EQ(hot(), c.hot) << "at once, without waiting for a timer";
    }

    // Held down, the button keeps the pointer and its hot state; released
    // outside, the hot item goes.
    MoveTo(overOne);
    wm::InjectMouseButton(VK_LBUTTON, true, overOne.x, overOne.y);
    Pump();
    MoveTo(At(frame, 5, 5));
    // With the button held, the move out keeps button 0 hot.
    EXPECT_EQ(hot(), 0);
    wm::InjectMouseButton(VK_LBUTTON, false, At(frame, 5, 5).x, At(frame, 5, 5).y);
    Pump();
    // Releasing the button over the frame clears the hot item.
    EXPECT_EQ(hot(), -1);

    // A hot item the program sets (keyboard navigation of a menu bar) stays
    // while the pointer is elsewhere.
    SendMessageW(tb, TB_SETHOTITEM, 1, 0);
    // The wait and pump give any pending timer time to clear the hot item, so a hot item that
    // stays shows that the pointer being elsewhere does not remove it.
    Sleep(150);
    Pump();
    EXPECT_EQ(hot(), 1);
}

}  // namespace
