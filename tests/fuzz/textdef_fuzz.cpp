// Text definitions: tokenizer, tree builder and the record reader, with
// descriptors shaped like the program's (styles as named blocks, a layout
// whose children are compact lines), every field kind, and a kind the
// reader refuses.
#include "base/TextDef.h"

#include <cstddef>
#include <cstdint>

namespace {

// A compact record: two strings, a signed 32-bit number and a colour. Its names in kLineNames
// follow the order of kLineFields, each ended by its own zero byte.
struct Line {
    char* name;
    int32_t a;
    uint32_t color;
    char* word;
};
const char kLineNames[] = "name\0a\0color\0word\0";
const TextDefFieldInfo kLineFields[] = {
    {offsetof(Line, name), TextDefFieldString, 0},
    {offsetof(Line, a), TextDefFieldI32, 0},
    {offsetof(Line, color), TextDefFieldColor, 0},
    {offsetof(Line, word), TextDefFieldString, 0},
};
// The count of 4 has to agree with both the names text and the field array, since both are walked
// by position.
const TextDefStructInfo kLineDesc = {sizeof(Line), 4, kLineNames, kLineFields};

// A record with one field of each scalar kind the reader has, two more in float form, a nested
// Line both as a block and in compact form, and a compact array of Line children.
struct Style {
    char* name;
    bool flag;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    uint64_t u64;
    float f;
    // Declared as a float with kTextDefFieldNotRead added to its kind.
    float notRead;
    uint32_t color;
    wchar_t* wname;
    Line* line;
    Line* compactLine;
    GrowArray<void*>* children;
};
const char kStyleNames[] =
    "name\0flag\0i16\0u16\0i32\0u32\0u64\0f\0notRead\0color\0wname\0line\0compactLine\0children\0";
const TextDefFieldInfo kStyleFields[] = {
    {offsetof(Style, name), TextDefFieldString, 0},
    {offsetof(Style, flag), TextDefFieldBool, 0},
    {offsetof(Style, i16), TextDefFieldI16, 0},
    {offsetof(Style, u16), TextDefFieldU16, 0},
    {offsetof(Style, i32), TextDefFieldI32, 0},
    {offsetof(Style, u32), TextDefFieldU32, 0},
    {offsetof(Style, u64), TextDefFieldU64, 0},
    {offsetof(Style, f), TextDefFieldFloat, 0},
    {offsetof(Style, notRead), TextDefFieldFloat | kTextDefFieldNotRead, 0},
    {offsetof(Style, color), TextDefFieldColor, 0},
    {offsetof(Style, wname), TextDefFieldWString, 0},
    {offsetof(Style, line), TextDefFieldStruct, (uintptr_t)&kLineDesc},
    {offsetof(Style, compactLine), TextDefFieldStruct | kTextDefFieldCompact, (uintptr_t)&kLineDesc},
    {offsetof(Style, children), TextDefFieldArray | kTextDefFieldCompact, (uintptr_t)&kLineDesc},
};
// 14 is the number of names in kStyleNames and of entries in kStyleFields, which line up one to
// one.
const TextDefStructInfo kStyleDesc = {sizeof(Style), 14, kStyleNames, kStyleFields};

// The root record: named Style blocks in an array, one layout Style, compact lines, and a field
// whose kind is the bare number 12 rather than one of the named kinds.
struct Top {
    GrowArray<void*>* styles;
    Style* layout;
    GrowArray<void*>* lines;
    void* refused;
};
const char kTopNames[] = "styles\0layout\0lines\0refused\0";
const TextDefFieldInfo kTopFields[] = {
    {offsetof(Top, styles), TextDefFieldArray, (uintptr_t)&kStyleDesc},
    {offsetof(Top, layout), TextDefFieldStruct, (uintptr_t)&kStyleDesc},
    {offsetof(Top, lines), TextDefFieldArray | kTextDefFieldCompact, (uintptr_t)&kLineDesc},
    {offsetof(Top, refused), 12, 0},
};
const TextDefStructInfo kTopDesc = {sizeof(Top), 4, kTopNames, kTopFields};

}  // namespace

// The tree is built once and read twice, first with Top as its shape and then with Style, so the
// same nodes are matched against two different descriptors. Each result is freed with the
// descriptor that made it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextDefParser parser;
    // Length 0 would mean "up to a zero byte", which an empty input lacks.
    parser.SetText(size, size ? (const char*)data : "");
    parser.BuildTree();
    const TextDefNode* root = parser.Root();
    FreeTextDefStruct(TextDefToStruct(root, &kTopDesc), &kTopDesc);
    FreeTextDefStruct(TextDefToStruct(root, &kStyleDesc), &kStyleDesc);
    return 0;
}
