// Bencode parsing, encoding and the legacy preferences reader.
#include "BencUtil.h"

#include "Crash.h"
#include "TextOps.h"

#include <cstdlib>
#include <cstring>

// The parser; a struct so that the dictionary can let it insert the values
// it makes (a repeated key keeps the last value).
struct BencParser {
    // Cursor into the input; each parse step advances it past what it accepted, and on failure its
    // position is not used.
    const char* p;
    const char* end;

    bool AtDigit() const { return p < end && *p >= '0' && *p <= '9'; }

    // An optional "-" (when allowed), then at least one digit, no leading
    // zero, within the signed 64-bit range.
    bool ParseNumber(bool allowSign, int64_t* out) {
        bool neg = false;
        if (allowSign && p < end && *p == '-') {
            neg = true;
            p++;
        }
        if (!AtDigit()) {
            return false;
        }
        // A lone "0" passes, but "05" is refused because a digit follows the zero.
        if (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9') {
            return false;
        }
        // A negative number may have a magnitude one larger, so that INT64_MIN (2^63) fits.
        const uint64_t limit = neg ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
        uint64_t v = 0;
        for (; AtDigit(); p++) {
            unsigned d = (unsigned)(*p - '0');
            // This tests whether v*10+d would exceed limit without computing it. With limit
            // INT64_MAX and v=922337203685477580, d=7 passes because (limit-7)/10 equals v, while
            // d=8 fails.
            if (v > (limit - d) / 10) {
                return false;
            }
            v = v * 10 + d;
        }
        // 2^63 cannot be converted to int64_t before negation, so that magnitude is mapped to
        // INT64_MIN directly.
        if (!neg) {
            *out = (int64_t)v;
        } else {
            *out = v == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)v;
        }
        return true;
    }

    BencString* ParseString() {
        int64_t n;
        // The digit test keeps a "-" from being read as a length. The number is the byte count,
        // and it must be followed by ":".
        if (!AtDigit() || !ParseNumber(false, &n) || p >= end || *p != ':') {
            return nullptr;
        }
        p++;
        // The length is checked against the bytes left before anything is read. A zero byte is
        // refused because the value is kept as a zero-terminated string.
        if ((uint64_t)n > (uint64_t)(end - p) || memchr(p, 0, (size_t)n)) {
            return nullptr;
        }
        BencString* s = new BencString(p, (size_t)n);
        p += n;
        return s;
    }

    BencInt* ParseInt() {
        // ParseValue has already seen "i". "ie" and "i-e" fail because ParseNumber needs at least
        // one digit.
        p++;  // "i"
        int64_t v;
        if (!ParseNumber(true, &v) || p >= end || *p != 'e') {
            return nullptr;
        }
        p++;
        return new BencInt(v);
    }

    BencArray* ParseArray(int depth) {
        p++;  // "l"
        BencArray* list = new BencArray();
        for (;;) {
            // Input that ends before "e" makes the whole list fail; deleting it also deletes the
            // items appended so far.
            if (p >= end) {
                delete list;
                return nullptr;
            }
            if (*p == 'e') {
                p++;
                return list;
            }
            BencObj* item = ParseValue(depth + 1);
            if (!item) {
                delete list;
                return nullptr;
            }
            list->items.Append(item);
        }
    }

    // Keys go through ParseString, which fails on anything that does not start with a digit, so
    // integer or container keys make the whole dictionary fail.
    BencDict* ParseDict(int depth) {
        p++;  // "d"
        BencDict* dict = new BencDict();
        for (;;) {
            if (p >= end) {
                delete dict;
                return nullptr;
            }
            if (*p == 'e') {
                p++;
                return dict;
            }
            BencString* key = ParseString();
            BencObj* value = key ? ParseValue(depth + 1) : nullptr;
            if (!value) {
                delete key;
                delete dict;
                return nullptr;
            }
            // Store copies the key, so the parsed key object is deleted right after. A repeated
            // key replaces the earlier value.
            dict->Store(key->value, value);
            delete key;
        }
    }

    BencObj* ParseValue(int depth) {
        if (p >= end) {
            return nullptr;
        }
        if (AtDigit()) {
            return ParseString();
        }
        if (*p == 'i') {
            return ParseInt();
        }
        // Only containers are limited, because strings and integers do not nest. A container at
        // depth 63 is still read, so at most 64 levels open.
        if (depth >= kBencMaxDepth) {
            return nullptr;
        }
        if (*p == 'l') {
            return ParseArray(depth);
        }
        if (*p == 'd') {
            return ParseDict(depth);
        }
        return nullptr;
    }
};

BencObj* BencObj::Parse(const char* text, size_t len, size_t* consumed) {
    if (!text) {
        return nullptr;
    }
    BencParser parser{text, text + len};
    BencObj* obj = parser.ParseValue(0);
    if (!obj) {
        return nullptr;
    }
    // The parser stops after one value, so trailing bytes are seen only here.
    size_t used = (size_t)(parser.p - text);
    if (consumed) {
        *consumed = used;
    } else if (used != len) {
        delete obj;
        return nullptr;
    }
    return obj;
}


