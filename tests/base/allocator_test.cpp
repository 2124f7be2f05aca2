/*
 * Checks how the pool allocator carves rounded pieces from its blocks, that those pieces come
 * zeroed and aligned, that Realloc is fatal, and that the Allocator helpers fall back on the heap
 * for a null allocator.
 */
#include "base/Allocator.h"

#include <gtest/gtest.h>

#include <cwchar>

TEST(PoolAllocator, CarvesRoundedPiecesFromOneBlock) {
    // Block size 64 and rounding 4: a request of 1 rounds to 4 and a request of 5 to 8, so the
    // pieces start at offsets 0, 4 and 12, and 16 bytes are used.
    PoolAllocator pool(64, 4);
    char* a = static_cast<char*>(pool.Alloc(1));
    char* b = static_cast<char*>(pool.Alloc(5));
    char* c = static_cast<char*>(pool.Alloc(4));
    EXPECT_EQ(b - a, 4);
    EXPECT_EQ(c - a, 12);
    EXPECT_EQ(static_cast<void*>(a), pool.firstBlock->Data());
    EXPECT_EQ(pool.firstBlock->freeBytes, 64u - 16u);
}

TEST(PoolAllocator, LargeRequestGetsItsOwnBlockAndOldRestIsAbandoned) {
    // With rounding 8, the first Alloc(8) leaves 24 of the 32 bytes free. A request of 100 rounds
    // to 104, which is more than a block holds, so it gets a block of exactly that size, linked
    // after the first.
    PoolAllocator pool(32, 8);
    pool.Alloc(8);
    PoolAllocator::Block* first = pool.currBlock;
    void* big = pool.Alloc(100);
    EXPECT_NE(pool.currBlock, first);
    EXPECT_EQ(first->next, pool.currBlock);
    EXPECT_EQ(pool.currBlock->size, 104u);
    EXPECT_EQ(big, pool.currBlock->Data());
    // The first block's 24 free bytes are never used again.
    pool.Alloc(8);
    EXPECT_EQ(first->freeBytes, 24u);
}

TEST(PoolAllocator, BlocksAreZeroedAndAligned) {
    PoolAllocator pool;
    for (int i = 0; i < 100; i++) {
        auto* p = static_cast<unsigned char*>(pool.Alloc(13));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
        for (int j = 0; j < 13; j++) {
            EXPECT_EQ(p[j], 0);
        }
    }
}

TEST(PoolAllocatorDeathTest, ReallocEndsTheProcess) {
    EXPECT_DEATH(
        {
            PoolAllocator pool;
            void* p = pool.Alloc(8);
            pool.Realloc(p, 16);
        },
        "fatal");
}

TEST(Allocator, NullAllocatorMeansTheHeap) {
    void* p = Allocator::AllocZero(nullptr, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<char*>(p)[15], 0);
    Allocator::MemFree(nullptr, p);

    PoolAllocator pool;
    wchar_t* w = Allocator::DupW(&pool, L"abc");
    EXPECT_STREQ(w, L"abc");
    EXPECT_EQ(Allocator::DupW(&pool, nullptr), nullptr);

    const char bytes[] = {1, 2, 3};
    void* copy = MemDup(bytes, 3);
    EXPECT_EQ(memcmp(copy, bytes, 3), 0);
    free(copy);
}
