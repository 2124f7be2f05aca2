/*
 * Tests the bracket-tree settings parser and the schema-driven settings serializer built on it.
 * BracketTree turns text (UTF-8, ANSI code page or UTF-16LE) into nodes of ordered key/value and
 * key/child entries; Dump flattens a node into one comparable line. A test schema of plain C
 * structs, described by SettingsFieldDesc tables, is read with ReadStructFromText or
 * ReadStructFields and written back with SerializeStruct. Writing takes the previous text, so keys
 * and blocks the schema does not know are copied through. RecordOwner pairs every read record with
 * FreeStructFields and free.
 */
#include "base/BracketTree.h"
#include "base/SettingsUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tree as one line of text: 'key=value' and 'key{...}', separated by ";".
std::string Dump(const BracketTreeNode* node) {
    // A null child is shown as "<null>" rather than skipped, so a missing block is visible in the
    // expected string.
    if (!node) {
        return "<null>";
    }
    std::string s;
    for (const BracketTreeEntry& e : node->entries) {
        if (!s.empty()) {
            s += ";";
        }
        s += e.key;
        if (e.isChild) {
            s += "{" + Dump(e.child) + "}";
        } else {
            s += "=";
            s += e.value;
        }
    }
    return s;
}

// The tree only lives for this call, so the text is produced before its destructor runs.
std::string DumpText(const char* text) {
    BracketTree tree(text);
    return Dump(tree.root);
}

TEST(BracketTree, DuplicateKeysStayAndLookupIgnoresCase) {
    BracketTree tree("a = 1\nA: 2");
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(tree.root->entries.Len(), 2u);
    // idx is a cursor: each successful lookup leaves it one past the entry found, so the next call
    // continues after it; a failed lookup leaves it unchanged at 2.
    size_t idx = 0;
    EXPECT_STREQ(tree.root->GetValue("a", &idx), "1");
    EXPECT_EQ(idx, 1u);
    EXPECT_STREQ(tree.root->GetValue("a", &idx), "2");
    EXPECT_EQ(idx, 2u);
    EXPECT_EQ(tree.root->GetValue("a", &idx), nullptr);
    EXPECT_EQ(idx, 2u);
    // Without a cursor the first match is returned, ignoring case, so "A" finds the entry written
    // as "a".
    EXPECT_STREQ(tree.root->GetValue("A"), "1");
    EXPECT_EQ(tree.root->GetChild("a"), nullptr);  // plain entries are not blocks
}

// Each case pairs source text with its Dump form, covering separators, comments, every way to open
// and close a block, and lines that are dropped.
TEST(BracketTree, LinesAndBlocks) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        // plain entries: "=", ":", white space, a lone key; trailing white
        // space (and so CR) is trimmed, comments only at item starts
        {"a = 1\r\nb:2\r\nc   three  words \r\nlone\r\n", "a=1;b=2;c=three  words;lone="},
        {"# comment\n; other\n  k = v # not a comment\n", "k=v # not a comment"},
        {"key = a = b\nx:y=z", "key=a = b;x=y=z"},
        {"= value\n: other", "=value;=other"},
        // every block form
        {"Key [\nx = 1\n]", "Key{x=1}"},
        {"Key\n[\nx = 1\n]", "Key{x=1}"},
        {"Key\n# between\n  [  ; after\nx = 1\n]", "Key{x=1}"},
        {"Key [ # comment\n\tx = 1\n\t]", "Key{x=1}"},
        {"[Key]\nx = 1\ny = 2", "Key{x=1;y=2}"},
        {"[  Spaced Name  ]  \nx = 1", "Spaced Name{x=1}"},
        {"[Sec]\na = 1\n[Other]\nb = 2\n", "Sec{a=1};Other{b=2}"},
        {"[Sec]\na = 1\n]\nb = 2\n", "Sec{a=1};b=2"},
        {"Key [\n[Sec]\na = 1", "Key{};Sec{a=1}"},  // a header ends a nested level
        {"Outer [\n Inner [\n  x = 1\n ]\n y = 2\n]\nz = 3", "Outer{Inner{x=1};y=2};z=3"},
        {"Key [\na = 1\n]\n[\nb = 2\n]\n", "Key{a=1};Key{b=2}"},
        {"Key [\na = 1\n] [\nb = 2\n] [ # third\n]", "Key{a=1};Key{b=2};Key{}"},
        {"List [\n\t[\n\t\ta = 1\n\t]\n\t[\n\t]\n]", "List{{a=1};{}}"},
        {"[\nx = 1\n]", "{x=1}"},
        // unclosed blocks end at the end of the text
        {"Key [\nx = 1\nInner [\ny = 2", "Key{x=1;Inner{y=2}}"},
        // ignored lines; a stray "]" at the top level is skipped and the rest
        // of its line read on
        {"a[b]\nx ] y\n[open\nk = v", "k=v"},
        {"]\n] b = 2\n]]c = 3", "b=2;c=3"},
        {"a = [\nb = ]", "a=[;b=]"},
        {"", ""},
        {"\n\n  \t\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DumpText(c.text), c.tree) << c.text;
    }
}

