// The text-definition format of the ebook window's controls and styles, and
// a reader that turns a block of it into a plain record described by a
// constant descriptor.
//
// The format has no indentation rules: "[" opens a block and "]" closes it,
// "name [" opens a named block, "key: value" and "key = value" are keyed
// values, any other line is a value without key (read only as a compact line
// of words), and lines starting with "#" or ";" are comments. In values "$$"
// is "$", "$n" a line feed, "$r" a carriage return, "$[" and "$]" brackets.
//
// Blocks nest at most kTextDefMaxDepth deep; deeper text is refused like
// unbalanced brackets, so every walk over the tree stays shallow.
#pragma once

#include "Allocator.h"
#include "GrowArray.h"

#include <cstddef>
#include <cstdint>

constexpr size_t kTextDefMaxDepth = 128;

enum TextDefNodeType : int {
    TextDefNamedBlock = 0,
    TextDefAnonymousBlock = 1,
    TextDefValue = 2,
};

// One node of the tree, in the parser's pool. The text pointers point into
// the parser's copy of the text; a missing key is null.
struct TextDefNode {
    int type;
    GrowArray<TextDefNode*>* children;  // in text order; null for values
    const char* lineStart;
    const char* valueStart;
    const char* valueEnd;
    const char* keyStart;
    const char* keyEnd;
};

// Token types of the tokenizer (4 is read like 5 but never produced).
enum TextDefTokenType : int {
    TextDefTokenEnd = 0,
    TextDefTokenOpenBlock = 1,
    TextDefTokenOpenNamedBlock = 2,
    TextDefTokenCloseBlock = 3,
    TextDefTokenKeyValue4 = 4,
    TextDefTokenKeyValue = 5,
};

class TextDefParser {
  public:
    TextDefParser();
    TextDefParser(const TextDefParser&) = delete;
    TextDefParser& operator=(const TextDefParser&) = delete;
    // Deletes the pool with every node and the parser's copy of the text.
    ~TextDefParser();

    // Takes the text (length bytes; 0: up to its first zero byte) in UTF-8,
    // UTF-16LE with a byte-order mark or the ANSI code page, into the
    // parser's own UTF-8 copy: a UTF-8 byte-order mark is skipped, line ends
    // are folded into single LFs, and a new anonymous root block is pushed.
    // The caller's text is not changed.
    void SetText(size_t length, const char* text);
    // Reads all tokens into the tree. Afterwards `error` tells whether the
    // brackets were unbalanced or nested too deep; the tree is then partial.
    void BuildTree();
    // The root block (the bottom of the node stack); null before SetText.
    TextDefNode* Root() const;

    // The next token; exposed for tests of the tokenizer.
    struct Token {
        int type = TextDefTokenEnd;
        char* lineStart = nullptr;
        char* valueStart = nullptr;
        char* valueEnd = nullptr;
        char* keyStart = nullptr;
        char* keyEnd = nullptr;
    };
    void NextToken();

    PoolAllocator* allocator;
    // The range of the UTF-8 text still to be read; end[0] is always a zero.
    struct {
        char* start = nullptr;
        char* end = nullptr;
        char* cursor = nullptr;
    } text;
    Token token;
    char escapeChar = '$';
    bool error = false;
    GrowArray<TextDefNode*> nodeStack;

  private:
    TextDefNode* NewNode(int type);
    TextDefNode* NewBlock(int type);
    void Unescape(char* valueStart, char* lineEnd);

    GrowArray<char*> ownedTexts;        // the copies made by SetText
    GrowArray<TextDefNode*> allBlocks;  // so the destructor can free their child arrays
};

// Field kinds of a descriptor: the low byte of TextDefFieldInfo::type.
enum TextDefFieldKind : uint32_t {
    TextDefFieldBool = 0,     // bool, 1 byte
    TextDefFieldI16 = 1,      // int16_t
    TextDefFieldU16 = 2,      // uint16_t
    TextDefFieldI32 = 3,      // int32_t
    TextDefFieldU32 = 4,      // uint32_t
    TextDefFieldU64 = 5,      // uint64_t
    TextDefFieldFloat = 6,    // float
    TextDefFieldColor = 7,    // uint32_t, alpha << 24 | blue << 16 | green << 8 | red
    TextDefFieldString = 8,   // char*, malloc
    TextDefFieldWString = 9,  // wchar_t*, malloc
    TextDefFieldStruct = 10,  // void*, a sub-record
    TextDefFieldArray = 11,   // GrowArray<void*>*, of sub-records
};
// Bits of TextDefFieldInfo::type above the kind.
constexpr uint32_t kTextDefFieldNotRead = 0x4000;
constexpr uint32_t kTextDefFieldCompact = 0x8000;
constexpr uint32_t kTextDefFieldKindMask = 0xFF;

struct TextDefStructInfo;

struct TextDefFieldInfo {
    uint32_t offset;  // byte offset of the field in the record
    uint32_t type;    // kind | kTextDefFieldNotRead | kTextDefFieldCompact
    // For kinds 10 and 11 the sub-record's descriptor (a const
    // TextDefStructInfo*); for the others a default value this reader does
    // not apply.
    uintptr_t desc;
};

struct TextDefStructInfo {
    uint16_t size;  // bytes of the record
    uint16_t fieldCount;
    const char* fieldNames;  // fieldCount names in field order, each followed by a zero byte
    const TextDefFieldInfo* fields;
};

using TextDefFieldDesc = TextDefFieldInfo;
using TextDefStructDesc = TextDefStructInfo;

// A new record (malloc, zero-filled) read from a block by the descriptor, or
// null for a null node or when a field fails the record (a bool that is not
// true/false/0/1, a kind above 11, an array field whose node is not a named
// block). Free it with FreeTextDefStruct.
void* TextDefToStruct(const TextDefNode* node, const TextDefStructInfo* desc);
// Frees the record's strings, sub-records and arrays, then the record; null
// does nothing.
void FreeTextDefStruct(void* record, const TextDefStructInfo* desc);
