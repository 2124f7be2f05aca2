// Living with MuPDF from C++.
//
// MuPDF reports errors by longjmp. Between fz_try and fz_catch our code
// therefore keeps only plain data (pointers, numbers, C arrays): a C++ object
// with a destructor there would be skipped when MuPDF throws. Conversely no
// C++ exception may travel up through MuPDF's frames, so every callback
// MuPDF calls catches everything (FzNoThrow).
//
// Contexts: an engine owns one base context; each thread that works on the
// engine's document gets its own clone of it (the error stack lives in the
// context, so two threads cannot share one). All clones share one recursive
// mutex, which every MuPDF lock number maps onto; MuPDF holds it only for
// moments (allocation, reference counts, its caches). The engine's own
// context lock, around every use of the document, is another one: a page's
// recorded run is replayed without it, so that the long drawing calls
// (shadings, patterns, images) keep nobody from the document.
#pragma once

#include "engines/BaseEngine.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A recursive lock that can ask whoever holds it to hurry: a thread that
// finds it taken for longer than a moment calls the contention hook (when
// one is set) before it waits on. The engine's document locks use the hook
// to make the drawings that hold them stop at their next check of the abort
// flag, so that the window does not wait for a page being drawn.
class ContextLock {
  public:
    using Hook = void (*)(void* user);
    // MuPDF asks for its locks around every allocation and glyph, nearly
    // always from a thread that holds this lock already: such a request
    // only counts, without touching the lock word.
    void lock() {
        const std::thread::id me = std::this_thread::get_id();
        if (owner.load(std::memory_order_relaxed) == me) {
            depth++;
            return;
        }
        Acquire();
        owner.store(me, std::memory_order_relaxed);
        depth = 1;
    }
    bool try_lock() {
        const std::thread::id me = std::this_thread::get_id();
        if (owner.load(std::memory_order_relaxed) == me) {
            depth++;
            return true;
        }
        int expected = kFree;
        if (!state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire, std::memory_order_relaxed)) {
            return false;
        }
        owner.store(me, std::memory_order_relaxed);
        depth = 1;
        return true;
    }
    void unlock() {
        if (--depth == 0) {
            owner.store(std::thread::id(), std::memory_order_relaxed);
            if (state.exchange(kFree, std::memory_order_release) == kWaited) {
                WakeOne();
            }
        }
    }
    // Whether the calling thread holds the lock once only, taken by no
    // caller further out (which might hold on to what it read meanwhile).
    bool HeldOutermost() const {
        return owner.load(std::memory_order_relaxed) == std::this_thread::get_id() && depth == 1;
    }
    void SetContentionHook(Hook h, void* user) {
        hookUser.store(user, std::memory_order_release);
        hook.store(h, std::memory_order_release);
    }

  private:
    // MuPDF takes and gives back this lock several million times for a
    // long document's text (every allocation, every font reference), nearly
    // always with nobody else waiting: an uncontended take is one atomic
    // exchange and a give-back another, and only a holder that someone
    // waits for wakes a waiter (a three-state lock over the futex word).
    static constexpr int kFree = 0, kTaken = 1, kWaited = 2;

    void Acquire() {
        int c = kFree;
        if (!state.compare_exchange_strong(c, kTaken, std::memory_order_acquire, std::memory_order_relaxed)) {
            AcquireContended(c);
        }
    }
    // Waits for the lock, asking the holder to hurry each time the patience
    // runs out (a drawing may take the lock after the first request).
    void AcquireContended(int seen);
    // Sleeps while the word still says a waiter is expected (or until the
    // relative timeout ends); wakes spuriously at times, which the caller's
    // loop allows for.
    void Wait(const struct timespec* timeout);
    void WakeOne();

    // Ordinary holders let go within this.
    static constexpr int kPatienceMs = 60;
    std::atomic<int> state{kFree};
    // The holder, seen by every thread (only the holder ever finds its own
    // id here), and how many times it has taken the lock.
    std::atomic<std::thread::id> owner{std::thread::id()};
    int depth = 0;
    std::atomic<Hook> hook{nullptr};
    std::atomic<void*> hookUser{nullptr};
};

// The lock table that sends every MuPDF lock number to one ContextLock.
fz_locks_context MakeFzLocks(ContextLock* lock);

// The memory one engine's contexts hold (through MuPDF's allocator, which
// is ours), and the ceiling past which an allocation fails. MuPDF then
// empties what its store can give back and tries again, and failing that
// raises an error that ends the image or the page being drawn: a hostile
// file fails alone instead of taking the machine.
struct MemoryBudget {
    std::atomic<int64_t> used{0};
    size_t limit = 0;  // 0: none
    // How many allocations were refused (past the limit, or by the system)
    // since the engine began: work that counts them before and after knows
    // whether it ran into the bound, even where MuPDF got over the failure
    // by emptying its store or turned it into a read error.
    std::atomic<uint64_t> refused{0};
    // Of those, the ones MuPDF did not get over by emptying its store and
    // asking again: work that lost them may be missing a part (a page
    // drawn without some of its text).
    std::atomic<uint64_t> failed{0};
    // Counts a refusal (both counters), which MuPDF may still get over.
    void NoteRefused();
    // False, and nothing counted, when `bytes` more would pass the limit.
    bool Reserve(size_t bytes);
    void Charge(size_t bytes) { used.fetch_add((int64_t)bytes, std::memory_order_relaxed); }
    void Release(size_t bytes) { used.fetch_sub((int64_t)bytes, std::memory_order_relaxed); }
};

