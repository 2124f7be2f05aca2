/*
 * Tests the bencode parser and serializer on valid, malformed and deeply nested input, along with
 * the typed lookups and guarded adds of dictionaries and lists. It also tests the legacy settings
 * reader, which fills a record from one bencoded dictionary through field descriptors. The schema
 * built here covers every field kind. A compact field is read by a callback that sees the whole
 * dictionary, and LegacyOwner frees a record through the same descriptor.
 */
#include "base/BencUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Serialize returns malloc'ed text, which is freed here; a null result shows as "<null>", so a
// failed encoding still gives a string to compare.
std::string Encode(const BencObj* obj) {
    char* s = obj->Serialize();
    std::string res = s ? s : "<null>";
    free(s);
    return res;
}

// Parses exactly the bytes of input, from a buffer without a terminator so
// that a read past the end shows under a memory checker.
std::unique_ptr<BencObj> ParseExact(const std::string& input, size_t* consumed = nullptr) {
    std::vector<char> buf(input.begin(), input.end());
    return std::unique_ptr<BencObj>(BencObj::Parse(buf.data(), buf.size(), consumed));
}

TEST(Bencode, ValidValuesReencode) {
    struct Case {
        const char* input;
        const char* encoded;
    };
    // Re-encoding normalizes the input: "i-0e" becomes "i0e", and dictionary keys come out sorted
    // by unsigned byte value with a shorter prefix first ("", "a", "aa"), in nested dictionaries
    // as well.
    const Case cases[] = {
        {"4:spam", "4:spam"},
        {"0:", "0:"},
        {"i0e", "i0e"},
        {"i-0e", "i0e"},
        {"i42e", "i42e"},
        {"i-42e", "i-42e"},
        {"i9223372036854775807e", "i9223372036854775807e"},
        {"i-9223372036854775808e", "i-9223372036854775808e"},
        {"le", "le"},
        {"de", "de"},
        {"li1e3:abcle0:e", "li1e3:abcle0:e"},
        {"d1:bi2e1:ai1ee", "d1:ai1e1:bi2ee"},
        {"d1:ai1e1:ai2ee", "d1:ai2ee"},  // a repeated key keeps the last value
        {"d2:aa0:1:a0:0:0:e", "d0:0:1:a0:2:aa0:e"},
        {"d1:\3770:1:\0010:e", "d1:\0010:1:\3770:e"},  // byte order, not signed char order
        {"d1:dd1:xi1e1:wi2eee", "d1:dd1:wi2e1:xi1eee"},
    };
    for (const Case& c : cases) {
        auto obj = ParseExact(c.input);
        ASSERT_NE(obj, nullptr) << c.input;
        EXPECT_EQ(Encode(obj.get()), c.encoded) << c.input;
    }
}

TEST(Bencode, MalformedInputIsRefused) {
    // Each of these is refused: a length with a leading zero or a sign, a length past the data or
    // beyond 64 bits, a string holding a zero byte, an integer with leading zeros, a lone sign, a
    // plus, a fraction or a value outside int64, an unterminated list or dictionary, a key that is
    // not a string, a key without a value, and bytes left after the value.
    const std::string cases[] = {
        "",
        "04:spam",
        "-4:spam",
        "5:spam",
        "4:sp",
        "4:",
        "4",
        "4spam",
        std::string("3:a\0b", 5),
        std::string("1:\0", 3),
        "99999999999999999999:x",
        "9223372036854775807:abc",
        "18446744073709551615:",
        "i03e",
        "i-03e",
        "i00e",
        "ie",
        "i-e",
        "i--1e",
        "i+1e",
        "i1.5e",
        "i1",
        "i9223372036854775808e",
        "i-9223372036854775809e",
        "i99999999999999999999999e",
        "l",
        "li1e",
        "lxe",
        "d",
        "d1:a",
        "d1:ae",
        "di1ei2ee",
        "dlei1ee",
        "x",
        "e",
        "i1ei2e",
        "4:spamX",
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(ParseExact(c), nullptr) << c;
    }
}