// A null text gives no root at all, not an empty one, even when a length is passed.
TEST(BracketTree, NullTextHasNoRoot) {
    BracketTree tree(nullptr);
    EXPECT_EQ(tree.root, nullptr);
    BracketTree sized(nullptr, 10);
    EXPECT_EQ(sized.root, nullptr);
}

TEST(BracketTree, ReadsOnlyItsInput) {
    // No terminator behind the bytes: the parser must stop at the length.
    const char text[] = {'a', ' ', '=', ' ', '1', '\n', 'K', ' ', '['};
    // The vector holds exactly the nine bytes, so reading past them would touch memory outside the
    // input; the unclosed "K [" still yields an empty block.
    std::vector<char> exact(text, text + sizeof(text));
    BracketTree tree(exact.data(), exact.size());
    EXPECT_EQ(Dump(tree.root), "a=1;K{}");

    // The text also ends at its first zero byte.
    BracketTree cut("a = 1\0b = 2", 11);
    // The length 11 covers both lines, but the zero byte after "a = 1" ends the text first.
    EXPECT_EQ(Dump(cut.root), "a=1");
}

// Pins the ANSI code page for one test.
class AcpGuard {
  public:
    // Remembers whether VPDF_ACP was set and its value, then overrides it; guards can nest, as in
    // Encodings, and each restores what the one outside set.
    explicit AcpGuard(const char* cp) {
        const char* v = getenv("VPDF_ACP");
        hadEnv = v != nullptr;
        if (v) {
            saved = v;
        }
        setenv("VPDF_ACP", cp, 1);
    }
    // An unset variable is removed again rather than set to an empty value, which is why hadEnv is
    // kept apart from saved.
    ~AcpGuard() {
        if (hadEnv) {
            setenv("VPDF_ACP", saved.c_str(), 1);
        } else {
            unsetenv("VPDF_ACP");
        }
    }

  private:
    bool hadEnv;
    std::string saved;
};

// Code page 1252 is pinned so the results do not depend on the machine's locale.
TEST(BracketTree, Encodings) {
    AcpGuard acp("1252");
    // UTF-8 with the mark: the mark is dropped.
    EXPECT_EQ(DumpText("\xEF\xBB\xBFk = caf\xC3\xA9"), "k=caf\xC3\xA9");
    // No mark: the ANSI code page, even for bytes that happen to be UTF-8.
    EXPECT_EQ(DumpText("k = caf\xE9"), "k=caf\xC3\xA9");
    // Without a byte-order mark the two bytes are read as two separate characters of the code
    // page, each re-encoded as UTF-8, giving four bytes.
    EXPECT_EQ(DumpText("k = \xC3\xA9"), "k=\xC3\x83\xC2\xA9");
    {
        AcpGuard gbk("936");
        EXPECT_EQ(DumpText("k = \xD6\xD0\xCE\xC4"), "k=\xE4\xB8\xAD\xE6\x96\x87");  // 中文
    }
    // UTF-16LE with its mark; a surrogate pair becomes one character.
    std::u16string units = u"k = \u00e9\U0001F600\nl = 2";
    // The UTF-16LE text is built by hand: the byte-order mark, then each 16-bit unit as low byte
    // followed by high byte.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : units) {
        bytes.push_back((char)(u & 0xFF));
        bytes.push_back((char)(u >> 8));
    }
    BracketTree tree(bytes.data(), bytes.size());
    EXPECT_EQ(Dump(tree.root), "k=\xC3\xA9\xF0\x9F\x98\x80;l=2");
}

// Opens ten more named blocks than kBracketTreeMaxDepth allows and closes all of them, then checks
// that the tree stops at the limit and that parsing resumes correctly afterwards.
TEST(BracketTree, NestingBeyondTheLimitIsSkipped) {
    const int depth = kBracketTreeMaxDepth + 10;
    std::string text;
    for (int i = 0; i < depth; i++) {
        text += "B" + std::to_string(i) + " [\n";
    }
    text += "deepest = 1\n";
    for (int i = 0; i < depth; i++) {
        text += "]\n";
    }
    text += "after = 2\n";
    BracketTree tree(text.c_str());
    const BracketTreeNode* node = tree.root;
    int levels = 0;
    // Follows the first entry down while it is a block, counting levels until a node has no child
    // first entry.
    while (node && node->entries.Len() > 0 && node->entries[0].isChild) {
        node = node->entries[0].child;
        levels++;
    }
    EXPECT_EQ(levels, kBracketTreeMaxDepth);
    EXPECT_EQ(node->entries.Len(), 0u);  // the deeper blocks are gone
    EXPECT_STREQ(tree.root->GetValue("after"), "2");
    // Only B0 and "after" sit at the top, so the closing brackets of the skipped levels were not
    // taken as stray ones.
    EXPECT_EQ(tree.root->entries.Len(), 2u);

    // A very deep text costs no stack.
    std::string lines;
    // One hundred thousand unnamed blocks that are never closed; the parse only has to finish and
    // return a root.
    for (int i = 0; i < 100000; i++) {
        lines += "[\n";
    }
    BracketTree big(lines.c_str());
    EXPECT_NE(big.root, nullptr);
}

