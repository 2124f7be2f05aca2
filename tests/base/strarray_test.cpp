/*
 * Tests WStrArray, a list of wcsdup'd wide strings that may include null entries. The array is
 * expected to own its strings and free them, and copies make their own duplicates. The tests cover
 * exact and case-insensitive search, joining, splitting, natural and code-unit sorting, and reset.
 * HashedWStrList hashes each entry by folding ASCII case and turning every other UTF-16 unit into
 * 0x80 before MurmurHash2, and a hash match is confirmed against the text. A custom Allocator
 * counts how many strings the list frees.
 */
#include "base/MurmurHash.h"
#include "base/StrArray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Each entry is a separate heap copy that the array takes over on Append; null stays a null entry.
wchar_t* Dup(const wchar_t* s) {
    return s ? wcsdup(s) : nullptr;
}

WStrArray Make(std::initializer_list<const wchar_t*> items) {
    WStrArray a;
    for (const wchar_t* s : items) {
        a.Append(Dup(s));
    }
    return a;
}

// Entries as texts; null shows as "<null>".
std::vector<std::wstring> Entries(const WStrArray& a) {
    std::vector<std::wstring> res;
    for (const wchar_t* s : a) {
        res.push_back(s ? s : L"<null>");
    }
    return res;
}

using Texts = std::vector<std::wstring>;

// Changing a's first string afterwards shows that b holds its own copy, not a shared pointer.
TEST(WStrArray, CopyConstructorDuplicatesStrings) {
    WStrArray a = Make({L"one", nullptr, L"three"});
    WStrArray b(a);
    ASSERT_EQ(b.Len(), 3u);
    EXPECT_NE(b[0], a[0]);
    EXPECT_EQ(b[1], nullptr);
    EXPECT_NE(b[2], a[2]);
    a[0][0] = L'X';
    EXPECT_EQ(Entries(b), (Texts{L"one", L"<null>", L"three"}));
    // Both destructors free their own strings; a shared pointer would be
    // freed twice.
}

TEST(WStrArray, CopyOfALongArrayOwnsEveryString) {
    WStrArray a;
    for (int i = 0; i < 40; i++) {
        a.Append(Dup(std::to_wstring(i).c_str()));
    }
    WStrArray b(a);
    ASSERT_EQ(b.Len(), 40u);
    for (size_t i = 0; i < 40; i++) {
        EXPECT_NE(a[i], b[i]);
        EXPECT_STREQ(a[i], b[i]);
    }
}

// Find is case-sensitive and compares text, with an optional start index. A start of 4 equals the
// length and gives -1, and null matches only a null entry.
TEST(WStrArray, Find) {
    WStrArray a = Make({L"alpha", nullptr, L"Beta", L"alpha"});
    EXPECT_EQ(a.Find(L"alpha"), 0);
    EXPECT_EQ(a.Find(L"alpha", 1), 3);
    EXPECT_EQ(a.Find(L"alpha", 4), -1);
    EXPECT_EQ(a.Find(L"beta"), -1);
    EXPECT_EQ(a.Find(nullptr), 1);
    EXPECT_EQ(a.Find(nullptr, 2), -1);
    EXPECT_EQ(a.Find(a[2]), 2);

    WStrArray noNull = Make({L"x"});
    EXPECT_EQ(noNull.Find(nullptr), -1);
}

// Null entries join as empty pieces and a null separator acts as an empty one. An empty array
// still gives an allocated empty string, which the caller frees with free.
TEST(WStrArray, Join) {
    struct Case {
        std::initializer_list<const wchar_t*> items;
        const wchar_t* sep;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {{L"a", nullptr, L"b"}, L"; ", L"a; ; b"},
        {{L"a", nullptr, L"b"}, nullptr, L"ab"},
        {{L"a", L"b", L"c"}, L"", L"abc"},
        {{nullptr}, L",", L""},
        {{L"only"}, L",", L"only"},
        {{}, L",", L""},
    };
    for (const Case& c : cases) {
        WStrArray a = Make(c.items);
        wchar_t* s = a.Join(c.sep);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.joined);
        free(s);
    }
}