TEST(Bencode, ConsumedLength) {
    size_t consumed = 0;
    // With a consumed pointer, the number of bytes read is reported: 1 + 1 + 4 = 6 for "4:spam".
    auto obj = ParseExact("4:spam", &consumed);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->type, BencType::String);
    EXPECT_STREQ(static_cast<BencString*>(obj.get())->value, "spam");
    EXPECT_EQ(consumed, 6u);

    // Without the pointer, trailing bytes make the input fail; with it, the parse stops after
    // "i1e", which is 3 bytes, and the rest is left to the caller.
    EXPECT_EQ(ParseExact("i1ei2e"), nullptr);
    obj = ParseExact("i1ei2e", &consumed);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(static_cast<BencInt*>(obj.get())->value, 1);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(BencObj::Parse(nullptr, 0, nullptr), nullptr);
}

TEST(Bencode, NestingDepthIsLimited) {
    // Exactly kBencMaxDepth nested lists parse, while one more level is refused; dictionary values
    // count toward the same depth.
    std::string ok = std::string(kBencMaxDepth, 'l') + std::string(kBencMaxDepth, 'e');
    EXPECT_NE(ParseExact(ok), nullptr);
    std::string deep = std::string(kBencMaxDepth + 1, 'l') + std::string(kBencMaxDepth + 1, 'e');
    EXPECT_EQ(ParseExact(deep), nullptr);
    std::string dicts;
    for (int i = 0; i <= kBencMaxDepth; i++) {
        dicts += "d1:k";
    }
    dicts += "i0e" + std::string(kBencMaxDepth + 1, 'e');
    EXPECT_EQ(ParseExact(dicts), nullptr);
    // An unterminated run of lists fails without exhausting the stack.
    EXPECT_EQ(ParseExact(std::string(1000000, 'l')), nullptr);
}

TEST(BencDict, TypedLookups) {
    // The keys are in sorted order. Each typed getter returns null when the value has another
    // type, and Get matches whole keys only, so "st" does not find "str".
    std::unique_ptr<BencObj> obj = ParseExact("d3:arrli1ee4:dictde3:inti-7e3:str2:hie");
    ASSERT_NE(obj, nullptr);
    BencDict* d = static_cast<BencDict*>(obj.get());
    ASSERT_NE(d->GetString("str"), nullptr);
    EXPECT_STREQ(d->GetString("str")->value, "hi");
    ASSERT_NE(d->GetInt("int"), nullptr);
    EXPECT_EQ(d->GetInt("int")->value, -7);
    ASSERT_NE(d->GetArray("arr"), nullptr);
    EXPECT_EQ(d->GetArray("arr")->Length(), 1u);
    EXPECT_NE(d->GetDict("dict"), nullptr);
    EXPECT_EQ(d->GetInt("str"), nullptr);
    EXPECT_EQ(d->GetString("int"), nullptr);
    EXPECT_EQ(d->GetArray("dict"), nullptr);
    EXPECT_EQ(d->Get("missing"), nullptr);
    EXPECT_EQ(d->Get("st"), nullptr);
    EXPECT_EQ(d->Get(nullptr), nullptr);
}

// Adding keeps keys sorted and replaces an equal key's value; null, and a
// value already held (under any key, or twice in a list), are ignored, so
// nothing is owned twice and freed twice.
TEST(BencDict, AddGuardsAgainstNullAndHeldValues) {
    BencDict d;
    auto* one = new BencInt(1);
    d.Add("b", one);
    d.Add("a", new BencString("x", 1));
    // The value is already held under "b", so neither this add nor adding it again under "b"
    // changes the dictionary.
    d.Add("c", one);
    d.Add("b", one);
    std::unique_ptr<BencInt> stray(new BencInt(5));  // ignored, so still ours
    d.Add(nullptr, stray.get());
    d.Add("z", nullptr);
    EXPECT_EQ(Encode(&d), "d1:a1:x1:bi1ee");
    d.Add("b", new BencInt(2));
    EXPECT_EQ(Encode(&d), "d1:a1:x1:bi2ee");

    BencArray list;
    auto* s = new BencString("s", 1);
    list.Add(s);
    // The second add of the same string and the add of null are both ignored, which leaves two
    // elements.
    list.Add(s);
    list.Add(nullptr);
    list.Add(new BencInt(3));
    EXPECT_EQ(list.Length(), 2u);
    EXPECT_EQ(Encode(&list), "l1:si3ee");
}

