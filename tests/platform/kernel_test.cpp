/*
 * Checks the Windows-style kernel layer from the caller's side: reference-counted handles and
 * pseudo-handles, class lookup in the COM layer, process termination, debug output switched by an
 * environment variable, private heaps, Global and Local memory blocks, and execution-state
 * requests passed on to a display hook. Most checks look at the return value and also at the
 * last-error code; the code is set to a known value just before the call, so the test proves the
 * call itself wrote it. Tests that change process-wide state save it and put it back afterwards.
 * The heap tests stamp each block with a pattern derived from a key using Fill, and later use
 * Holds to confirm the bytes survived.
 */
#include "win/com.h"
#include "win/heap.h"
#include "win/kernel.h"
#include "win/power.h"
#include "win/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The static counter rises in the constructor and falls in the destructor, so a test can see
// exactly when the handle machinery deletes the object.
struct CountedObject : KernelObject {
    static inline int alive = 0;
    CountedObject() { alive++; }
    ~CountedObject() override { alive--; }
};

}  // namespace

// The test reads a fresh handle as holding one reference. The extra AddRef brings it to two, so
// the first CloseHandle only drops one and the object stays alive (count 1). The second
// CloseHandle deletes it (count 0).
TEST(Kernel, HandleLivesUntilLastReferenceCloses) {
    HANDLE h = MakeHandle(new CountedObject());
    HandleObject(h)->AddRef();
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CountedObject::alive, 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CountedObject::alive, 0);
}

