/*
 * Checks threads, events, waits, interlocked operations and the process-exit wait. Threads are
 * started through Start with lambdas that capture nothing, so each one gets its context only
 * through the parameter pointer. Every blocking wait is bounded by kHangGuard, so a broken
 * implementation makes the test fail instead of hanging. EventHandle owns an event and closes it
 * at the end of its scope. The exit-wait death test runs in a child process and then checks, in
 * the parent, the file the child wrote.
 */
#include "win/exit_wait.h"
#include "win/kernel.h"
#include "win/sync.h"
#include "win/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Only a guard against hangs: every wait below is expected to end long before.
constexpr DWORD kHangGuard = 30000;

// Closes the event when it goes out of scope. The implicit conversion lets it be passed wherever a
// HANDLE is expected.
struct EventHandle {
    HANDLE h;
    EventHandle(bool manualReset, bool initialState) : h(CreateEventW(nullptr, manualReset, initialState, nullptr)) {}
    ~EventHandle() { CloseHandle(h); }
    operator HANDLE() const { return h; }
};

// Starts routine(param) and returns its handle; the test fails when the
// thread cannot be started.
HANDLE Start(LPTHREAD_START_ROUTINE routine, void* param, DWORD* id = nullptr) {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. On failure the test is marked failed and null is returned.
    HANDLE h = CreateThread(nullptr, 0, routine, param, 0, id);
    EXPECT_NE(h, nullptr);
    return h;
}

// A wait with zero timeout only polls. For an auto-reset event, a successful poll also uses up the
// signal.
bool IsSignalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(KernelThread, RunsRoutineAndReportsItsEnd) {
    struct Ctx {
        HANDLE go;
        DWORD seenId = 0;
        void* seenParam = nullptr;
    } ctx{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE t = Start(
        [](void* p) -> DWORD {
            Ctx* c = static_cast<Ctx*>(p);
            c->seenParam = p;
            c->seenId = GetCurrentThreadId();
            WaitForSingleObject(c->go, INFINITE);
            return 42;
        },
        &ctx, &id);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    // While the thread is blocked on go, its exit code reads STILL_ACTIVE and its handle is not
    // signalled.
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);

    SetEvent(ctx.go);
    ASSERT_EQ(WaitForSingleObject(t, kHangGuard), WAIT_OBJECT_0);
    // A thread handle stays signalled: every later wait succeeds too.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // The parameter reaches the routine unchanged, and the id returned by CreateThread matches
    // what the thread itself sees.
    EXPECT_EQ(ctx.seenParam, &ctx);
    EXPECT_EQ(ctx.seenId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(ctx.go);
}

// Closing the handle right away must not stop the thread. The done event shows that it still ran
// to its end. pair may live on the stack because the thread stops using it once it has set done.
TEST(KernelThread, ThreadOutlivesItsClosedHandle) {
    EventHandle go(true, false), done(true, false);
    HANDLE pair[2] = {go, done};
    HANDLE t = Start(
        [](void* p) -> DWORD {
            HANDLE* events = static_cast<HANDLE*>(p);
            WaitForSingleObject(events[0], INFINITE);
            SetEvent(events[1]);
            return 0;
        },
        pair);
    EXPECT_TRUE(CloseHandle(t));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, kHangGuard), WAIT_OBJECT_0);
}

TEST(KernelThread, ThreadIdsAreStableAndDistinct) {
    DWORD main = GetCurrentThreadId();
    EXPECT_NE(main, 0u);
    EXPECT_EQ(GetCurrentThreadId(), main);
    // The kernel's id, as the trace file shows it.
    EXPECT_EQ(main, (DWORD)gettid());

    std::vector<HANDLE> threads;
    // ids holds what CreateThread reports and seen holds what each thread reports about itself.
    // Each thread writes only its own slot.
    std::vector<DWORD> ids(4), seen(4);
    for (int i = 0; i < 4; i++) {
        threads.push_back(Start(
            [](void* p) -> DWORD {
                *static_cast<DWORD*>(p) = GetCurrentThreadId();
                return 0;
            },
            &seen[i], &ids[i]));
    }
    ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, kHangGuard), WAIT_OBJECT_0);
    std::set<DWORD> distinct(ids.begin(), ids.end());
    distinct.insert(main);
    // Four new threads plus the main thread make five different ids.
    EXPECT_EQ(distinct.size(), 5u);
    EXPECT_EQ(seen, ids);
    for (HANDLE h : threads) {
        CloseHandle(h);
    }
}

