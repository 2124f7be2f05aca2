// Memory for large images: a freed block serves the next image that fits
// it, filled as that image asks, and images made on several threads at once
// each get memory of their own.
#include "../../platform/win/src/pixel_memory.h"
#include "win/largemem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using gdi::detail::AllocPixels;
using gdi::detail::FreePixels;

constexpr size_t kMB = (size_t)1 << 20;

bool AllBytes(const uint8_t* mem, size_t size, uint8_t value) {
    for (size_t i = 0; i < size; i++) {
        if (mem[i] != value) {
            return false;
        }
    }
    return true;
}

// A block taken from a larger spare gives its whole mapping back when it is
// freed: the next image of the spare's own size finds it again, and every
// image starts as asked whatever the block held before.
TEST(PixelMemory, ReusedBlocksAreFilledAsAskedAndKeepTheirMapping) {
    uint8_t* first = AllocPixels(3 * kMB, false, 0x11);
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(AllBytes(first, 3 * kMB, 0x11));
    FreePixels(first, 3 * kMB);

    // One huge page smaller than the spare: served by it.
    size_t small = largemem::kMinSize + 4096;
    uint8_t* second = AllocPixels(small, true, 0);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(AllBytes(second, small, 0));
    memset(second, 0x5A, small);
    FreePixels(second, small);

    // The spare is the whole block again, not the part the small one used.
    size_t large = 4 * kMB - 4096;
    uint8_t* third = AllocPixels(large, false, 0xFF);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(first, third);
    EXPECT_TRUE(AllBytes(third, large, 0xFF));

    // A larger image needs a block of its own, which is the spare then; an
    // image more than a huge page smaller than that leaves it alone.
    FreePixels(third, large);
    size_t six = 6 * kMB - 4096;
    uint8_t* bigger = AllocPixels(six, true, 0);
    ASSERT_NE(nullptr, bigger);
    EXPECT_TRUE(AllBytes(bigger, six, 0));
    FreePixels(bigger, six);
    uint8_t* tiny = AllocPixels(largemem::kMinSize, true, 0);
    ASSERT_NE(nullptr, tiny);
    EXPECT_NE(bigger, tiny);
    EXPECT_TRUE(AllBytes(tiny, largemem::kMinSize, 0));
    FreePixels(tiny, largemem::kMinSize);
}

// Images asked for from several threads at once, freed and made again: each
// gets memory of its own, filled as asked.
TEST(PixelMemory, ImagesMadeOnSeveralThreadsAreTheirOwn) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 20; i++) {
                size_t size = (2 + (size_t)((t + i) % 3)) * kMB;
                uint8_t fill = (uint8_t)(t * 16 + i);
                uint8_t* mem = AllocPixels(size, fill == 0, fill);
                ASSERT_NE(nullptr, mem);
                EXPECT_TRUE(AllBytes(mem, size, fill)) << "thread " << t << " round " << i;
                memset(mem, 0xEE, size);
                FreePixels(mem, size);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
}

}  // namespace
