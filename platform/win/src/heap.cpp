#include "win/heap.h"

#include "win/kernel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

// ---- Private heaps ----------------------------------------------------------
//
// A heap is a list of mappings (chunks). Each chunk holds a run of blocks,
// each a 16-byte header {capacity including the header, with bit 0 set while
// in use; size asked for} followed by its bytes, and ends with a header of
// capacity 0. Free neighbours merge when a block is freed and while
// allocation walks past them. The heap's own record sits at the start of its
// first mapping, so creating a heap allocates nothing from the C library.

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kMinBlock = 32;
constexpr size_t kUsed = 1;
constexpr size_t kGrowth = 256 * 1024;
constexpr uint64_t kHeapMagic = 0x5044465048454150ULL;

struct BlockHeader {
    size_t capacity;  // bytes including this header; bit 0: in use
    size_t requested;
};
static_assert(sizeof(BlockHeader) == kAlign);

struct Chunk {
    Chunk* next;
    size_t mapped;  // bytes of the mapping
    char* base;     // start of the mapping
    char* blocks;   // first block header
    char* end;      // the closing header
};

struct Heap {
    uint64_t magic;
    std::mutex lock;
    size_t maximum;  // 0: grows
    Chunk* chunks;
};

size_t RoundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

size_t PageSize() {
    return (size_t)sysconf(_SC_PAGESIZE);
}

BlockHeader* At(char* p) {
    return reinterpret_cast<BlockHeader*>(p);
}

size_t CapacityOf(BlockHeader* b) {
    return b->capacity & ~kUsed;
}

bool InUse(BlockHeader* b) {
    return b->capacity & kUsed;
}

// Lays out a chunk over [start, base + mapped): one free block and the
// closing header.
Chunk* InitChunk(char* base, size_t mapped, char* start) {
    Chunk* c = reinterpret_cast<Chunk*>(start);
    c->next = nullptr;
    c->mapped = mapped;
    c->base = base;
    c->blocks = start + RoundUp(sizeof(Chunk), kAlign);
    c->end = base + mapped - sizeof(BlockHeader);
    At(c->blocks)->capacity = (size_t)(c->end - c->blocks);
    At(c->blocks)->requested = 0;
    At(c->end)->capacity = kUsed;  // capacity 0, never free
    At(c->end)->requested = 0;
    return c;
}

// Overhead of a chunk beyond its blocks.
size_t ChunkOverhead() {
    return RoundUp(sizeof(Chunk), kAlign) + sizeof(BlockHeader);
}

void* Map(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Merges the free blocks that follow a free block into it.
void AbsorbFollowing(BlockHeader* b) {
    for (;;) {
        BlockHeader* next = At(reinterpret_cast<char*>(b) + CapacityOf(b));
        if (InUse(next)) {
            return;
        }
        b->capacity += next->capacity;
    }
}

// Cuts a block down to `need` bytes when the rest can hold a block of its
// own; the rest becomes free.
void Split(BlockHeader* b, size_t need) {
    size_t capacity = CapacityOf(b);
    if (capacity - need < kMinBlock) {
        return;
    }
    BlockHeader* rest = At(reinterpret_cast<char*>(b) + need);
    rest->capacity = capacity - need;
    rest->requested = 0;
    AbsorbFollowing(rest);
    b->capacity = need | (b->capacity & kUsed);
}

// Bytes a block of `bytes` needs, or 0 when that cannot be represented.
size_t BlockNeed(size_t bytes) {
    if (bytes > SIZE_MAX / 2) {
        return 0;
    }
    size_t need = RoundUp(bytes, kAlign) + sizeof(BlockHeader);
    return need < kMinBlock ? kMinBlock : need;
}

Heap* HeapOf(HANDLE h) {
    Heap* heap = static_cast<Heap*>(h);
    return heap && heap != INVALID_HANDLE_VALUE && heap->magic == kHeapMagic ? heap : nullptr;
}

// With the heap's lock held: the header of a live block, or null.
BlockHeader* FindBlock(Heap* heap, void* p) {
    char* target = static_cast<char*>(p) - sizeof(BlockHeader);
    for (Chunk* c = heap->chunks; c; c = c->next) {
        if (target < c->blocks || target >= c->end) {
            continue;
        }
        for (char* q = c->blocks; q < c->end; q += CapacityOf(At(q))) {
            if (q == target) {
                return InUse(At(q)) ? At(q) : nullptr;
            }
            if (q > target) {
                break;
            }
        }
        return nullptr;
    }
    return nullptr;
}

// With the heap's lock held.
BlockHeader* Allocate(Heap* heap, size_t need) {
    for (Chunk* c = heap->chunks; c; c = c->next) {
        for (char* q = c->blocks; q < c->end; q += CapacityOf(At(q))) {
            BlockHeader* b = At(q);
            if (InUse(b)) {
                continue;
            }
            AbsorbFollowing(b);
            if (CapacityOf(b) >= need) {
                b->capacity |= kUsed;
                Split(b, need);
                return b;
            }
        }
    }
    if (heap->maximum) {
        return nullptr;
    }
    size_t mapped = RoundUp(need + ChunkOverhead() > kGrowth ? need + ChunkOverhead() : kGrowth, PageSize());
    char* base = static_cast<char*>(Map(mapped));
    if (!base) {
        return nullptr;
    }
    Chunk* c = InitChunk(base, mapped, base);
    c->next = heap->chunks;
    heap->chunks = c;
    BlockHeader* b = At(c->blocks);
    b->capacity |= kUsed;
    Split(b, need);
    return b;
}

void FreeBlock(BlockHeader* b) {
    b->capacity &= ~kUsed;
    b->requested = 0;
    AbsorbFollowing(b);
}

}  // namespace

