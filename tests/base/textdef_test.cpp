/*
 * Tests the TextDef text format in two stages: TextDefParser turning text into a tree of value and
 * block nodes, and TextDefToStruct filling C structs from that tree. Parser tests either call
 * SetText then BuildTree and compare a one-line dump of the tree, or step through NextToken and
 * collect token types. Struct tests describe each struct with a table of offsets, field kinds and
 * sub-descriptions. Each test then checks which fields get filled, which stay zero or null, and
 * when the whole record comes back null. Records are released with FreeTextDefStruct, which also
 * accepts null.
 */
#include "base/TextDef.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A node without a key prints "(none)", so a keyless line such as "two words" ("(none)=two words")
// is told apart from an empty key or value such as "k:" ("k=").
std::string Key(const TextDefNode* n) {
    return n->keyStart ? std::string(n->keyStart, n->keyEnd) : std::string("(none)");
}

// Same rule for values: a null valueStart prints "(none)", while a present but empty value prints
// nothing.
std::string Value(const TextDefNode* n) {
    return n->valueStart ? std::string(n->valueStart, n->valueEnd) : std::string("(none)");
}

// A parser over a text, with the tree built.
struct Parsed {
    // Root and Child read this parser's tree, so they only give results after the constructor has
    // run SetText and then BuildTree, in that order.
    TextDefParser parser;
    explicit Parsed(const std::string& s) {
        // The explicit length lets the parser read past zero bytes, which the UTF-16 case needs; a
        // length of 0 would stop at the first zero.
        parser.SetText(s.size(), s.c_str());
        parser.BuildTree();
    }
    TextDefNode* Root() const { return parser.Root(); }
    // No bounds check: callers confirm the root has enough children first, as the escape test does
    // with ASSERT_GE.
    TextDefNode* Child(size_t i) const { return (*Root()->children)[i]; }
};

// The tree as text: "key=value" for values, "key[...]" for blocks, so
// tests compare whole shapes at once.
std::string Dump(const TextDefNode* n) {
    // Traced on "name [\n a: 1\n]": the root is an unnamed block giving "[", its named child gives
    // "name[" plus "a=1" plus "]", and the root closes with "]", so the result is "[name[a=1]]".
    if (n->type == TextDefValue) {
        return Key(n) + "=" + Value(n);
    }
    // Only named blocks print a key; anonymous blocks and the root print a bare bracket.
    std::string s = n->type == TextDefNamedBlock ? Key(n) : std::string();
    s += "[";
    for (size_t i = 0; i < n->children->Len(); i++) {
        // Siblings are joined with " | ", so "a: 1\nb: 2" dumps as "[a=1 | b=2]".
        s += (i ? " | " : "") + Dump((*n->children)[i]);
    }
    return s + "]";
}

}  // namespace

TEST(TextDefParser, LinesBecomeNodes) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"key: value", "[key=value]"},
        {"key = value", "[key=value]"},
        {"key=value", "[(none)=key=value]"},              // no blank before "=": one word
        {"key:value", "[(none)=key:value]"},              // no blank after ":": one word
        {"two words", "[(none)=two words]"},              // no separator: the whole line, without key
        {"  indented:   value  ", "[indented=value  ]"},  // trailing blanks stay
        {"k:\t\tv", "[k=v]"},
        {"k:", "[k=]"},
        {"k: a: b = c", "[k=a: b = c]"},
        {"# comment\n; another\nk: v # not a comment", "[k=v # not a comment]"},
        {"color: #ff0000", "[color=#ff0000]"},
        {"a: 1\r\n\r\n\r\nb: 2\r\n", "[a=1 | b=2]"},
        {"\n\n\na: 1\n\n", "[a=1]"},
        {"name [\n a: 1\n]", "[name[a=1]]"},
        {"name: [\na: 1\n]", "[name[a=1]]"},
        {"name = [  \na: 1\n]", "[name[a=1]]"},
        {"[\na: 1\n]", "[[a=1]]"},
        {"[ a: 1\n]", "[[a=1]]"},       // text after "[" is read as the next line
        {"[\na: 1 ]\n]", "[[a=1 ]]]"},  // "]" ends a block only at the start of a line
        {"name [ x", "[(none)=name [ x]"},
        {"outer [\n inner [\n  k: v\n ]\n after: 1\n]", "[outer[inner[k=v] | after=1]]"},
        {"a: 1\n   \nb: 2", "[a=1 | (none)= | b=2]"},
        {"", "[]"},
    };
    // Empty lines vanish, but a line of only blanks becomes a keyless empty value, which is why
    // "a: 1\n   \nb: 2" yields three children. No case here may set the error flag.
    for (const Case& c : cases) {
        Parsed p(c.text);
        EXPECT_FALSE(p.parser.error) << c.text;
        EXPECT_EQ(Dump(p.Root()), c.tree) << c.text;
    }
}

