// Memory for the pixels of large images (see pixel_memory.h).
#include "pixel_memory.h"

#include "win/gdi.h"
#include "win/largemem.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace gdi::detail {

namespace {

std::mutex gSpareLock;
uint8_t* gSpare = nullptr;
size_t gSpareSize = 0;

// Blocks made ready ahead of the images that will need them (see
// GdiPrepareImageMemory): mapped, faulted in and still zero.
struct Prepared {
    uint8_t* mem;
    size_t mapped;
};
// A plain array: the thread filling it may still run while the process
// exits, after destructors of globals would have run.
constexpr size_t kMaxPrepared = 4;
Prepared gPrepared[kMaxPrepared];  // under gSpareLock
size_t gPreparedCount = 0;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults the block in now: one call where touching it would take a fault
// per page.
void Populate(uint8_t* mem, size_t size) {
    if (madvise(mem, size, MADV_POPULATE_WRITE) != 0) {
        for (size_t i = 0; i < size; i += 4096) {
            ((volatile uint8_t*)mem)[i] = 0;
        }
    }
}

// A prepared block of at least `mapped` bytes, cut to that size; null when
// none is ready. Lock held.
uint8_t* TakePreparedLocked(size_t mapped) {
    size_t best = gPreparedCount;
    for (size_t i = 0; i < gPreparedCount; i++) {
        if (gPrepared[i].mapped >= mapped && (best == gPreparedCount || gPrepared[i].mapped < gPrepared[best].mapped)) {
            best = i;
        }
    }
    if (best == gPreparedCount) {
        return nullptr;
    }
    Prepared p = gPrepared[best];
    gPrepared[best] = gPrepared[--gPreparedCount];
    if (p.mapped > mapped) {
        largemem::Unmap(p.mem + mapped, p.mapped - mapped);
    }
    return p.mem;
}

}  // namespace

uint8_t* AllocPixels(size_t size, bool zero, uint8_t fill) {
    if (size < largemem::kMinSize) {
        uint8_t* mem = (uint8_t*)(zero ? calloc(size, 1) : malloc(size));
        if (mem && !zero) {
            memset(mem, fill, size);
        }
        return mem;
    }
    size_t mapped = largemem::MappedSize(size);
    uint8_t* mem = nullptr;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> g(gSpareLock);
        if (gSpare && gSpareSize == mapped) {
            mem = gSpare;
            gSpare = nullptr;
        } else if ((mem = TakePreparedLocked(mapped)) != nullptr) {
            fresh = true;  // still zero
        }
    }
    if (!mem) {
        mem = (uint8_t*)largemem::Map(mapped);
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
    if (size < largemem::kMinSize) {
        free(mem);
        return;
    }
    size_t mapped = largemem::MappedSize(size);
    uint8_t* old = nullptr;
    size_t oldSize = 0;
    {
        std::lock_guard<std::mutex> g(gSpareLock);
        old = gSpare;
        oldSize = gSpareSize;
        gSpare = mem;
        gSpareSize = mapped;
    }
    largemem::Unmap(old, oldSize);
}

}  // namespace gdi::detail

void GdiPrepareImageMemory(int width, int height, int count) {
    using namespace gdi::detail;
    if (width <= 0 || height <= 0 || count <= 0) {
        return;
    }
    size_t size = (size_t)width * (size_t)height * 4;
    if (size < largemem::kMinSize) {
        return;
    }
    size_t mapped = largemem::MappedSize(size);
    try {
        std::thread([mapped, count] {
            for (int i = 0; i < count; i++) {
                uint8_t* mem = (uint8_t*)largemem::Map(mapped);
                if (!mem) {
                    return;
                }
                Populate(mem, mapped);
                std::lock_guard<std::mutex> g(gSpareLock);
                if (gPreparedCount >= kMaxPrepared) {
                    largemem::Unmap(mem, mapped);
                    return;
                }
                gPrepared[gPreparedCount++] = {mem, mapped};
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the images fault their memory in themselves.
    }
}