BencString::BencString(const char* s, size_t len) : BencObj(BencType::String) {
    value = (char*)malloc(len + 1);
    CrashIf(!value);
    // A zero length skips the copy and gives an empty string.
    if (len) {
        memcpy(value, s, len);
    }
    value[len] = '\0';
}

BencString::~BencString() {
    free(value);
}

// "%Iu:%s": the length up to the terminator, then the bytes.
static void AppendBencString(StrBuilder& out, const char* s) {
    // The length counted is up to the first zero byte, which is the stored length because parsed
    // strings cannot hold a zero.
    size_t len = strlen(s);
    out.AppendFormatted("%Iu:", len);
    out.Append(s, len);
}

char* BencString::Serialize() const {
    StrBuilder out;
    AppendBencString(out, value);
    return out.StealData();
}

char* BencInt::Serialize() const {
    // For example, -42 is written as "i-42e".
    return text::Format("i%I64de", value);
}

BencArray::~BencArray() {
    items.DeleteMembers();
}


char* BencArray::Serialize() const {
    StrBuilder out(256);
    out.Append('l');
    // Null items are skipped, and each child's malloc text is freed once it has been appended.
    for (BencObj* item : items) {
        if (item) {
            char* s = item->Serialize();
            out.Append(s);
            free(s);
        }
    }
    out.Append('e');
    return out.StealData();
}

BencDict::~BencDict() {
    // Keys are malloc copies and are freed, while values are objects and are deleted.
    keys.FreeMembers();
    values.DeleteMembers();
}

void BencArray::Add(BencObj* value) {
    // Contains scans the whole list; it keeps one object from being owned twice and later deleted
    // twice.
    if (!value || items.Contains(value)) {
        return;
    }
    items.Append(value);
}

void BencDict::Add(const char* key, BencObj* value) {
    // The value check scans every held value, so it costs time linear in the dictionary's size.
    if (!key || !value || values.Contains(value)) {
        return;
    }
    Store(key, value);
}

