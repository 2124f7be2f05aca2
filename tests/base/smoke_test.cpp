/*
 * Checks that a new GrowArray is empty, has capacity 15 and reads zero at index 0.
 */
#include "base/GrowArray.h"

#include <gtest/gtest.h>

TEST(GrowArraySmoke, NewArrayIsEmptyAndTerminated) {
    GrowArray<int> a;
    EXPECT_EQ(a.Len(), 0u);
    EXPECT_EQ(a.Cap(), 15u);
    EXPECT_EQ(a[0], 0);
}
