// Subclassing through GWLP_WNDPROC: a chain of two subclass procedures over
// the original, each passing on with CallWindowProcW, and taking them off
// again.
#include "window_test_support.h"

#include <thread>

using namespace wintest;

namespace {

std::vector<std::string> gCalls;
WNDPROC gBelowFirst = nullptr;
WNDPROC gBelowSecond = nullptr;

LRESULT OriginalProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_APP) {
        gCalls.push_back("original");
        return (LRESULT)wParam + 1;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT FirstSubclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_APP) {
        gCalls.push_back("first");
        if (msg == WM_APP + 1) {
            return -1;  // swallowed here
        }
        return CallWindowProcW(gBelowFirst, hwnd, msg, wParam * 2, lParam);
    }
    return CallWindowProcW(gBelowFirst, hwnd, msg, wParam, lParam);
}

LRESULT SecondSubclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_APP) {
        gCalls.push_back("second");
        return CallWindowProcW(gBelowSecond, hwnd, msg, wParam + 10, lParam) * 100;
    }
    return CallWindowProcW(gBelowSecond, hwnd, msg, wParam, lParam);
}

class WindowSubclass : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool registered = [] {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = OriginalProc;
            wc.lpszClassName = L"WinTestSubclassed";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        hwnd =
            CreateWindowExW(0, L"WinTestSubclassed", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        gCalls.clear();
    }
    void TearDown() override { DestroyWindow(hwnd); }

    std::vector<std::string> Call(UINT msg, WPARAM wParam, LRESULT* result) {
        gCalls.clear();
        *result = SendMessageW(hwnd, msg, wParam, 0);
        return gCalls;
    }

    HWND hwnd = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(WindowSubclass, ChainRunsNewestFirstAndUnwinds) {
    LRESULT r;
    EXPECT_EQ(Call(WM_APP, 1, &r), Calls{"original"});
    EXPECT_EQ(r, 2);

    gBelowFirst = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)FirstSubclass);
    EXPECT_EQ(gBelowFirst, OriginalProc);
    gBelowSecond = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)SecondSubclass);
    EXPECT_EQ(gBelowSecond, FirstSubclass);
    EXPECT_EQ((WNDPROC)GetWindowLongPtrW(hwnd, GWLP_WNDPROC), SecondSubclass);

    // second adds 10, first doubles, original adds 1; second multiplies the result by 100.
    EXPECT_EQ(Call(WM_APP, 1, &r), (Calls{"second", "first", "original"}));
    EXPECT_EQ(r, ((1 + 10) * 2 + 1) * 100);
    // A subclass that answers itself hides the message from those below it.
    EXPECT_EQ(Call(WM_APP + 1, 1, &r), (Calls{"second", "first"}));
    EXPECT_EQ(r, -100);
    // Posted messages go through the same chain.
    gCalls.clear();
    PostMessageW(hwnd, WM_APP + 2, 0, 0);
    Pump();
    EXPECT_EQ(gCalls, (Calls{"second", "first", "original"}));
    // So do sends from another thread (they run on this thread).
    gCalls.clear();
    std::thread sender([&] {
        SendMessageW(hwnd, WM_APP + 3, 0, 0);
        PostMessageW(hwnd, WM_NULL, 0, 0);  // lets GetMessageW return
    });
    while (gCalls.size() < 3) {
        MSG msg;
        ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);  // handles the send while waiting
        DispatchMessageW(&msg);
    }
    sender.join();
    EXPECT_EQ(gCalls, (Calls{"second", "first", "original"}));

    // Taken off in reverse order.
    EXPECT_EQ((WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)gBelowSecond), SecondSubclass);
    EXPECT_EQ(Call(WM_APP, 1, &r), (Calls{"first", "original"}));
    EXPECT_EQ(r, 3);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)gBelowFirst);
    EXPECT_EQ(Call(WM_APP, 1, &r), Calls{"original"});
    // The class keeps its procedure throughout.
    WNDCLASSEXW wc{sizeof(wc)};
    ASSERT_TRUE(GetClassInfoExW(nullptr, L"WinTestSubclassed", &wc));
    EXPECT_EQ(wc.lpfnWndProc, OriginalProc);
}

TEST_F(WindowSubclass, SubclassingOneWindowLeavesOthersAlone) {
    HWND other =
        CreateWindowExW(0, L"WinTestSubclassed", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    gBelowFirst = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)FirstSubclass);
    gCalls.clear();
    SendMessageW(other, WM_APP, 0, 0);
    EXPECT_EQ(gCalls, Calls{"original"});
    DestroyWindow(other);
}

}  // namespace