TEST(WStrArray, JoinOfManyEntries) {
    WStrArray a;
    std::wstring expected;
    for (int i = 0; i < 300; i++) {
        std::wstring item = L"item" + std::to_wstring(i);
        a.Append(Dup(item.c_str()));
        expected += (i ? L"," : L"") + item;
    }
    wchar_t* s = a.Join(L",");
    EXPECT_EQ(std::wstring(s), expected);
    free(s);
}

// Natural order ignores case and compares digit runs by value, so page1 < Page2 < page10.
TEST(WStrArray, SortNatural) {
    WStrArray a = Make({L"page10", L"Page2", L"page1", L"appendix"});
    a.SortNatural();
    EXPECT_EQ(Entries(a), (Texts{L"appendix", L"page1", L"Page2", L"page10"}));
}

TEST(WStrArray, FindIgnoringCase) {
    WStrArray a = Make({L"alpha", nullptr, L"BETA", L"d\u00e9j\u00e0"});
    EXPECT_EQ(a.FindI(L"Beta"), 2);
    EXPECT_EQ(a.FindI(L"ALPHA"), 0);
    EXPECT_EQ(a.FindI(L"D\u00e9J\u00e0"), 3);
    EXPECT_EQ(a.FindI(nullptr), 1);
    EXPECT_EQ(a.FindI(L"gamma"), -1);
    EXPECT_EQ(Make({L"x"}).FindI(nullptr), -1);
}

// Pieces between separators, empty ones kept unless collapsed; the count
// returned is what was appended (to what the list held).
TEST(WStrArray, Split) {
    struct {
        const wchar_t* text;
        const wchar_t* sep;
        bool collapse;
        Texts pieces;
    } cases[] = {
        {L"a,,b", L",", false, {L"a", L"", L"b"}},
        {L"a,,b", L",", true, {L"a", L"b"}},
        {L",a", L",", true, {L"a"}},
        {L",a,", L",", false, {L"", L"a", L""}},
        {L"", L",", false, {L""}},
        {L"", L",", true, {}},
        {L"one||two||", L"||", true, {L"one", L"two"}},
        {L"no separator", L";", false, {L"no separator"}},
    };
    // Each case starts from one held entry, to show that Split appends and returns only the count
    // it added.
    for (const auto& c : cases) {
        WStrArray a = Make({L"held"});
        size_t n = a.Split(c.text, c.sep, c.collapse);
        Texts want = c.pieces;
        want.insert(want.begin(), L"held");
        EXPECT_EQ(n, c.pieces.size()) << c.text;
        EXPECT_EQ(Entries(a), want) << c.text;
    }
    WStrArray none;
    // An empty separator or a null text adds nothing.
    EXPECT_EQ(none.Split(L"a,b", L"", false), 0u);
    EXPECT_EQ(none.Split(nullptr, L",", false), 0u);
    EXPECT_EQ(none.Len(), 0u);
}

// By UTF-16 code units: a character above U+FFFF (surrogates D800-DFFF)
// sorts before U+E000-U+FFFF, unlike by code point; null first.
TEST(WStrArray, SortByCodeUnits) {
    // B (0x42) sorts before a (0x61). U+1F600 starts with high surrogate D83D, which sorts below
    // FF21.
    WStrArray a = Make({L"b", L"\U0001F600", L"\uFF21", nullptr, L"B", L"ab", L"a"});
    a.Sort();
    EXPECT_EQ(Entries(a), (Texts{L"<null>", L"B", L"a", L"ab", L"b", L"\U0001F600", L"\uFF21"}));
}

// After Reset the array is empty but still usable for new entries.
TEST(WStrArray, ResetFreesAndEmpties) {
    WStrArray a = Make({L"x", L"y"});
    a.Reset();
    EXPECT_EQ(a.Len(), 0u);
    a.Append(Dup(L"z"));
    EXPECT_EQ(a.Find(L"z"), 0);
}