TEST(KernelThread, CreateThreadRefusesFlagsAndMissingRoutine) {
    SetLastError(0);
    // A null start routine is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // This flag asks for a suspended start, and the call refuses it.
    const DWORD createSuspended = 0x4;
    EXPECT_EQ(CreateThread(
                  nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, createSuspended, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// Several threads wait on one event; SetEvent releases one of them for an
// auto-reset event and all of them for a manual-reset one.
TEST(KernelSync, EventReleasesOneOrAllWaiters) {
    // Each waiter returns its own wait result as its exit code. The final loop therefore shows
    // that every waiter was released by the event and none timed out.
    constexpr int kWaiters = 4;
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        EventHandle ev(manual, false);
        std::vector<HANDLE> threads;
        HANDLE evh = ev;
        for (int i = 0; i < kWaiters; i++) {
            threads.push_back(
                Start([](void* p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), kHangGuard); }, evh));
        }
        if (manual) {
            // One SetEvent on a manual-reset event releases every waiter, and the event stays set
            // afterwards.
            SetEvent(ev);
            ASSERT_EQ(WaitForMultipleObjects(kWaiters, threads.data(), TRUE, kHangGuard), WAIT_OBJECT_0);
            EXPECT_TRUE(IsSignalled(ev));  // still set for whoever comes next
        } else {
            // With an auto-reset event, each SetEvent releases one waiter. The loop waits for any
            // thread in running to end, removes it, and polls the rest to show that nobody else
            // was released. A set made before a thread starts waiting stays pending until one wait
            // takes it.
            std::vector<HANDLE> running = threads;
            while (!running.empty()) {
                SetEvent(ev);
                DWORD r = WaitForMultipleObjects((DWORD)running.size(), running.data(), FALSE, kHangGuard);
                // r minus WAIT_OBJECT_0 is the index of the thread that ended within running.
                ASSERT_LT(r, WAIT_OBJECT_0 + running.size());
                running.erase(running.begin() + (r - WAIT_OBJECT_0));
                // The one signal was used up by the one thread it released.
                if (!running.empty()) {
                    EXPECT_EQ(WaitForMultipleObjects((DWORD)running.size(), running.data(), FALSE, 0), WAIT_TIMEOUT);
                }
            }
            EXPECT_FALSE(IsSignalled(ev));
        }
        for (HANDLE h : threads) {
            DWORD code = 0;
            GetExitCodeThread(h, &code);
            EXPECT_EQ(code, WAIT_OBJECT_0);
            CloseHandle(h);
        }
    }
}

// A manual-reset event stays signalled across polls until ResetEvent. An auto-reset event is used
// up by one successful poll, and two sets before a wait still make only one signal.
TEST(KernelSync, EventStatesAndErrors) {
    EventHandle manual(true, true), autoReset(false, true);
    EXPECT_TRUE(IsSignalled(manual));
    EXPECT_TRUE(IsSignalled(manual));
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_FALSE(IsSignalled(manual));

    EXPECT_TRUE(IsSignalled(autoReset));
    EXPECT_FALSE(IsSignalled(autoReset));  // the first wait took it
    EXPECT_TRUE(SetEvent(autoReset));
    EXPECT_TRUE(SetEvent(autoReset));  // setting twice is still one signal
    EXPECT_TRUE(IsSignalled(autoReset));
    EXPECT_FALSE(IsSignalled(autoReset));

    SetLastError(0);
    // Named events are not offered: the call returns null and sets ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Named"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);

    // A thread handle can be waited on, but SetEvent refuses it with ERROR_INVALID_HANDLE.
    HANDLE t = Start([](void*) -> DWORD { return 0; }, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(t));  // a thread is waitable but no event
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(nullptr));
    WaitForSingleObject(t, kHangGuard);
    CloseHandle(t);
}

TEST(KernelSync, WaitForMultipleObjectsAnyAndAll) {
    struct Case {
        const char* name;
        bool signalled[3];
        bool waitAll;
        DWORD expected;
        bool remaining[3];  // auto-reset events still signalled afterwards
    };
    // Every event is auto-reset and every wait uses a timeout of 0. Wait-any takes only the first
    // signalled handle in array order, so the second wins over the third and the third stays set.
    // Wait-all either takes every event or, if one is missing, takes none.
    const Case cases[] = {
        {"any: none", {false, false, false}, false, WAIT_TIMEOUT, {false, false, false}},
        {"any: only the last", {false, false, true}, false, WAIT_OBJECT_0 + 2, {false, false, false}},
        {"any: the first signalled wins", {false, true, true}, false, WAIT_OBJECT_0 + 1, {false, false, true}},
        {"all: one missing takes nothing", {true, false, true}, true, WAIT_TIMEOUT, {true, false, true}},
        {"all: every one", {true, true, true}, true, WAIT_OBJECT_0, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventHandle a(false, c.signalled[0]), b(false, c.signalled[1]), d(false, c.signalled[2]);
        HANDLE handles[3] = {a, b, d};
        EXPECT_EQ(WaitForMultipleObjects(3, handles, c.waitAll, 0), c.expected);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(IsSignalled(handles[i]), c.remaining[i]) << "event " << i;
        }
    }
}

TEST(KernelSync, WaitAllCompletesWhenTheLastObjectArrives) {
    // first is already signalled. Wait-all must not take it until second is set about 10 ms later,
    // and then both are taken together.
    EventHandle first(false, true), second(false, false);
    HANDLE secondHandle = second;
    HANDLE setter = Start(
        [](void* p) -> DWORD {
            Sleep(10);
            SetEvent(static_cast<HANDLE>(p));
            return 0;
        },
        secondHandle);
    HANDLE both[2] = {first, second};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kHangGuard), WAIT_OBJECT_0);
    EXPECT_FALSE(IsSignalled(first));
    EXPECT_FALSE(IsSignalled(second));
    WaitForSingleObject(setter, kHangGuard);
    CloseHandle(setter);
}

