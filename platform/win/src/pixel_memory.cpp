// Memory for the pixels of large images (see pixel_memory.h).
#include "pixel_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gdi::detail {

namespace {

constexpr size_t kHugePage = (size_t)2 << 20;

// A page of 612x792 points at 72 dpi is 1.9 MB of pixels: one huge page
// costs one fault where 4 KB pages cost 470. From 1.5 MB on, so that the
// unused end of the last huge page stays below a third of the block.
bool UsesMapping(size_t size) {
    return size >= kHugePage / 4 * 3;
}

size_t Mapped(size_t size) {
    return (size + kHugePage - 1) & ~(kHugePage - 1);
}

std::mutex gSpareLock;
uint8_t* gSpare = nullptr;
size_t gSpareSize = 0;

uint8_t* MapAligned(size_t mapped) {
    // Over-allocated by one huge page, then trimmed to an aligned start.
    size_t span = mapped + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    uintptr_t start = ((uintptr_t)raw + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    size_t head = start - (uintptr_t)raw;
    if (head) {
        munmap(raw, head);
    }
    size_t tail = span - head - mapped;
    if (tail) {
        munmap((uint8_t*)start + mapped, tail);
    }
#ifdef MADV_HUGEPAGE
    madvise((void*)start, mapped, MADV_HUGEPAGE);
#endif
    return (uint8_t*)start;
}

}  // namespace

uint8_t* AllocPixels(size_t size, bool zero, uint8_t fill) {
    if (!UsesMapping(size)) {
        uint8_t* mem = (uint8_t*)(zero ? calloc(size, 1) : malloc(size));
        if (mem && !zero) {
            memset(mem, fill, size);
        }
        return mem;
    }
    size_t mapped = Mapped(size);
    uint8_t* mem = nullptr;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> g(gSpareLock);
        if (gSpare && gSpareSize == mapped) {
            mem = gSpare;
            gSpare = nullptr;
        }
    }
    if (!mem) {
        mem = MapAligned(mapped);
        fresh = true;
    }
    if (mem && (!zero || !fresh)) {
        memset(mem, zero ? 0 : fill, size);
    }
    return mem;
}

void FreePixels(uint8_t* mem, size_t size) {
    if (!mem) {
        return;
    }
    if (!UsesMapping(size)) {
        free(mem);
        return;
    }
    size_t mapped = Mapped(size);
    uint8_t* old = nullptr;
    size_t oldSize = 0;
    {
        std::lock_guard<std::mutex> g(gSpareLock);
        old = gSpare;
        oldSize = gSpareSize;
        gSpare = mem;
        gSpareSize = mapped;
    }
    if (old) {
        munmap(old, oldSize);
    }
}

}  // namespace gdi::detail