// Writing doubles every "$", marks leading white space with a "$" in front, turns LF and CR into
// "$n" and "$r", and ends a value that ends in white space with "$"; for example "cost: 5$ "
// becomes "cost: 5$$ $". Each written form must read back to the raw text.
TEST(SettingsEscapes, RoundTrip) {
    struct Case {
        const char* raw;
        const char* written;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a # b", "a # b"},
        {"  two spaces\nand a line", "$  two spaces$nand a line"},
        {"\tTab", "$\tTab"},
        {"\vvt", "$\vvt"},
        {"\fff", "$\fff"},
        {"\nfirst", "$nfirst"},
        {"\rcr", "$rcr"},
        {"trailing ", "trailing $"},
        {"trailing\t", "trailing\t$"},
        {"ends in lf\n", "ends in lf$n$"},
        {" ", "$ $"},
        {"$", "$$"},
        {"a$", "a$$"},
        {"$n", "$$n"},
        {"$ x", "$$ x"},
        {" $", "$ $$"},
        {"cost: 5$ ", "cost: 5$$ $"},
        {"a\r\nb", "a$r$nb"},
    };
    for (const Case& c : cases) {
        StrBuilder out;
        AppendEscapedSettingsValue(out, c.raw);
        EXPECT_STREQ(out.Get(), c.written) << c.raw;
        // UnescapeSettingsValue returns a heap copy, released with free.
        char* back = UnescapeSettingsValue(c.written);
        EXPECT_STREQ(back, c.raw) << c.written;
        free(back);
    }
}

// Text typed by hand may hold "$" sequences the writer never produces; these cases pin how they
// read.
TEST(SettingsEscapes, ReadingHandWrittenText) {
    struct Case {
        const char* text;
        const char* value;
    };
    const Case cases[] = {
        {"$x", "$x"},      // other characters keep their "$"
        {"a$", "a"},       // a final "$" is dropped
        {"$", ""},         // ... also when it is the only character
        {"$$$", "$"},      // "$$" first, then the final "$"
        {"$ a", " a"},     // "$" before leading white space is dropped
        {"x$ a", "x$ a"},  // ... only at the very start
        {"$$n", "$n"},
    };
    for (const Case& c : cases) {
        char* v = UnescapeSettingsValue(c.text);
        EXPECT_STREQ(v, c.value) << c.text;
        free(v);
    }
    // Null in gives null out.
    EXPECT_EQ(UnescapeSettingsValue(nullptr), nullptr);
}

// A test schema with a field of every kind.
struct Pair {
    int32_t a, b;
};
struct Mixed {
    int32_t n;
    float f;
    bool flag;
    char* word;
};
struct Inner {
    uint32_t color;
    int32_t level;
};
struct Element {
    wchar_t* name;
    int32_t page;
};
struct Hidden {
    int32_t value;
};
// Holds one field of every SettingsFieldKind, laid out to match kRecordFields entry by entry.
struct Record {
    bool on;
    uint32_t color;
    float scale;
    int32_t count;
    wchar_t* title;
    char* code;
    GrowArray<uint32_t>* colors;
    GrowArray<float>* levels;
    GrowArray<int32_t>* ints;
    Pair pos;
    Mixed mixed;
    Inner inner;
    Hidden hidden;
    GrowArray<void*>* items;
};

// Field defaults are stored as uintptr_t, so texts and sub-descriptors are cast to integers; Int
// defaults are the value itself, negative ones through intptr_t.
#define PTR(p) ((uintptr_t)(p))

// Each entry is an offset into the struct, a kind and a default; the descriptor's name list is
// NUL-separated, one name per entry in the same order, and its count must equal the number of
// entries.
const SettingsFieldDesc kPairFields[] = {
    {offsetof(Pair, a), SettingsFieldKind::Int, 1},
    {offsetof(Pair, b), SettingsFieldKind::Int, 2},
};
const SettingsStructDesc kPairDesc = {sizeof(Pair), 2, kPairFields, "A\0B\0"};

// The comment entry has offset -1 and an empty name ("N\0\0F"), so it takes a slot in the list but
// no place in the compact "Mixed = ..." line.
const SettingsFieldDesc kMixedFields[] = {
    {offsetof(Mixed, n), SettingsFieldKind::Int, 7},
    {-1, SettingsFieldKind::Comment, PTR("not a token")},
    {offsetof(Mixed, f), SettingsFieldKind::Float, PTR("1.5")},
    {offsetof(Mixed, flag), SettingsFieldKind::Bool, 1},
    {offsetof(Mixed, word), SettingsFieldKind::Utf8String, PTR("w")},
};
const SettingsStructDesc kMixedDesc = {sizeof(Mixed), 5, kMixedFields, "N\0\0F\0Flag\0Word\0"};

