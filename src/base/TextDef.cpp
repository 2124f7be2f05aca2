// Text definitions: tokenizer, tree builder and the descriptor-driven record
// reader.
#include "TextDef.h"

#include "Crash.h"
#include "TextOps.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The line feed is left out, so skipping blanks never crosses into the next line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The separators of the words of a line and of a compact value.
bool IsWordEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns end when only blanks remain, so callers compare the result with a line end to spot an
// empty rest of line.
char* SkipBlanks(char* s, const char* end) {
    while (s < end && IsBlank(*s)) {
        s++;
    }
    return s;
}

// For a last line with no line feed this gives end, and callers step past the result only when it
// is below end.
char* FindLineEnd(char* s, char* end) {
    char* lf = (char*)memchr(s, '\n', (size_t)(end - s));
    return lf ? lf : end;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Keys match by length first and then ignoring ASCII case, so "Width" matches a name "width" of
// length 5. A node without a key, such as an anonymous block or a keyless value, never matches.
bool KeyEquals(const TextDefNode* node, const char* name, size_t nameLen) {
    if (!node->keyStart || (size_t)(node->keyEnd - node->keyStart) != nameLen) {
        return false;
    }
    for (size_t i = 0; i < nameLen; i++) {
        if (AsciiLower(node->keyStart[i]) != AsciiLower(name[i])) {
            return false;
        }
    }
    return true;
}

// The first named block or value with the key, depth first through nested
// blocks. The tree is at most kTextDefMaxDepth deep.
const TextDefNode* FindNode(const TextDefNode* block, const char* name, size_t nameLen) {
    if (!block->children) {
        return nullptr;
    }
    for (const TextDefNode* child : *block->children) {
        // Anonymous blocks and named blocks with another key are searched as well. A field can
        // therefore be found in any nested block, and the first match in depth-first order wins.
        if (child->type != TextDefAnonymousBlock && KeyEquals(child, name, nameLen)) {
            return child;
        }
        if (child->type != TextDefValue) {
            if (const TextDefNode* found = FindNode(child, name, nameLen)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool IsNumberWs(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

struct Integer {
    bool ok;
    bool negative;   // a "-" and a magnitude above 0
    uint64_t value;  // two's complement of the signed value
};

// An optional "-" and decimal digits, after trailing white space is cut;
// anything else is not an integer. A value beyond 64 bits reads as 0.
Integer ReadInteger(const char* s, const char* e) {
    // ok stays false for an empty or sign-only value and for any non-digit.
    Integer res = {false, false, 0};
    // Only trailing white space is cut, so "5 " reads as 5 but " 5" is not an integer.
    while (e > s && IsNumberWs(e[-1])) {
        e--;
    }
    bool minus = s < e && *s == '-';
    if (minus) {
        s++;
    }
    if (s == e) {
        return res;
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; s < e; s++) {
        if (*s < '0' || *s > '9') {
            return res;
        }
        unsigned digit = (unsigned)(*s - '0');
        // This checks, before multiplying, whether magnitude * 10 + digit would pass UINT64_MAX.
        // Reading goes on after an overflow, so a later non-digit still rejects the value.
        if (magnitude > (UINT64_MAX - digit) / 10) {
            overflow = true;
        }
        magnitude = magnitude * 10 + digit;
    }
    // For example, "18446744073709551616" (2^64) sets overflow and reads as 0 with ok true.
    if (overflow) {
        magnitude = 0;
    }
    res.ok = true;
    // For example, "-5" gives negative true and the value 2^64 - 5, whose low bits are -5 in any
    // narrower signed type; "-0" gives negative false and 0.
    res.negative = minus && magnitude != 0;
    res.value = minus ? 0 - magnitude : magnitude;
    return res;
}

// Trims white space on both ends and lower-cases only the text, so word must be lower case; " TRUE
// " equals "true".
bool EqualTrimmedI(const char* s, const char* e, const char* word) {
    while (s < e && IsNumberWs(*s)) {
        s++;
    }
    while (e > s && IsNumberWs(e[-1])) {
        e--;
    }
    size_t n = strlen(word);
    if ((size_t)(e - s) != n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (AsciiLower(s[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

template <typename T>
void Store(void* record, uint32_t offset, T value) {
    memcpy((char*)record + offset, &value, sizeof(T));
}

template <typename T>
T Load(const void* record, uint32_t offset) {
    T value;
    memcpy(&value, (const char*)record + offset, sizeof(T));
    return value;
}

// Gives the bytes a field of this kind takes in the record, with pointer kinds taking a pointer's
// width. An unknown kind gives 0, which skips the bounds check in TextDefToStruct.
size_t FieldSize(uint32_t kind) {
    switch (kind) {
        case TextDefFieldBool:
            return 1;
        case TextDefFieldI16:
        case TextDefFieldU16:
            return 2;
        case TextDefFieldI32:
        case TextDefFieldU32:
        case TextDefFieldFloat:
        case TextDefFieldColor:
            return 4;
        case TextDefFieldU64:
            return 8;
        case TextDefFieldString:
        case TextDefFieldWString:
        case TextDefFieldStruct:
        case TextDefFieldArray:
            return sizeof(void*);
    }
    return 0;
}

// For struct and array kinds, the field's desc holds the descriptor of the sub-record.
const TextDefStructInfo* SubDesc(const TextDefFieldInfo& field) {
    return reinterpret_cast<const TextDefStructInfo*>(field.desc);
}

// A compact line: the value's words become value nodes named after the
// sub-descriptor's fields, in order; fewer words than fields give nothing.
void* ReadCompact(const TextDefNode* value, const TextDefStructInfo* sub) {
    size_t count = sub->fieldCount;
    // The word nodes exist only for this call. String fields copy their text, so deleting the
    // nodes at the end leaves the record intact.
    TextDefNode* nodes = count ? new TextDefNode[count] : nullptr;
    GrowArray<TextDefNode*> children;
    const char* s = value->valueStart;
    const char* e = value->valueEnd;
    const char* name = sub->fieldNames;
    size_t found = 0;
    while (s && found < count) {
        while (s < e && IsWordEnd(*s)) {
            s++;
        }
        // If the words run out before the fields, no record is made: fields x, y, w, h with the
        // value "10 20" give null. Words after the last field are ignored.
        if (s == e) {
            break;
        }
        const char* wordStart = s;
        while (s < e && !IsWordEnd(*s)) {
            s++;
        }
        size_t nameLen = strlen(name);
        // Each word becomes a value node keyed by the next zero-terminated field name. It points
        // into the value text and has no terminator of its own.
        nodes[found] = {TextDefValue, nullptr, value->lineStart, wordStart, s, name, name + nameLen};
        children.Append(&nodes[found]);
        name += nameLen + 1;
        found++;
    }
    void* res = nullptr;
    if (found == count) {
        // A temporary anonymous block holds the word nodes, so TextDefToStruct looks each field up
        // by name just as in a real block.
        TextDefNode block = {TextDefAnonymousBlock, &children, value->lineStart, nullptr, nullptr, nullptr, nullptr};
        res = TextDefToStruct(&block, sub);
    }
    delete[] nodes;
    return res;
}

// A sub-record of a kind 10 field or an array element; null when the node
// does not hold one.
void* ReadSubRecord(const TextDefNode* node, const TextDefStructInfo* sub, bool compact) {
    // With the compact flag, a one-line value is split into words. Otherwise only a named block
    // makes a record, so values and anonymous blocks give null.
    if (compact && node->type == TextDefValue) {
        return ReadCompact(node, sub);
    }
    if (node->type != TextDefNamedBlock) {
        return nullptr;
    }
    return TextDefToStruct(node, sub);
}

// Reads one field; false when the field fails the whole record.
bool ReadField(void* record, const TextDefFieldInfo& field, const TextDefNode* node) {
    // Only the kind bits choose the parser; flag bits such as kTextDefFieldCompact are tested on
    // their own.
    uint32_t kind = field.type & kTextDefFieldKindMask;
    uint32_t offset = field.offset;
    const char* s = node->valueStart;
    const char* e = node->valueEnd;
    // A scalar field matched by a block therefore reads empty text: a bool then fails the record,
    // and an integer stays 0.
    if (!s) {
        s = e = "";  // a block has no value text
    }
    size_t len = (size_t)(e - s);

    switch (kind) {
        case TextDefFieldBool: {
            bool value;
            // Accepts true or false in any case, or the integers 0 and 1. Anything else, such as
            // "yes" or "2", fails the whole record, unlike the integer kinds, which only skip a
            // bad value.
            if (EqualTrimmedI(s, e, "true")) {
                value = true;
            } else if (EqualTrimmedI(s, e, "false")) {
                value = false;
            } else {
                Integer n = ReadInteger(s, e);
                if (!n.ok || n.value > 1) {
                    return false;
                }
                value = n.value == 1;
            }
            Store<bool>(record, offset, value);
            return true;
        }
        case TextDefFieldI16: {
            Integer n = ReadInteger(s, e);
            // A positive value above 0xFFFF, such as "70000", is skipped, and the field keeps the
            // zero from calloc.
            if (n.ok && (n.negative || n.value <= 0xFFFF)) {
                Store<int16_t>(record, offset, (int16_t)(uint16_t)n.value);
            }
            return true;
        }
        case TextDefFieldU16: {
            Integer n = ReadInteger(s, e);
            // "65536" is skipped, and so is "-1", because its two's complement is far above
            // 0xFFFF.
            if (n.ok && n.value < 0x10000) {
                Store<uint16_t>(record, offset, (uint16_t)n.value);
            }
            return true;
        }
        case TextDefFieldI32: {
            Integer n = ReadInteger(s, e);
            if (n.ok && (n.negative || n.value <= UINT32_MAX)) {
                Store<int32_t>(record, offset, (int32_t)(uint32_t)n.value);
            }
            return true;
        }
        case TextDefFieldU32: {
            Integer n = ReadInteger(s, e);
            if (n.ok && n.value <= UINT32_MAX) {
                Store<uint32_t>(record, offset, (uint32_t)n.value);
            }
            return true;
        }
        case TextDefFieldU64: {
            Integer n = ReadInteger(s, e);
            // Every integer is stored, so "-1" becomes UINT64_MAX.
            if (n.ok) {
                Store<uint64_t>(record, offset, n.value);
            }
            return true;
        }
        case TextDefFieldFloat: {
            // strtod needs a terminated string; the value may be one word of
            // a compact line.
            char* copy = text::DupN(s, len);
            CrashIf(!copy);
            // strtod gives 0 when no number starts the text, so a non-number reads as 0.0 instead
            // of failing the record.
            Store<float>(record, offset, (float)strtod(copy, nullptr));
            free(copy);
            return true;
        }
        case TextDefFieldColor: {
            unsigned a, r, g, b;
            uint32_t color = 0;
            if (text::ParseN(s, len, "#%2x%2x%2x%2x", &a, &r, &g, &b)) {
                // Red goes in the low byte and alpha in the high byte. For example, "#ff102030"
                // gives a=0xff, r=0x10, g=0x20, b=0x30 and the value 0xff302010, and "#102030"
                // gives 0x00302010. Any other text stores 0.
                color = (a << 24) | (b << 16) | (g << 8) | r;
            } else if (text::ParseN(s, len, "#%2x%2x%2x", &r, &g, &b)) {
                color = (b << 16) | (g << 8) | r;
            }
            Store<uint32_t>(record, offset, color);
            return true;
        }
        case TextDefFieldString:
            // An empty value leaves the pointer null instead of storing an empty string.
            if (len > 0) {
                char* copy = text::DupN(s, len);
                CrashIf(!copy);
                Store<char*>(record, offset, copy);
            }
            return true;
        case TextDefFieldWString:
            if (len > 0) {
                char* copy = text::DupN(s, len);
                CrashIf(!copy);
                // The UTF-8 copy exists only to give Utf8ToWide a terminated string. The record
                // owns the wide result, which is null when conversion fails.
                Store<wchar_t*>(record, offset, text::Utf8ToWide(copy));
                free(copy);
            }
            return true;
        case TextDefFieldStruct:
            // A missing or unreadable sub-record stores null but does not fail the outer record.
            Store<void*>(record, offset, ReadSubRecord(node, SubDesc(field), (field.type & kTextDefFieldCompact) != 0));
            return true;
        case TextDefFieldArray: {
            // An array needs a named block, so a value under the array's name fails the whole
            // record.
            if (node->type != TextDefNamedBlock) {
                return false;
            }
            auto* array = new GrowArray<void*>();
            // The array is stored before its elements are read, so a matched block always leaves
            // an array, even an empty one.
            Store<GrowArray<void*>*>(record, offset, array);
            bool compact = (field.type & kTextDefFieldCompact) != 0;
            for (const TextDefNode* child : *node->children) {
                // Children that give no record, such as anonymous blocks or values without the
                // compact flag, are dropped without an error.
                if (void* element = ReadSubRecord(child, SubDesc(field), compact)) {
                    array->Append(element);
                }
            }
            return true;
        }
    }
    // Only a kind with no case reaches this line, and it fails the record.
    return false;
}

}  // namespace

// Nodes and children arrays come from this pool, so they are all released together when it is
// deleted.
TextDefParser::TextDefParser() : allocator(new PoolAllocator(4096, 8)) {}

TextDefParser::~TextDefParser() {
    // The children arrays were constructed in pool memory, so their destructors run by hand before
    // the pool that holds them is deleted. The copied texts that nodes point into are freed last.
    for (TextDefNode* block : allBlocks) {
        block->children->~GrowArray();
    }
    delete allocator;
    for (char* s : ownedTexts) {
        free(s);
    }
}

TextDefNode* TextDefParser::NewNode(int type) {
    // Pool memory is not zeroed, so every field of the node is set here.
    auto* node = static_cast<TextDefNode*>(allocator->Alloc(sizeof(TextDefNode)));
    *node = {type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return node;
}

TextDefNode* TextDefParser::NewBlock(int type) {
    TextDefNode* node = NewNode(type);
    // Every block is recorded in allBlocks so the destructor can destroy its children array.
    node->children = new (allocator->Alloc(sizeof(GrowArray<TextDefNode*>))) GrowArray<TextDefNode*>();
    allBlocks.Append(node);
    return node;
}

void TextDefParser::SetText(size_t length, const char* src) {
    // Null input parses as empty text, and a length of 0 means src is zero-terminated and gets
    // measured.
    if (!src) {
        src = "";
        length = 0;
    }
    if (length == 0) {
        length = strlen(src);
    }
    // The tokenizer writes into the text, so it always works on a copy of
    // its own, with a zero after the end.
    const char* utf8 = text::ToUtf8FromUnknown(src, length);
    char* copy;
    size_t len;
    // ToUtf8FromUnknown returns src itself when src is valid UTF-8, shorter than 3 bytes or starts
    // with a byte order mark. In every other case it returns a new malloc string, which the parser
    // takes over; a null result becomes an empty copy.
    if (utf8 == src) {
        len = length;
        // len + 1 must not wrap, because the terminator needs one byte past the text.
        CrashIf(len == SIZE_MAX);
        copy = static_cast<char*>(malloc(len + 1));
        CrashIf(!copy);
        memcpy(copy, src, len);
    } else {
        copy = const_cast<char*>(utf8 ? utf8 : text::Dup(""));
        CrashIf(!copy);
        len = strlen(copy);
    }
    copy[len] = 0;
    // The copy is kept until the destructor, because every node points into it.
    ownedTexts.Append(copy);

    char* start = copy;
    // A UTF-8 byte order mark is skipped, and len > 2 guards the three-byte compare.
    if (len > 2 && memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
        start += 3;
        len -= 3;
    }
    // NormalizeNewlines works in place and returns the new length, so the zero is written again at
    // the new end.
    len = text::NormalizeNewlines(start, start + len);
    start[len] = 0;
    text.start = text.cursor = start;
    text.end = start + len;
    // Each SetText starts a new tree with an anonymous root. Nodes and texts from earlier calls
    // stay allocated until the parser is destroyed.
    token = Token();
    error = false;
    nodeStack.Reset();
    nodeStack.Append(NewBlock(TextDefAnonymousBlock));
}

TextDefNode* TextDefParser::Root() const {
    // Null before any SetText; after that the root stays at index 0 while blocks are pushed and
    // popped.
    return nodeStack.Len() > 0 ? nodeStack[0] : nullptr;
}

// Removes the escapes of a value in place, from valueStart up to the end of
// its line, and ends the value with a zero.
void TextDefParser::Unescape(char* valueStart, char* lineEnd) {
    // r reads and w writes in the same buffer, and w never passes r because each escape pair
    // shrinks to one character.
    char* r = valueStart;
    char* w = valueStart;
    while (r < lineEnd) {
        char c = *r++;
        // With the escape character written as E, "aEnb" becomes a, line feed, b; "EE" becomes E
        // and "E[" becomes "[". An unknown pair such as "Ex" is kept as it is, and so is an E at
        // the very end of the line.
        if (c == escapeChar && r < lineEnd) {
            char next = *r;
            char replacement = 0;
            if (next == escapeChar) {
                replacement = escapeChar;
            } else if (next == 'n') {
                replacement = '\n';
            } else if (next == 'r') {
                replacement = '\r';
            } else if (next == '[' || next == ']') {
                replacement = next;
            }
            if (replacement) {
                *w++ = replacement;
                r++;
                continue;
            }
        }
        *w++ = c;
    }
    *w = 0;
    // The zero at w lands on or before the line feed, or on the text's final zero, so the value
    // ends within its own line.
    token.valueStart = valueStart;
    token.valueEnd = w;
}

// Each call reads one line or one bracket. Lines whose first non-blank is # or ; are skipped, and
// zeros are written into the text to end keys, brackets and values.
void TextDefParser::NextToken() {
    char* end = text.end;
    for (;;) {
        token = Token();
        token.lineStart = text.cursor;
        if (text.cursor >= end) {
            return;
        }
        char* s = SkipBlanks(text.cursor, end);
        if (s < end && (*s == '#' || *s == ';')) {
            char* lineEnd = FindLineEnd(s, end);
            text.cursor = lineEnd < end ? lineEnd + 1 : end;
            continue;
        }

        // A bracket is a token of its own and is overwritten with a zero. If only blanks follow
        // it, its line feed is consumed too; otherwise the rest of the line becomes the next
        // token.
        if (s < end && (*s == '[' || *s == ']')) {
            token.type = *s == '[' ? TextDefTokenOpenBlock : TextDefTokenCloseBlock;
            *s = 0;
            s = SkipBlanks(s + 1, end);
            if (s < end && *s == '\n') {
                *s++ = 0;
            }
            text.cursor = s;
            return;
        }

        char* lineEnd = FindLineEnd(s, end);
        char* wordEnd = s;
        while (wordEnd < lineEnd && !IsWordEnd(*wordEnd)) {
            wordEnd++;
        }
        char* keyEnd;
        char* after;
        bool separator;
        // Keys come in two forms: a first word ending in ":", or a word followed by "=" after
        // blanks. "Width: 10" and "Width = 10" both give the key Width and the value 10.
        if (wordEnd > s && wordEnd[-1] == ':') {
            keyEnd = wordEnd - 1;
            after = wordEnd;
            separator = true;
        } else {
            keyEnd = wordEnd;
            after = SkipBlanks(wordEnd, lineEnd);
            separator = after < lineEnd && *after == '=';
            if (separator) {
                after++;
            }
        }

        char* bracket = SkipBlanks(after, lineEnd);
        // A "[" that ends the line after the key opens a named block, so "Files [" and "Files = ["
        // both give a block named Files.
        if (bracket < lineEnd && *bracket == '[' && SkipBlanks(bracket + 1, lineEnd) == lineEnd) {
            token.type = TextDefTokenOpenNamedBlock;
            token.keyStart = s;
            token.keyEnd = keyEnd;
            *keyEnd = 0;
            if (lineEnd < end) {
                *lineEnd = 0;
                text.cursor = lineEnd + 1;
            } else {
                text.cursor = end;
            }
            return;
        }

        // Without a separator the whole line, first word included, is a value with no key, which
        // FindNode never matches by name.
        token.type = TextDefTokenKeyValue;
        char* valueStart = s;
        if (separator) {
            token.keyStart = s;
            token.keyEnd = keyEnd;
            valueStart = SkipBlanks(after, lineEnd);
        }
        Unescape(valueStart, lineEnd);
        // The cursor moves past the line feed, so the next call starts on the following line.
        text.cursor = lineEnd < end ? lineEnd + 1 : end;
        return;
    }
}

// nodeStack holds the open blocks with the root at the bottom, and each token adds its node to the
// block on top.
void TextDefParser::BuildTree() {
    if (nodeStack.Len() == 0) {
        return;
    }
    for (;;) {
        NextToken();
        int type = token.type;
        if (type == TextDefTokenEnd) {
            break;
        }
        TextDefNode* top = nodeStack.Last();
        if (type == TextDefTokenOpenBlock || type == TextDefTokenOpenNamedBlock) {
            // The root counts as one entry, so at most kTextDefMaxDepth blocks can nest below it.
            // Deeper nesting stops the build with error set and keeps the nodes read so far.
            if (nodeStack.Len() > kTextDefMaxDepth) {
                error = true;
                return;
            }
            TextDefNode* block = NewBlock(type == TextDefTokenOpenBlock ? TextDefAnonymousBlock : TextDefNamedBlock);
            block->lineStart = token.lineStart;
            block->keyStart = token.keyStart;
            block->keyEnd = token.keyEnd;
            top->children->Append(block);
            nodeStack.Append(block);
        } else if (type == TextDefTokenKeyValue4 || type == TextDefTokenKeyValue) {
            TextDefNode* value = NewNode(TextDefValue);
            value->lineStart = token.lineStart;
            value->valueStart = token.valueStart;
            value->valueEnd = token.valueEnd;
            value->keyStart = token.keyStart;
            value->keyEnd = token.keyEnd;
            top->children->Append(value);
        } else if (type == TextDefTokenCloseBlock) {
            // A "]" with no open block sets error and ends the build at that point.
            if (nodeStack.Len() == 1) {
                error = true;
                return;
            }
            nodeStack.Pop();
        }
    }
    // Blocks still open at the end set error, but the tree stays reachable from Root.
    if (nodeStack.Len() > 1) {
        error = true;
    }
}

// Builds one calloc record from the fields that desc names, looking each one up anywhere below
// node. A field with no matching node stays zero or null.
void* TextDefToStruct(const TextDefNode* node, const TextDefStructInfo* desc) {
    if (!node) {
        return nullptr;
    }
    // A record size of 0 still gets one byte, so a non-null record can be returned.
    void* record = calloc(1, desc->size ? desc->size : 1);
    CrashIf(!record);
    const char* name = desc->fieldNames;
    for (size_t i = 0; i < desc->fieldCount; i++) {
        const TextDefFieldInfo& field = desc->fields[i];
        size_t nameLen = strlen(name);
        const char* fieldName = name;
        // fieldNames holds one zero-terminated name per field, in field order, so name moves past
        // each name whether or not the field is read.
        name += nameLen + 1;

        uint32_t kind = field.type & kTextDefFieldKindMask;
        size_t size = FieldSize(kind);
        // A field outside its record is a fault of the descriptor table.
        CrashIf(size != 0 && (size_t)field.offset + size > desc->size);
        if (field.type & kTextDefFieldNotRead) {
            continue;  // a float stays 0 like everything else
        }
        // A missing field is not an error; only ReadField can reject the record.
        const TextDefNode* found = FindNode(node, fieldName, nameLen);
        if (!found) {
            continue;
        }
        if (!ReadField(record, field, found)) {
            // This frees whatever earlier fields stored. It works because calloc left every unread
            // pointer field null.
            FreeTextDefStruct(record, desc);
            return nullptr;
        }
    }
    return record;
}

// Frees strings, sub-records and arrays recursively, using the same descriptor that built the
// record; a null record is ignored.
void FreeTextDefStruct(void* record, const TextDefStructInfo* desc) {
    if (!record) {
        return;
    }
    for (size_t i = 0; i < desc->fieldCount; i++) {
        const TextDefFieldInfo& field = desc->fields[i];
        switch (field.type & kTextDefFieldKindMask) {
            case TextDefFieldString:
            case TextDefFieldWString:
                free(Load<void*>(record, field.offset));
                break;
            case TextDefFieldStruct:
                FreeTextDefStruct(Load<void*>(record, field.offset), SubDesc(field));
                break;
            case TextDefFieldArray:
                if (auto* array = Load<GrowArray<void*>*>(record, field.offset)) {
                    for (void* element : *array) {
                        // The elements are freed before the array is deleted, because the array
                        // holds only their pointers.
                        FreeTextDefStruct(element, SubDesc(field));
                    }
                    delete array;
                }
                break;
            default:
                break;
        }
    }
    free(record);
}