TEST(Bencode, ParsedValuesEncode) {
    auto root = ParseExact("d4:namei1e4:listli-9223372036854775808e0:e4:name3:a:be");
    ASSERT_NE(root, nullptr);
    // A repeated key keeps the last value; keys are written in order.
    EXPECT_EQ(Encode(root.get()), "d4:listli-9223372036854775808e0:e4:name3:a:be");
    // Long texts go beyond the builder's first buffer.
    std::string big(5000, 'x');
    BencString s(big.c_str(), big.size());
    EXPECT_EQ(Encode(&s), "5000:" + big);
}

// A schema for the legacy reader.
struct Sub {
    int32_t level;
    bool flag;
};
struct Item {
    wchar_t* name;
    int32_t page;
};
struct Pos {
    int32_t x, y;
};
// The fields follow the order of kLegacyFields after its comment entry; the reader writes each one
// at the offset its descriptor gives.
struct Legacy {
    bool on;
    uint32_t color;
    int32_t count;
    float scale;
    wchar_t* title;
    char* code;
    GrowArray<int32_t>* ints;
    GrowArray<float>* floats;
    Sub sub;
    GrowArray<void*>* items;
    Pos pos;
};

// A descriptor's default slot holds either a number or a pointer cast to an integer, as used for
// texts, float lists and nested descriptors.
#define PTR(p) ((uintptr_t)(p))

const SettingsFieldDesc kSubFields[] = {
    {offsetof(Sub, level), SettingsFieldKind::Int, 3},
    {offsetof(Sub, flag), SettingsFieldKind::Bool, 1},
};
// The field names form one run of zero-terminated texts, one per field in descriptor order, so
// "Level" goes with the first field.
const SettingsStructDesc kSubDesc = {sizeof(Sub), 2, kSubFields, "Level\0Flag\0"};

const SettingsFieldDesc kItemFields[] = {
    {offsetof(Item, name), SettingsFieldKind::String, PTR(L"unnamed")},
    {offsetof(Item, page), SettingsFieldKind::Int, 1},
};
const SettingsStructDesc kItemDesc = {sizeof(Item), 2, kItemFields, "File\0Page\0"};

const SettingsFieldDesc kPosFields[] = {
    {offsetof(Pos, x), SettingsFieldKind::Int, 0},
    {offsetof(Pos, y), SettingsFieldKind::Int, 0},
};
const SettingsStructDesc kPosDesc = {sizeof(Pos), 2, kPosFields, "X\0Y\0"};

// The comment entry has no offset and takes the empty first name. The Struct field reads key "gp",
// the Array field "File History" and the Compact field "Pos", each with the descriptor its default
// points to.
const SettingsFieldDesc kLegacyFields[] = {
    {-1, SettingsFieldKind::Comment, PTR("ignored")},
    {offsetof(Legacy, on), SettingsFieldKind::Bool, 1},
    {offsetof(Legacy, color), SettingsFieldKind::Color, 0x123456},
    {offsetof(Legacy, count), SettingsFieldKind::Int, 5},
    {offsetof(Legacy, scale), SettingsFieldKind::Float, PTR("2.5")},
    {offsetof(Legacy, title), SettingsFieldKind::String, PTR(L"default")},
    {offsetof(Legacy, code), SettingsFieldKind::Utf8String, 0},
    {offsetof(Legacy, ints), SettingsFieldKind::IntArray, 0},
    {offsetof(Legacy, floats), SettingsFieldKind::FloatArray, PTR("1 2")},
    {offsetof(Legacy, sub), SettingsFieldKind::Struct, PTR(&kSubDesc)},
    {offsetof(Legacy, items), SettingsFieldKind::Array, PTR(&kItemDesc)},
    {offsetof(Legacy, pos), SettingsFieldKind::Compact, PTR(&kPosDesc)},
};
const SettingsStructDesc kLegacyDesc = {
    sizeof(Legacy), 12, kLegacyFields, "\0On\0Color\0Count\0Scale\0Title\0Code\0Ints\0Floats\0gp\0File History\0Pos\0"};

