#include "engines/MuPdfUtil.h"
#include "mupdf-fence.h"

#include "fonts/pdf-system-fonts.h"
#include "win/largemem.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the lock word is a futex word");

void ContextLock::Wait(const struct timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAIT_PRIVATE, kWaited, timeout, nullptr, 0);
}

void ContextLock::AcquireContended(int c) {
    Hook h = hook.load(std::memory_order_acquire);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    if (c != kWaited) {
        c = state.exchange(kWaited, std::memory_order_acquire);
    }
    while (c != kFree) {
        if (!h) {
            Wait(nullptr);
        } else {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds(0)) {
                h(hookUser.load(std::memory_order_acquire));
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
                left = std::chrono::milliseconds(kPatienceMs);
            }
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            struct timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
            Wait(&ts);
        }
        c = state.exchange(kWaited, std::memory_order_acquire);
    }
}

void ContextLock::WakeOne() {
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

static void LockContext(void* user, int lockNo) {
    (void)lockNo;
    static_cast<ContextLock*>(user)->lock();
}

static void UnlockContext(void* user, int lockNo) {
    (void)lockNo;
    static_cast<ContextLock*>(user)->unlock();
}

fz_locks_context MakeFzLocks(ContextLock* lock) {
    fz_locks_context locks;
    locks.user = lock;
    locks.lock = LockContext;
    locks.unlock = UnlockContext;
    return locks;
}

// Text extraction and display lists build each page out of many small pool
// blocks and free them all when the page is done. With the allocator's
// default trim threshold the freed heap top goes back to the system after
// every page and comes back as fresh zeroed pages for the next one; page
// faults then cost more than the extraction. Keeping up to 32 MB (the
// allocator's own upper bound for that threshold) of freed memory lets the
// next page reuse it.
//
// The heap also grows by 32 MB at a time rather than by the default 128 KB,
// so that the part of it advised for huge pages (below) runs well ahead of
// what is in use.
static void KeepFreedHeapForReuse() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
        mallopt(M_TOP_PAD, 32 << 20);
    });
}

// A document's objects are small blocks of the general allocator, and one
// whose pages all have to be read at load (a typeset book keeps its page
// dictionaries among a hundred other objects in each compressed object
// stream) makes ten megabytes and more of them at once. Fresh memory costs a
// page fault per 4 KB, and on a virtual machine a fault costs microseconds:
// loading such a book took twice as long as parsing it. The heaps the
// blocks come from are therefore advised for huge pages ahead of use: one
// fault per 2 MB.
//
// The main heap grows at its break, by 32 MB at a time (above); each stretch
// is advised when a block from it is first seen. A thread's heap is a
// reservation of 64 MB at a 64 MB boundary that the allocator opens for
// access a page at a time as it grows, one system call per page, and a
// huge page needs 2 MB of accessible memory: such a heap is opened whole
// and advised when the thread first allocates from it, after the memory
// map has confirmed that the range is exactly that reservation. Opening
// reserved memory charges nothing until it is touched. All of this is a
// hint: where the guess is wrong or the system declines, nothing changes.
namespace {

constexpr uintptr_t kHugePage = (uintptr_t)2 << 20;
constexpr uintptr_t kThreadHeapSpan = (uintptr_t)64 << 20;

thread_local uintptr_t tAdvisedFrom = 0;
thread_local uintptr_t tAdvisedTo = 0;
// Set when this thread's heap was opened whole and advised.
thread_local bool tThreadHeapOpened = false;
// The reservations this thread has asked about lately: blocks of other
// spans (large blocks the allocator maps on their own) come in turn with
// the heap's, and reading the memory map again for each turn cost more
// than the allocations themselves.
constexpr int kAskedSpans = 16;
thread_local uintptr_t tAskedSpans[kAskedSpans] = {};
thread_local int tAskedNext = 0;

// Whether [base, base + span) is one private anonymous reservation,
// readable and writable from its start and inaccessible after, as the
// allocator's thread heaps are.
bool IsThreadHeapReservation(uintptr_t base, uintptr_t span) {
    FILE* f = fopen("/proc/self/maps", "re");
    if (!f) {
        return false;
    }
    char line[512];
    uintptr_t expect = base;
    bool inaccessible = false, ok = false;
    while (fgets(line, sizeof(line), f)) {
        unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[8] = {0};
        int pathAt = 0;
        if (sscanf(line, "%lx-%lx %7s %lx %x:%x %lu %n", &lo, &hi, perms, &offset, &major, &minor, &inode, &pathAt) <
            7) {
            continue;
        }
        if (hi <= base) {
            continue;
        }
        const char* path = line + pathAt;
        bool anonymous = inode == 0 && (*path == '\n' || *path == '\0' || strncmp(path, "[anon", 5) == 0);
        bool rw = strcmp(perms, "rw-p") == 0, none = strcmp(perms, "---p") == 0;
        if (lo != expect || hi > base + span || !anonymous || !(rw || none) || (rw && inaccessible)) {
            break;
        }
        inaccessible = inaccessible || none;
        expect = hi;
        if (hi == base + span) {
            ok = true;
            break;
        }
    }
    fclose(f);
    return ok;
}

void AdviseHeapAround(void* block) {
    uintptr_t at = (uintptr_t)block;
    if (!block || (at >= tAdvisedFrom && at < tAdvisedTo)) {
        return;
    }
#ifdef MADV_HUGEPAGE
    uintptr_t brk = (uintptr_t)sbrk(0);
    if (brk != (uintptr_t)-1 && at < brk) {
        // The main heap: from the first whole huge page after this block
        // (the block's own page is in use already) to the break.
        uintptr_t from = (at + kHugePage - 1) & ~(kHugePage - 1);
        if (brk > from) {
            madvise((void*)from, brk - from, MADV_HUGEPAGE);
        }
        tAdvisedFrom = at & ~(kHugePage - 1);
        tAdvisedTo = brk;
        return;
    }
    uintptr_t base = at & ~(kThreadHeapSpan - 1);
    bool asked = false;
    for (uintptr_t b : tAskedSpans) {
        asked = asked || (b == base && base != 0);
    }
    if (!asked) {
        tAskedSpans[tAskedNext] = base;
        tAskedNext = (tAskedNext + 1) % kAskedSpans;
    }
    if (!asked && IsThreadHeapReservation(base, kThreadHeapSpan) &&
        mprotect((void*)base, kThreadHeapSpan, PROT_READ | PROT_WRITE) == 0) {
        madvise((void*)base, kThreadHeapSpan, MADV_HUGEPAGE);
        tThreadHeapOpened = true;
    }
    // Asked once per heap, whatever the answer.
    tAdvisedFrom = base;
    tAdvisedTo = base + kThreadHeapSpan;
#else
    tAdvisedFrom = at;
    tAdvisedTo = at + 1;
#endif
}

}  // namespace

