// Memory for the pixels of large images (see pixel_memory.h).
#include "pixel_memory.h"

#include "win/gdi.h"
#include "win/largemem.h"

#include <sys/mman.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace gdi::detail {

namespace {

std::mutex gSpareLock;
uint8_t* gSpare = nullptr;
size_t gSpareSize = 0;
// A block being faulted in on a helper thread, and its mapped size; an
// image that fits it waits for it rather than faulting in another block
// beside it.
bool gWarming = false;
size_t gWarmingSize = 0;
// Never destroyed: a helper may still end its work while the process exits.
std::condition_variable& Warmed() {
    static auto* warmed = new std::condition_variable();
    return *warmed;
}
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
        std::unique_lock<std::mutex> g(gSpareLock);
        if (!gSpare && gWarming && SpareFits(gWarmingSize, mapped)) {
            Warmed().wait(g, [] { return !gWarming; });
        }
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

void WarmPixelsInBackground(size_t size) {
    if (size < largemem::kMinSize) {
        return;
    }
    size_t mapped = largemem::MappedSize(size);
    {
        std::lock_guard<std::mutex> g(gSpareLock);
        if (gSpare || gWarming) {
            return;
        }
        gWarming = true;
        gWarmingSize = mapped;
    }
    auto warm = [mapped] {
        auto* mem = (uint8_t*)largemem::Map(mapped);
        if (mem) {
            // One write per huge page faults in the whole block.
            for (size_t at = 0; at < mapped; at += largemem::kAlignment) {
                ((volatile uint8_t*)mem)[at] = 0;
            }
        }
        bool keep = false;
        {
            std::lock_guard<std::mutex> g(gSpareLock);
            gWarming = false;
            // A block freed meanwhile is the spare already, and warm.
            keep = mem && !gSpare;
            if (keep) {
                gSpare = mem;
                gSpareSize = mapped;
            }
        }
        Warmed().notify_all();
        if (!keep) {
            largemem::Unmap(mem, mapped);
        }
    };
    try {
        std::thread(warm).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> g(gSpareLock);
            gWarming = false;
        }
        Warmed().notify_all();
    }
}

}  // namespace gdi::detail