HANDLE HeapCreate(DWORD options, size_t initialSize, size_t maximumSize) {
    size_t want = maximumSize ? (maximumSize > initialSize ? maximumSize : initialSize) : initialSize;
    size_t front = RoundUp(sizeof(Heap), kAlign);
    if (want > SIZE_MAX / 2) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t mapped = RoundUp(want + front + ChunkOverhead() + kMinBlock, PageSize());
    char* base = static_cast<char*>(Map(mapped));
    if (!base) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Heap* heap = new (base) Heap();
    heap->magic = kHeapMagic;
    heap->maximum = maximumSize;
    heap->chunks = InitChunk(base, mapped, base + front);
    return heap;
}

BOOL HeapDestroy(HANDLE h) {
    Heap* heap = HeapOf(h);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    heap->magic = 0;
    // The record lives in the first mapping, which is the last in the list.
    Chunk* c = heap->chunks;
    heap->~Heap();
    while (c) {
        Chunk* next = c->next;
        munmap(c->base, c->mapped);
        c = next;
    }
    return TRUE;
}

LPVOID HeapAlloc(HANDLE h, DWORD flags, size_t bytes) {
    Heap* heap = HeapOf(h);
    size_t need = BlockNeed(bytes);
    if (!heap || !need) {
        return nullptr;
    }
    BlockHeader* b;
    {
        std::lock_guard<std::mutex> guard(heap->lock);
        b = Allocate(heap, need);
        if (!b) {
            return nullptr;
        }
        b->requested = bytes;
    }
    void* p = b + 1;
    if (flags & HEAP_ZERO_MEMORY) {
        memset(p, 0, bytes);
    }
    return p;
}

LPVOID HeapReAlloc(HANDLE h, DWORD flags, LPVOID block, size_t bytes) {
    Heap* heap = HeapOf(h);
    size_t need = BlockNeed(bytes);
    if (!heap || !block || !need) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    BlockHeader* b = FindBlock(heap, block);
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t old = b->requested;
    BlockHeader* next = At(reinterpret_cast<char*>(b) + CapacityOf(b));
    if (!InUse(next)) {
        AbsorbFollowing(next);
    }
    void* result = nullptr;
    if (CapacityOf(b) >= need) {
        Split(b, need);
        result = block;
    } else if (!InUse(next) && CapacityOf(b) + CapacityOf(next) >= need) {
        b->capacity += CapacityOf(next);
        Split(b, need);
        result = block;
    } else if (!(flags & HEAP_REALLOC_IN_PLACE_ONLY)) {
        BlockHeader* moved = Allocate(heap, need);
        if (moved) {
            memcpy(moved + 1, block, old < bytes ? old : bytes);
            FreeBlock(b);
            b = moved;
            result = moved + 1;
        }
    }
    if (!result) {
        return nullptr;
    }
    b->requested = bytes;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old) {
        memset(static_cast<char*>(result) + old, 0, bytes - old);
    }
    return result;
}

