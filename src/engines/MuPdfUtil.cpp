#include "engines/MuPdfUtil.h"

#include "fonts/pdf-system-fonts.h"
#include "win/largemem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <mutex>
#include <unordered_map>

static void LockContext(void* user, int lockNo) {
    (void)lockNo;
    ContextLock* lock = static_cast<ContextLock*>(user);
    if (!lock->try_lock()) {
        lock->lock();
    }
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
    if (IsThreadHeapReservation(base, kThreadHeapSpan) &&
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

void* LargeMalloc(size_t size) {
    void* p = largemem::Map(size);
    if (p) {
        std::lock_guard<std::mutex> g(gLargeLock);
        if (!gLargeBlocks) {
            gLargeBlocks = new std::unordered_map<void*, size_t>();
        }
        (*gLargeBlocks)[p] = size;
    }
    return p;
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

void* PoolMallocUncharged(size_t size) {
    if (size >= largemem::kMinSize) {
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
    }
    return p;
}

// Some of MuPDF's arrays grow by a fixed step (a text span by 36 glyphs), so
// a page-long span would be copied over and over. A growing block gets half
// again its size, and a request that still fits keeps the block, so the
// copies stay few; a block shrunk below half is given back.
void* PoolReallocUncharged(void* old, size_t size) {
    size_t large = old ? LargeSize(old) : 0;
    if (large || (old && size >= largemem::kMinSize)) {
        size_t have = large ? largemem::MappedSize(large) : malloc_usable_size(old);
        if (large && size <= have && size >= largemem::kMinSize) {
            return old;
        }
        void* moved = size >= largemem::kMinSize ? LargeMalloc(size) : malloc(size);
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
        return size >= largemem::kMinSize ? LargeMalloc(size) : realloc(old, size);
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

bool MemoryBudget::Reserve(size_t bytes) {
    if (limit == 0) {
        used.fetch_add((int64_t)bytes, std::memory_order_relaxed);
        return true;
    }
    int64_t now = used.fetch_add((int64_t)bytes, std::memory_order_relaxed) + (int64_t)bytes;
    if (bytes > limit || now > (int64_t)limit) {
        used.fetch_sub((int64_t)bytes, std::memory_order_relaxed);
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

FzContexts::FzContexts(ContextLock* lock, size_t maxStore) : locks(MakeFzLocks(lock)) {
    KeepFreedHeapForReuse();
    budget.limit = EngineMemoryLimit();
    alloc = {&budget, PoolMalloc, PoolRealloc, PoolFree};
    base = fz_new_context(&alloc, &locks, maxStore);
    // Non-embedded fonts come from the installed fonts; the clones share the
    // font context and so the hooks.
    if (base) {
        pdf_install_system_fonts(base);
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