const SettingsFieldDesc kInnerFields[] = {
    {offsetof(Inner, color), SettingsFieldKind::Color, 0x00ff00},
    {offsetof(Inner, level), SettingsFieldKind::Int, (uintptr_t)(intptr_t)-3},
};
const SettingsStructDesc kInnerDesc = {sizeof(Inner), 2, kInnerFields, "Color\0Level\0"};

const SettingsFieldDesc kElementFields[] = {
    {offsetof(Element, name), SettingsFieldKind::String, 0},
    {offsetof(Element, page), SettingsFieldKind::Int, 1},
};
const SettingsStructDesc kElementDesc = {sizeof(Element), 2, kElementFields, "Name\0Page\0"};

const SettingsFieldDesc kHiddenFields[] = {
    {offsetof(Hidden, value), SettingsFieldKind::Int, 5},
};
const SettingsStructDesc kHiddenDesc = {sizeof(Hidden), 1, kHiddenFields, "Value\0"};

// The two leading comments have empty names ("\0\0"); the second, with a zero default, is written
// as an empty line.
const SettingsFieldDesc kRecordFields[] = {
    {-1, SettingsFieldKind::Comment, PTR("Test settings")},
    {-1, SettingsFieldKind::Comment, 0},
    {offsetof(Record, on), SettingsFieldKind::Bool, 0},
    {offsetof(Record, color), SettingsFieldKind::Color, 0x8000F2FF},
    {offsetof(Record, scale), SettingsFieldKind::Float, PTR("12.5")},
    {offsetof(Record, count), SettingsFieldKind::Int, 42},
    {offsetof(Record, title), SettingsFieldKind::String, PTR(L"Default title")},
    {offsetof(Record, code), SettingsFieldKind::Utf8String, 0},
    {offsetof(Record, colors), SettingsFieldKind::ColorArray, 0},
    {offsetof(Record, levels), SettingsFieldKind::FloatArray, PTR("10 12.5 25")},
    {offsetof(Record, ints), SettingsFieldKind::IntArray, 0},
    {offsetof(Record, pos), SettingsFieldKind::Compact, PTR(&kPairDesc)},
    {offsetof(Record, mixed), SettingsFieldKind::Compact, PTR(&kMixedDesc)},
    {offsetof(Record, inner), SettingsFieldKind::Struct, PTR(&kInnerDesc)},
    {offsetof(Record, hidden), SettingsFieldKind::UnsavedStruct, PTR(&kHiddenDesc)},
    {offsetof(Record, items), SettingsFieldKind::Array, PTR(&kElementDesc)},
};
// The count of 16 matches the sixteen entries above, comments included.
const SettingsStructDesc kRecordDesc = {
    sizeof(Record), 16, kRecordFields,
    "\0\0On\0Color\0Scale\0Count\0Title\0Code\0Colors\0Levels\0Ints\0Pos\0Mixed\0Inner\0Hidden\0Items\0"};

// Exactly what SerializeStruct writes for a record of defaults with no previous text: Code (null),
// Colors and Ints (empty, no default text) and Hidden (unsaved) have no lines.
const char kDefaultsText[] =
    "\xEF\xBB\xBF# Test settings\r\n"
    "\r\n"
    "On = false\r\n"
    "Color = #80fff200\r\n"
    "Scale = 12.5\r\n"
    "Count = 42\r\n"
    "Title = Default title\r\n"
    "Levels = 10 12.5 25\r\n"
    "Pos = 1 2\r\n"
    "Mixed = 7 1.5 true w\r\n"
    "Inner [\r\n"
    "\tColor = #00ff00\r\n"
    "\tLevel = -3\r\n"
    "]\r\n"
    "Items [\r\n"
    "]\r\n";

// Owner of a record of the test schema.
class RecordOwner {
  public:
    // A null text is passed with length zero, so a record of defaults is still built.
    explicit RecordOwner(const char* text)
        : rec((Record*)ReadStructFromText(text, text ? strlen(text) : 0, &kRecordDesc)) {}
    explicit RecordOwner(Record* r) : rec(r) {}
    // Copying is disabled because both copies would free the same record and its fields.
    RecordOwner(const RecordOwner&) = delete;
    RecordOwner& operator=(const RecordOwner&) = delete;
    // FreeStructFields releases the strings and arrays the fields point to; the record itself is
    // then freed separately.
    ~RecordOwner() {
        FreeStructFields(&kRecordDesc, rec);
        free(rec);
    }
    Record* operator->() const { return rec; }
    Record* get() const { return rec; }

  private:
    Record* rec;
};

