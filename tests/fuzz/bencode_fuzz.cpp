// Bencode: parse any bytes. A value that parses must encode to text that
// parses again to the same encoding (keys sorted, canonical numbers), the
// exact and the prefix forms of the parser must agree, and the legacy
// settings reader must cope with whatever dictionary it is given.
#include "base/BencUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Item {
    wchar_t* name;
    int32_t page;
    GrowArray<int32_t>* toggles;
    int32_t pos[2];
};
struct Sub {
    bool flag;
    uint32_t color;
    float zoom;
};
struct Legacy {
    char* lang;
    int32_t count;
    Sub gp;
    GrowArray<void*>* history;
};

#define PTR(p) ((uintptr_t)(p))

const SettingsFieldDesc kPosFields[] = {
    {0, SettingsFieldKind::Int, 0},
    {sizeof(int32_t), SettingsFieldKind::Int, 0},
};
const SettingsStructDesc kPosDesc = {sizeof(int32_t) * 2, 2, kPosFields, "X\0Y\0"};

const SettingsFieldDesc kItemFields[] = {
    {offsetof(Item, name), SettingsFieldKind::String, 0},
    {offsetof(Item, page), SettingsFieldKind::Int, 1},
    {offsetof(Item, toggles), SettingsFieldKind::IntArray, 0},
    {offsetof(Item, pos), SettingsFieldKind::Compact, PTR(&kPosDesc)},
};
const SettingsStructDesc kItemDesc = {sizeof(Item), 4, kItemFields, "File\0Page\0TocToggles\0Pos\0"};

const SettingsFieldDesc kSubFields[] = {
    {offsetof(Sub, flag), SettingsFieldKind::Bool, 1},
    {offsetof(Sub, color), SettingsFieldKind::Color, 0xff},
    {offsetof(Sub, zoom), SettingsFieldKind::Float, PTR("100")},
};
const SettingsStructDesc kSubDesc = {sizeof(Sub), 3, kSubFields, "Flag\0Color\0ZoomVirtual\0"};

const SettingsFieldDesc kLegacyFields[] = {
    {offsetof(Legacy, lang), SettingsFieldKind::Utf8String, PTR("en")},
    {offsetof(Legacy, count), SettingsFieldKind::Int, 0},
    {offsetof(Legacy, gp), SettingsFieldKind::Struct, PTR(&kSubDesc)},
    {offsetof(Legacy, history), SettingsFieldKind::Array, PTR(&kItemDesc)},
};
const SettingsStructDesc kLegacyDesc = {sizeof(Legacy), 4, kLegacyFields, "UILanguage\0OpenCount\0gp\0File History\0"};

// Reads a pair of integers kept under two keys, as legacy files do.
void ReadPos(BencDict* dict, const SettingsFieldDesc* field, const char* key, void* fieldAddr) {
    int32_t* pos = (int32_t*)fieldAddr;
    BencInt* x = dict ? dict->GetInt("Scroll X2") : nullptr;
    BencInt* y = dict ? dict->GetInt("Scroll Y2") : nullptr;
    pos[0] = x ? (int32_t)x->value : 0;
    pos[1] = y ? (int32_t)y->value : 0;
}

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = (const char*)data;
    size_t consumed = 0;
    BencObj* prefix = BencObj::Parse(text, size, &consumed);
    BencObj* whole = BencObj::Parse(text, size, nullptr);
    Check(!whole || (prefix && consumed == size));
    Check(!prefix || consumed <= size);

    if (prefix) {
        char* enc = prefix->Serialize();
        Check(enc != nullptr);
        size_t encLen = strlen(enc);
        Check(encLen <= consumed);  // re-encoding only drops repeated keys and sign of zero
        BencObj* back = BencObj::Parse(enc, encLen, nullptr);
        Check(back != nullptr);
        char* enc2 = back->Serialize();
        Check(strcmp(enc, enc2) == 0);
        free(enc2);
        delete back;
        free(enc);
    }

    Legacy* rec = (Legacy*)calloc(1, sizeof(Legacy));
    void* res = ReadLegacyPrefs(text, size, &kLegacyDesc, rec, ReadPos);
    Check(res == nullptr || res == rec);
    Check((res != nullptr) == (whole != nullptr && whole->type == BencType::Dict));
    FreeStructFields(&kLegacyDesc, rec);
    free(rec);

    delete whole;
    delete prefix;
    return 0;
}
