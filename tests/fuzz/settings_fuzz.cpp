// The settings text: parse any bytes, read a record of every field kind,
// write it back merged with the input, and check the result. The text of
// the known fields must survive a second read and write unchanged, and when
// every key of the input can be written back as it was read, the whole text
// must be a fixed point of a second save.
#include "base/BracketTree.h"
#include "base/SettingsUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Pair {
    int32_t x;
    float f;
    bool b;
    uint32_t c;
};
struct Sub {
    uint32_t color;
    GrowArray<uint32_t>* colors;
    char* text;
};
struct Element {
    wchar_t* name;
    int32_t page;
    GrowArray<int32_t>* state;
    Pair pair;
};
struct Record {
    bool on;
    uint32_t color;
    float scale;
    int32_t count;
    wchar_t* title;
    char* code;
    GrowArray<float>* levels;
    GrowArray<int32_t>* ints;
    Pair pair;
    Sub sub;
    Sub hidden;
    GrowArray<void*>* items;
};

#define PTR(p) ((uintptr_t)(p))

const SettingsFieldDesc kPairFields[] = {
    {offsetof(Pair, x), SettingsFieldKind::Int, 4},
    {offsetof(Pair, f), SettingsFieldKind::Float, PTR("0.5")},
    {offsetof(Pair, b), SettingsFieldKind::Bool, 1},
    {offsetof(Pair, c), SettingsFieldKind::Color, 0x80123456},
};
const SettingsStructDesc kPairDesc = {sizeof(Pair), 4, kPairFields, "X\0F\0B\0C\0"};

const SettingsFieldDesc kSubFields[] = {
    {offsetof(Sub, color), SettingsFieldKind::Color, 0xffffff},
    {offsetof(Sub, colors), SettingsFieldKind::ColorArray, PTR("#010203")},
    {-1, SettingsFieldKind::Comment, PTR("inner")},
    {offsetof(Sub, text), SettingsFieldKind::Utf8String, PTR("dflt")},
};
const SettingsStructDesc kSubDesc = {sizeof(Sub), 4, kSubFields, "Color\0Colors\0\0Text\0"};

const SettingsFieldDesc kElementFields[] = {
    {offsetof(Element, name), SettingsFieldKind::String, 0},
    {offsetof(Element, page), SettingsFieldKind::Int, 1},
    {offsetof(Element, state), SettingsFieldKind::IntArray, 0},
    {offsetof(Element, pair), SettingsFieldKind::Compact, PTR(&kPairDesc)},
};
const SettingsStructDesc kElementDesc = {sizeof(Element), 4, kElementFields, "Name\0Page\0State\0Pair\0"};

const SettingsFieldDesc kRecordFields[] = {
    {-1, SettingsFieldKind::Comment, PTR("fuzz")},
    {-1, SettingsFieldKind::Comment, 0},
    {offsetof(Record, on), SettingsFieldKind::Bool, 0},
    {offsetof(Record, color), SettingsFieldKind::Color, 0x8000F2FF},
    {offsetof(Record, scale), SettingsFieldKind::Float, PTR("12.5")},
    {offsetof(Record, count), SettingsFieldKind::Int, 42},
    {offsetof(Record, title), SettingsFieldKind::String, PTR(L"title")},
    {offsetof(Record, code), SettingsFieldKind::Utf8String, 0},
    {offsetof(Record, levels), SettingsFieldKind::FloatArray, PTR("10 12.5")},
    {offsetof(Record, ints), SettingsFieldKind::IntArray, 0},
    {offsetof(Record, pair), SettingsFieldKind::Compact, PTR(&kPairDesc)},
    {offsetof(Record, sub), SettingsFieldKind::Struct, PTR(&kSubDesc)},
    {offsetof(Record, hidden), SettingsFieldKind::UnsavedStruct, PTR(&kSubDesc)},
    {offsetof(Record, items), SettingsFieldKind::Array, PTR(&kElementDesc)},
};
const SettingsStructDesc kRecordDesc = {
    sizeof(Record), 14, kRecordFields,
    "\0\0On\0Color\0Scale\0Count\0Title\0Code\0Levels\0Ints\0Pair\0Sub\0Hidden\0Items\0"};

std::string Serialize(const void* rec, const char* prev, size_t prevLen) {
    size_t size = 0;
    char* out = SerializeStruct(&kRecordDesc, rec, prev, prevLen, &size);
    if (!out) {
        abort();
    }
    std::string s(out, size);
    free(out);
    return s;
}

void FreeRecord(void* rec) {
    FreeStructFields(&kRecordDesc, rec);
    free(rec);
}

// Keys that read back as themselves once written as 'key = value' or
// 'key ['. Empty keys are left out: an empty plain key is taken by a
// comment field, and "[" behind a "]" continues the block before it. So are
// repeated plain keys: when a field writes no line (a null string, an empty
// list), its first entry is still consumed and a repeat copied behind
// becomes the first on the next read.
bool KeysWriteBack(const BracketTreeNode* node) {
    for (size_t i = 0; i < node->entries.Len(); i++) {
        const BracketTreeEntry& e = node->entries[i];
        const char* k = e.key;
        if (!*k || strpbrk(k, "=:[]\n") || *k == '#' || *k == ';') {
            return false;
        }
        size_t next = i + 1;
        if (!e.isChild && node->GetValue(k, &next)) {
            return false;
        }
        if (e.isChild && !KeysWriteBack(e.child)) {
            return false;
        }
    }
    return true;
}

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = (const char*)data;
    BracketTree tree(text, size);
    Check(tree.root != nullptr);

    void* rec = ReadStructFromText(text, size, &kRecordDesc);
    std::string out = Serialize(rec, text, size);
    Check(out.compare(0, 3, "\xEF\xBB\xBF") == 0);
    for (size_t i = 0; i < out.size(); i++) {
        Check(out[i] != '\n' || (i > 0 && out[i - 1] == '\r'));
    }

    // The known fields alone survive a second read and write.
    std::string known = Serialize(rec, nullptr, 0);
    void* again = ReadStructFromText(known.data(), known.size(), &kRecordDesc);
    Check(Serialize(again, nullptr, 0) == known);
    FreeRecord(again);

    if (KeysWriteBack(tree.root)) {
        void* second = ReadStructFromText(out.data(), out.size(), &kRecordDesc);
        Check(Serialize(second, out.data(), out.size()) == out);
        FreeRecord(second);
    }
    FreeRecord(rec);
    return 0;
}