// The error is cleared first so that ERROR_INVALID_HANDLE can only have come from CloseHandle.
// INVALID_HANDLE_VALUE is refused as well.
TEST(Kernel, CloseHandleRejectsNullAndInvalid) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(Com, UnknownClassIsNotRegistered) {
    const CLSID mailRecipient = {0x9E56BE60, 0xC50F, 0x11CF, {0x9A, 0x2C, 0x00, 0xA0, 0xC9, 0x0A, 0x90, 0xCE}};
    // The out pointer starts as non-null so that the later check proves CoCreateInstance clears it
    // on failure.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(mailRecipient, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}

// The current-process pseudo-handle has no object behind it. It cannot be closed, and the process
// id it stands for is the POSIX pid.
TEST(Kernel, PseudoHandlesNameNoObject) {
    EXPECT_EQ(HandleObject(GetCurrentProcess()), nullptr);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(GetCurrentProcess()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
}

TEST(KernelDeathTest, TerminateProcessEndsAtOnce) {
    // The "threadsafe" style re-runs the test binary for each death test instead of only forking,
    // which keeps the child away from threads or locks inherited from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No destructors or atexit handlers run: the handler would change the code.
    EXPECT_EXIT(
        {
            atexit([] { _exit(99); });
            TerminateProcess(GetCurrentProcess(), 3);
        },
        testing::ExitedWithCode(3), "");
    // Buffered output is flushed first.
    EXPECT_EXIT(
        {
            static char buf[256];
            setvbuf(stderr, buf, _IOFBF, sizeof(buf));
            fputs("still written", stderr);
            atexit([] { _exit(99); });
            ExitProcess(7);
        },
        testing::ExitedWithCode(7), "still written");

    // The address of a local int is not a process handle. TerminateProcess must refuse it and
    // return, which is why this part can run in the parent process.
    int notAProcess = 0;
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(&notAProcess), 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Kernel, DebugOutputOnlyWhenAskedFor) {
    const char* old = getenv("VPDF_DEBUG_OUTPUT");
    // The value is copied because a later setenv or unsetenv may overwrite the string that getenv
    // returned.
    std::string saved = old ? old : "";
    struct Case {
        bool enabled;
        std::string expected;
    };
    // With the variable unset, nothing reaches stderr. With it set to "1", exactly the narrow
    // string appears. A null string adds nothing in either case.
    for (const Case& c : {Case{false, ""}, Case{true, "narrow\n"}}) {
        if (c.enabled) {
            setenv("VPDF_DEBUG_OUTPUT", "1", 1);
        } else {
            unsetenv("VPDF_DEBUG_OUTPUT");
        }
        testing::internal::CaptureStderr();
        OutputDebugStringA("narrow\n");
        OutputDebugStringA(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    // Restores the variable to its earlier value, or leaves it unset, so later tests see the same
    // environment.
    if (old) {
        setenv("VPDF_DEBUG_OUTPUT", saved.c_str(), 1);
    } else {
        unsetenv("VPDF_DEBUG_OUTPUT");
    }
}

namespace {

// Fills a block with a pattern derived from its key, and checks it.
void Fill(void* p, size_t n, uint32_t key) {
    // Byte i gets the low 8 bits of key*31+i. For example, key 2 gives 62, 63, 64 and so on.
    // Because 31 is odd, keys that differ modulo 256 start at different offsets, so bytes copied
    // from a different block usually fail the check.
    for (size_t i = 0; i < n; i++) {
        static_cast<unsigned char*>(p)[i] = (unsigned char)(key * 31 + i);
    }
}
// Stops at the first byte that does not match. With n = 0 it finds nothing wrong and returns true.
bool Holds(const void* p, size_t n, uint32_t key) {
    for (size_t i = 0; i < n; i++) {
        if (static_cast<const unsigned char*>(p)[i] != (unsigned char)(key * 31 + i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(KernelHeap, AllocReallocFree) {
    // Starts with 0x20000 bytes and a maximum of 0, which lets the heap grow; the 100000-byte move
    // further down needs that growth.
    HANDLE heap = HeapCreate(0, 0x20000, 0);
    ASSERT_NE(heap, nullptr);

    void* a = HeapAlloc(heap, 0, 100);
    void* b = HeapAlloc(heap, HEAP_ZERO_MEMORY, 200);
    // A zero-size request still returns its own non-null block. The steps below rely on a, b and c
    // lying in that order, so that b sits right after a and c blocks a's growth.
    void* c = HeapAlloc(heap, 0, 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    EXPECT_EQ((uintptr_t)b % 16, 0u);
    EXPECT_EQ(std::string(static_cast<char*>(b), 200), std::string(200, '\0'));
    Fill(a, 100, 1);
    Fill(b, 200, 2);

    // Growing into a freed neighbour keeps the block where it is.
    EXPECT_TRUE(HeapFree(heap, 0, b));
    // a has 100 bytes and the freed b follows it, so 250 bytes fit without moving.
    // HEAP_ZERO_MEMORY clears only the 150 added bytes (offsets 100 to 249), and the old 100 keep
    // their pattern.
    void* a2 = HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY | HEAP_ZERO_MEMORY, a, 250);
    EXPECT_EQ(a2, a);
    EXPECT_TRUE(Holds(a2, 100, 1));
    EXPECT_EQ(std::string(static_cast<char*>(a2) + 100, 150), std::string(150, '\0'));

    // Blocked by c: in place only fails and leaves the block as it was; a
    // plain realloc moves it with its bytes.
    Fill(a2, 250, 3);
    // 100000 bytes cannot fit before c. With HEAP_REALLOC_IN_PLACE_ONLY the call returns null, and
    // all 250 bytes of a2 must still be intact.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, a2, 100000), nullptr);
    EXPECT_TRUE(Holds(a2, 250, 3));
    // Without the in-place flag the block moves. The first 250 bytes come along, and the old
    // address a2 becomes free.
    void* moved = HeapReAlloc(heap, 0, a2, 100000);  // beyond the first mapping
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a2);
    EXPECT_TRUE(Holds(moved, 250, 3));

    // Shrinking stays in place.
    EXPECT_EQ(HeapReAlloc(heap, 0, moved, 10), moved);
    // After shrinking, only the first 10 bytes are defined.
    EXPECT_TRUE(Holds(moved, 10, 3));

    // Freed, foreign and inner pointers are refused and change nothing.
    int onStack;
    // a2 was released by the move, so freeing it again is refused with ERROR_INVALID_PARAMETER.
    SetLastError(0);
    EXPECT_FALSE(HeapFree(heap, 0, a2));  // freed by the move
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(HeapFree(heap, 0, &onStack));
    // c+16 lies inside a live block but is not the start of one, so it is refused.
    EXPECT_FALSE(HeapFree(heap, 0, static_cast<char*>(c) + 16));
    EXPECT_EQ(HeapReAlloc(heap, 0, &onStack, 8), nullptr);
    // Freeing null is accepted and does nothing.
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_TRUE(HeapFree(heap, 0, c));
    EXPECT_TRUE(HeapFree(heap, 0, moved));

    EXPECT_TRUE(HeapDestroy(heap));
}

TEST(KernelHeap, MaximumSizeIsAHardLimit) {
    // The maximum of 64 KiB is a hard limit. The loop allocates 1000-byte blocks until one fails,
    // and the bound of 1000 blocks catches a heap that keeps growing. At least 50 blocks (50000
    // bytes) must fit, which leaves room for bookkeeping.
    HANDLE heap = HeapCreate(0, 0, 64 * 1024);
    ASSERT_NE(heap, nullptr);
    std::vector<void*> blocks;
    while (void* p = HeapAlloc(heap, 0, 1000)) {
        blocks.push_back(p);
        ASSERT_LT(blocks.size(), 1000u) << "the heap grew past its maximum";
    }
    EXPECT_GE(blocks.size(), 50u);
    // 1 MiB is larger than the whole maximum, so the request must fail.
    EXPECT_EQ(HeapAlloc(heap, 0, 1 << 20), nullptr);
    // What was freed can be used again.
    for (void* p : blocks) {
        EXPECT_TRUE(HeapFree(heap, 0, p));
    }
    // After everything is freed, a single 32 KiB block needs the 1000-byte holes to have merged
    // back into one contiguous range.
    EXPECT_NE(HeapAlloc(heap, 0, 32 * 1024), nullptr);
    EXPECT_TRUE(HeapDestroy(heap));
}

// Random allocations, reallocations and frees against a model: no block
// overlaps another or loses its bytes.
TEST(KernelHeap, RandomUseKeepsEveryBlockIntact) {
    HANDLE heap = HeapCreate(0, 0x20000, 0);
    ASSERT_NE(heap, nullptr);
    struct Block {
        void* p;
        size_t n;
        uint32_t key;
    };
    std::vector<Block> live;
    // The fixed seed makes every run produce the same sequence, so a failure reported with its
    // step number can be reproduced.
    std::mt19937 rng(12345);
    uint32_t nextKey = 1;
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 3;
        // One request in four is drawn from 0 to 69999 bytes and the rest from 0 to 299, mixing
        // large blocks with small ones.
        size_t n = rng() % 4 == 0 ? rng() % 70000 : rng() % 300;
        // An empty list always leads to an allocation, so the realloc and free branches always
        // have a block to pick.
        if (op == 0 || live.empty()) {
            void* p = HeapAlloc(heap, 0, n);
            ASSERT_NE(p, nullptr);
            Fill(p, n, nextKey);
            live.push_back({p, n, nextKey++});
        } else {
            size_t i = rng() % live.size();
            Block& b = live[i];
            // Checks the block's bytes before touching it, which catches damage done by any
            // earlier step.
            ASSERT_TRUE(Holds(b.p, b.n, b.key)) << "step " << step;
            if (op == 1) {
                void* p = HeapReAlloc(heap, 0, b.p, n);
                ASSERT_NE(p, nullptr);
                // Only the smaller of the old and new sizes is carried over by the realloc.
                ASSERT_TRUE(Holds(p, n < b.n ? n : b.n, b.key)) << "step " << step;
                // Stamps the block with a fresh key, so a stale copy of the old bytes at another
                // address cannot pass a later check.
                Fill(p, n, nextKey);
                b = {p, n, nextKey++};
            } else {
                ASSERT_TRUE(HeapFree(heap, 0, b.p));
                live.erase(live.begin() + i);
            }
        }
    }
    for (const Block& b : live) {
        EXPECT_TRUE(Holds(b.p, b.n, b.key));
    }
    EXPECT_TRUE(HeapDestroy(heap));
}

TEST(KernelHeap, HeapsAreIndependent) {
    HANDLE one = HeapCreate(0, 0, 0), two = HeapCreate(0, 0, 0);
    ASSERT_TRUE(one && two);
    void* p = HeapAlloc(one, 0, 64);
    // A block from one heap is refused by a different heap.
    EXPECT_FALSE(HeapFree(two, 0, p));
    EXPECT_TRUE(HeapFree(one, 0, p));
    EXPECT_TRUE(HeapDestroy(one));
    EXPECT_TRUE(HeapDestroy(two));
    // A zero-filled local array is not a heap, so HeapDestroy and HeapAlloc both refuse it.
    int notAHeap[16] = {};
    EXPECT_FALSE(HeapDestroy(notAHeap));
    EXPECT_EQ(HeapAlloc(notAHeap, 0, 8), nullptr);
}

TEST(KernelGlobalMemory, FixedAndMoveableBlocks) {
    struct Case {
        const char* name;
        UINT flags;
        bool moveable;
        bool zeroed;
    };
    // GPTR adds zero-initialisation to a fixed block, and GHND adds it to a moveable block.
    const Case cases[] = {
        {"fixed", GMEM_FIXED, false, false},
        {"GPTR", GPTR, false, true},
        {"moveable", GMEM_MOVEABLE, true, false},
        {"GHND", GHND, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL h = GlobalAlloc(c.flags, 300);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GlobalSize(h), 300u);
        char* p = static_cast<char*>(GlobalLock(h));
        ASSERT_NE(p, nullptr);
        // A fixed block's handle is its own address. A moveable block's handle differs from the
        // pointer returned by GlobalLock.
        EXPECT_EQ(p == h, !c.moveable);
        if (c.zeroed) {
            EXPECT_EQ(std::string(p, 300), std::string(300, '\0'));
        }
        memset(p, 'x', 300);
        if (c.moveable) {
            // The lock count is now 2. The first unlock brings it to 1 and returns TRUE. The
            // second reaches 0 and returns FALSE with ERROR_SUCCESS; the error was preset to 1 to
            // prove the call wrote it. A third unlock returns FALSE with ERROR_NOT_LOCKED.
            EXPECT_EQ(GlobalLock(h), p);  // locks nest
            EXPECT_TRUE(GlobalUnlock(h));
            SetLastError(1);
            EXPECT_FALSE(GlobalUnlock(h));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
            EXPECT_FALSE(GlobalUnlock(h));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_LOCKED);
        } else {
            // A fixed block keeps no lock count, so unlocking reports FALSE together with
            // ERROR_SUCCESS.
            SetLastError(1);
            EXPECT_FALSE(GlobalUnlock(h));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
        }
        // GlobalFree returns null on success.
        EXPECT_EQ(GlobalFree(h), nullptr);
    }

    // A zero-size moveable block still gets a handle, and its size reads back as 0.
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_EQ(GlobalFree(empty), nullptr);

    // The buffer is aligned to 16 and read 16 bytes in, so the address looks like a plausible
    // block. Lock fails with ERROR_INVALID_HANDLE and size reads 0. GlobalFree signals its failure
    // by returning the handle it was given.
    alignas(16) char notABlock[64] = {};
    SetLastError(0);
    EXPECT_EQ(GlobalLock(notABlock + 16), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalSize(notABlock + 16), 0u);
    EXPECT_EQ(GlobalFree(notABlock + 16), notABlock + 16);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(KernelLocalMemory, FixedBlocksOnly) {
    // LPTR gives a fixed block that is zero-filled.
    char* p = static_cast<char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 64), std::string(64, '\0'));
    EXPECT_EQ(LocalFree(p), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    SetLastError(0);
    // Moveable local blocks are not offered and fail with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 64), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// A continuous request to keep the display awake reaches the display
// backend once when it starts and once when it ends; one-off requests and
// repeats change nothing.
TEST(ExecutionState, ContinuousDisplayRequestsReachTheBackend) {
    // The vector is static so that the lambda, which captures nothing, can reach it. It is cleared
    // in case the test runs more than once.
    static std::vector<bool> calls;
    calls.clear();
    wm::SetKeepDisplayAwakeHook([](bool on) { calls.push_back(on); });
    // A one-off request without ES_CONTINUOUS never reaches the hook.
    EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), 0u);
    // The first continuous request that includes the display turns the hook on. The call returns
    // the state that was in force before it.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), ES_CONTINUOUS);
    // Dropping ES_SYSTEM_REQUIRED while keeping the display changes nothing for the hook.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED),
              ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    // ES_CONTINUOUS alone ends the display request, so the hook is called with false. Repeating it
    // calls nothing.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    // Removes the hook so that later tests do not write into the static vector.
    wm::SetKeepDisplayAwakeHook(nullptr);
}