void BencDict::Store(const char* key, BencObj* value) {
    // Keys usually arrive in order: start behind the last insertion when its
    // key is smaller, then find the first key not smaller by bisection.
    size_t lo = 0, hi = keys.Len();
    // The hint helps only when the held key there is smaller than the new key: every key up to the
    // hint is then smaller too, so the search starts behind it. With keys a, b, c, a hint of 2 and
    // the new key "d", lo becomes 3 and the bisection is skipped. Otherwise the search starts from
    // 0.
    if (insertHint >= 0 && (size_t)insertHint < keys.Len() && strcmp(keys[(size_t)insertHint], key) < 0) {
        lo = (size_t)insertHint + 1;
    }
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (strcmp(keys[mid], key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // An equal key keeps its existing copy, and only the value is swapped, with the old value
    // deleted.
    if (lo < keys.Len() && strcmp(keys[lo], key) == 0) {
        delete values[lo];
        values[lo] = value;
    } else {
        char* copy = text::Dup(key);
        CrashIf(!copy);
        keys.InsertAt(copy, lo);
        values.InsertAt(value, lo);
    }
    // Afterwards the hint is the index of the key just stored, whether it was inserted or
    // replaced.
    insertHint = (int)lo;
}


// The bisection depends on keys staying in ascending strcmp order, which Store maintains.
BencObj* BencDict::Get(const char* key) const {
    if (!key) {
        return nullptr;
    }
    size_t lo = 0, hi = keys.Len();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int cmp = strcmp(keys[mid], key);
        if (cmp == 0) {
            return values[mid];
        }
        if (cmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

BencString* BencDict::GetString(const char* key) const {
    BencObj* obj = Get(key);
    // A value of another type gives null, just as a missing key does.
    return obj && obj->type == BencType::String ? static_cast<BencString*>(obj) : nullptr;
}

BencInt* BencDict::GetInt(const char* key) const {
    BencObj* obj = Get(key);
    return obj && obj->type == BencType::Int ? static_cast<BencInt*>(obj) : nullptr;
}

BencArray* BencDict::GetArray(const char* key) const {
    BencObj* obj = Get(key);
    return obj && obj->type == BencType::Array ? static_cast<BencArray*>(obj) : nullptr;
}

BencDict* BencDict::GetDict(const char* key) const {
    BencObj* obj = Get(key);
    return obj && obj->type == BencType::Dict ? static_cast<BencDict*>(obj) : nullptr;
}

char* BencDict::Serialize() const {
    StrBuilder out(256);
    out.Append('d');
    // Keys are written in stored order, which is ascending. Null keys or values are skipped.
    for (size_t i = 0; i < keys.Len(); i++) {
        if (!keys[i] || !values[i]) {
            continue;
        }
        AppendBencString(out, keys[i]);
        char* s = values[i]->Serialize();
        out.Append(s);
        free(s);
    }
    out.Append('e');
    return out.StealData();
}

// Float defaults are given as text; null or unparsable text gives 0.
static float ReadBencFloat(const char* s) {
    float f = 0;
    if (!s || !text::Parse(s, "%f", &f)) {
        return 0;
    }
    return f;
}

void* ReadStructFromBenc(const SettingsStructDesc* desc,
                         BencDict* dict,
                         void* record,
                         BencCompactReader compactReader) {
    if (!record) {
        record = calloc(1, desc->size);
        CrashIf(!record);
    }
    const char* name = desc->fieldNames;
    // fieldNames holds one zero-terminated name per field, back to back. For example, "a\0bc\0"
    // gives "a" and then "bc".
    for (int i = 0; i < desc->fieldCount; i++, name += strlen(name) + 1) {
        const SettingsFieldDesc* f = &desc->fields[i];
        // A negative offset gives a null address.
        void* addr = f->offset >= 0 ? (char*)record + f->offset : nullptr;
        const SettingsStructDesc* sub = (const SettingsStructDesc*)f->value;
        switch (f->type) {
            case SettingsFieldKind::Struct:
                // A missing or non-dictionary entry passes null, so the nested record gets all its
                // defaults.
                ReadStructFromBenc(sub, dict ? dict->GetDict(name) : nullptr, addr, compactReader);
                break;
            case SettingsFieldKind::Array: {
                auto* arr = new GrowArray<void*>();
                BencArray* list = dict ? dict->GetArray(name) : nullptr;
                // Each list element becomes a new record. An element that is not a dictionary
                // becomes a record of defaults, so list positions are kept.
                for (size_t j = 0; list && j < list->Length(); j++) {
                    BencObj* item = list->At(j);
                    BencDict* itemDict = item && item->type == BencType::Dict ? static_cast<BencDict*>(item) : nullptr;
                    arr->Append(ReadStructFromBenc(sub, itemDict, nullptr, compactReader));
                }
                GrowArray<void*>** slot = (GrowArray<void*>**)addr;
                // The array that was already in the record is released before the new one takes
                // its place.
                FreeStructArray(*slot, f);
                *slot = arr;
                break;
            }
            case SettingsFieldKind::Compact:
                // Without a callback, the field is left as it was.
                if (compactReader) {
                    compactReader(dict, f, name, addr);
                }
                break;
            case SettingsFieldKind::Bool: {
                BencInt* v = dict ? dict->GetInt(name) : nullptr;
                *(uint8_t*)addr = v ? v->value != 0 : f->value != 0;
                break;
            }
            case SettingsFieldKind::Color:
            case SettingsFieldKind::Int: {
                BencInt* v = dict ? dict->GetInt(name) : nullptr;
                *(uint32_t*)addr = v ? (uint32_t)(uint64_t)v->value : (uint32_t)f->value;
                break;
            }
            case SettingsFieldKind::Float: {
                BencString* v = dict ? dict->GetString(name) : nullptr;
                float fl = 0;
                // Floats are stored as strings in this form, and a string that fails to parse
                // falls back to the default.
                if (!v || !text::Parse(v->value, "%f", &fl)) {
                    fl = ReadBencFloat((const char*)f->value);
                }
                *(float*)addr = fl;
                break;
            }
            case SettingsFieldKind::String: {
                wchar_t** slot = (wchar_t**)addr;
                // The old string is freed before it is overwritten, so a record that is read again
                // does not leak.
                free(*slot);
                BencString* v = dict ? dict->GetString(name) : nullptr;
                *slot = v ? text::Utf8ToWide(v->value) : text::DupW((const wchar_t*)f->value);
                break;
            }
            case SettingsFieldKind::Utf8String: {
                char** slot = (char**)addr;
                free(*slot);
                BencString* v = dict ? dict->GetString(name) : nullptr;
                *slot = text::Dup(v ? v->value : (const char*)f->value);
                break;
            }
            case SettingsFieldKind::IntArray: {
                GrowArray<int32_t>** slot = (GrowArray<int32_t>**)addr;
                delete *slot;
                auto* arr = new GrowArray<int32_t>();
                BencArray* list = dict ? dict->GetArray(name) : nullptr;
                for (size_t j = 0; list && j < list->Length(); j++) {
                    BencObj* item = list->At(j);
                    bool isInt = item && item->type == BencType::Int;
                    // An element that is not an integer becomes -1, so positions are kept. Values
                    // are cut to their low 32 bits.
                    arr->Append(isInt ? (int32_t)(uint32_t)(uint64_t) static_cast<BencInt*>(item)->value : -1);
                }
                *slot = arr;
                break;
            }
            default:
                // Colour and float lists, comments and unsaved structs have no
                // legacy form.
                break;
        }
    }
    return record;
}

void* ReadLegacyPrefs(const char* text,
                      size_t len,
                      const SettingsStructDesc* desc,
                      void* record,
                      BencCompactReader compactReader) {
    // Without consumed, trailing bytes after the value make the parse fail.
    BencObj* obj = BencObj::Parse(text, len, nullptr);
    if (!obj) {
        return nullptr;
    }
    void* res = nullptr;
    // A top-level value that is not a dictionary gives null and leaves record untouched.
    if (obj->type == BencType::Dict) {
        res = ReadStructFromBenc(desc, static_cast<BencDict*>(obj), record, compactReader);
    }
    // The parsed tree is deleted whether or not the record was filled.
    delete obj;
    return res;
}