std::string Serialize(const Record* rec, const char* prev = nullptr) {
    size_t size = 0;
    // The previous text, when given, lets unknown content be carried over; the result is a heap
    // buffer whose size is reported through size.
    char* out = SerializeStruct(&kRecordDesc, rec, prev, prev ? strlen(prev) : 0, &size);
    std::string s(out, size);
    free(out);
    return s;
}

// No text, empty text and text with only unknown keys all give the schema defaults, the float
// array being filled from the text "10 12.5 25".
TEST(SettingsSerializer, DefaultsWhenThereIsNoText) {
    for (const char* text : {(const char*)nullptr, "", "unrelated = 1"}) {
        RecordOwner rec(text);
        EXPECT_FALSE(rec->on);
        EXPECT_EQ(rec->color, 0x8000F2FFu);
        EXPECT_FLOAT_EQ(rec->scale, 12.5f);
        EXPECT_EQ(rec->count, 42);
        EXPECT_STREQ(rec->title, L"Default title");
        EXPECT_EQ(rec->code, nullptr);
        ASSERT_NE(rec->colors, nullptr);
        EXPECT_EQ(rec->colors->Len(), 0u);
        ASSERT_NE(rec->levels, nullptr);
        EXPECT_EQ(rec->levels->Len(), 3u);
        EXPECT_EQ(rec->pos.a, 1);
        EXPECT_EQ(rec->pos.b, 2);
        EXPECT_EQ(rec->mixed.n, 7);
        EXPECT_STREQ(rec->mixed.word, "w");
        EXPECT_EQ(rec->inner.color, 0x00ff00u);
        EXPECT_EQ(rec->inner.level, -3);
        EXPECT_EQ(rec->hidden.value, 5);
        ASSERT_NE(rec->items, nullptr);
        EXPECT_EQ(rec->items->Len(), 0u);
    }
    RecordOwner rec((const char*)nullptr);
    EXPECT_EQ(Serialize(rec.get()), kDefaultsText);
}

TEST(SettingsSerializer, StringEscapesRoundTrip) {
    RecordOwner rec((const char*)nullptr);
    free(rec->title);
    // A line break, leading spaces and a character outside the Basic Multilingual Plane test
    // escaping and the UTF-8 conversion of wide strings.
    rec->title = wcsdup(L"  two spaces\nsecond line \u4e2d\U0001F600");
    free(rec->code);
    rec->code = strdup("a$b ");
    std::string text = Serialize(rec.get());
    EXPECT_NE(text.find("\r\nTitle = $  two spaces$nsecond line \xE4\xB8\xAD\xF0\x9F\x98\x80\r\n"), std::string::npos)
        << text;
    // "a$b " comes out as "a$$b $": the "$" doubled and the trailing space closed by "$".
    EXPECT_NE(text.find("\r\nCode = a$$b $\r\n"), std::string::npos) << text;

    RecordOwner back(text.c_str());
    EXPECT_STREQ(back->title, rec->title);
    EXPECT_STREQ(back->code, rec->code);
}

// Colours read as "#aarrggbb" or "#rrggbb" and are stored with alpha in the top byte and red in
// the lowest: "#ff0000" gives 0x000000FF and "#0a0b0c0d" gives 0x0A0D0C0B.
TEST(SettingsSerializer, Colors) {
    RecordOwner rec("Color = #ff0000\nColors = #80fff200 #010203 bad #0a0b0c0d\nInner [\nColor = #12345\n]");
    EXPECT_EQ(rec->color, 0x000000FFu);
    ASSERT_EQ(rec->colors->Len(), 4u);
    EXPECT_EQ(rec->colors->At(0), 0x8000F2FFu);
    // "#010203" has no alpha byte, so the top byte is zero: 0x00030201.
    EXPECT_EQ(rec->colors->At(1), 0x00030201u);
    EXPECT_EQ(rec->colors->At(2), 0u);
    EXPECT_EQ(rec->colors->At(3), 0x0A0D0C0Bu);
    EXPECT_EQ(rec->inner.color, 0u);  // unreadable: left as it was (zero)

    rec->color = 0x8000F2FF;
    std::string text = Serialize(rec.get());
    EXPECT_NE(text.find("\r\nColor = #80fff200\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nColors = #80fff200 #010203 #000000 #0a0b0c0d\r\n"), std::string::npos);
    RecordOwner back(text.c_str());
    EXPECT_EQ(back->color, 0x8000F2FFu);

    // Without the field's key, an unreadable colour keeps the record's value.
    Record* r = (Record*)calloc(1, sizeof(Record));
    r->color = 0x11223344;
    BracketTree tree("Color = blue");
    ReadStructFields(&kRecordDesc, tree.root, r, false);
    EXPECT_EQ(r->color, 0x11223344u);
    RecordOwner owner(r);
}