BOOL HeapFree(HANDLE h, DWORD flags, LPVOID block) {
    Heap* heap = HeapOf(h);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!block) {
        return TRUE;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    BlockHeader* b = FindBlock(heap, block);
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FreeBlock(b);
    return TRUE;
}

// ---- Global memory ----------------------------------------------------------
//
// A fixed block carries a header in front of its bytes; a moveable block is a
// separate record that points to its bytes. The set of live moveable records
// tells the two forms apart.

namespace {

constexpr uint64_t kFixedMagic = 0x5844455846424C47ULL;

struct alignas(16) FixedHeader {
    uint64_t magic;
    size_t size;
};

struct MoveableBlock {
    void* data;
    size_t size;
    unsigned locks;
};

std::mutex gGlobalLock;
std::set<MoveableBlock*> gMoveable;

void* AllocBytes(size_t bytes, bool zero) {
    return zero ? calloc(1, bytes) : malloc(bytes);
}

FixedHeader* FixedOf(HGLOBAL mem) {
    if (!mem || (uintptr_t)mem % alignof(FixedHeader) != 0) {
        return nullptr;
    }
    FixedHeader* header = static_cast<FixedHeader*>(mem) - 1;
    return header->magic == kFixedMagic ? header : nullptr;
}

// With gGlobalLock held.
MoveableBlock* MoveableOf(HGLOBAL mem) {
    MoveableBlock* block = static_cast<MoveableBlock*>(mem);
    return gMoveable.count(block) ? block : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    bool zero = flags & GMEM_ZEROINIT;
    if (bytes > SIZE_MAX / 2) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & GMEM_MOVEABLE) {
        MoveableBlock* block = new (std::nothrow) MoveableBlock{AllocBytes(bytes ? bytes : 1, zero), bytes, 0};
        if (!block || !block->data) {
            delete block;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(gGlobalLock);
        gMoveable.insert(block);
        return block;
    }
    FixedHeader* header = static_cast<FixedHeader*>(AllocBytes(sizeof(FixedHeader) + bytes, zero));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->magic = kFixedMagic;
    header->size = bytes;
    return header + 1;
}

LPVOID GlobalLock(HGLOBAL mem) {
    {
        std::lock_guard<std::mutex> guard(gGlobalLock);
        if (MoveableBlock* block = MoveableOf(mem)) {
            block->locks++;
            return block->data;
        }
    }
    if (FixedOf(mem)) {
        return mem;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    {
        std::lock_guard<std::mutex> guard(gGlobalLock);
        if (MoveableBlock* block = MoveableOf(mem)) {
            if (block->locks == 0) {
                SetLastError(ERROR_NOT_LOCKED);
                return FALSE;
            }
            if (--block->locks > 0) {
                return TRUE;
            }
            SetLastError(ERROR_SUCCESS);
            return FALSE;
        }
    }
    SetLastError(FixedOf(mem) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    return FALSE;
}

size_t GlobalSize(HGLOBAL mem) {
    {
        std::lock_guard<std::mutex> guard(gGlobalLock);
        if (MoveableBlock* block = MoveableOf(mem)) {
            return block->size;
        }
    }
    if (FixedHeader* header = FixedOf(mem)) {
        return header->size;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (!mem) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(gGlobalLock);
        if (MoveableBlock* block = MoveableOf(mem)) {
            gMoveable.erase(block);
            free(block->data);
            delete block;
            return nullptr;
        }
    }
    if (FixedHeader* header = FixedOf(mem)) {
        header->magic = 0;
        free(header);
        return nullptr;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
}

// ---- Local memory -----------------------------------------------------------

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    if (flags & LMEM_MOVEABLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = AllocBytes(bytes ? bytes : 1, flags & LMEM_ZEROINIT);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return p;
}

HLOCAL LocalFree(HLOCAL mem) {
    free(mem);
    return nullptr;
}