// A parsed document takes about eight times its file's size (compressed
// object streams expand); below 4 MB of that, faulting in ahead is not
// worth a thread. At most 48 MB, well inside the heap's reservation. The
// helper only populates memory that is already the heap's, so what it
// touches ahead is what the parsing would have touched; the part a
// document does not use stays reserved for the thread's later work.
void PdfEngine::PrepareMemoryForLoad(int64_t fileSize) {
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    constexpr int64_t kMinAhead = (int64_t)4 << 20, kMaxAhead = (int64_t)48 << 20;
    int64_t ahead = fileSize <= 0 ? 0 : fileSize >= kMaxAhead / 8 ? kMaxAhead : fileSize * 8;
    if (ahead < kMinAhead) {
        return;
    }
    void* probe = malloc(64);
    if (!probe) {
        return;
    }
    AdviseHeapAround(probe);
    uintptr_t at = (uintptr_t)probe;
    free(probe);
    uintptr_t brk = (uintptr_t)sbrk(0);
    // The main heap grows at its break: there is nothing reserved to fill.
    if (brk != (uintptr_t)-1 && at < brk) {
        return;
    }
    uintptr_t base = at & ~(kThreadHeapSpan - 1);
    if (!tThreadHeapOpened || tAdvisedFrom != base) {
        return;
    }
    uintptr_t from = (at + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t to = base + (uintptr_t)ahead;
    if (to <= from) {
        return;
    }
    try {
        std::thread([from, to] { madvise((void*)from, to - from, MADV_POPULATE_WRITE); }).detach();
    } catch (const std::system_error&) {
        // Without the helper the parsing faults the memory in itself.
    }
#else
    (void)fileSize;
#endif
}

// Structured text, display lists and the like take their memory from pools
// that MuPDF grows in blocks of one fixed size; a page of text needs dozens
// of them and frees them all at once. Each thread keeps a stack of such
// blocks for the next page, which spares the general allocator a search of
// its bins per block. Blocks of the same usable size serve any request up
// to that size, so whatever frees them, they fit.
namespace {

constexpr size_t kPoolBlockRequest = 4096 + sizeof(void*);  // MuPDF's pool node
constexpr size_t kMaxCachedBlocks = 1024;
// Blocks below this size come from the allocator's heaps, larger ones may
// be mapped on their own.
constexpr size_t kMaxHeapBlock = 64 << 10;

size_t PoolBlockUsableSize() {
    static const size_t usable = [] {
        void* p = malloc(kPoolBlockRequest);
        size_t n = p ? malloc_usable_size(p) : 0;
        free(p);
        return n;
    }();
    return usable;
}

struct BlockCache {
    void* blocks[kMaxCachedBlocks];
    size_t count = 0;
    ~BlockCache();
};
// Set while this thread's cache may be used (not before its construction,
// nor after its destruction at thread exit).
thread_local bool tCacheAlive = false;
thread_local BlockCache tCache;

BlockCache::~BlockCache() {
    tCacheAlive = false;
    while (count > 0) {
        free(blocks[--count]);
    }
}

BlockCache* ThreadCache() {
    if (!tCacheAlive) {
        static thread_local bool made = false;
        if (made) {
            return nullptr;  // destroyed already: this thread is ending
        }
        made = true;
        tCache.count = 0;  // constructs the cache and registers its destructor
        tCacheAlive = true;
    }
    return &tCache;
}

// Blocks of megabytes (a document read into memory, a large image) are
// mapped on their own with huge pages: filling them then faults once per
// 2 MB instead of once per 4 KB. They start at a 2 MB boundary, which no
// block of the general allocator does unless by chance; the table tells.
std::mutex gLargeLock;
std::unordered_map<void*, size_t>* gLargeBlocks = nullptr;
// Of those, the ones mapped without huge pages to be written sparsely
// (PrepareLocalXref), whose unwritten pages are best not read either.
std::unordered_set<void*>* gSparseBlocks = nullptr;

void* LargeMalloc(size_t size, bool hugePages = true) {
    void* p = largemem::Map(size, hugePages);
    if (p) {
        std::lock_guard<std::mutex> g(gLargeLock);
        if (!gLargeBlocks) {
            gLargeBlocks = new std::unordered_map<void*, size_t>();
            gSparseBlocks = new std::unordered_set<void*>();
        }
        (*gLargeBlocks)[p] = size;
        if (!hugePages) {
            gSparseBlocks->insert(p);
        }
    }
    return p;
}

bool IsSparseBlock(void* p) {
    std::lock_guard<std::mutex> g(gLargeLock);
    return gSparseBlocks && gSparseBlocks->count(p) != 0;
}

// The size of a block LargeMalloc gave, or 0 for any other block.
size_t LargeSize(void* p) {
    if (((uintptr_t)p & (largemem::kAlignment - 1)) != 0) {
        return 0;
    }
    std::lock_guard<std::mutex> g(gLargeLock);
    if (!gLargeBlocks) {
        return 0;
    }
    auto it = gLargeBlocks->find(p);
    return it == gLargeBlocks->end() ? 0 : it->second;
}

void LargeFree(void* p, size_t size) {
    {
        std::lock_guard<std::mutex> g(gLargeLock);
        gLargeBlocks->erase(p);
        gSparseBlocks->erase(p);
    }
    largemem::Unmap(p, size);
}

// The bytes a block of ours holds, as charged to the budget: what
// LargeMalloc mapped it for, or the allocator's usable size.
size_t BlockBytes(void* p) {
    if (!p) {
        return 0;
    }
    size_t large = LargeSize(p);
    return large ? large : malloc_usable_size(p);
}

// Whether a block is worth a mapping of its own: a mapping is whole huge
// pages, each faulted in whole, so a block just past a huge page boundary
// (a 1024 x 768 picture, 2.3 MB) would hold nearly twice its size. Such
// blocks come from the allocator, which maps them exactly.
bool WorthOwnMapping(size_t size) {
    return size >= largemem::kMinSize && largemem::MappedSize(size) - size <= size / 3;
}

void* PoolMallocUncharged(size_t size) {
    if (WorthOwnMapping(size)) {
        return LargeMalloc(size);
    }
    size_t usable = PoolBlockUsableSize();
    if (size <= usable && size + 2 * sizeof(void*) > usable) {
        BlockCache* c = ThreadCache();
        if (c && c->count > 0) {
            return c->blocks[--c->count];
        }
    }
    void* p = malloc(size);
    if (size < kMaxHeapBlock) {
        AdviseHeapAround(p);
    }
    return p;
}

void* PoolMalloc(void* user, size_t size) {
    MemoryBudget* budget = static_cast<MemoryBudget*>(user);
    if (budget && !budget->Reserve(size)) {
        return nullptr;
    }
    void* p = PoolMallocUncharged(size);
    if (budget) {
        // The reservation becomes the block's real size (or goes).
        budget->Release(size);
        budget->Charge(BlockBytes(p));
        if (!p && size) {
            budget->NoteRefused();
        }
    }
    return p;
}

// Some of MuPDF's arrays grow by a fixed step (a text span by 36 glyphs), so
// a page-long span would be copied over and over. A growing block gets half
// again its size, and a request that still fits keeps the block, so the
// copies stay few; a block shrunk below half is given back.
void* PoolReallocUncharged(void* old, size_t size) {
    size_t large = old ? LargeSize(old) : 0;
    if (large || (old && WorthOwnMapping(size))) {
        size_t have = large ? largemem::MappedSize(large) : malloc_usable_size(old);
        if (large && size <= have && size >= largemem::kMinSize) {
            return old;
        }
        void* moved = WorthOwnMapping(size) ? LargeMalloc(size) : malloc(size);
        if (!moved) {
            return nullptr;
        }
        memcpy(moved, old, size < have ? size : have);
        if (large) {
            LargeFree(old, large);
        } else {
            free(old);
        }
        return moved;
    }
    if (!old) {
        return WorthOwnMapping(size) ? LargeMalloc(size) : realloc(old, size);
    }
    if (size == 0) {
        return realloc(old, size);
    }
    size_t usable = malloc_usable_size(old);
    if (size <= usable && size >= usable / 2) {
        return old;
    }
    if (size > usable && size < usable + usable / 2) {
        void* grown = realloc(old, usable + usable / 2);
        if (grown) {
            return grown;
        }
    }
    return realloc(old, size);
}

// The old block stays until the new one is filled, so both count while a
// block moves.
void* PoolRealloc(void* user, void* old, size_t size) {
    MemoryBudget* budget = static_cast<MemoryBudget*>(user);
    if (!budget) {
        return PoolReallocUncharged(old, size);
    }
    size_t before = BlockBytes(old);
    if (size > before && !budget->Reserve(size)) {
        return nullptr;
    }
    void* p = PoolReallocUncharged(old, size);
    if (size > before) {
        budget->Release(size);
    }
    if (p || size == 0) {
        budget->Release(before);
        budget->Charge(BlockBytes(p));
    } else {
        budget->NoteRefused();
    }
    return p;
}

void PoolFreeUncharged(void* p) {
    if (size_t large = p ? LargeSize(p) : 0) {
        LargeFree(p, large);
        return;
    }
    if (p && malloc_usable_size(p) == PoolBlockUsableSize()) {
        BlockCache* c = ThreadCache();
        if (c && c->count < kMaxCachedBlocks) {
            c->blocks[c->count++] = p;
            return;
        }
    }
    free(p);
}

void PoolFree(void* user, void* p) {
    if (MemoryBudget* budget = static_cast<MemoryBudget*>(user)) {
        budget->Release(BlockBytes(p));
    }
    PoolFreeUncharged(p);
}

}  // namespace

// MuPDF keeps the appearances it makes for annotations without one in a
// cross-reference table of the document's own length, cleared entry by
// entry when it is made: megabytes for a document of many objects, in each
// document that draws such an annotation, though a drawing writes a few
// entries. The table made here in its place is a fresh mapping of small
// pages, which cost memory only once written; it is charged as a block of
// its size and MuPDF frees it through the allocator as its own. Left to
// MuPDF when the table is small, the allocator is not ours, or the block
// would pass the limit (MuPDF's own request then meets the limit as ever).
void PrepareLocalXref(fz_context* ctx, pdf_document* doc) {
    if (!doc || doc->local_xref || ctx->alloc.malloc != PoolMalloc) {
        return;
    }
    int n = 0;
    fz_var(n);
    fz_try(ctx) {
        n = pdf_xref_len(ctx, doc);
    }
    fz_catch(ctx) {
        n = 0;
    }
    size_t size = (size_t)(n > 0 ? n : 0) * sizeof(pdf_xref_entry);
    if (!WorthOwnMapping(size)) {
        return;
    }
    MemoryBudget* budget = static_cast<MemoryBudget*>(ctx->alloc.user);
    if (budget && budget->limit &&
        budget->used.load(std::memory_order_relaxed) + (int64_t)size > (int64_t)budget->limit) {
        return;
    }
    void* table = LargeMalloc(size, false);
    if (!table) {
        return;
    }
    if (budget) {
        budget->Charge(size);
    }
    pdf_xref* xref = nullptr;
    pdf_xref_subsec* sub = nullptr;
    fz_var(xref);
    fz_var(sub);
    fz_try(ctx) {
        xref = fz_malloc_struct(ctx, pdf_xref);
        sub = fz_malloc_struct(ctx, pdf_xref_subsec);
    }
    fz_catch(ctx) {
        fz_free(ctx, xref);
        fz_free(ctx, table);
        return;
    }
    // As MuPDF makes its own: one solid subsection from number 0.
    sub->start = 0;
    sub->len = n;
    sub->table = (pdf_xref_entry*)table;
    xref->num_objects = n;
    xref->subsec = sub;
    doc->local_xref = xref;
}

namespace {

// Which pages of [p, p + len) of a private anonymous mapping were ever
// written, by the kernel's page map: a page neither in memory nor swapped
// out was never touched and reads as zeros. Reading such a page to learn
// that costs a fault each (drawing writes a few entries of a table of a
// hundred thousand: most of a verification's faults). False when the map
// cannot be read: then every page counts as written.
bool WrittenPages(const void* p, size_t len, std::vector<bool>* out) {
    long size = sysconf(_SC_PAGESIZE);
    if (size <= 0 || len == 0) {
        return false;
    }
    uintptr_t first = (uintptr_t)p / (uintptr_t)size, last = ((uintptr_t)p + len - 1) / (uintptr_t)size;
    size_t n = (size_t)(last - first + 1);
    int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = false;
    try {
        std::vector<uint64_t> entries(n);
        ssize_t want = (ssize_t)(n * sizeof(uint64_t));
        ok = pread(fd, entries.data(), (size_t)want, (off_t)(first * sizeof(uint64_t))) == want;
        if (ok) {
            out->assign(n, true);
            for (size_t i = 0; i < n; i++) {
                (*out)[i] = ((entries[i] >> 62) & 3) != 0;  // present or swapped
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    close(fd);
    return ok;
}

}  // namespace

// Frees the table PrepareLocalXref made, with everything MuPDF put in it,
// as MuPDF would: every entry that was ever written is read, wherever its
// page is (resident or swapped out); the pages never written hold none
// (see WrittenPages). Only for the last reference to the document, whose
// table then goes at once with it; a table MuPDF has since replaced or
// grown is left to MuPDF.
void ReleaseLocalXref(fz_context* ctx, pdf_document* doc) {
    if (!doc || doc->super.refs != 1 || !doc->local_xref || doc->local_xref_nesting != 0) {
        return;
    }
    pdf_xref* xref = doc->local_xref;
    pdf_xref_subsec* sub = xref->subsec;
    if (!sub || sub->next || sub->start != 0 || sub->len < 0 || !IsSparseBlock(sub->table) || xref->trailer ||
        xref->pre_repair_trailer || xref->unsaved_sigs) {
        return;
    }
    std::vector<bool> written;
    size_t bytes = (size_t)sub->len * sizeof(pdf_xref_entry);
    bool known = WrittenPages(sub->table, bytes, &written);
    long pageSize = known ? sysconf(_SC_PAGESIZE) : 1;
    uintptr_t base = (uintptr_t)sub->table / (uintptr_t)pageSize;
    for (int e = 0; e < sub->len; e++) {
        pdf_xref_entry* x = &sub->table[e];
        if (known) {
            size_t from = (uintptr_t)x / (uintptr_t)pageSize - base;
            size_t to = ((uintptr_t)(x + 1) - 1) / (uintptr_t)pageSize - base;
            if (!written[from] && !written[to]) {
                continue;  // zeros: nothing held
            }
        }
        pdf_drop_obj(ctx, x->obj);
        fz_drop_buffer(ctx, x->stm_buf);
    }
    doc->local_xref = nullptr;
    fz_free(ctx, sub->table);
    fz_free(ctx, sub);
    fz_free(ctx, xref);
}

// FreeType 2.12's interpreter of CFF and Type 1 glyph programs ignores the
// failure of the small stack it allocates first and writes through a null
// pointer: MuPDF loading a glyph of such a font at the memory limit would
// take the process down. While MuPDF has FreeType load a glyph (the two
// wrapped calls below), small blocks may therefore go past the limit by a
// bounded amount; larger ones (a glyph's growing outline), whose failure
// FreeType reports, are refused as ever.
namespace {
constexpr size_t kGlyphGraceBlock = 16 << 10;
constexpr size_t kGlyphGraceTotal = 256 << 10;
thread_local int tGlyphLoads;
}  // namespace

extern "C" {
FT_Error __real_FT_Load_Glyph(FT_Face face, FT_UInt glyph, FT_Int32 flags);
FT_Error __real_FT_Get_Advance(FT_Face face, FT_UInt glyph, FT_Int32 flags, FT_Fixed* advance);
FT_Error __wrap_FT_Load_Glyph(FT_Face face, FT_UInt glyph, FT_Int32 flags);
FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt glyph, FT_Int32 flags, FT_Fixed* advance);
}

FT_Error __wrap_FT_Load_Glyph(FT_Face face, FT_UInt glyph, FT_Int32 flags) {
    tGlyphLoads++;
    FT_Error error = __real_FT_Load_Glyph(face, glyph, flags);
    tGlyphLoads--;
    return error;
}

FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt glyph, FT_Int32 flags, FT_Fixed* advance) {
    tGlyphLoads++;
    FT_Error error = __real_FT_Get_Advance(face, glyph, flags, advance);
    tGlyphLoads--;
    return error;
}

// MuPDF meets a refused allocation by emptying some of its store and
// asking again, as long as the store gave something back; only when it gave
// nothing does the failure reach the caller. The refusal waiting for that
// answer is the thread's last one; the link step routes MuPDF's calls of
// fz_store_scavenge through the wrapper below, which takes the refusal off
// the failures when the request will be asked again.
namespace {
thread_local MemoryBudget* tPendingRefusal;
}

extern "C" {
int __real_fz_store_scavenge(fz_context* ctx, size_t size, int* phase);
int __wrap_fz_store_scavenge(fz_context* ctx, size_t size, int* phase);
}

int __wrap_fz_store_scavenge(fz_context* ctx, size_t size, int* phase) {
    MemoryBudget* pending = tPendingRefusal;
    tPendingRefusal = nullptr;
    int freed = __real_fz_store_scavenge(ctx, size, phase);
    if (freed && pending) {
        pending->failed.fetch_sub(1, std::memory_order_relaxed);
    }
    return freed;
}

void MemoryBudget::NoteRefused() {
    refused.fetch_add(1, std::memory_order_relaxed);
    failed.fetch_add(1, std::memory_order_relaxed);
    tPendingRefusal = this;
}

bool MemoryBudget::Reserve(size_t bytes) {
    if (limit == 0) {
        used.fetch_add((int64_t)bytes, std::memory_order_relaxed);
        return true;
    }
    int64_t now = used.fetch_add((int64_t)bytes, std::memory_order_relaxed) + (int64_t)bytes;
    if (tGlyphLoads > 0 && bytes <= kGlyphGraceBlock && now <= (int64_t)(limit + kGlyphGraceTotal)) {
        return true;
    }
    if (bytes > limit || now > (int64_t)limit) {
        used.fetch_sub((int64_t)bytes, std::memory_order_relaxed);
        NoteRefused();
        return false;
    }
    return true;
}

// The ceiling: VPDF_MEMORY_LIMIT as megabytes ("512"), with a unit ("512M",
// "2G") or as a share of physical memory ("25%"); "0" lifts it. By default
// 1 GB, or half of physical memory on a machine with less than 2 GB.
size_t EngineMemoryLimit() {
    static const size_t limit = [] {
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
        uint64_t physical = pages > 0 && pageSize > 0 ? (uint64_t)pages * (uint64_t)pageSize : 0;
        uint64_t value = (uint64_t)1 << 30;
        if (physical > 0 && physical / 2 < value) {
            value = physical / 2;
        }
        if (const char* env = getenv("VPDF_MEMORY_LIMIT")) {
            char* end = nullptr;
            errno = 0;
            unsigned long long n = strtoull(env, &end, 10);
            if (end != env && errno == 0 && n < ((uint64_t)1 << 40)) {
                switch (*end) {
                    case '%':
                        value = n <= 100 ? physical / 100 * n : value;
                        break;
                    case 'G':
                    case 'g':
                        value = n << 30;
                        break;
                    case 'K':
                    case 'k':
                        value = n << 10;
                        break;
                    default:
                        value = n << 20;
                        break;
                }
            }
        }
        return (size_t)value;
    }();
    return limit;
}

namespace {

// The warnings and errors MuPDF reports for one engine's document go to
// standard error as MuPDF prints them, up to a bound: a hostile file can
// have it report millions (a page of a million content parts read at the
// memory limit wrote 460 MB each time it was drawn, and the writing took
// three times as long as the drawing).
constexpr uint64_t kShownMessages = 1000;

void ShowMessage(void* user, const char* kind, const char* msg) {
    uint64_t n = static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
    if (n < kShownMessages) {
        fprintf(stderr, "%s: %s\n", kind, msg);
    } else if (n == kShownMessages) {
        fprintf(stderr, "warning: further warnings and errors of this document are not shown\n");
    }
}

void ShowWarning(void* user, const char* msg) {
    ShowMessage(user, "warning", msg);
}

void ShowError(void* user, const char* msg) {
    ShowMessage(user, "error", msg);
}

}  // namespace

FzContexts::FzContexts(ContextLock* lock, size_t maxStore) : locks(MakeFzLocks(lock)) {
    KeepFreedHeapForReuse();
    budget.limit = EngineMemoryLimit();
    alloc = {&budget, PoolMalloc, PoolRealloc, PoolFree};
    base = fz_new_context(&alloc, &locks, maxStore);
    // Non-embedded fonts come from the installed fonts; the clones share the
    // font context and so the hooks, and the message printers and their
    // count.
    if (base) {
        pdf_install_system_fonts(base);
        fz_set_warning_callback(base, ShowWarning, &messages);
        fz_set_error_callback(base, ShowError, &messages);
    }
    baseThread = std::this_thread::get_id();
}

FzContexts::~FzContexts() {
    // The installed font files read for this engine go with it; the
    // allocator they were charged to is ours.
    if (base) {
        pdf_drop_shared_font_files(base);
    }
    for (auto& c : clones) {
        fz_drop_context(c.second);
    }
    fz_drop_context(base);
}

fz_context* FzContexts::Get() {
    if (!base) {
        return nullptr;
    }
    std::thread::id self = std::this_thread::get_id();
    if (self == baseThread) {
        return base;
    }
    {
        std::lock_guard<std::mutex> guard(clonesLock);
        for (auto& c : clones) {
            if (c.first == self) {
                return c.second;
            }
        }
    }
    // Cloning takes MuPDF's locks, which a caller may hold while it asks for
    // its context: cloning under clonesLock would order the two locks both
    // ways. Only this thread adds its own entry, so nothing races the add.
    fz_context* clone = fz_clone_context(base);
    if (clone) {
        std::lock_guard<std::mutex> guard(clonesLock);
        clones.emplace_back(self, clone);
    }
    return clone;
}

void FitzAbortCookie::RequestAbort() {
    // Another thread sets the flag while MuPDF reads it.
    std::atomic_ref<int>(cookie.abort).store(1);
}

FitzAbortCookie* PublishAbortCookie(AbortCookie** slot) {
    if (!slot) {
        return nullptr;
    }
    FitzAbortCookie* cookie = new FitzAbortCookie();
    std::atomic_ref<AbortCookie*>(*slot).store(cookie, std::memory_order_release);
    return cookie;
}

void EngineWarn(fz_context* ctx, const char* msg) {
    if (ctx) {
        fz_warn(ctx, "%s", msg);
    }
}

void InitVisitedNodes(fz_context* ctx, pdf_document* doc, VisitedNodes* v) {
    int len = pdf_xref_len(ctx, doc);
    v->bits = (unsigned char*)fz_calloc(ctx, (size_t)len / 8 + 1, 1);
    v->len = len;
}

bool FirstVisit(fz_context* ctx, VisitedNodes* v, pdf_obj* node) {
    int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
    if (num <= 0 || num >= v->len || !v->bits) {
        return true;
    }
    unsigned char bit = (unsigned char)(1u << (num & 7));
    if (v->bits[num >> 3] & bit) {
        return false;
    }
    v->bits[num >> 3] |= bit;
    return true;
}

void DropVisitedNodes(fz_context* ctx, VisitedNodes* v) {
    fz_free(ctx, v->bits);
    v->bits = nullptr;
    v->len = 0;
}

// Changes an entry of a dictionary in memory only: the object is not marked
// as changed and no section of changes is opened for it, so that no saved or
// signed copy (the program writes those from the file, in documents of their
// own) ever carries the change. Raises.
static void PutUnmarked(fz_context* ctx, pdf_obj* dict, pdf_obj* key, pdf_obj* val) {
    int owner = pdf_obj_parent_num(ctx, dict);
    pdf_set_obj_parent(ctx, dict, 0);
    fz_try(ctx) {
        if (val) {
            pdf_dict_put(ctx, dict, key, val);
        } else {
            pdf_dict_del(ctx, dict, key);
        }
    }
    fz_always(ctx) {
        pdf_set_obj_parent(ctx, dict, owner);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// A form field whose chain of /Parent entries comes back on itself makes
// MuPDF's lookups of inherited entries (the field type, its value) fail, and
// with them the loading of the whole page, since MuPDF builds missing
// appearances there: the page's own text and drawing would depend on the form
// tree. A walk up from each of the page's widgets cuts the loop where it meets
// a field it has passed: that field loses its /Parent, in memory only, and
// every later reader of the form tree sees the same, loop-free tree.
static constexpr int kMaxFieldDepth = 32;

static void CutParentLoops(fz_context* ctx, pdf_obj* pageObj) {
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    // A bound on the work for a page of a million widgets in deep chains.
    long steps = 1L << 20;
    for (int i = 0; i < n && steps > 0; i++) {
        pdf_obj* node = pdf_array_get(ctx, annots, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            continue;
        }
        int seen[kMaxFieldDepth];
        int depth = 0;
        while (depth < kMaxFieldDepth && steps-- > 0) {
            seen[depth++] = pdf_to_num(ctx, node);  // 0: a direct object, which cannot close a loop
            pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
            if (!pdf_is_dict(ctx, parent)) {
                break;
            }
            int num = pdf_to_num(ctx, parent);
            bool loop = false;
            for (int k = 0; k < depth && num > 0 && !loop; k++) {
                loop = seen[k] == num;
            }
            if (loop) {
                PutUnmarked(ctx, pdf_resolve_indirect(ctx, node), PDF_NAME(Parent), nullptr);
                fz_warn(ctx, "form field %d: its /Parent chain loops; cut there", pdf_to_num(ctx, node));
                break;
            }
            node = parent;
        }
    }
}

// MuPDF also lays out the whole text of a free text annotation or a text
// field without an appearance when it loads the page, at a cost that grows
// faster than the text (a value of a million lines takes minutes). This
// program draws those two kinds itself, from the lines that can show, and
// never uses what MuPDF builds for them; so while MuPDF loads the page a
// long text of theirs is hidden from it (an empty string in its place, in
// memory only) and put back afterwards.
static constexpr int kLongText = 1 << 16;
static constexpr int kMaxHidden = 16;

struct HiddenTexts {
    int count;
    pdf_obj* holder[kMaxHidden];  // the dictionary as it was when hidden
    int num[kMaxHidden];          // its object number (0: direct)
    pdf_obj* key[kMaxHidden];
    pdf_obj* value[kMaxHidden];
};

static void HideLongTexts(fz_context* ctx, pdf_obj* pageObj, HiddenTexts* h) {
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    pdf_obj* empty = nullptr;
    fz_var(empty);
    fz_try(ctx) {
        for (int i = 0; i < n && h->count < kMaxHidden; i++) {
            pdf_obj* node = pdf_array_get(ctx, annots, i);
            pdf_obj* subtype = pdf_dict_get(ctx, node, PDF_NAME(Subtype));
            pdf_obj* holder = nullptr;
            pdf_obj* key = nullptr;
            if (pdf_name_eq(ctx, subtype, PDF_NAME(FreeText))) {
                holder = node;
                key = PDF_NAME(Contents);
            } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Widget))) {
                // The field's type and value may be inherited.
                pdf_obj* type = nullptr;
                pdf_obj* field = node;
                for (int d = 0; field && d < kMaxFieldDepth && (!type || !holder); d++) {
                    if (!type) {
                        type = pdf_dict_get(ctx, field, PDF_NAME(FT));
                    }
                    if (!holder && pdf_dict_get(ctx, field, PDF_NAME(V))) {
                        holder = field;
                    }
                    field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
                }
                key = PDF_NAME(V);
                if (!pdf_name_eq(ctx, type, PDF_NAME(Tx))) {
                    holder = nullptr;
                }
            }
            pdf_obj* value = holder ? pdf_dict_get(ctx, holder, key) : nullptr;
            if (!pdf_is_string(ctx, value) || pdf_to_str_len(ctx, value) < kLongText) {
                continue;
            }
            if (!empty) {
                empty = pdf_new_string(ctx, "", 0);
            }
            int k = h->count;
            h->holder[k] = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, holder));
            h->num[k] = pdf_is_indirect(ctx, holder) ? pdf_to_num(ctx, holder) : 0;
            h->key[k] = key;
            h->value[k] = pdf_keep_obj(ctx, value);
            h->count++;
            PutUnmarked(ctx, h->holder[k], key, empty);
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, empty);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Puts the hidden texts back: in the dictionaries as they were, and in
// those the document now holds under their numbers, which differ where
// MuPDF added an appearance (it keeps the dictionary it changed apart, in
// its local section of changes, and the document a copy of it).
static void RestoreLongTexts(fz_context* ctx, pdf_document* doc, HiddenTexts* h) {
    for (int k = 0; k < h->count; k++) {
        pdf_obj* now = nullptr;
        fz_var(now);
        fz_try(ctx) {
            PutUnmarked(ctx, h->holder[k], h->key[k], h->value[k]);
            if (h->num[k] > 0) {
                now = pdf_load_object(ctx, doc, h->num[k]);
                if (now != h->holder[k] && pdf_is_dict(ctx, now)) {
                    PutUnmarked(ctx, now, h->key[k], h->value[k]);
                }
            }
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, now);
            pdf_drop_obj(ctx, h->holder[k]);
            pdf_drop_obj(ctx, h->value[k]);
        }
        fz_catch(ctx) {
            fz_warn(ctx, "could not put back a field's text after loading its page");
        }
    }
    h->count = 0;
}

