// Bencode values (byte strings, 64-bit integers, lists, dictionaries with
// keys in byte order), their parser and encoder, and the reader that fills a
// settings record from a bencoded dictionary (the older preferences file).
//
// The parser checks every length against its input and refuses leading
// zeros, numbers outside the signed 64-bit range, zero bytes inside strings,
// non-string dictionary keys and nesting deeper than kBencMaxDepth.
#pragma once

#include "GrowArray.h"
#include "SettingsUtil.h"

#include <cstddef>
#include <cstdint>

enum class BencType : int32_t { String = 0, Int = 1, Array = 2, Dict = 3 };

constexpr int kBencMaxDepth = 64;

class BencObj {
  public:
    BencObj(const BencObj&) = delete;
    BencObj& operator=(const BencObj&) = delete;
    virtual ~BencObj() = default;
    // New malloc text of the value's encoding; the caller frees it.
    virtual char* Serialize() const = 0;

    // Parses one value at the start of the len bytes at text. With consumed,
    // it receives the bytes the value took and more text may follow; without
    // it, the whole text must be exactly one value. Null on any error.
    static BencObj* Parse(const char* text, size_t len, size_t* consumed);

    BencType type;

  protected:
    explicit BencObj(BencType t) : type(t) {}
};

class BencString : public BencObj {
  public:
    // A copy of the len bytes at s, which hold no zero byte.
    BencString(const char* s, size_t len);
    ~BencString() override;
    char* Serialize() const override;

    char* value;  // malloc copy with a terminating zero
};

class BencInt : public BencObj {
  public:
    explicit BencInt(int64_t v) : BencObj(BencType::Int), value(v) {}
    char* Serialize() const override;

    int64_t value;
};

class BencDict;

class BencArray : public BencObj {
  public:
    BencArray() : BencObj(BencType::Array) {}
    ~BencArray() override;
    char* Serialize() const override;

    size_t Length() const { return items.Len(); }
    BencObj* At(size_t i) const { return items[i]; }
    // Appends value, which the list then owns. Null, and a value the list
    // already holds (the same object), are ignored.
    void Add(BencObj* value);

    GrowArray<BencObj*> items;
};

class BencDict : public BencObj {
  public:
    BencDict() : BencObj(BencType::Dict) {}
    ~BencDict() override;
    char* Serialize() const override;

    // The value under key (by bisection), or null; the typed forms also give
    // null when it has another type.
    BencObj* Get(const char* key) const;
    BencString* GetString(const char* key) const;
    BencInt* GetInt(const char* key) const;
    BencArray* GetArray(const char* key) const;
    BencDict* GetDict(const char* key) const;
    size_t Length() const { return keys.Len(); }
    // Stores value, which the dictionary then owns, under a copy of key,
    // replacing (and deleting) the value held under an equal key. A null key
    // or value, and a value the dictionary already holds, are ignored.
    void Add(const char* key, BencObj* value);

    GrowArray<char*> keys;  // ascending byte order
    GrowArray<BencObj*> values;
    int insertHint = 0;

  private:
    friend struct BencParser;
    // Add without the guards, for values the parser has just made (which no
    // dictionary can hold yet): the check for a held value looks at every
    // value, and a long dictionary read from a file must not cost the square
    // of its length.
    void Store(const char* key, BencObj* value);
};

// Reads a Compact field from a bencoded dictionary: the caller's callback gets
// the dictionary (may be null), the field, its key and the field's address.
using BencCompactReader = void (*)(BencDict* dict, const SettingsFieldDesc* field, const char* key, void* fieldAddr);

// Fills record (a new zeroed one of desc's size when null) from dict (may be
// null: all defaults) and returns it.
void* ReadStructFromBenc(const SettingsStructDesc* desc, BencDict* dict, void* record, BencCompactReader compactReader);

// Parses the whole text as one value; when it is a dictionary, fills record
// through desc and returns it; null when the text is not one bencoded
// dictionary.
void* ReadLegacyPrefs(const char* text,
                      size_t len,
                      const SettingsStructDesc* desc,
                      void* record,
                      BencCompactReader compactReader);