// The same text is fed to an Int, a Bool and a Float field at once; "+3" and out-of-range values
// give 0 for the Int, a Bool is true for a number read as non-zero or for "true" in any case
// followed by nothing or white space, and "2.75" reads as 2.
TEST(SettingsSerializer, FieldValueTexts) {
    struct Case {
        const char* text;
        int32_t count;
        bool on;
        float scale;
    };
    const Case cases[] = {
        {"12", 12, true, 12},
        {"-5", -5, true, -5},
        {"12abc", 12, true, 12},
        {"abc", 0, false, 0},
        {"", 0, false, 0},
        {"-", 0, false, 0},
        {"+3", 0, false, 3},
        {"2147483647", INT_MAX, true, 2147483647.0f},
        {"-2147483648", INT_MIN, true, -2147483648.0f},
        {"2147483648", 0, false, 2147483648.0f},
        {"99999999999999999999", 0, false, 1e20f},
        {"true", 0, true, 0},
        {"TRUE extra", 0, true, 0},
        {"truex", 0, false, 0},
        {"false", 0, false, 0},
        {"0", 0, false, 0},
        {"2.75", 2, true, 2.75f},
    };
    for (const Case& c : cases) {
        std::string text = "Count:" + std::string(c.text) + "\nOn:" + c.text + "\nScale:" + c.text + "\n";
        RecordOwner rec(text.c_str());
        EXPECT_EQ(rec->count, c.count) << c.text;
        EXPECT_EQ(rec->on, c.on) << c.text;
        EXPECT_FLOAT_EQ(rec->scale, c.scale) << c.text;
    }
}

// A compact field packs its sub-record into one line of space-separated tokens, in field order.
TEST(SettingsSerializer, CompactLines) {
    RecordOwner rec("Pos = 10 -20 30 40\nMixed = 3");
    EXPECT_EQ(rec->pos.a, 10);  // extra tokens are ignored
    EXPECT_EQ(rec->pos.b, -20);
    EXPECT_EQ(rec->mixed.n, 3);  // missing tokens take the defaults
    EXPECT_FLOAT_EQ(rec->mixed.f, 1.5f);
    EXPECT_TRUE(rec->mixed.flag);
    EXPECT_STREQ(rec->mixed.word, "w");

    RecordOwner other("Mixed = -1 0.25 false word");
    EXPECT_EQ(other->mixed.n, -1);
    EXPECT_FLOAT_EQ(other->mixed.f, 0.25f);
    EXPECT_FALSE(other->mixed.flag);
    EXPECT_STREQ(other->mixed.word, "word");
    // Floats are written in their shortest form, so 0.25 comes back as "0.25".
    EXPECT_NE(Serialize(other.get()).find("\r\nMixed = -1 0.25 false word\r\n"), std::string::npos);
}

// An unreadable token in a number array still takes a slot, as 0, and a number with trailing
// letters keeps its leading digits.
TEST(SettingsSerializer, NumberArrays) {
    RecordOwner rec("Levels = 1 2.5 1e3 x\nInts = 3 -4 5x");
    ASSERT_EQ(rec->levels->Len(), 4u);
    EXPECT_FLOAT_EQ(rec->levels->At(2), 1000.0f);
    EXPECT_FLOAT_EQ(rec->levels->At(3), 0.0f);
    ASSERT_EQ(rec->ints->Len(), 3u);
    EXPECT_EQ(rec->ints->At(1), -4);
    EXPECT_EQ(rec->ints->At(2), 5);
    std::string text = Serialize(rec.get());
    EXPECT_NE(text.find("\r\nLevels = 1 2.5 1000 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nInts = 3 -4 5\r\n"), std::string::npos);

    // An empty array: without default text the line is left out; with one, an
    // empty value keeps it empty on the next read.
    RecordOwner empty("Levels =\nInts =");
    EXPECT_EQ(empty->levels->Len(), 0u);
    text = Serialize(empty.get());
    EXPECT_NE(text.find("\r\nLevels = \r\n"), std::string::npos);
    // Ints has no default text, so its empty array writes no line at all, whereas Levels is
    // written as "Levels = ".
    EXPECT_EQ(text.find("Ints"), std::string::npos);
    RecordOwner back(text.c_str());
    EXPECT_EQ(back->levels->Len(), 0u);
}

// A null string field writes no line; the element added with calloc has a null Name and a Page of
// 0.
TEST(SettingsSerializer, NullStringLineIsTakenBackOut) {
    RecordOwner rec((const char*)nullptr);
    free(rec->title);
    rec->title = nullptr;
    // The zeroed element is owned by the record from here and freed with it.
    rec->items->Append(calloc(1, sizeof(Element)));
    std::string text = Serialize(rec.get());
    // The line is removed whole, so Count is followed directly by Levels.
    EXPECT_EQ(text.find("Title"), std::string::npos);
    EXPECT_NE(text.find("\r\nCount = 42\r\nLevels = "), std::string::npos);
    // Inside a nested level the indentation goes too.
    EXPECT_NE(text.find("\r\n\t[\r\n\t\tPage = 0\r\n\t]\r\n"), std::string::npos) << text;
}