pdf_page* LoadEnginePage(fz_context* ctx, pdf_document* doc, int index) {
    // Where the document keeps a map of its pages, MuPDF 1.21 gives a
    // page's object by number with a reference of its own that its page
    // loader never lets go of: every page loaded would stay parsed until the
    // document closes. Both that reference and the one given to this call
    // are dropped here (the page holds its own).
    const bool mapped = doc->fwd_page_map != nullptr;
    pdf_obj* pageObj = pdf_lookup_page_obj(ctx, doc, index);
    HiddenTexts hidden;
    hidden.count = 0;
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        CutParentLoops(ctx, pageObj);
        HideLongTexts(ctx, pageObj, &hidden);
        const int refsBefore = pdf_obj_refs(ctx, pageObj);
        page = pdf_load_page(ctx, doc, index);
        // A page loaded now (not one open already) holds one reference, and
        // the loader's lookup left another.
        if (mapped && page && page->obj == pageObj && pdf_obj_refs(ctx, pageObj) >= refsBefore + 2) {
            pdf_drop_obj(ctx, pageObj);
        }
    }
    fz_always(ctx) {
        RestoreLongTexts(ctx, doc, &hidden);
        if (mapped) {
            pdf_drop_obj(ctx, pageObj);
        }
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return page;
}

