// Hash maps with string keys, kept in a PoolAllocator so thousands of keys
// cost a few allocations and one release.
#pragma once

#include "Allocator.h"

#include <cstdint>

namespace dict {

class HasherComparator {
  public:
    virtual uint32_t Hash(const void* key) const = 0;
    virtual bool Equal(const void* a, const void* b) const = 0;
    virtual ~HasherComparator() = default;
};

// UTF-8 keys: MurmurHash2 of the bytes, compared with text::Equal.
class StrKeyHasherComparator : public HasherComparator {
  public:
    uint32_t Hash(const void* key) const override;
    bool Equal(const void* a, const void* b) const override;
};

// Wide keys: MurmurHash2 of the UTF-16LE units (so non-BMP characters hash
// as surrogate pairs), compared with text::EqualW.
class WStrKeyHasherComparator : public HasherComparator {
  public:
    uint32_t Hash(const void* key) const override;
    bool Equal(const void* a, const void* b) const override;
};

struct HashTableEntry {
    const void* key;
    intptr_t value;
    HashTableEntry* next;
};

class KeyHashTable {
  public:
    KeyHashTable(const HasherComparator* hc, uint32_t bucketCount);
    KeyHashTable(const KeyHashTable&) = delete;
    KeyHashTable& operator=(const KeyHashTable&) = delete;
    ~KeyHashTable();

    // The entry of key. When absent and an allocator is given, a new entry
    // (from the free list, else zeroed from the allocator) whose key and
    // value the caller sets; null when absent and no allocator is given.
    HashTableEntry* FindOrAdd(const void* key, Allocator* allocator, bool* created);
    // Doubles the bucket count and rehashes.
    void Grow();

    HashTableEntry** buckets = nullptr;
    HashTableEntry* freeList = nullptr;
    uint32_t bucketCount = 0;
    uint32_t entryCount = 0;
    uint32_t resizeCount = 0;
    uint32_t collisionCount = 0;

  private:
    const HasherComparator* hc;
};

class WStrKeyIntMap {
  public:
    WStrKeyIntMap();
    WStrKeyIntMap(const WStrKeyIntMap&) = delete;
    WStrKeyIntMap& operator=(const WStrKeyIntMap&) = delete;
    ~WStrKeyIntMap();

    // Adds key (copied into the pool) with value and returns true; when key
    // is present returns false and stores its value into *existing.
    bool Insert(const wchar_t* key, int value, int* existing = nullptr);
    // The value of key, or false when absent.
    bool Get(const wchar_t* key, int* valueOut) const;

    const KeyHashTable& Table() const { return *table; }

  private:
    PoolAllocator* pool;
    KeyHashTable* table;
};

}  // namespace dict
