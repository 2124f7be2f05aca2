#include "base/TextOps.h"
#include "base/ThreadUtil.h"
#include "base/UITask.h"

#include "win/kernel.h"
#include "win/message.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const DWORD kHangGuardMs = 20000;

std::string OwnThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

std::string ProcThreadName(DWORD tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Records its own name and thread from inside Run.
class NameProbe : public ThreadBase {
  public:
    void Run() override {
        seenName = OwnThreadName();
        ranOn = GetCurrentThreadId();
    }
    std::string seenName;
    DWORD ranOn = 0;
};

TEST(ThreadBase, NumbersAreUniqueAcrossThreads) {
    struct Idle : ThreadBase {
        void Run() override {}
    };
    const int kThreads = 8;
    const int kEach = 500;
    std::vector<std::vector<int32_t>> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&numbers, t] {
            for (int i = 0; i < kEach; i++) {
                Idle idle;
                numbers[t].push_back(idle.threadNo);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<int32_t> all;
    for (auto& v : numbers) {
        // Each thread sees its own numbers rising.
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), (size_t)(kThreads * kEach));
    // No number given twice, none skipped, all positive.
    EXPECT_GE(all.front(), 1);
    EXPECT_EQ(all.back() - all.front() + 1, (int32_t)all.size());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// The thread names itself threadName before Run; the kernel keeps 15 bytes,
// cut before a UTF-8 sequence that would not fit whole. Without a name the
// thread keeps the name it inherited from the thread that started it.
TEST(ThreadBase, ThreadNamesItselfBeforeRun) {
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"Worker", "Worker"},
        {"ExactlyFifteen!", "ExactlyFifteen!"},
        {"FileWatcherThread", "FileWatcherThre"},
        // 14 ASCII bytes and a two-byte letter: the letter does not fit.
        {"FourteenBytes_\xC3\xA9x", "FourteenBytes_"},
        {nullptr, OwnThreadName()},
    };
    for (const Case& c : cases) {
        NameProbe probe;
        probe.threadName = text::Dup(c.name);
        ASSERT_TRUE(probe.Start());
        ASSERT_NE(probe.hThread, nullptr);
        ASSERT_EQ(WaitForSingleObject(probe.hThread, kHangGuardMs), WAIT_OBJECT_0);
        EXPECT_EQ(probe.seenName, c.expected) << (c.name ? c.name : "(null)");
        EXPECT_NE(probe.ranOn, GetCurrentThreadId());
        DWORD code = 1234;
        EXPECT_TRUE(GetExitCodeThread(probe.hThread, &code));
        EXPECT_EQ(code, 0u);
    }
}

TEST(ThreadBase, SetThreadNameNamesAnotherThreadById) {
    std::promise<DWORD> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread other([&] {
        started.set_value(GetCurrentThreadId());
        released.wait();
    });
    DWORD tid = started.get_future().get();
    SetThreadName(tid, "NamedFromOutside");
    EXPECT_EQ(ProcThreadName(tid), "NamedFromOutsid");
    // Ids of no thread of ours and a null name are harmless.
    SetThreadName(0, "nobody");
    SetThreadName(0x7FFFFFF0, "nobody");
    SetThreadName(tid, nullptr);
    EXPECT_EQ(ProcThreadName(tid), "NamedFromOutsid");
    release.set_value();
    other.join();
}

// A worker that is also the task delivering its result: unless cancelled it
// posts itself when Run ends, and its Perform joins the thread on the UI
// thread before the dispatch deletes it.
struct Outcome {
    std::atomic<int> performed{0};
    std::atomic<int> destroyed{0};
    std::atomic<bool> joinedInPerform{false};
    std::atomic<bool> looping{false};
    std::atomic<long> result{0};
};

class SummingWorker : public ThreadBase, public UITask {
  public:
    SummingWorker(Outcome* outcome, bool loopUntilCancelled) : outcome(outcome), loop(loopUntilCancelled) {}
    ~SummingWorker() override { outcome->destroyed++; }
    void Run() override {
        long sum = 0;
        for (long i = 1; i <= 1000; i++) {
            sum += i;
        }
        if (loop) {
            outcome->looping = true;
            // Bounded only as a hang guard.
            ULONGLONG giveUp = GetTickCount64() + kHangGuardMs;
            while (!cancelRequested && GetTickCount64() < giveUp) {
                Sleep(1);
            }
        }
        result = sum;
        if (!cancelRequested) {
            PostUITask(this);
        }
    }
    void Perform() override {
        outcome->joinedInPerform = WaitForSingleObject(hThread, kHangGuardMs) == WAIT_OBJECT_0;
        outcome->result = result;
        outcome->performed++;
    }

    Outcome* outcome;
    bool loop;
    long result = 0;
};

void DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
    }
}

TEST(ThreadBase, WorkerDeliversItsResultAsAUITask) {
    ASSERT_NE(InitUITaskDispatch(), nullptr);
    Outcome outcome;
    SummingWorker* worker = new SummingWorker(&outcome, false);
    EXPECT_EQ(worker->cancelRequested, 0);
    ASSERT_TRUE(worker->Start());
    ULONGLONG giveUp = GetTickCount64() + kHangGuardMs;
    while (outcome.destroyed == 0 && GetTickCount64() < giveUp) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        DrainMessages();
    }
    EXPECT_EQ(outcome.performed, 1);
    EXPECT_EQ(outcome.destroyed, 1);
    EXPECT_TRUE(outcome.joinedInPerform);
    EXPECT_EQ(outcome.result, 500500);
}

// The owners' way of stopping a worker: cancel, wait without time-out, close,
// delete. A cancelled worker posts nothing.
TEST(ThreadBase, CancelledWorkerStopsAndPostsNothing) {
    ASSERT_NE(InitUITaskDispatch(), nullptr);
    Outcome outcome;
    SummingWorker* worker = new SummingWorker(&outcome, true);
    ASSERT_TRUE(worker->Start());
    ULONGLONG giveUp = GetTickCount64() + kHangGuardMs;
    while (!outcome.looping && GetTickCount64() < giveUp) {
        Sleep(1);
    }
    ASSERT_TRUE(outcome.looping);
    worker->cancelRequested = 1;
    ASSERT_EQ(WaitForSingleObject(worker->hThread, kHangGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(worker->result, 500500);
    CloseHandle(worker->hThread);
    worker->hThread = nullptr;
    delete worker;
    // Anything the worker had posted would be queued by now.
    DrainMessages();
    EXPECT_EQ(outcome.performed, 0);
    EXPECT_EQ(outcome.destroyed, 1);
}

}  // namespace