// Arrays are written as a block of unnamed blocks, one per element; the reader also accepts a
// repeated key block per element, "] [" continuations and a key written in another case, with
// other keys in between.
TEST(SettingsSerializer, ArraysInBothForms) {
    RecordOwner rec((const char*)nullptr);
    for (int i = 0; i < 2; i++) {
        Element* e = (Element*)calloc(1, sizeof(Element));
        e->name = wcsdup(i == 0 ? L"first" : L"second");
        e->page = 10 + i;
        rec->items->Append(e);
    }
    std::string text = Serialize(rec.get());
    const char* written =
        "\r\nItems [\r\n"
        "\t[\r\n\t\tName = first\r\n\t\tPage = 10\r\n\t]\r\n"
        "\t[\r\n\t\tName = second\r\n\t\tPage = 11\r\n\t]\r\n"
        "]\r\n";
    EXPECT_NE(text.find(written), std::string::npos) << text;

    const char* forms[] = {
        text.c_str(),
        "Items [\nName = first\nPage = 10\n]\nItems [\nName = second\nPage = 11\n]",
        "Items [\nName = first\nPage = 10\n] [\nName = second\nPage = 11\n]",
        "Items [\nName = first\nPage = 10\n]\nOther = 1\nitems [\nName = second\nPage = 11\n]",
    };
    for (const char* form : forms) {
        RecordOwner back(form);
        ASSERT_EQ(back->items->Len(), 2u) << form;
        Element* e0 = (Element*)back->items->At(0);
        Element* e1 = (Element*)back->items->At(1);
        EXPECT_STREQ(e0->name, L"first");
        EXPECT_EQ(e0->page, 10);
        EXPECT_STREQ(e1->name, L"second");
        EXPECT_EQ(e1->page, 11);
        // Saving consumes every block of the array; the rest is kept.
        std::string saved = Serialize(back.get(), form);
        // When the previous text is passed in, every Items block it held is replaced by the one
        // written from memory, so exactly one "Items [" remains.
        EXPECT_EQ(saved.find("Items ["), saved.rfind("Items [")) << saved;
        EXPECT_EQ(saved.find("items ["), std::string::npos) << saved;
        EXPECT_EQ(saved.find(written), saved.rfind(written)) << saved;
    }

    // An empty block is an empty array; elements get their defaults.
    RecordOwner empty("Items [\n]");
    EXPECT_EQ(empty->items->Len(), 0u);
    // An unnamed block with no entries still makes one element, filled with the element defaults
    // (Page 1).
    RecordOwner defaults("Items [\n[\n]\n]");
    ASSERT_EQ(defaults->items->Len(), 1u);
    EXPECT_EQ(((Element*)defaults->items->At(0))->page, 1);
}

// Reading with the last argument false touches only keys present in the tree; fields and arrays
// with no key keep their current values.
TEST(SettingsSerializer, ReadingWithoutDefaultsKeepsValues) {
    RecordOwner rec("Count = 9\nItems [\n[\nPage = 4\n]\n]");
    BracketTree tree("On = true\nInner [\nLevel = 8\n]");
    ReadStructFields(&kRecordDesc, tree.root, rec.get(), false);
    EXPECT_TRUE(rec->on);
    EXPECT_EQ(rec->count, 9);
    EXPECT_EQ(rec->inner.level, 8);
    EXPECT_EQ(rec->inner.color, 0x00ff00u);
    ASSERT_EQ(rec->items->Len(), 1u);  // no block: the array stays

    // With true every field missing from the tree goes back to its default, which empties the
    // array.
    ReadStructFields(&kRecordDesc, tree.root, rec.get(), true);
    EXPECT_EQ(rec->count, 42);
    EXPECT_EQ(rec->items->Len(), 0u);
}

