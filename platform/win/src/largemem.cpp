#include "win/largemem.h"

#include <sys/mman.h>

#include <cstdint>

namespace largemem {

void* Map(size_t size, bool hugePages) {
    size_t mapped = MappedSize(size);
    // Over-allocated by one huge page, then trimmed to an aligned start.
    size_t span = mapped + kAlignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    uintptr_t start = ((uintptr_t)raw + kAlignment - 1) & ~(uintptr_t)(kAlignment - 1);
    size_t head = start - (uintptr_t)raw;
    if (head) {
        munmap(raw, head);
    }
    size_t tail = span - head - mapped;
    if (tail) {
        munmap((uint8_t*)start + mapped, tail);
    }
#ifdef MADV_HUGEPAGE
    // Where the system gives huge pages unasked, a block that should cost
    // only what is written says so.
    madvise((void*)start, mapped, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    return (void*)start;
}

void Unmap(void* block, size_t size) {
    if (block) {
        munmap(block, MappedSize(size));
    }
}

}  // namespace largemem
