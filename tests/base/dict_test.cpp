/*
 * Checks MurmurHash2 against fixed answers and tests the dict hash table built on it. The
 * hasher-comparators hash a narrow key's bytes, or a wide key's little-endian UTF-16 units, and
 * compare keys exactly. KeyHashTable chains entries in buckets and creates an entry only when
 * FindOrAdd is given an allocator. It also counts entries, collisions and resizes. WStrKeyIntMap
 * stores a copy of each key with an int value in such a table and doubles its buckets as entries
 * pile up. The tests read the table's counters and bucket chains directly.
 */
#include "base/Dict.h"
#include "base/MurmurHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct MurmurCase {
    std::string bytes;
    uint32_t hash;
};

// Expected values come from an independent implementation (python3) of the
// same function; they cover every tail length and bytes of 0x80 and above.
TEST(MurmurHash2, KnownAnswers) {
    // The five-byte std::string entry needs its explicit length so that its inner zero byte is
    // hashed rather than ending the string.
    const MurmurCase cases[] = {
        {"", 0x0342CE6C},
        {"a", 0x43505283},
        {"ab", 0xB0D6881B},
        {"abc", 0xB3377FF6},
        {"abcd", 0xC1E5FF86},
        {"abcde", 0x0FC28C84},
        {"index.htm", 0x2BBB2F49},
        {"\xff", 0xCEC711BB},
        {"\x80\x81\x82", 0xC054BA8B},
        {std::string("\xfe\xff\x00\x01\x80", 5), 0x5022428B},
    };
    for (const MurmurCase& c : cases) {
        EXPECT_EQ(MurmurHash2(c.bytes.data(), c.bytes.size()), c.hash) << "bytes of length " << c.bytes.size();
    }
}

TEST(MurmurHash2, EmptyInputIsTheFinalMixOfTheSeed) {
    const uint32_t m = 0x5BD1E995;
    uint32_t h = 5381;  // seed ^ 0
    // With no bytes there is no body or tail to mix in, so only the final three mixing steps apply
    // to the seeded start value.
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    EXPECT_EQ(MurmurHash2(nullptr, 0), h);
    // A non-null pointer with a zero length must read nothing, so it hashes the same as nullptr.
    EXPECT_EQ(MurmurHash2("ignored", 0), h);
}

TEST(MurmurHash2, ReadsUnalignedInput) {
    // Starting one byte into an 8-aligned buffer puts the word reads on odd addresses; the
    // expected value is the "index.htm" known answer, so unaligned input must hash the same.
    alignas(8) char buf[16] = "xindex.htm";
    EXPECT_EQ(MurmurHash2(buf + 1, 9), 0x2BBB2F49u);
}

TEST(DictHasherComparator, WideKeysHashTheirUtf16LeUnits) {
    dict::WStrKeyHasherComparator hc;
    // U+1F600 is the surrogate pair D83D DE00.
    const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
    // The hash must equal that of these four raw bytes, so each wchar_t is hashed as UTF-16 code
    // units in little-endian order, not as one 32-bit unit.
    EXPECT_EQ(hc.Hash(L"\U0001F600"), MurmurHash2(pair, sizeof(pair)));
    EXPECT_EQ(hc.Hash(L"\U0001F600"), 0xC460151Au);
    EXPECT_EQ(hc.Hash(L"a\U0001F600b"), 0x53547BD5u);
    EXPECT_EQ(hc.Hash(L"电子签章"), 0xB2DF2A74u);
    // Each ASCII character becomes its byte followed by a zero byte, giving 18 bytes for 9
    // characters.
    EXPECT_EQ(hc.Hash(L"index.htm"), MurmurHash2("i\0n\0d\0e\0x\0.\0h\0t\0m\0", 18));
    // A null wide key hashes as the empty string.
    EXPECT_EQ(hc.Hash(nullptr), hc.Hash(L""));

    EXPECT_TRUE(hc.Equal(L"abc", L"abc"));
    // Equality is case-sensitive.
    EXPECT_FALSE(hc.Equal(L"abc", L"ABC"));
}

TEST(DictHasherComparator, NarrowKeysHashTheirBytes) {
    dict::StrKeyHasherComparator hc;
    EXPECT_EQ(hc.Hash("index.htm"), 0x2BBB2F49u);
    // A null narrow key hashes to the empty-input known answer.
    EXPECT_EQ(hc.Hash(nullptr), 0x0342CE6Cu);
    EXPECT_TRUE(hc.Equal("abc", "abc"));
    EXPECT_FALSE(hc.Equal("abc", "abd"));
}

