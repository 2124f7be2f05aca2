// Memory for the pixels of large images (see pixel_memory.h).
#include "pixel_memory.h"

#include "win/gdi.h"
#include "win/largemem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gdi::detail {

namespace {

std::mutex gSpareLock;
uint8_t* gSpare = nullptr;
size_t gSpareSize = 0;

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
