// Queues across threads: posting from many threads, sending to a window of
// another thread (also while that thread sends back), thread messages, a
// thread's windows ending with it, and waiting for objects and messages.
#include "window_test_support.h"

#include "win/sync.h"
#include "win/thread.h"

#include <atomic>
#include <thread>

using namespace wintest;

namespace {

class WindowThreads : public WindowTest {};

TEST_F(WindowThreads, PostMessageFromEightThreadsArrivesCompleteAndInOrder) {
    constexpr int kThreads = 8, kEach = 2000;
    HWND sink = TopLevel(WS_POPUP);
    std::vector<std::vector<LPARAM>> received(kThreads);
    int total = 0;
    // The handler runs on the test thread inside DispatchMessageW, so received and total need no
    // lock. wParam selects the sender's slot and lParam is that sender's sequence number.
    OnMessages(sink, [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT*) {
        if (msg == WM_APP + 1) {
            received[wParam].push_back(lParam);
            total++;
            return true;
        }
        return false;
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value. Each thread posts lParam 0 to 1999 in order.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                if (!PostMessageW(sink, WM_APP + 1, (WPARAM)t, i)) {
                    failures++;
                }
            }
        });
    }
    MSG msg;
    // Blocks in GetMessageW until all 8 × 2000 = 16000 posts have been handled.
    while (total < kThreads * kEach) {
        ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
        DispatchMessageW(&msg);
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Order is checked per sender only, because posts from different threads may interleave.
    for (int t = 0; t < kThreads; t++) {
        ASSERT_EQ(received[t].size(), (size_t)kEach) << t;
        for (int i = 0; i < kEach; i++) {
            ASSERT_EQ(received[t][i], i) << "thread " << t;
        }
    }
}

// A thread with a window and a message loop, until WM_QUIT.
class UiThread {
  public:
    // The constructor waits on the manual-reset ready_ event until Run has created the window and
    // stored this in GWLP_USERDATA, so hwnd() and id() are valid once it returns.
    explicit UiThread(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> proc) : proc_(std::move(proc)) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { Run(); });
        WaitForSingleObject(ready_, INFINITE);
    }
    // If Join was not called, the WM_QUIT posted here ends the worker's GetMessageW loop. After
    // Join, joinable() is false and only the event is closed.
    ~UiThread() {
        if (thread_.joinable()) {
            PostThreadMessageW(id_, WM_QUIT, 0, 0);
            thread_.join();
        }
        CloseHandle(ready_);
    }
    HWND hwnd() const { return hwnd_; }
    DWORD id() const { return id_; }
    void Join() { thread_.join(); }

  private:
    // A proc_ result of -12345 means the message is left to DefWindowProcW. Messages that arrive
    // before GWLP_USERDATA is set find self null and go there too.
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = (UiThread*)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        if (self && self->proc_) {
            LRESULT r = self->proc_(hwnd, msg, wParam, lParam);
            if (r != -12345) {
                return r;
            }
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    void Run() {
        // Function-local static, so the class is registered once, on the first worker thread, and
        // shared by every UiThread.
        static bool registered = [] {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = L"WinTestThread";
            return RegisterClassExW(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        id_ = GetCurrentThreadId();
        hwnd_ = CreateWindowExW(0, L"WinTestThread", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, (LONG_PTR)this);
        SetEvent(ready_);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Thread messages carry no hwnd, so they are counted here. DispatchMessageW has no
            // window to deliver them to.
            if (!msg.hwnd && msg.message == WM_APP + 9) {
                threadMessages++;
            }
            DispatchMessageW(&msg);
        }
    }

  public:
    // Atomic because the worker writes it and the test thread reads it.
    std::atomic<int> threadMessages{0};

  private:
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> proc_;
    HANDLE ready_;
    std::thread thread_;
    HWND hwnd_ = nullptr;
    DWORD id_ = 0;
};

TEST_F(WindowThreads, SendRunsOnTheWindowsThreadWhichMaySendBack) {
    HWND mine = TopLevel(WS_POPUP);
    DWORD myThread = GetCurrentThreadId();
    OnMessages(mine, [&](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT* r) {
        if (msg == WM_APP + 2) {
            EXPECT_EQ(GetCurrentThreadId(), myThread);
            *r = (LRESULT)wParam * 10;
            return true;
        }
        return false;
    });
    std::atomic<DWORD> ranOn{0};
    // Traced for the send below: wParam 4 becomes 5, the test window answers 5 × 10 = 50, and the
    // worker returns 50 + 1 = 51.
    UiThread other([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_APP + 1) {
            ranOn = GetCurrentThreadId();
            // Sends back to the sender's window while the sender waits for us.
            return SendMessageW(mine, WM_APP + 2, wParam + 1, 0) + 1;
        }
        return -12345;
    });
    EXPECT_EQ(GetWindowThreadProcessId(other.hwnd(), nullptr), other.id());
    // While the test thread waits in SendMessageW, it handles the worker's nested send to mine.
    // The result of 51 shows that the nested send completed during the wait.
    EXPECT_EQ(SendMessageW(other.hwnd(), WM_APP + 1, 4, 0), 51);
    EXPECT_EQ(ranOn.load(), other.id());
    // Text of another thread's window is read without asking it.
    SetWindowTextW(other.hwnd(), L"worker");
    wchar_t text[16];
    // 6 is the length of "worker" without its terminator.
    EXPECT_EQ(GetWindowTextW(other.hwnd(), text, 16), 6);
}