// Owns a record the reader filled: it frees the fields through the descriptor, then frees the
// record itself with free.
class LegacyOwner {
  public:
    explicit LegacyOwner(Legacy* r) : rec(r) {}
    LegacyOwner(const LegacyOwner&) = delete;
    LegacyOwner& operator=(const LegacyOwner&) = delete;
    ~LegacyOwner() {
        if (rec) {
            FreeStructFields(&kLegacyDesc, rec);
            free(rec);
        }
    }
    Legacy* operator->() const { return rec; }
    Legacy* get() const { return rec; }

  private:
    Legacy* rec;
};

// Reads "Scroll X" and "Scroll Y" into the compact field, as the legacy
// format keeps such pairs under separate keys.
int gCompactCalls = 0;
// Gets the whole dictionary rather than the value under its key; a missing or non-integer
// coordinate becomes -1.
void ReadPos(BencDict* dict, const SettingsFieldDesc* field, const char* key, void* fieldAddr) {
    gCompactCalls++;
    EXPECT_STREQ(key, "Pos");
    EXPECT_EQ(field->type, SettingsFieldKind::Compact);
    Pos* pos = (Pos*)fieldAddr;
    BencInt* x = dict ? dict->GetInt("Scroll X") : nullptr;
    BencInt* y = dict ? dict->GetInt("Scroll Y") : nullptr;
    pos->x = x ? (int32_t)x->value : -1;
    pos->y = y ? (int32_t)y->value : -1;
}

TEST(LegacyPrefs, ReadsEveryKind) {
    // The keys are in byte order. Color 4294967295 fits a uint32. Count 4294967298 is 2^32 + 2, so
    // its low 32 bits give 2. Scale is a text parsed as a float, and Title is UTF-8 turned into
    // wide text. The list element "1:x" in Ints is not an integer, and the second File History
    // element is not a dictionary.
    std::string text =
        "d"
        "5:Colori4294967295e"
        "5:Counti4294967298e"
        "4:Code3:abc"
        "6:Floatsli1ee"
        "4:Intsli7e1:xi-2ee"
        "2:Oni0e"
        "5:Scale4:0.75"
        "8:Scroll Xi10e"
        "8:Scroll Yi-20e"
        "5:Title5:\xC3\xA9t\xC3\xA9"
        "12:File Historyld4:File1:a4:Pagei9eei5ed4:Pagei2eee"
        "2:gpd4:Flagi0e5:Leveli8ee"
        "e";
    gCompactCalls = 0;
    // The record is zeroed, so its pointer fields start out null.
    Legacy* rec = (Legacy*)calloc(1, sizeof(Legacy));
    LegacyOwner owner(rec);
    EXPECT_EQ(ReadLegacyPrefs(text.data(), text.size(), &kLegacyDesc, rec, ReadPos), rec);
    EXPECT_FALSE(rec->on);
    EXPECT_EQ(rec->color, 0xFFFFFFFFu);
    EXPECT_EQ(rec->count, 2);  // the low 32 bits
    EXPECT_FLOAT_EQ(rec->scale, 0.75f);
    EXPECT_STREQ(rec->title, L"\u00e9t\u00e9");
    EXPECT_STREQ(rec->code, "abc");
    ASSERT_NE(rec->ints, nullptr);
    ASSERT_EQ(rec->ints->Len(), 3u);
    EXPECT_EQ(rec->ints->At(0), 7);
    EXPECT_EQ(rec->ints->At(1), -1);  // not an integer
    EXPECT_EQ(rec->ints->At(2), -2);
    EXPECT_EQ(rec->floats, nullptr);  // float lists have no legacy form
    EXPECT_EQ(rec->sub.level, 8);
    EXPECT_FALSE(rec->sub.flag);
    ASSERT_NE(rec->items, nullptr);
    ASSERT_EQ(rec->items->Len(), 3u);
    Item* i0 = (Item*)rec->items->At(0);
    Item* i1 = (Item*)rec->items->At(1);
    Item* i2 = (Item*)rec->items->At(2);
    EXPECT_STREQ(i0->name, L"a");
    EXPECT_EQ(i0->page, 9);
    EXPECT_STREQ(i1->name, L"unnamed");  // not a dictionary: defaults
    EXPECT_EQ(i1->page, 1);
    EXPECT_EQ(i2->page, 2);
    // The compact reader runs once, for the one Compact field.
    EXPECT_EQ(gCompactCalls, 1);
    EXPECT_EQ(rec->pos.x, 10);
    EXPECT_EQ(rec->pos.y, -20);
}