// MuPDF 1.21 lays out the "Sign here" text of a signature field it draws a
// look for (and the texts of signature looks it makes) in
// pdf_layout_fit_text. When an allocation in there fails, that function
// frees the text it was building and returns it all the same, and its
// caller goes on to draw it: freed memory, read while loading any page
// with such a field once the memory limit is reached. The link step routes
// MuPDF's calls of the function, and of fz_drop_text, through these two,
// which notice a text dropped on the way out (or none made) and raise
// instead, so the appearance fails the way MuPDF means failures to.
extern "C" {
fz_text* __real_pdf_layout_fit_text(fz_context* ctx,
                                    fz_font* font,
                                    fz_text_language lang,
                                    const char* str,
                                    fz_rect bounds);
void __real_fz_drop_text(fz_context* ctx, const fz_text* text);
fz_text* __wrap_pdf_layout_fit_text(fz_context* ctx,
                                    fz_font* font,
                                    fz_text_language lang,
                                    const char* str,
                                    fz_rect bounds);
void __wrap_fz_drop_text(fz_context* ctx, const fz_text* text);
}

namespace {
struct LayoutWatch {
    int depth = 0;
    const fz_text* dropped = nullptr;  // the last text dropped inside a layout
};
thread_local LayoutWatch tLayoutWatch;
}  // namespace

void __wrap_fz_drop_text(fz_context* ctx, const fz_text* text) {
    if (tLayoutWatch.depth > 0 && text) {
        tLayoutWatch.dropped = text;
    }
    __real_fz_drop_text(ctx, text);
}

fz_text* __wrap_pdf_layout_fit_text(fz_context* ctx,
                                    fz_font* font,
                                    fz_text_language lang,
                                    const char* str,
                                    fz_rect bounds) {
    LayoutWatch& watch = tLayoutWatch;
    const fz_text* outer = watch.dropped;
    fz_text* text = nullptr;
    fz_var(text);
    watch.depth++;
    watch.dropped = nullptr;
    fz_try(ctx) {
        text = __real_pdf_layout_fit_text(ctx, font, lang, str, bounds);
    }
    fz_always(ctx) {
        watch.depth--;
    }
    fz_catch(ctx) {
        watch.dropped = outer;
        fz_rethrow(ctx);
    }
    const fz_text* dropped = watch.dropped;
    watch.dropped = outer;
    if (!text || text == dropped) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "cannot lay out the text of a signature appearance");
    }
    return text;
}
