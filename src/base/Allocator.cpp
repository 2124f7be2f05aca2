/*
 * Sends raw memory requests to a caller-supplied Allocator or, when none is given, to the C heap,
 * and implements PoolAllocator, an arena over a chain of calloc'ed blocks. Blocks are linked from
 * firstBlock in creation order, Alloc hands out memory only from currBlock, and FreeAll walks the
 * chain to release every block at once.
 */
#include "Allocator.h"

#include "Crash.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

void* Allocator::MemAlloc(Allocator* a, size_t size) {
    return a ? a->Alloc(size) : malloc(size);
}

void* Allocator::MemRealloc(Allocator* a, void* ptr, size_t size) {
    return a ? a->Realloc(ptr, size) : realloc(ptr, size);
}

void Allocator::MemFree(Allocator* a, void* ptr) {
    if (a) {
        a->Free(ptr);
    } else {
        free(ptr);
    }
}

void* Allocator::AllocZero(Allocator* a, size_t size) {
    void* p = MemAlloc(a, size);
    if (p) {
        memset(p, 0, size);
    }
    return p;
}

wchar_t* Allocator::DupW(Allocator* a, const wchar_t* s) {
    if (!s) {
        return nullptr;
    }
    size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
    void* p = MemAlloc(a, bytes);
    if (p) {
        memcpy(p, s, bytes);
    }
    return static_cast<wchar_t*>(p);
}

PoolAllocator::~PoolAllocator() {
    FreeAll();
    rounding = 8;
}

void PoolAllocator::FreeAll() {
    Block* b = firstBlock;
    while (b) {
        Block* next = b->next;
        free(b);
        b = next;
    }
    firstBlock = nullptr;
    currBlock = nullptr;
}

static size_t RoundUp(size_t n, size_t r) {
    size_t rem = n % r;
    if (rem == 0) {
        return n;
    }
    // Rounding up would wrap past SIZE_MAX, so the process ends instead of returning a small size.
    // For example, n=13 and r=8 give rem 5 and a result of 16.
    CrashIf(n > SIZE_MAX - (r - rem));
    return n + (r - rem);
}

void* PoolAllocator::Alloc(size_t size) {
    size = RoundUp(size, rounding);
    // A piece that does not fit starts a new block, and the unused tail of the old block is never
    // handed out.
    if (!currBlock || currBlock->freeBytes < size) {
        size_t dataSize = RoundUp(size > minBlockSize ? size : minBlockSize, rounding);
        CrashIf(dataSize > UINT32_MAX);
        Block* b = static_cast<Block*>(calloc(1, sizeof(Block) + dataSize));
        CrashIf(!b);
        b->size = static_cast<uint32_t>(dataSize);
        b->freeBytes = static_cast<uint32_t>(dataSize);
        if (!firstBlock) {
            firstBlock = b;
        }
        if (currBlock) {
            currBlock->next = b;
        }
        currBlock = b;
    }
    // Pieces are taken from the front, and size minus freeBytes is the count of bytes already
    // handed out.
    uint8_t* p = currBlock->Data() + (currBlock->size - currBlock->freeBytes);
    currBlock->freeBytes -= static_cast<uint32_t>(size);
    return p;
}

void* PoolAllocator::Realloc(void*, size_t) {
    CrashTrap("PoolAllocator::Realloc is not supported");
}

void* MemDup(const void* data, size_t size) {
    // A zero size still asks for one byte, so a successful call is never null.
    void* p = malloc(size ? size : 1);
    if (p && size) {
        memcpy(p, data, size);
    }
    return p;
}