// Unknown escapes and a "$" at the end of a value stay as they are.
TEST(TextDefParser, ValueEscapes) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"v: a$$b$nc", "a$b\nc"}, {"v: $[x$]", "[x]"}, {"v: a$rb", "a\rb"},
        {"v: $x$", "$x$"},        {"v: $$$$n", "$$n"}, {"v: end$\nw: 1", "end$"},
    };
    // Traced on "v: $$$$n": the first "$$" gives "$", the second "$$" gives "$", and the remaining
    // "n" is plain, so the value is "$$n", not a newline.
    for (const Case& c : cases) {
        Parsed p(c.text);
        ASSERT_GE(p.Root()->children->Len(), 1u) << c.text;
        EXPECT_EQ(Value(p.Child(0)), c.value) << c.text;
        // Values end with a zero so they can be used as C strings.
        EXPECT_EQ(*p.Child(0)->valueEnd, 0) << c.text;
    }
}

// Exactly kTextDefMaxDepth nested blocks are accepted and one more sets the error flag. Unmatched
// "]" or "[" in either direction also set it.
TEST(TextDefParser, UnbalancedAndTooDeepBracketsSetTheErrorFlag) {
    struct Case {
        std::string text;
        bool error;
    } cases[] = {
        {"]", true},
        {"a: 1\n]\nb: 2", true},
        {"[\na: 1", true},
        {"x [\n[\n]", true},
        {"[\n]\n[\n]", false},
        {std::string(kTextDefMaxDepth, '[') + std::string(kTextDefMaxDepth, ']'), false},
        {std::string(kTextDefMaxDepth + 1, '[') + std::string(kTextDefMaxDepth + 1, ']'), true},
        {std::string(100000, '['), true},
    };
    // Even when the error flag is set, the parser must still hand out a root node.
    for (const Case& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(p.parser.error, c.error) << c.text.substr(0, 40);
        EXPECT_NE(p.Root(), nullptr);
    }
}

// Both texts must dump to the same tree, so the encoding is handled before lines are split.
TEST(TextDefParser, TextEncodings) {
    // A UTF-8 byte-order mark is skipped, UTF-16LE is converted, and the
    // caller's text stays as it was.
    std::string utf8 = "\xEF\xBB\xBFname: \xE7\xAD\xBE\r\n";
    std::string before = utf8;
    Parsed p8(utf8);
    // Values end in a zero byte, yet the caller's string must come back byte for byte unchanged.
    EXPECT_EQ(utf8, before);
    EXPECT_EQ(Dump(p8.Root()), "[name=\xE7\xAD\xBE]");

    // The text starts with the byte-order mark U+FEFF, which is how the parser recognises
    // UTF-16LE.
    std::u16string wide = u"\xFEFFname: \x7B7E\r\nb: 2";
    std::string bytes;
    // Each unit is written low byte first, so the mark becomes bytes FF FE and every ASCII letter
    // is followed by a zero byte.
    for (char16_t u : wide) {
        bytes += (char)(u & 0xFF);
        bytes += (char)(u >> 8);
    }
    Parsed p16(bytes);
    EXPECT_EQ(Dump(p16.Root()), "[name=\xE7\xAD\xBE | b=2]");

    // Length 0 reads up to the first zero byte; a given length reads past it.
    TextDefParser zero;
    // The literal holds a zero byte after "a: 1"; with length 0 the parser stops there, so "b: 2"
    // never appears.
    zero.SetText(0, "a: 1\0b: 2");
    zero.BuildTree();
    EXPECT_EQ(Dump(zero.Root()), "[a=1]");
}

// NextToken works without BuildTree. Each token's type is read from parser.token until
// TextDefTokenEnd.
TEST(TextDefParser, TokenizerReportsTokenTypes) {
    std::string s = "a [\nk: v\n]\n[ x\n";
    TextDefParser p;
    p.SetText(s.size(), s.c_str());
    std::vector<int> types;
    // "[ x" yields an OpenBlock followed by a KeyValue, because text after "[" is read as the next
    // line.
    for (p.NextToken(); p.token.type != TextDefTokenEnd; p.NextToken()) {
        types.push_back(p.token.type);
    }
    EXPECT_EQ(types, (std::vector<int>{TextDefTokenOpenNamedBlock, TextDefTokenKeyValue, TextDefTokenCloseBlock,
                                       TextDefTokenOpenBlock, TextDefTokenKeyValue}));
}