// The folded hash: one byte per UTF-16 unit, ASCII letters lowered, every
// other unit 0x80.
TEST(HashedWStrList, HashFoldsCaseAndNonAsciiUnits) {
    struct Case {
        const wchar_t* s;
        std::string bytes;
    };
    const Case cases[] = {
        {L"", ""},
        {nullptr, ""},
        {L"Index.HTM", "index.htm"},
        {L"AZaz@[`{09", "azaz@[`{09"},
        {L"caf\u00E9", "caf\x80"},
        {L"电子签章", "\x80\x80\x80\x80"},
        {L"a\U0001F600b", "a\x80\x80\x62"},  // 0x62 is b
        {L"\U00020000", "\x80\x80"},
        {L"\u007F\u0080", "\x7f\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashedWStrList::Hash(c.s), MurmurHash2(c.bytes.data(), c.bytes.size())) << c.bytes;
    }
    EXPECT_EQ(HashedWStrList::Hash(L"index.htm"), 0x2BBB2F49u);
}

// 1000 A's lower to 1000 'a' bytes, and the one character above U+FFFF adds two 0x80 bytes.
TEST(HashedWStrList, HashOfALongString) {
    std::wstring s(1000, L'A');
    s += L"\U0001F600";
    std::string bytes(1000, 'a');
    bytes += "\x80\x80";
    EXPECT_EQ(HashedWStrList::Hash(s.c_str()), MurmurHash2(bytes.data(), bytes.size()));
}

TEST(HashedWStrList, FindIsExactAndFindIIgnoresCase) {
    HashedWStrList list;
    list.Append(Dup(L"index.htm"));
    list.Append(Dup(L"caf\u00E9.htm"));
    list.Append(Dup(L"caf\u00FC.htm"));  // same hash as the previous entry
    list.Append(nullptr);
    EXPECT_EQ(list.Count(), 4);

    EXPECT_EQ(list.Find(L"index.htm"), 0);
    EXPECT_EQ(list.Find(L"Index.HTM"), -1);
    EXPECT_EQ(list.FindI(L"Index.HTM"), 0);
    EXPECT_EQ(list.FindI(L"index.html"), -1);

    // Equal hashes are confirmed by the text.
    EXPECT_EQ(list.Find(L"caf\u00FC.htm"), 2);
    EXPECT_EQ(list.FindI(L"CAF\u00FC.HTM"), 2);
    EXPECT_EQ(list.Find(L"caf\u00F6.htm"), -1);

    EXPECT_EQ(list.Find(nullptr), 3);
    EXPECT_EQ(list.Find(L""), -1);
    EXPECT_EQ(list.Find(list.At(1)), 1);
}

TEST(HashedWStrList, GrowsPastTheBuiltInEntries) {
    HashedWStrList list;
    for (int i = 0; i < 100; i++) {
        list.Append(Dup((L"File" + std::to_wstring(i) + L".htm").c_str()));
    }
    EXPECT_EQ(list.Count(), 100);
    // FindI finds entry 57 even though only ASCII case differs.
    EXPECT_EQ(list.FindI(L"file57.HTM"), 57);
    EXPECT_STREQ(list.At(99), L"File99.htm");
}

// Counts the strings the list hands back, and frees them.
class CountingAllocator : public Allocator {
  public:
    void* Alloc(size_t size) override { return malloc(size); }
    void* Realloc(void* p, size_t size) override { return realloc(p, size); }
    // Only non-null pointers are counted, so freeing a null entry adds nothing.
    void Free(void* p) override {
        if (p) {
            freed++;
        }
        free(p);
    }
    int freed = 0;
};

// Leaving the inner scope destroys the list: its two non-null strings go through alloc and the
// null entry is not counted, giving 2.
TEST(HashedWStrList, FreesStringsThroughItsAllocator) {
    CountingAllocator alloc;
    {
        HashedWStrList list(&alloc);
        list.Append(Allocator::DupW(&alloc, L"a"));
        list.Append(Allocator::DupW(&alloc, L"b"));
        list.Append(nullptr);
    }
    EXPECT_EQ(alloc.freed, 2);
}

}  // namespace
