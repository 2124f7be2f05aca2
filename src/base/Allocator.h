// Allocation interface of the containers, and an arena for many small
// objects that are released all together.
#pragma once

#include <cstddef>
#include <cstdint>

class Allocator {
  public:
    virtual ~Allocator() = default;
    virtual void* Alloc(size_t size) = 0;
    virtual void* Realloc(void* ptr, size_t size) = 0;
    virtual void Free(void* ptr) = 0;

    // A null allocator means the C heap (malloc, realloc, free).
    static void* MemAlloc(Allocator* a, size_t size);
    static void* MemRealloc(Allocator* a, void* ptr, size_t size);
    static void MemFree(Allocator* a, void* ptr);
    static void* AllocZero(Allocator* a, size_t size);
    // Copy of a wide string with its terminator; null for null or when
    // allocation fails.
    static wchar_t* DupW(Allocator* a, const wchar_t* s);
};

// Arena: Alloc carves rounded-up pieces from zero-filled blocks; Free does
// nothing and Realloc is refused (it ends the process). Memory returns when
// the pool is destroyed. Alloc never returns null.
class PoolAllocator : public Allocator {
  public:
    struct Block {
        Block* next;
        uint32_t size;       // data bytes
        uint32_t freeBytes;  // data bytes not yet handed out
        // data follows the header
        uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    explicit PoolAllocator(uint32_t minBlockSize = 4096, uint32_t rounding = 8)
        : minBlockSize(minBlockSize), rounding(rounding ? rounding : 1) {}
    PoolAllocator(const PoolAllocator&) = delete;
    PoolAllocator& operator=(const PoolAllocator&) = delete;
    ~PoolAllocator() override;

    void* Alloc(size_t size) override;
    [[noreturn]] void* Realloc(void* ptr, size_t size) override;
    void Free(void* ptr) override {}

    // Releases every block; the pool can be used again afterwards.
    void FreeAll();

    uint32_t minBlockSize;
    uint32_t rounding;
    Block* currBlock = nullptr;
    Block* firstBlock = nullptr;
};

// New malloc copy of size bytes; null when out of memory.
void* MemDup(const void* data, size_t size);