namespace {

struct Point {
    int32_t x;
    int32_t y;
    char* label;
};

// Names are zero-separated and listed in the same order as the field entries; the count in the
// description says how many are used.
const char kPointNames[] = "x\0y\0label\0";
// Each entry gives the field's offset, its kind with optional flags, and for struct or array kinds
// the element description's address as an integer.
const TextDefFieldInfo kPointFields[] = {
    {offsetof(Point, x), TextDefFieldI32, 0},
    {offsetof(Point, y), TextDefFieldI32, 0},
    {offsetof(Point, label), TextDefFieldString, 0},
};
// Field order: struct size, field count, names, field table.
const TextDefStructInfo kPointDesc = {sizeof(Point), 3, kPointNames, kPointFields};

struct Record {
    bool flag;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    uint64_t u64;
    float f;
    // Its entry carries kTextDefFieldNotRead, so "skipped: 3" in the text leaves it at 0.
    float skipped;
    uint32_t color;
    char* str;
    wchar_t* wstr;
    Point* at;                 // a named block
    Point* compact;            // a compact line
    GrowArray<void*>* points;  // compact lines
    GrowArray<void*>* blocks;  // named blocks
};

const char kRecordNames[] =
    "flag\0i16\0u16\0i32\0u32\0u64\0f\0skipped\0color\0str\0wstr\0at\0compact\0points\0blocks\0";
const TextDefFieldInfo kRecordFields[] = {
    {offsetof(Record, flag), TextDefFieldBool, 0},
    {offsetof(Record, i16), TextDefFieldI16, 0},
    {offsetof(Record, u16), TextDefFieldU16, 0},
    {offsetof(Record, i32), TextDefFieldI32, 0},
    {offsetof(Record, u32), TextDefFieldU32, 0},
    {offsetof(Record, u64), TextDefFieldU64, 0},
    {offsetof(Record, f), TextDefFieldFloat, 0},
    {offsetof(Record, skipped), TextDefFieldFloat | kTextDefFieldNotRead, 0},
    {offsetof(Record, color), TextDefFieldColor, 0},
    {offsetof(Record, str), TextDefFieldString, 0},
    {offsetof(Record, wstr), TextDefFieldWString, 0},
    {offsetof(Record, at), TextDefFieldStruct, (uintptr_t)&kPointDesc},
    {offsetof(Record, compact), TextDefFieldStruct | kTextDefFieldCompact, (uintptr_t)&kPointDesc},
    {offsetof(Record, points), TextDefFieldArray | kTextDefFieldCompact, (uintptr_t)&kPointDesc},
    {offsetof(Record, blocks), TextDefFieldArray, (uintptr_t)&kPointDesc},
};
const TextDefStructInfo kRecordDesc = {sizeof(Record), 15, kRecordNames, kRecordFields};

// Reads a record from the root of a text; frees it at the end of the scope.
struct Read {
    Parsed parsed;
    Record* rec;
    explicit Read(const std::string& text, const TextDefStructInfo* desc = &kRecordDesc) : parsed(text) {
        EXPECT_FALSE(parsed.parser.error) << text;
        rec = static_cast<Record*>(TextDefToStruct(parsed.Root(), desc));
    }
    ~Read() { FreeTextDefStruct(rec, &kRecordDesc); }
};

}  // namespace

