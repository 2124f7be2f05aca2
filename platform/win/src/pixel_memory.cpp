// Memory for the pixels of large images (see pixel_memory.h).
#include "pixel_memory.h"

#include "win/gdi.h"
#include "win/largemem.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace gdi::detail {

namespace {

std::mutex gSpareLock;
uint8_t* gSpare = nullptr;
size_t gSpareSize = 0;
// Blocks handed out from a spare larger than their own size needs: the
// mapping's real length, which their release must give back.
std::unordered_map<uint8_t*, size_t>& Oversized() {
    static auto* blocks = new std::unordered_map<uint8_t*, size_t>();
    return *blocks;
}

// A spare serves a block that needs as much or up to one huge page less:
// what it holds beyond the need stays mapped for as long as the block lives.
bool SpareFits(size_t spare, size_t mapped) {
    return spare >= mapped && spare - mapped <= largemem::kAlignment;
}

// Keeps `mem` (`mapped` bytes) as the spare, giving back the one it replaces.
void KeepAsSpare(uint8_t* mem, size_t mapped) {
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
        if (gSpare && SpareFits(gSpareSize, mapped)) {
            mem = gSpare;
            if (gSpareSize != mapped) {
                Oversized()[mem] = gSpareSize;
            }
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
    {
        std::lock_guard<std::mutex> g(gSpareLock);
        auto it = Oversized().find(mem);
        if (it != Oversized().end()) {
            mapped = it->second;
            Oversized().erase(it);
        }
    }
    KeepAsSpare(mem, mapped);
}

}  // namespace gdi::detail