// Known fields are written first in schema order, then unknown keys and blocks at the same level
// in the order read; values are copied unchanged and indentation becomes tabs.
TEST(SettingsSerializer, UnknownKeysAreCopiedAtTheirDepth) {
    const char* prev =
        "Future = 1\n"
        "Count = 5\n"
        "Inner [\n"
        "  Extra = a b\n"
        "  Level = 2\n"
        "  Deeper [\n"
        "    Leaf = $$x\n"
        "    [\n"
        "      e = 1\n"
        "    ]\n"
        "  ]\n"
        "]\n"
        "Items [\n"
        "  [\n"
        "    Name = n\n"
        "    Lost = 1\n"
        "  ]\n"
        "]\n"
        "[Section]\n"
        "key = value\n";
    RecordOwner rec(prev);
    rec->count = 6;
    rec->inner.level = 3;
    // In the expected text Lost inside the array element is gone, while the [Section] header comes
    // out as a "Section [" block after Future.
    std::string text = Serialize(rec.get(), prev);
    const char* expected =
        "\xEF\xBB\xBF# Test settings\r\n"
        "\r\n"
        "On = false\r\n"
        "Color = #80fff200\r\n"
        "Scale = 12.5\r\n"
        "Count = 6\r\n"
        "Title = Default title\r\n"
        "Levels = 10 12.5 25\r\n"
        "Pos = 1 2\r\n"
        "Mixed = 7 1.5 true w\r\n"
        "Inner [\r\n"
        "\tColor = #00ff00\r\n"
        "\tLevel = 3\r\n"
        "\tExtra = a b\r\n"
        "\tDeeper [\r\n"
        "\t\tLeaf = $$x\r\n"
        "\t\t[\r\n"
        "\t\t\te = 1\r\n"
        "\t\t]\r\n"
        "\t]\r\n"
        "]\r\n"
        "Items [\r\n"
        "\t[\r\n"
        "\t\tName = n\r\n"
        "\t\tPage = 1\r\n"
        "\t]\r\n"
        "]\r\n"
        "Future = 1\r\n"
        "Section [\r\n"
        "\tkey = value\r\n"
        "]\r\n";
    EXPECT_EQ(text, expected);
    // The written text is a fixed point.
    RecordOwner again(text.c_str());
    EXPECT_EQ(Serialize(again.get(), text.c_str()), text);
}

// Key lookup ignores case and takes the first match; the later duplicate key and block are copied
// through as unknown content.
TEST(SettingsSerializer, DuplicateKnownKeysFirstWinsRestCopied) {
    const char* prev = "count = 1\nCount = 2\nInner [\nLevel = 4\n]\nInner [\nLevel = 5\n]";
    RecordOwner rec(prev);
    EXPECT_EQ(rec->count, 1);
    EXPECT_EQ(rec->inner.level, 4);
    std::string text = Serialize(rec.get(), prev);
    EXPECT_NE(text.find("\r\nCount = 1\r\n"), std::string::npos);
    // The copied duplicates keep the spelling they had and follow the last known field.
    EXPECT_NE(text.find("]\r\nCount = 2\r\nInner [\r\n\tLevel = 5\r\n]\r\n"), std::string::npos) << text;
}

// An unsaved struct is read from the text but never written from memory; its previous block,
// unknown keys included, is copied after the known fields.
TEST(SettingsSerializer, UnsavedStructIsCopiedAsRead) {
    const char* prev = "Hidden [\n  Value = 9\n  Other = x\n]\nCount = 1\n";
    RecordOwner rec(prev);
    EXPECT_EQ(rec->hidden.value, 9);
    rec->hidden.value = 100;  // never written from memory
    std::string text = Serialize(rec.get(), prev);
    // The changed value 100 appears nowhere; the block is copied as it was read.
    EXPECT_NE(text.find("]\r\nHidden [\r\n\tValue = 9\r\n\tOther = x\r\n]\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("100"), std::string::npos);
    // Without a previous block nothing is written for it.
    EXPECT_EQ(Serialize(rec.get()).find("Hidden"), std::string::npos);
}

// Output always starts with the UTF-8 byte-order mark and ends every line with CRLF, even for
// blocks copied from LF-only text.
TEST(SettingsSerializer, OutputFormat) {
    RecordOwner rec((const char*)nullptr);
    std::string text = Serialize(rec.get(), "a = 1\nb [\nc = 2\n]");
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // Every LF must follow a CR, and none may be the first byte.
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], '\r') << "bare LF at " << i;
        }
    }
    // The previous text may be any of the accepted encodings.
    std::string utf16 = "\xFF\xFE";
    // Builds a UTF-16LE previous text from ASCII: each byte followed by a zero byte after the
    // byte-order mark.
    for (char c : std::string("Zz = 1\n")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    size_t size = 0;
    char* out = SerializeStruct(&kRecordDesc, rec.get(), utf16.data(), utf16.size(), &size);
    EXPECT_NE(std::string(out, size).find("\r\nZz = 1\r\n"), std::string::npos);
    free(out);
}

TEST(SettingsSerializer, FreeStructFieldsClearsWhatItFrees) {
    // The two-argument ReadStructFromText takes text with no length; the record is freed by hand
    // below, so no RecordOwner is used.
    Record* rec = (Record*)ReadStructFromText("Code = c\nItems [\n[\nName = x\n]\n]", &kRecordDesc);
    ASSERT_NE(rec->code, nullptr);
    FreeStructFields(&kRecordDesc, rec);
    EXPECT_EQ(rec->title, nullptr);
    EXPECT_EQ(rec->code, nullptr);
    EXPECT_EQ(rec->levels, nullptr);
    EXPECT_EQ(rec->items, nullptr);
    EXPECT_EQ(rec->mixed.word, nullptr);  // inside a compact sub-record
    FreeStructFields(&kRecordDesc, rec);  // a second call is harmless
    free(rec);
}

}  // namespace