TEST(KernelSync, WaitRejectsBadArguments) {
    // A KernelObject with nothing added cannot be waited on.
    struct Plain : KernelObject {};
    EventHandle ev(true, true);
    HANDLE plain = MakeHandle(new Plain());
    // One more handle than MAXIMUM_WAIT_OBJECTS, all pointing at the same manual-reset event that
    // is already set.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, ev.h);
    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    };
    HANDLE withNull[2] = {ev, nullptr};
    HANDLE withPlain[2] = {ev, plain};
    // A count of 0 or one above the maximum fails with ERROR_INVALID_PARAMETER. A null handle or
    // an object that cannot be waited on fails with ERROR_INVALID_HANDLE.
    const Case cases[] = {
        {"no handles", 0, many.data(), ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), ERROR_INVALID_PARAMETER},
        {"null handle", 2, withNull, ERROR_INVALID_HANDLE},
        {"not waitable", 2, withPlain, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Exactly the maximum is accepted, and the repeated manual-reset event counts as signalled for
    // every entry.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(plain);
}

TEST(KernelSync, WaitTimesOut) {
    // The event is manual-reset and never set, so only the 20 ms timeout can end the wait.
    EventHandle never(true, false);
    EXPECT_EQ(WaitForSingleObject(never, 20), WAIT_TIMEOUT);
}

// Eight threads each do 20000 rounds. up must end at 160000, down at -160000 and viaCas at 320000;
// any lost update would leave a smaller count.
TEST(KernelInterlocked, CountsExactlyFromEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    struct Shared {
        volatile LONG up = 0;
        volatile LONG down = 0;
        volatile LONG viaCas = 0;
    } shared;
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.push_back(Start(
            [](void* p) -> DWORD {
                Shared* s = static_cast<Shared*>(p);
                for (int n = 0; n < kRounds; n++) {
                    InterlockedIncrement(&s->up);
                    InterlockedDecrement(&s->down);
                    LONG seen;
                    do {
                        // Adding 0 reads the value atomically. The compare-exchange writes seen+2
                        // only if no other thread changed the value in between, and the loop
                        // retries otherwise.
                        seen = InterlockedExchangeAdd(&s->viaCas, 0);
                    } while (InterlockedCompareExchange(&s->viaCas, seen + 2, seen) != seen);
                }
                return 0;
            },
            &shared));
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, kHangGuard), WAIT_OBJECT_0);
    EXPECT_EQ(shared.up, kThreads * kRounds);
    EXPECT_EQ(shared.down, -kThreads * kRounds);
    EXPECT_EQ(shared.viaCas, 2 * kThreads * kRounds);
    for (HANDLE h : threads) {
        CloseHandle(h);
    }
}

// Increment and Decrement return the new value, while Exchange, ExchangeAdd and CompareExchange
// return the old one. Traced: 5 becomes 6, then 5; exchanging with 9 returns 5; adding 3 returns 9
// and leaves 12. A compare against 11 does not match, so v stays 12; a compare against 12 matches
// and stores 1.
TEST(KernelInterlocked, ReturnValues) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 12);  // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);

    int a = 0, b = 0;
    // The pointer versions follow the same rules: the old value comes back, and a store happens
    // only on a match.
    void* volatile p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);  // no match
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
    EXPECT_EQ(p, nullptr);
}

// A detached thread's task overlaps the process's exit only as long as the
// exit waits for it: the task that ran when main returned finishes (its
// line is in the file), and one that asks to begin during the exit is
// refused (it writes "refused" and nothing after).
TEST(ExitWaitDeathTest, ExitWaitsForTheRunningTaskAndRefusesNewOnes) {
    // mkstemp replaces the X's with a unique name. The file is created in the parent and outlives
    // the child, so the parent can read what the child wrote.
    char name[] = "/tmp/vpdf_exitwait_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string path = name;
    EXPECT_EXIT(
        {
            std::atomic<bool> began{false};
            exitwait::Prepare();
            std::thread([&path, &began] {
                // Begin can refuse, and then the thread does nothing at all.
                if (!exitwait::Begin()) {
                    return;
                }
                // began is set only after Begin succeeded, so main calls std::exit while a task is
                // running.
                began = true;
                // Keeps the task going well past the moment main calls std::exit.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::ofstream(path, std::ios::app) << "finished\n";
                // A second Begin made while the exit waits is expected to be refused.
                bool again = exitwait::Begin();
                std::ofstream(path, std::ios::app) << (again ? "began again\n" : "refused\n");
                // Each successful Begin is matched by exactly one End.
                exitwait::End();
                if (again) {
                    exitwait::End();
                }
            }).detach();
            while (!began) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // By now the child has ended. Only the exit waiting for the task lets "finished" appear, and
    // "refused" shows the nested Begin was turned down.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(name);
    EXPECT_EQ("finished\nrefused\n", text);
}
