// Timers and nested modal loops: WM_TIMER only when nothing else waits,
// timer procedures, thread timers, and a modal loop inside a message handler
// in which timers, posted messages and repaints keep running.
#include "window_test_support.h"

#include "win/thread.h"
#include "win/time.h"

using namespace wintest;

namespace {

class WindowTimer : public WindowTest {};

// Hang guard for loops that wait for something that must happen soon.
struct Guard {
    ULONGLONG start = GetTickCount64();
    bool Expired() const { return GetTickCount64() - start > 20000; }
};

TEST_F(WindowTimer, TimerFiresInsideANestedModalLoop) {
    HWND frame = TopLevel();
    HWND other = TopLevel();
    int timerTicks = 0, posted = 0, paints = 0;
    bool loopDone = false, loopResult = false;
    OnMessages(other, [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == WM_USER + 7) {
            posted++;
        }
        if (msg == WM_PAINT) {
            paints++;
        }
        return false;
    });
    OnMessages(frame, [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT* r) {
        if (msg == WM_TIMER && wParam == 42) {
            timerTicks++;
            return true;
        }
        if (msg == WM_USER) {
            // What a message box does: a loop of its own inside a handler.
            SetTimer(hwnd, 42, 15, nullptr);
            PostMessageW(other, WM_USER + 7, 0, 0);
            InvalidateRect(other, nullptr, TRUE);
            Guard guard;
            loopResult = wm::RunModalLoop([&] { return (timerTicks >= 2 && posted && paints) || guard.Expired(); });
            KillTimer(hwnd, 42);
            loopDone = true;
            *r = 0;
            return true;
        }
        return false;
    });
    Pump();
    ClearLog();
    paints = 0;
    PostMessageW(frame, WM_USER, 0, 0);
    Guard guard;
    while (!loopDone && !guard.Expired()) {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_TRUE(loopDone);
    EXPECT_TRUE(loopResult);
    EXPECT_GE(timerTicks, 2);
    EXPECT_EQ(posted, 1);
    EXPECT_GE(paints, 1);
    // Killed timers stay quiet.
    Pump();
    EXPECT_EQ(Messages(WM_TIMER, frame).size(), (size_t)timerTicks);
}

TEST_F(WindowTimer, QuitInsideANestedLoopReachesTheOuterLoop) {
    HWND frame = TopLevel();
    bool result = true;
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == WM_USER) {
            PostQuitMessage(3);
            result = wm::RunModalLoop([] { return false; });
            return true;
        }
        return false;
    });
    PostMessageW(frame, WM_USER, 0, 0);
    MSG msg;
    int rounds = 0;
    BOOL r;
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0 && rounds++ < 100) {
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, (WPARAM)3);
    EXPECT_FALSE(result);
}

TEST_F(WindowTimer, TimerWaitsForPostedMessages) {
    HWND frame = TopLevel();
    Pump();
    SetTimer(frame, 1, 10, nullptr);
    Sleep(40);  // the timer is due now
    PostMessageW(frame, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_TIMER);
    EXPECT_EQ(msg.hwnd, frame);
    EXPECT_EQ(msg.wParam, (WPARAM)1);
    // Filters: a range without WM_TIMER does not see it.
    Sleep(40);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&msg, frame, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_TRUE(KillTimer(frame, 1));
    EXPECT_FALSE(KillTimer(frame, 1));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

int gProcCalls = 0;
UINT_PTR gProcId = 0;
void CountingTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, (UINT)WM_TIMER);
    EXPECT_EQ(id, gProcId);
    gProcCalls++;
}

TEST_F(WindowTimer, ThreadTimerWithProcedure) {
    gProcCalls = 0;
    gProcId = SetTimer(nullptr, 0, 10, CountingTimerProc);
    ASSERT_NE(gProcId, 0u);
    Guard guard;
    while (gProcCalls < 2 && !guard.Expired()) {
        MSG msg;
        ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(gProcCalls, 2);
    // The same id again changes that timer instead of adding one.
    EXPECT_EQ(SetTimer(nullptr, gProcId, 20, CountingTimerProc), gProcId);
    EXPECT_TRUE(KillTimer(nullptr, gProcId));
    // A forged WM_TIMER with a procedure address calls nothing.
    MSG forged{nullptr, WM_TIMER, gProcId, (LPARAM)CountingTimerProc};
    DispatchMessageW(&forged);
    EXPECT_EQ(gProcCalls, 2);
}

TEST_F(WindowTimer, DestroyedWindowTakesItsTimers) {
    HWND frame = TopLevel();
    SetTimer(frame, 5, 10, nullptr);
    DestroyWindow(frame);
    Sleep(30);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(SetTimer(frame, 5, 10, nullptr), 0u);
}

TEST_F(WindowTimer, PaintComesWhenTheQueueIsEmpty) {
    HWND frame = TopLevel();
    Pump();
    InvalidateRect(frame, nullptr, FALSE);
    PostMessageW(frame, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_PAINT);
    // WM_PAINT stays until the window validates.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_PAINT);
    DispatchMessageW(&msg);  // the default procedure validates
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