TEST(LegacyPrefs, MissingKeysTakeDefaults) {
    std::string text = "d5:Scale3:abc5:Countlee";  // wrong types count as missing
    // A null record makes the reader allocate and return one. Only Scale and Count are present,
    // and neither is usable, so every field takes its default: a null text default stays null, and
    // arrays start out empty.
    LegacyOwner rec((Legacy*)ReadLegacyPrefs(text.data(), text.size(), &kLegacyDesc, nullptr, nullptr));
    ASSERT_NE(rec.get(), nullptr);
    EXPECT_TRUE(rec->on);
    EXPECT_EQ(rec->color, 0x123456u);
    EXPECT_EQ(rec->count, 5);
    EXPECT_FLOAT_EQ(rec->scale, 2.5f);
    EXPECT_STREQ(rec->title, L"default");
    EXPECT_EQ(rec->code, nullptr);
    ASSERT_NE(rec->ints, nullptr);
    EXPECT_EQ(rec->ints->Len(), 0u);
    EXPECT_EQ(rec->sub.level, 3);
    EXPECT_TRUE(rec->sub.flag);
    ASSERT_NE(rec->items, nullptr);
    EXPECT_EQ(rec->items->Len(), 0u);
    EXPECT_EQ(rec->pos.x, 0);  // no compact reader: untouched
}

TEST(LegacyPrefs, ReplacesWhatTheRecordHeld) {
    LegacyOwner rec((Legacy*)ReadLegacyPrefs("d4:Code1:xe", 11, &kLegacyDesc, nullptr, nullptr));
    ASSERT_NE(rec.get(), nullptr);
    std::string text = "d4:Code1:y12:File Historyldee4:Intsli1eee";
    // The record is read again in place: the code text becomes "y", and the item list and the
    // integer list each show the one element of the new input.
    EXPECT_EQ(ReadLegacyPrefs(text.data(), text.size(), &kLegacyDesc, rec.get(), nullptr), rec.get());
    EXPECT_STREQ(rec->code, "y");
    EXPECT_EQ(rec->items->Len(), 1u);
    EXPECT_EQ(rec->ints->Len(), 1u);
}

TEST(LegacyPrefs, OnlyOneDictionaryIsAccepted) {
    Legacy rec{};
    // Anything but one complete dictionary with nothing after it is refused, including another
    // top-level type, an unterminated or malformed dictionary, trailing bytes and empty input; the
    // record is then left as it was.
    for (const char* text : {"", "le", "i1e", "4:spam", "d", "dee", "d1:ai1e", "dei1e", "d1:a04:spame"}) {
        EXPECT_EQ(ReadLegacyPrefs(text, strlen(text), &kLegacyDesc, &rec, nullptr), nullptr) << text;
    }
    EXPECT_EQ(ReadLegacyPrefs(nullptr, 0, &kLegacyDesc, &rec, nullptr), nullptr);
    EXPECT_EQ(rec.title, nullptr);  // untouched
}

}  // namespace