// The ceiling of each engine's memory (see MuPdfUtil.cpp for the setting).
size_t EngineMemoryLimit();

// A base context and one clone per thread that asks, all dropped together.
class FzContexts {
  public:
    // A failed creation leaves Get() null.
    FzContexts(ContextLock* lock, size_t maxStore);
    FzContexts(const FzContexts&) = delete;
    FzContexts& operator=(const FzContexts&) = delete;
    ~FzContexts();

    // The calling thread's context; null when none could be made. A thread
    // id that comes back after its thread ended finds the old clone, which
    // nobody else uses any more.
    fz_context* Get();
    fz_context* Base() const { return base; }
    const MemoryBudget& Budget() const { return budget; }

  private:
    MemoryBudget budget;
    // Warnings and errors printed for this engine (see MuPdfUtil.cpp).
    std::atomic<uint64_t> messages{0};
    fz_alloc_context alloc;
    fz_locks_context locks;
    fz_context* base = nullptr;
    std::thread::id baseThread;
    std::mutex clonesLock;
    std::vector<std::pair<std::thread::id, fz_context*>> clones;
};

// Cancels a running page: MuPDF polls the cookie's abort flag.
class FitzAbortCookie : public AbortCookie {
  public:
    FitzAbortCookie() { memset(&cookie, 0, sizeof(cookie)); }
    void RequestAbort() override;
    fz_cookie* Get() { return &cookie; }
    bool Aborted() { return std::atomic_ref<int>(cookie.abort).load() != 0; }
    bool WasAborted() override { return Aborted(); }
    // A render for the screen, which another thread's need of the document
    // may stop (the view asks for the page again).
    bool yields = false;

    fz_cookie cookie;
};

// A new cookie for a render the caller may abort, published in *slot (which
// another thread may read at any time), or null when there is no slot.
FitzAbortCookie* PublishAbortCookie(AbortCookie** slot);

// Warnings of the engine go where MuPDF's own warnings go.
void EngineWarn(fz_context* ctx, const char* msg);

// fz_round_rect without a call: the same rounding outwards (a thousandth
// of a pixel forgiven on each side) and the same clamping to the range
// MuPDF keeps integer boxes in. For loops over every character of a page.
// Inside the clamp every float converts to an int exactly, so floor and
// ceiling are a truncation and one step.
inline int RoundedBoxEdge(float v, bool up) {
    if (v != v) {
        return INT32_MIN;  // what MuPDF's conversion of a NaN gives
    }
    if (v < -16777216.0f) {
        return -16777216;
    }
    if (v > 16777216.0f) {
        return 16777216;
    }
    int i = (int)v;
    if (up) {
        i += (float)i < v;
    } else {
        i -= (float)i > v;
    }
    return i;
}

inline fz_irect RoundRectOutwards(fz_rect r) {
    fz_irect b;
    b.x0 = RoundedBoxEdge(r.x0 + 0.001f, false);
    b.y0 = RoundedBoxEdge(r.y0 + 0.001f, false);
    b.x1 = RoundedBoxEdge(r.x1 - 0.001f, true);
    b.y1 = RoundedBoxEdge(r.y1 - 0.001f, true);
    return b;
}


// The indirect nodes one walk of a tree has entered. Valid trees never
// share a node; a hostile one that lists the same subtree again and again
// would make a walk exponential in its depth. Entering each node once keeps
// the work within what the file holds.
struct VisitedNodes {
    unsigned char* bits = nullptr;
    int len = 0;
};
// Sized for the document's objects. Raises.
void InitVisitedNodes(fz_context* ctx, pdf_document* doc, VisitedNodes* v);
// True the first time an indirect node is seen (and for every direct one).
bool FirstVisit(fz_context* ctx, VisitedNodes* v, pdf_obj* node);
void DropVisitedNodes(fz_context* ctx, VisitedNodes* v);

// pdf_load_page for the engine: loops in the /Parent chains of the page's
// form fields are cut first, and MuPDF's own appearance building is kept off
// the long texts of free text and text fields, which the engine lays out
// itself (see MuPdfUtil.cpp). Raises as pdf_load_page does.
pdf_page* LoadEnginePage(fz_context* ctx, pdf_document* doc, int index);

// Gives a document of many objects, before MuPDF makes annotation objects
// on one of its pages, the table MuPDF keeps the appearances it makes in,
// costing memory only for the entries written (see MuPdfUtil.cpp).
void PrepareLocalXref(fz_context* ctx, pdf_document* doc);
// Called just before the last reference to such a document is dropped: the
// table made for it is freed, with every object MuPDF kept in it.
void ReleaseLocalXref(fz_context* ctx, pdf_document* doc);

// Runs fn for a MuPDF callback and swallows any C++ exception, giving
// `fallback` instead, so that nothing unwinds through MuPDF's C frames.
template <typename R, typename F>
R FzNoThrow(R fallback, F&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}
template <typename F>
void FzNoThrowVoid(F&& fn) noexcept {
    try {
        fn();
    } catch (...) {
    }
}
