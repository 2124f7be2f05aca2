/*
 * Checks GrowArray's growth policy: a 15-element inline buffer, doubling on growth, and a capacity
 * hint or reserve request that can set the size instead. The zeroed slots past the length, up to
 * and including index Cap, serve as a terminator. It also covers copying, handing the buffer over,
 * routing every buffer operation through a given allocator, freeing or deleting pointer members,
 * StrBuilder editing, ScopedFree, and ending the process on a size overflow.
 */
#include "base/GrowArray.h"
#include "base/Owners.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Counts calls and hands out heap blocks, so tests can see which buffer
// operations went through the array's allocator.
struct CountingAllocator : Allocator {
    int allocs = 0, reallocs = 0, frees = 0;
    void* Alloc(size_t size) override {
        allocs++;
        return malloc(size);
    }
    void* Realloc(void* p, size_t size) override {
        reallocs++;
        return realloc(p, size);
    }
    void Free(void* p) override {
        frees++;
        free(p);
    }
};

// Reads index Cap as well, so the buffer holds Cap + 1 elements, the last one being the terminator
// slot.
bool AllZeroFrom(const GrowArray<int>& a, size_t from) {
    for (size_t i = from; i <= a.Cap(); i++) {
        if (a[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(GrowArray, NewArrayUsesInlineBufferWithZeroTerminator) {
    GrowArray<int> a;
    EXPECT_EQ(a.Len(), 0u);
    EXPECT_EQ(a.Cap(), 15u);
    EXPECT_TRUE(a.IsInline());
    EXPECT_TRUE(AllZeroFrom(a, 0));
}

TEST(GrowArray, GrowthDoublesAndKeepsZeroTail) {
    GrowArray<int> a;
    for (int i = 1; i <= 15; i++) {
        a.Append(i);
    }
    EXPECT_TRUE(a.IsInline());
    a.Append(16);
    EXPECT_FALSE(a.IsInline());
    // The 16th element overflows the 15 inline slots and doubles the capacity to 30; the 31st
    // element below doubles it again to 60.
    EXPECT_EQ(a.Cap(), 30u);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(a[i], i + 1);
    }
    EXPECT_TRUE(AllZeroFrom(a, 16));
    for (int i = 17; i <= 31; i++) {
        a.Append(i);
    }
    EXPECT_EQ(a.Cap(), 60u);
    EXPECT_TRUE(AllZeroFrom(a, 31));
}

TEST(GrowArray, CapacityHintSetsFirstGrowth) {
    StrBuilder sb(256);
    sb.Append("0123456789abcdef");
    // Sixteen chars overflow the inline buffer, and the first growth takes the hint of 256 instead
    // of doubling to 30.
    EXPECT_EQ(sb.Cap(), 256u);
    EXPECT_STREQ(sb.Get(), "0123456789abcdef");
}

TEST(GrowArray, ReserveTakesRequestWhenLargerThanDouble) {
    GrowArray<int> a;
    // 100 exceeds the doubled 30, so the request is taken as it is; the smaller request after it
    // changes nothing.
    a.Reserve(100);
    EXPECT_EQ(a.Cap(), 100u);
    a.Reserve(50);
    EXPECT_EQ(a.Cap(), 100u);
}

TEST(GrowArray, OpenGapPastEndLeavesZeros) {
    GrowArray<int> a;
    for (int i = 1; i <= 5; i++) {
        a.Append(i);
    }
    // The gap at index 8 lies past length 5, so indices 5 to 7 are filled with zeros and the
    // length becomes 10.
    int* gap = a.OpenGapAt(8, 2);
    gap[0] = 80;
    gap[1] = 90;
    EXPECT_EQ(a.Len(), 10u);
    EXPECT_EQ(a[4], 5);
    EXPECT_EQ(a[5], 0);
    EXPECT_EQ(a[6], 0);
    EXPECT_EQ(a[7], 0);
    EXPECT_EQ(a[8], 80);
    EXPECT_EQ(a[9], 90);
    EXPECT_EQ(a[10], 0);
}

TEST(GrowArray, InsertRemovePopReverse) {
    GrowArray<int> a;
    a.Append(1);
    a.Append(3);
    // The value comes first and the index second: [1, 3] becomes [1, 2, 3], then [0, 1, 2, 3].
    a.InsertAt(2, 1);
    a.InsertAt(0, 0);
    ASSERT_EQ(a.Len(), 4u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[2], 2);
    // Removing the last element leaves a zero where it stood; Reverse then turns [0, 1, 2] into
    // [2, 1, 0].
    a.RemoveAt(3);
    EXPECT_EQ(a.Len(), 3u);
    EXPECT_EQ(a[3], 0);
    a.Reverse();
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a.Pop(), 0);
    EXPECT_EQ(a.Len(), 2u);
    EXPECT_EQ(a[2], 0);
    EXPECT_TRUE(a.Remove(2));
    EXPECT_FALSE(a.Remove(7));
    EXPECT_EQ(a.Find(1), 0);
    EXPECT_TRUE(a.Contains(1));
    EXPECT_EQ(a.Pop(), 1);
    EXPECT_EQ(a.Pop(), 0);  // empty: zero, nothing changes
    EXPECT_EQ(a.Len(), 0u);
}

TEST(GrowArray, AppendingPartOfItselfSurvivesGrowth) {
    StrBuilder sb;
    sb.Append("abcdefghij");
    // The source points into the array's own inline buffer, and the text must still come out whole
    // after the array moves to the heap.
    sb.Append(sb.Get(), 10);  // grows past the built-in buffer
    EXPECT_STREQ(sb.Get(), "abcdefghijabcdefghij");
}

TEST(GrowArray, AssignmentCopiesAndSelfAssignmentIsHarmless) {
    GrowArray<int> a;
    for (int i = 0; i < 20; i++) {
        a.Append(i);
    }
    GrowArray<int> b;
    b.Append(99);
    b = a;
    EXPECT_EQ(b.Len(), 20u);
    EXPECT_EQ(b[19], 19);
    EXPECT_TRUE(AllZeroFrom(b, 20));
    const GrowArray<int>& alias = a;
    // Assigning through a reference to itself must leave the contents as they were.
    a = alias;
    EXPECT_EQ(a.Len(), 20u);
    EXPECT_EQ(a[19], 19);
    GrowArray<int> c(a);
    EXPECT_EQ(c.Len(), 20u);
    EXPECT_NE(c.LendData(), a.LendData());
}

TEST(GrowArray, TakeBufferFromInlineAndHeap) {
    StrBuilder sb;
    sb.Append("abc");
    // From the inline buffer the caller gets a separate block to free, and the builder is reset to
    // an empty inline state.
    char* s = sb.TakeBuffer();
    EXPECT_STREQ(s, "abc");
    free(s);
    EXPECT_EQ(sb.Len(), 0u);
    EXPECT_EQ(sb.Cap(), 15u);
    EXPECT_TRUE(sb.IsInline());

    sb.Append("0123456789012345678901234567890");
    const char* heap = sb.Get();
    s = sb.TakeBuffer();
    EXPECT_EQ(s, heap);  // the heap buffer itself is handed over
    EXPECT_STREQ(s, "0123456789012345678901234567890");
    free(s);
}

TEST(GrowArray, BuffersGoThroughTheAllocator) {
    CountingAllocator alloc;
    {
        GrowArray<int> a(0, &alloc);
        for (int i = 0; i < 40; i++) {
            a.Append(i);
        }
        // 40 appends: one allocation when leaving the inline buffer at the 16th element (capacity
        // 30), one reallocation at the 31st (capacity 60), and the rest fit.
        EXPECT_EQ(alloc.allocs, 1);
        EXPECT_EQ(alloc.reallocs, 1);
    }
    EXPECT_EQ(alloc.frees, 1);
}

TEST(GrowArray, FreeMembersAndDeleteMembers) {
    GrowArray<char*> strs;
    strs.Append(strdup("a"));
    strs.Append(nullptr);
    strs.Append(strdup("b"));
    EXPECT_EQ(strs[3], nullptr);  // pointer arrays end in a null
    // Null members are allowed and stay harmless, and the array is emptied afterwards.
    strs.FreeMembers();
    EXPECT_EQ(strs.Len(), 0u);

    struct Obj {
        explicit Obj(int* d) : deleted(d) {}
        virtual ~Obj() { (*deleted)++; }
        int* deleted;
    };
    int deleted = 0;
    GrowArray<Obj*> objs;
    objs.Append(new Obj(&deleted));
    objs.Append(nullptr);
    objs.Append(new Obj(&deleted));
    objs.DeleteMembers();
    // Only the two real objects are counted; the null member is passed over without harm.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(objs.Len(), 0u);
}

TEST(StrBuilder, AppendAndRemoveRange) {
    StrBuilder sb;
    // Null and empty input both append nothing.
    sb.Append(nullptr);
    sb.Append("");
    EXPECT_EQ(sb.Len(), 0u);
    sb.Append("hello world", 5);
    sb.Append('!');
    EXPECT_STREQ(sb.Get(), "hello!");
    // Removes the 3 chars from index 1 ("ell"), and the vacated tail slots are zeroed.
    sb.RemoveAt(1, 3);
    EXPECT_STREQ(sb.Get(), "ho!");
    EXPECT_EQ(sb[3], 0);
    EXPECT_EQ(sb[4], 0);
    sb.RemoveAt(0);
    EXPECT_STREQ(sb.Get(), "o!");

    WStrBuilder wb;
    wb.Append(L"ab");
    // AppendOwned accepts a heap string and ignores null.
    wb.AppendOwned(wcsdup(L"cd"));
    wb.AppendOwned(nullptr);
    EXPECT_STREQ(wb.Get(), L"abcd");
}

TEST(ScopedFree, SetFreesPreviousAndStealReleases) {
    ScopedFree<char> s(strdup("one"));
    s.Set(strdup("two"));
    EXPECT_STREQ(s.Get(), "two");
    // After StealData the pointer belongs to the caller, who must free it.
    char* p = s.StealData();
    EXPECT_EQ(s.Get(), nullptr);
    free(p);
}

using GrowArrayDeathTest = ::testing::Test;

TEST_F(GrowArrayDeathTest, OverflowEndsTheProcess) {
    // Expected to end the process with a message containing "fatal", even though INT_MAX + 1 ints,
    // about 8 GiB, would fit in a 64-bit size_t.
    EXPECT_DEATH(
        {
            GrowArray<int> a;
            a.Reserve((size_t)INT_MAX);
        },
        "fatal");
    // (SIZE_MAX / 8 + 1) elements of 8 bytes, counting the terminator slot, come to 2^64 on a
    // 64-bit size_t and wrap.
    EXPECT_DEATH(
        {
            GrowArray<uint64_t> a;
            a.Reserve(SIZE_MAX / 8);
        },
        "fatal");
}