// Bad integer text never fails the record; the field just reads 0, for example "+3", "0x10", "1
// 2", "-" and "12x". Out-of-range values follow the table, e.g. "-40000" into i16 gives -40000 +
// 65536 = 25536, while u16 gives 0.
TEST(TextDefToStruct, Integers) {
    struct Case {
        const char* value;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        uint64_t u64;
    } cases[] = {
        {"5", 5, 5, 5, 5, 5},
        {"0", 0, 0, 0, 0, 0},
        {"-1", -1, 0, -1, 0, UINT64_MAX},
        {"65535", -1, 65535, 65535, 65535, 65535},  // i16 keeps the low 16 bits
        {"65536", 0, 0, 65536, 65536, 65536},
        {"-40000", (int16_t)(uint16_t)-40000, 0, -40000, 0, (uint64_t)-40000},
        {"4294967295", 0, 0, -1, UINT32_MAX, UINT32_MAX},
        {"4294967296", 0, 0, 0, 0, 4294967296ull},
        {"18446744073709551615", 0, 0, 0, 0, UINT64_MAX},
        {"18446744073709551616", 0, 0, 0, 0, 0},  // beyond 64 bits reads as 0
        {"12  \t", 12, 12, 12, 12, 12},           // trailing white space is cut
        {"12x", 0, 0, 0, 0, 0},
        {"+3", 0, 0, 0, 0, 0},
        {"0x10", 0, 0, 0, 0, 0},
        {"1 2", 0, 0, 0, 0, 0},
        {"-", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string v = c.value;
        // The same text goes to all five integer fields, one line each, so a single parse checks
        // every width.
        Read r("i16: " + v + "\nu16: " + v + "\ni32: " + v + "\nu32: " + v + "\nu64: " + v);
        ASSERT_NE(r.rec, nullptr) << c.value;
        EXPECT_EQ(r.rec->i16, c.i16) << c.value;
        EXPECT_EQ(r.rec->u16, c.u16) << c.value;
        EXPECT_EQ(r.rec->i32, c.i32) << c.value;
        EXPECT_EQ(r.rec->u32, c.u32) << c.value;
        EXPECT_EQ(r.rec->u64, c.u64) << c.value;
    }
}

// A bool accepts true or false in any case, or 1 or 0, with trailing blanks allowed. Any other
// text, including "2", "yes" or an empty value, makes TextDefToStruct return null for the whole
// record.
TEST(TextDefToStruct, BoolsAndWhatFailsTheRecord) {
    struct Case {
        const char* value;
        bool ok;
        bool flag;
    } cases[] = {
        {"true", true, true}, {"TRUE", true, true},  {"False", true, false}, {"true  ", true, true},
        {"1", true, true},    {"0", true, false},    {"1 ", true, true},     {"2", false, false},
        {"-1", false, false}, {"yes", false, false}, {"", false, false},     {"truex", false, false},
    };
    for (const Case& c : cases) {
        Read r(std::string("str: kept\nflag: ") + c.value);
        EXPECT_EQ(r.rec != nullptr, c.ok) << c.value;
        if (r.rec) {
            EXPECT_EQ(r.rec->flag, c.flag) << c.value;
        }
    }
}

TEST(TextDefToStruct, FloatsColoursAndStrings) {
    Read r(
        "f: 1.5e2px\n"
        "skipped: 3\n"
        "color: #80112233\n"
        "str: hello  \n"
        "wstr: \xE7\xAD\xBE\xE5\x90\x8D $n\n");
    ASSERT_NE(r.rec, nullptr);
    // The float reads the leading number and ignores the rest, so "1.5e2px" gives 150.
    EXPECT_FLOAT_EQ(r.rec->f, 150.0f);
    EXPECT_EQ(r.rec->skipped, 0.0f);
    // "#AARRGGBB" is stored as alpha in the top byte and red in the low byte: 80,11,22,33 becomes
    // 0x80332211.
    EXPECT_EQ(r.rec->color, 0x80332211u);
    // Unlike numbers, strings keep their trailing blanks.
    EXPECT_STREQ(r.rec->str, "hello  ");
    // The wide string is converted from UTF-8, and "$n" is turned into a newline.
    EXPECT_STREQ(r.rec->wstr, L"签名 \n");

    struct Case {
        const char* value;
        uint32_t color;
    } colors[] = {
        {"#ff0000", 0x000000ffu},
        {"#00ff00", 0x0000ff00u},
        {"#0000FF", 0x00ff0000u},
        {"#ff00ff00", 0xff00ff00u},
        {"red", 0},
        {"#ff00", 0},
        {"ff0000", 0},
        {"#gg0000", 0},
    };
    for (const Case& c : colors) {
        Read rc(std::string("color: ") + c.value);
        ASSERT_NE(rc.rec, nullptr);
        EXPECT_EQ(rc.rec->color, c.color) << c.value;
    }

    // Empty string values give null pointers rather than empty strings, and non-numeric float text
    // gives 0.
    Read empty("str:\nwstr:\nf: abc");
    ASSERT_NE(empty.rec, nullptr);
    EXPECT_EQ(empty.rec->str, nullptr);
    EXPECT_EQ(empty.rec->wstr, nullptr);
    EXPECT_EQ(empty.rec->f, 0.0f);
}

TEST(TextDefToStruct, FieldLookup) {
    // Names match ignoring case only; the first match wins, and nested
    // blocks are searched before the next sibling.
    Read r(
        "STR: upper\n"
        "i32_: 9\n"
        "i3: 8\n"
        "[\n"
        "  u32: 1\n"
        "  group [\n"
        "    u16: 2\n"
        "  ]\n"
        "]\n"
        "u32: 3\n"
        "u16: 4\n"
        "I32 = 7\n");
    ASSERT_NE(r.rec, nullptr);
    // "i32_" and "i3" match no field, so the only source for i32 is "I32 = 7". u32 is 1 because
    // the anonymous block comes before the top-level "u32: 3".
    EXPECT_STREQ(r.rec->str, "upper");
    EXPECT_EQ(r.rec->u32, 1u);
    EXPECT_EQ(r.rec->u16, 2u);
    EXPECT_EQ(r.rec->i32, 7);

    // A null node gives a null record, and freeing null with a description does nothing harmful.
    EXPECT_EQ(TextDefToStruct(nullptr, &kRecordDesc), nullptr);
    FreeTextDefStruct(nullptr, &kRecordDesc);
}

TEST(TextDefToStruct, SubRecordsAndArrays) {
    Read r(
        "at [\n"
        "  x: 1\n"
        "  y: 2\n"
        "  label: block\n"
        "]\n"
        "compact: 10 20 line\n"
        "points [\n"
        "  1 2 first\n"
        "  3 4 second extra words\n"
        "  5 6\n"                 // too few words: no element
        "  [\n    x: 7\n  ]\n"    // anonymous blocks give no element
        "  p [\n    x: 8\n  ]\n"  // a named block is still read
        "]\n"
        "blocks [\n"
        "  a [\n    x: 11\n  ]\n"
        "  12 13 value\n"  // not compact: values give no element
        "  b [\n    y: 14\n  ]\n"
        "]\n");
    ASSERT_NE(r.rec, nullptr);
    ASSERT_NE(r.rec->at, nullptr);
    EXPECT_EQ(r.rec->at->x, 1);
    EXPECT_EQ(r.rec->at->y, 2);
    EXPECT_STREQ(r.rec->at->label, "block");
    ASSERT_NE(r.rec->compact, nullptr);
    EXPECT_EQ(r.rec->compact->x, 10);
    EXPECT_EQ(r.rec->compact->y, 20);
    EXPECT_STREQ(r.rec->compact->label, "line");

    ASSERT_NE(r.rec->points, nullptr);
    ASSERT_EQ(r.rec->points->Len(), 3u);
    auto point = [&](GrowArray<void*>* a, size_t i) { return static_cast<Point*>((*a)[i]); };
    // Compact lines are split into words in field order, and extra words are dropped, so "3 4
    // second extra words" gives label "second".
    EXPECT_EQ(point(r.rec->points, 0)->x, 1);
    EXPECT_STREQ(point(r.rec->points, 0)->label, "first");
    EXPECT_EQ(point(r.rec->points, 1)->y, 4);
    EXPECT_STREQ(point(r.rec->points, 1)->label, "second");
    // The third element comes from the named block "p". Both "5 6" (too few words) and the
    // anonymous block give no element.
    EXPECT_EQ(point(r.rec->points, 2)->x, 8);

    ASSERT_NE(r.rec->blocks, nullptr);
    ASSERT_EQ(r.rec->blocks->Len(), 2u);
    // A non-compact array takes only named blocks, so "a" and "b" give the two elements and "12 13
    // value" is skipped.
    EXPECT_EQ(point(r.rec->blocks, 0)->x, 11);
    EXPECT_EQ(point(r.rec->blocks, 1)->y, 14);
}

TEST(TextDefToStruct, CompactLineNeedsAWordPerField) {
    struct Quad {
        char* name;
        char* a;
        char* b;
        char* c;
        char* d;
    };
    static const char names4[] = "name\0a\0b\0c\0";
    static const char names5[] = "name\0a\0b\0c\0d\0";
    static const TextDefFieldInfo fields[] = {
        {offsetof(Quad, name), TextDefFieldString, 0}, {offsetof(Quad, a), TextDefFieldString, 0},
        {offsetof(Quad, b), TextDefFieldString, 0},    {offsetof(Quad, c), TextDefFieldString, 0},
        {offsetof(Quad, d), TextDefFieldString, 0},
    };
    static const TextDefStructInfo quad4 = {sizeof(Quad), 4, names4, fields};
    static const TextDefStructInfo quad5 = {sizeof(Quad), 5, names5, fields};
    struct Holder {
        GrowArray<void*>* children;
    };
    static const char holderNames[] = "children\0";
    // The same four-word line is read with four and then five fields. holderDesc is rebuilt each
    // pass because its element description changes.
    for (const TextDefStructInfo* quad : {&quad4, &quad5}) {
        const TextDefFieldInfo holderFields[] = {
            {0, TextDefFieldArray | kTextDefFieldCompact, (uintptr_t)quad},
        };
        const TextDefStructInfo holderDesc = {sizeof(Holder), 1, holderNames, holderFields};
        // "children" is found inside the "layout" block, since field lookup searches nested
        // blocks.
        Parsed p("layout [\n  children [\n    ButtonNext  center  bottom  1\n  ]\n]\n");
        auto* h = static_cast<Holder*>(TextDefToStruct(p.Root(), &holderDesc));
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h->children, nullptr);
        if (quad == &quad4) {
            ASSERT_EQ(h->children->Len(), 1u);
            auto* q = static_cast<Quad*>((*h->children)[0]);
            EXPECT_STREQ(q->name, "ButtonNext");
            EXPECT_STREQ(q->a, "center");
            EXPECT_STREQ(q->b, "bottom");
            EXPECT_STREQ(q->c, "1");
            // quad4 counts only four fields, so d is never read and stays null.
            EXPECT_EQ(q->d, nullptr);
        } else {
            // Five fields need five words; with four the array still exists but gets no element.
            EXPECT_EQ(h->children->Len(), 0u);
        }
        FreeTextDefStruct(h, &holderDesc);
    }
}

