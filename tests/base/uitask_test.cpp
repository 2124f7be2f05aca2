#include "base/UITask.h"

#include "win/kernel.h"
#include "win/message.h"
#include "win/module.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Dispatches the calling thread's messages until done() holds; false when it
// still does not once the hang guard has run out.
bool PumpUntil(const std::function<bool()>& done) {
    ULONGLONG giveUp = GetTickCount64() + 20000;
    MSG msg;
    while (!done()) {
        if (GetTickCount64() > giveUp) {
            return false;
        }
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
            continue;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return true;
}

// What happened to the tasks of one test.
struct Journal {
    std::mutex lock;
    std::vector<int> performed;  // tickets in the order Perform ran
    std::vector<int> deleted;    // tickets in the order the tasks were deleted
    std::atomic<int> offThread{0};
    std::atomic<int> deletedBeforePerform{0};
    DWORD uiThread = GetCurrentThreadId();
};

class RecordingTask : public UITask {
  public:
    RecordingTask(Journal* journal, int ticket) : journal(journal), ticket(ticket) {}
    ~RecordingTask() override {
        std::lock_guard<std::mutex> guard(journal->lock);
        if (!done) {
            journal->deletedBeforePerform++;
        }
        journal->deleted.push_back(ticket);
    }
    void Perform() override {
        if (GetCurrentThreadId() != journal->uiThread) {
            journal->offThread++;
        }
        std::lock_guard<std::mutex> guard(journal->lock);
        journal->performed.push_back(ticket);
        done = true;
    }

    Journal* journal;
    int ticket;
    bool done = false;
};

size_t PerformedCount(Journal& j) {
    std::lock_guard<std::mutex> guard(j.lock);
    return j.performed.size();
}

TEST(UITask, DispatchWindowIsAHiddenWindowOfTheUIThread) {
    HWND hwnd = InitUITaskDispatch();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(InitUITaskDispatch(), hwnd);
    EXPECT_EQ(FindWindowW(L"UITask_Wnd_Class", L"UITask Dispatch Window"), hwnd);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"UITask_Wnd_Class", &wc));
    EXPECT_EQ(wc.style, (UINT)(CS_HREDRAW | CS_VREDRAW));

    // Other messages get the default handling: the window has its title.
    EXPECT_EQ(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0), (LRESULT)wcslen(L"UITask Dispatch Window"));
    // A task message without a task is passed over.
    EXPECT_EQ(SendMessageW(hwnd, kUITaskMessage, 0, 0), 0);

    struct Named : UITask {
        void Perform() override {}
    } named;
    EXPECT_STREQ(named.name, "UITask");
    EXPECT_EQ(kUITaskMessage, 0x401u);
}

// Tasks from the UI thread and from several workers, each post numbered under
// one lock so that the numbers are the posting order: Perform runs on the UI
// thread in exactly that order, and each task is deleted right after its
// Perform. Posters that make the PostMessageW call themselves share the order.
TEST(UITask, TasksRunOnTheUIThreadInPostingOrderAndAreThenDeleted) {
    HWND hwnd = InitUITaskDispatch();
    ASSERT_NE(hwnd, nullptr);
    Journal journal;
    std::mutex postLock;
    int nextTicket = 0;
    auto post = [&](bool direct) {
        std::lock_guard<std::mutex> guard(postLock);
        UITask* task = new RecordingTask(&journal, nextTicket++);
        return direct ? PostMessageW(hwnd, kUITaskMessage, 0, (LPARAM)task) : PostUITask(task);
    };

    const int kWorkers = 6;
    const int kPerWorker = 200;
    ASSERT_TRUE(post(false));
    std::atomic<int> failedPosts{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPerWorker; i++) {
                if (!post(w == 0 && i % 2 == 0)) {
                    failedPosts++;
                }
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    ASSERT_TRUE(post(false));
    const size_t total = kWorkers * kPerWorker + 2;
    ASSERT_TRUE(PumpUntil([&] { return PerformedCount(journal) == total; }));

    EXPECT_EQ(failedPosts, 0);
    EXPECT_EQ(journal.offThread, 0);
    EXPECT_EQ(journal.deletedBeforePerform, 0);
    std::vector<int> expected(total);
    for (size_t i = 0; i < total; i++) {
        expected[i] = (int)i;
    }
    EXPECT_EQ(journal.performed, expected);
    EXPECT_EQ(journal.deleted, expected);
}

// Posting before the dispatch window exists must not turn into a thread
// message on the posting thread, where nobody would ever run or free the
// task. Run in a fresh process, where no window has been made yet.
TEST(UITaskDeathTest, PostBeforeInitIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Journal journal;
            RecordingTask* task = new RecordingTask(&journal, 0);
            SetLastError(0);
            BOOL posted = PostUITask(task);
            DWORD err = GetLastError();
            MSG msg;
            BOOL queued = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
            delete task;
            exit(!posted && err == ERROR_INVALID_WINDOW_HANDLE && !queued && !FindWindowW(L"UITask_Wnd_Class", nullptr) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