TEST(DictKeyHashTable, FindOrAddCreatesOnlyWithAnAllocator) {
    dict::WStrKeyHasherComparator hc;
    dict::KeyHashTable table(&hc, 4);
    PoolAllocator pool(4096, alignof(void*));

    bool created = true;
    // Without an allocator FindOrAdd only looks the key up: a missing key gives nullptr, sets
    // created to false and adds no entry.
    EXPECT_EQ(table.FindOrAdd(L"k", nullptr, &created), nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(table.entryCount, 0u);

    // With an allocator, a missing key gets a new entry that is counted at once.
    dict::HashTableEntry* e = table.FindOrAdd(L"k", &pool, &created);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(e->key, nullptr);  // the caller sets key and value
    EXPECT_EQ(e->value, 0);
    e->key = L"k";
    e->value = 7;

    // Once its key is set the same entry is found again, with or without an allocator, and created
    // may be null.
    EXPECT_EQ(table.FindOrAdd(L"k", &pool, &created), e);
    EXPECT_FALSE(created);
    EXPECT_EQ(table.FindOrAdd(L"k", nullptr, nullptr), e);
    EXPECT_EQ(table.entryCount, 1u);
}

TEST(DictKeyHashTable, CountsCollisionsAndKeepsEntriesAcrossGrowth) {
    dict::WStrKeyHasherComparator hc;
    dict::KeyHashTable table(&hc, 1);  // every entry shares the one bucket
    PoolAllocator pool(4096, alignof(void*));
    const wchar_t* keys[] = {L"one", L"two", L"three", L"four", L"five"};
    for (const wchar_t* k : keys) {
        bool created;
        dict::HashTableEntry* e = table.FindOrAdd(k, &pool, &created);
        ASSERT_TRUE(created);
        e->key = k;
    }
    EXPECT_EQ(table.entryCount, 5u);
    // With one bucket every insert after the first lands on an occupied chain, so five keys give
    // four collisions.
    EXPECT_EQ(table.collisionCount, 4u);

    // Each Grow doubles the buckets, from 1 to 2 to 4, and rehashes the existing entries into
    // them.
    table.Grow();
    table.Grow();
    EXPECT_EQ(table.bucketCount, 4u);
    EXPECT_EQ(table.resizeCount, 2u);
    size_t linked = 0;
    for (uint32_t i = 0; i < table.bucketCount; i++) {
        for (dict::HashTableEntry* e = table.buckets[i]; e; e = e->next) {
            // Each entry must sit in the bucket its hash modulo the new count selects; the total
            // of 5 shows no entry was lost or linked twice.
            EXPECT_EQ(hc.Hash(e->key) % table.bucketCount, i);
            linked++;
        }
    }
    EXPECT_EQ(linked, 5u);
    for (const wchar_t* k : keys) {
        dict::HashTableEntry* e = table.FindOrAdd(k, nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, k);
    }
}

TEST(DictWStrKeyIntMap, InsertOfAPresentKeyKeepsTheFirstValue) {
    dict::WStrKeyIntMap map;
    // Insert returns true only when it adds the key.
    EXPECT_TRUE(map.Insert(L"index.htm", 1));
    int existing = -1;
    // A key already present keeps its first value, and the optional out parameter receives that
    // stored value.
    EXPECT_FALSE(map.Insert(L"index.htm", 2, &existing));
    EXPECT_EQ(existing, 1);
    EXPECT_FALSE(map.Insert(L"index.htm", 3));  // no out value asked for

    int value = -1;
    EXPECT_TRUE(map.Get(L"index.htm", &value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(map.Get(L"Index.htm", &value));
    EXPECT_EQ(map.Table().entryCount, 1u);
}

TEST(DictWStrKeyIntMap, CopiesKeys) {
    dict::WStrKeyIntMap map;
    wchar_t key[] = L"page.htm";
    map.Insert(key, 5);
    // Changing the caller's buffer after Insert must not change the stored key, so the map keeps
    // its own copy.
    key[0] = L'x';
    int value = 0;
    EXPECT_TRUE(map.Get(L"page.htm", &value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(map.Get(key, &value));
}

TEST(DictWStrKeyIntMap, GrowsAtOneAndAHalfEntriesPerBucket) {
    dict::WStrKeyIntMap map;
    // A new map starts with 16384 buckets; at 1.5 entries per bucket the threshold is 16384 × 1.5
    // = 24576.
    EXPECT_EQ(map.Table().bucketCount, 16384u);
    wchar_t key[32];
    for (int i = 0; i < 24576; i++) {
        swprintf(key, 32, L"key-%d", i);
        ASSERT_TRUE(map.Insert(key, i));
        // At i == 24574 the map holds 24575 entries, one short of the threshold, so it must not
        // have grown yet.
        if (i == 24574) {
            EXPECT_EQ(map.Table().bucketCount, 16384u) << "grew too early";
        }
    }
    // After the 24576th insert the buckets have doubled exactly once.
    EXPECT_EQ(map.Table().bucketCount, 32768u);
    EXPECT_EQ(map.Table().resizeCount, 1u);
    EXPECT_EQ(map.Table().entryCount, 24576u);
    // Every 97th key is sampled to check that values survived the rehash.
    for (int i = 0; i < 24576; i += 97) {
        swprintf(key, 32, L"key-%d", i);
        int value = -1;
        ASSERT_TRUE(map.Get(key, &value)) << i;
        EXPECT_EQ(value, i);
    }
}

TEST(DictWStrKeyIntMap, EntriesArePointerAligned) {
    dict::WStrKeyIntMap map;
    // Keys of every length mod 4 characters interleave with the entries in
    // the pool.
    const wchar_t* keys[] = {L"a", L"ab", L"abc", L"abcd", L"abcde", L"x", L"xy"};
    for (const wchar_t* k : keys) {
        map.Insert(k, 1);
    }
    const dict::KeyHashTable& t = map.Table();
    for (uint32_t i = 0; i < t.bucketCount; i++) {
        for (dict::HashTableEntry* e = t.buckets[i]; e; e = e->next) {
            // The key copies have varying byte lengths, so each entry allocated after one must
            // still be placed at its own alignment.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(dict::HashTableEntry), 0u);
        }
    }
}

}  // namespace