TEST(TextDefToStruct, RecordFailures) {
    // An array field whose node is not a named block fails the record; so
    // does a kind above 11 that is read. A sub-record that cannot be read
    // only leaves its field null.
    Read arrayValue("str: x\npoints: 1 2 3");
    EXPECT_EQ(arrayValue.rec, nullptr);
    Read arrayAnonymous("str: x\n[\n]\n");
    EXPECT_NE(arrayAnonymous.rec, nullptr);

    // "at" needs a block and "compact: 1 2" lacks a word for label, so both fields stay null while
    // the rest of the record is read.
    Read badSub("at: 1 2 x\ncompact: 1 2\nstr: kept");
    ASSERT_NE(badSub.rec, nullptr);
    EXPECT_EQ(badSub.rec->at, nullptr);
    EXPECT_EQ(badSub.rec->compact, nullptr);
    EXPECT_STREQ(badSub.rec->str, "kept");

    // A bad bool inside a sub-record fails only that sub-record.
    static const char names[] = "flag\0";
    static const TextDefFieldInfo innerFields[] = {{0, TextDefFieldBool, 0}};
    // The inner record is one byte long and holds just the bool at offset 0.
    static const TextDefStructInfo inner = {1, 1, names, innerFields};
    static const char outerNames[] = "sub\0other\0";
    static const TextDefFieldInfo outerFields[] = {
        {0, TextDefFieldStruct, (uintptr_t)&inner},
        {sizeof(void*), 12, 0},
    };
    static const TextDefStructInfo outer = {2 * sizeof(void*), 2, outerNames, outerFields};
    Parsed p("sub [\n flag: maybe\n]\n");
    void* rec = TextDefToStruct(p.Root(), &outer);
    ASSERT_NE(rec, nullptr);  // kind 12 is harmless while its name is absent
    // "maybe" fails the inner record, so the first pointer-sized slot, the sub field, stays null.
    EXPECT_EQ(*static_cast<void**>(rec), nullptr);
    FreeTextDefStruct(rec, &outer);

    Parsed p12("other: 1");
    // Now kind 12 is read and the record fails; nothing is returned, so there is nothing to free.
    EXPECT_EQ(TextDefToStruct(p12.Root(), &outer), nullptr);

    static const TextDefFieldInfo notReadFields[] = {
        {0, TextDefFieldStruct, (uintptr_t)&inner},
        {sizeof(void*), 12 | kTextDefFieldNotRead, 0},
    };
    static const TextDefStructInfo notRead = {2 * sizeof(void*), 2, outerNames, notReadFields};
    rec = TextDefToStruct(p12.Root(), &notRead);
    EXPECT_NE(rec, nullptr);
    FreeTextDefStruct(rec, &notRead);
}
