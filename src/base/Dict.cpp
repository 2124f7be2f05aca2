#include "Dict.h"

#include "Crash.h"
#include "MurmurHash.h"
#include "TextOps.h"

#include "win/utf16.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace dict {

uint32_t StrKeyHasherComparator::Hash(const void* key) const {
    const char* s = static_cast<const char*>(key);
    return MurmurHash2(s, s ? strlen(s) : 0);
}

bool StrKeyHasherComparator::Equal(const void* a, const void* b) const {
    return text::Equal(static_cast<const char*>(a), static_cast<const char*>(b));
}

uint32_t WStrKeyHasherComparator::Hash(const void* key) const {
    // Keys hash as the UTF-16LE bytes they have everywhere else, so a
    // character above U+FFFF contributes its surrogate pair.
    std::string bytes = utf16::ToLEBytes(static_cast<const wchar_t*>(key));
    return MurmurHash2(bytes.data(), bytes.size());
}

bool WStrKeyHasherComparator::Equal(const void* a, const void* b) const {
    return text::EqualW(static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b));
}

static HashTableEntry** NewBuckets(uint32_t count) {
    auto* buckets = static_cast<HashTableEntry**>(calloc(count, sizeof(HashTableEntry*)));
    CrashIf(!buckets);
    return buckets;
}

KeyHashTable::KeyHashTable(const HasherComparator* hc, uint32_t bucketCount) : bucketCount(bucketCount), hc(hc) {
    CrashIf(bucketCount == 0);
    buckets = NewBuckets(bucketCount);
}

KeyHashTable::~KeyHashTable() {
    // Entries belong to the allocator that FindOrAdd was given.
    free(buckets);
}

HashTableEntry* KeyHashTable::FindOrAdd(const void* key, Allocator* allocator, bool* created) {
    if (created) {
        *created = false;
    }
    uint32_t bucket = hc->Hash(key) % bucketCount;
    for (HashTableEntry* e = buckets[bucket]; e; e = e->next) {
        if (hc->Equal(e->key, key)) {
            return e;
        }
    }
    if (!allocator) {
        return nullptr;
    }

    HashTableEntry* e = freeList;
    if (e) {
        freeList = e->next;
        memset(static_cast<void*>(e), 0, sizeof(*e));
    } else {
        e = static_cast<HashTableEntry*>(Allocator::AllocZero(allocator, sizeof(HashTableEntry)));
        CrashIf(!e);
    }
    if (buckets[bucket]) {
        collisionCount++;
    }
    e->next = buckets[bucket];
    buckets[bucket] = e;
    entryCount++;
    if (created) {
        *created = true;
    }
    return e;
}

void KeyHashTable::Grow() {
    // The smallest power of two above the old count: twice the old count for
    // the powers of two the tables start with.
    uint32_t newCount = 1;
    while (newCount <= bucketCount) {
        CrashIf(newCount > UINT32_MAX / 2);
        newCount <<= 1;
    }
    HashTableEntry** newBuckets = NewBuckets(newCount);
    for (uint32_t i = 0; i < bucketCount; i++) {
        HashTableEntry* e = buckets[i];
        while (e) {
            HashTableEntry* next = e->next;
            uint32_t bucket = hc->Hash(e->key) % newCount;
            e->next = newBuckets[bucket];
            newBuckets[bucket] = e;
            e = next;
        }
    }
    free(buckets);
    buckets = newBuckets;
    bucketCount = newCount;
    resizeCount++;
}

// Stateless, so one comparator serves every map of the process.
static const WStrKeyHasherComparator* WStrHasher() {
    static const WStrKeyHasherComparator hc;
    return &hc;
}

constexpr uint32_t kPoolBlockSize = 4096;
constexpr uint32_t kInitialBuckets = 16384;

WStrKeyIntMap::WStrKeyIntMap() {
    // The pool holds entries of three pointer-sized words, so every piece is
    // rounded to pointer alignment; a key whose size is not a multiple of the
    // pointer size would otherwise leave the next entry misaligned.
    pool = new PoolAllocator(kPoolBlockSize, alignof(void*));
    // The table record lives in the pool too, so deleting the pool releases
    // keys, entries and the record at once.
    void* mem = pool->Alloc(sizeof(KeyHashTable));
    table = new (mem) KeyHashTable(WStrHasher(), kInitialBuckets);
}

WStrKeyIntMap::~WStrKeyIntMap() {
    table->~KeyHashTable();
    delete pool;
}

bool WStrKeyIntMap::Insert(const wchar_t* key, int value, int* existing) {
    bool created;
    HashTableEntry* e = table->FindOrAdd(key, pool, &created);
    if (!created) {
        if (existing) {
            *existing = (int)e->value;
        }
        return false;
    }
    e->key = Allocator::DupW(pool, key);
    e->value = value;
    if ((uint64_t)table->entryCount >= (uint64_t)table->bucketCount * 3 / 2) {
        table->Grow();
    }
    return true;
}

bool WStrKeyIntMap::Get(const wchar_t* key, int* valueOut) const {
    HashTableEntry* e = table->FindOrAdd(key, nullptr, nullptr);
    if (!e) {
        return false;
    }
    if (valueOut) {
        *valueOut = (int)e->value;
    }
    return true;
}

}  // namespace dict