TEST_F(WindowThreads, ThreadMessagesAndTheEndOfAThread) {
    HWND theirs;
    HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        UiThread other([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_APP + 10) {
                SetEvent(seen);
                return 0;
            }
            return -12345;
        });
        theirs = other.hwnd();
        // Posted with no window, so only the worker's loop can count it.
        EXPECT_TRUE(PostThreadMessageW(other.id(), WM_APP + 9, 0, 0));
        // Posted messages keep their order: once the later one was handled,
        // the thread message was taken.
        PostMessageW(theirs, WM_APP + 10, 0, 0);
        WaitForSingleObject(seen, INFINITE);
        EXPECT_EQ(other.threadMessages.load(), 1);
        EXPECT_TRUE(IsWindow(theirs));
        // Posted directly, then joined, so the destructor later finds the thread no longer
        // joinable.
        PostThreadMessageW(other.id(), WM_QUIT, 0, 0);
        other.Join();
        // Its windows ended with it.
        EXPECT_FALSE(IsWindow(theirs));
        // The id of an ended thread is no longer accepted.
        EXPECT_FALSE(PostThreadMessageW(other.id(), WM_APP + 9, 0, 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_THREAD_ID);
    }
    // A send to a destroyed window returns 0.
    EXPECT_EQ(SendMessageW(theirs, WM_NULL, 0, 0), 0);
    CloseHandle(seen);
}

TEST_F(WindowThreads, MsgWaitSeesObjectsAndQueueContent) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // With a zero timeout, an unset event and no queued input, the call returns at once with
    // WAIT_TIMEOUT.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), (DWORD)WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), (DWORD)WAIT_OBJECT_0);
    ResetEvent(event);

    // A message posted from another thread ends an endless wait.
    HWND mine = TopLevel(WS_POPUP);
    // Clears what creating the window queued, so the next wait can only end through the poster.
    Pump();
    std::thread poster([&] {
        Sleep(20);
        PostMessageW(mine, WM_USER, 0, 0);
    });
    // The result WAIT_OBJECT_0 + nCount, here + 1, means queue input, not the event, ended the
    // wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), (DWORD)WAIT_OBJECT_0 + 1);
    poster.join();
    // Content already waiting ends the wait at once; a mask without it does not.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0), (DWORD)WAIT_OBJECT_0);
    // A posted message is not keyboard input, so QS_KEY does not see it and the zero timeout runs
    // out.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_KEY, 0), (DWORD)WAIT_TIMEOUT);
    // A due timer counts with QS_TIMER.
    MSG msg;
    // Empties the queue so that only the timer can satisfy the QS_TIMER wait.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
    }
    SetTimer(mine, 1, 10, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_TIMER, 0), (DWORD)WAIT_OBJECT_0);
    KillTimer(mine, 1);
    CloseHandle(event);
}

}  // namespace
