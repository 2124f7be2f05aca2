// Parser of the bracket-tree text. It works in place on its own copy of the
// text: keys and values are cut out by writing terminators behind them, and
// every terminator lands at or before the end of the line being read, so
// nothing still to be parsed is touched.
#include "BracketTree.h"

#include "TextOps.h"

#include "win/utf16.h"

#include <cstring>
#include <string>

BracketTreeNode::~BracketTreeNode() {
    for (BracketTreeEntry& e : entries) {
        delete e.child;
    }
}

const char* BracketTreeNode::GetValue(const char* key, size_t* index) const {
    for (size_t i = index ? *index : 0; i < entries.Len(); i++) {
        const BracketTreeEntry& e = entries[i];
        if (!e.isChild && text::EqualI(e.key, key)) {
            if (index) {
                *index = i + 1;
            }
            return e.value;
        }
    }
    return nullptr;
}

BracketTreeNode* BracketTreeNode::GetChild(const char* key, size_t* index) const {
    for (size_t i = index ? *index : 0; i < entries.Len(); i++) {
        const BracketTreeEntry& e = entries[i];
        if (e.isChild && text::EqualI(e.key, key)) {
            if (index) {
                *index = i + 1;
            }
            return e.child;
        }
    }
    return nullptr;
}

void BracketTreeNode::RemoveEntry(size_t index) {
    delete entries[index].child;
    entries.RemoveAt(index);
}

namespace {

bool IsWs(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Skips white space and, where "#" or ";" starts after it, the rest of that
// line; repeats until another character or the end.
char* SkipWsAndComments(char* p, char* end) {
    for (;;) {
        while (p < end && IsWs(*p)) {
            p++;
        }
        if (p < end && (*p == '#' || *p == ';')) {
            while (p < end && *p != '\n') {
                p++;
            }
            continue;
        }
        return p;
    }
}

// A "[" followed on its line only by white space or by a comment.
bool IsBlockOpenAt(const char* p, const char* end) {
    if (p >= end || *p != '[') {
        return false;
    }
    for (p++; p < end && *p != '\n' && IsWs(*p); p++) {
    }
    return p == end || *p == '\n' || *p == '#' || *p == ';';
}

char* TrimEnd(char* start, char* e) {
    while (e > start && IsWs(e[-1])) {
        e--;
    }
    return e;
}

enum class ItemKind { BlockOpen, Close, Section, Plain, Ignored };

struct Item {
    ItemKind kind;
    char* keyStart;  // key, or the section name
    char* keyEnd;
    char* valueStart;
    char* valueEnd;
    bool loneKey;  // a plain item of one word and nothing else on its line
    char* next;    // where reading goes on after this item
};

// Classifies the item that starts at p (not white space, p < end). Writes
// nothing.
Item ReadItem(char* p, char* end) {
    Item it{};
    char* lineEnd = (char*)memchr(p, '\n', (size_t)(end - p));
    if (!lineEnd) {
        lineEnd = end;
    }
    char* afterLine = lineEnd < end ? lineEnd + 1 : end;

    char* sep = p;
    while (sep < lineEnd && *sep != '=' && *sep != ':' && *sep != '[' && *sep != ']') {
        sep++;
    }
    bool sepIsWs = sep == lineEnd;
    if (sepIsWs) {
        // 'key value' and a lone 'key': the first white space separates.
        for (sep = p; sep < lineEnd && !IsWs(*sep); sep++) {
        }
    }
    char* value = sep < lineEnd ? sep + 1 : lineEnd;
    while (value < lineEnd && IsWs(*value)) {
        value++;
    }

    it.keyStart = p;
    it.keyEnd = TrimEnd(p, sep);
    if (!sepIsWs && *sep == '[' && IsBlockOpenAt(sep, end)) {
        it.kind = ItemKind::BlockOpen;
        it.next = sep + 1;
        return it;
    }
    if (*p == ']') {
        it.kind = ItemKind::Close;
        it.next = p + 1;
        return it;
    }
    it.next = afterLine;
    char* lineTrimmed = TrimEnd(p, lineEnd);
    if (*p == '[' && lineTrimmed - p >= 2 && lineTrimmed[-1] == ']') {
        it.kind = ItemKind::Section;
        char* name = p + 1;
        while (name < lineTrimmed - 1 && IsWs(*name)) {
            name++;
        }
        it.keyStart = name;
        it.keyEnd = TrimEnd(name, lineTrimmed - 1);
        return it;
    }
    if (sepIsWs || *sep == '=' || *sep == ':') {
        it.kind = ItemKind::Plain;
        it.valueStart = value;
        it.valueEnd = TrimEnd(value, lineEnd);
        it.loneKey = sepIsWs && value == lineEnd;
        return it;
    }
    // 'a[b]', 'x ] y' and the like.
    it.kind = ItemKind::Ignored;
    return it;
}

char* ParseBracketTreeNode(BracketTreeNode* node, char* p, char* end, int depth);

void AddEntry(BracketTreeNode* node, const char* key, const char* value, BracketTreeNode* child) {
    BracketTreeEntry e{key, value, child, child != nullptr};
    node->entries.Append(e);
}

// Passes over a block nested too deeply, counting levels instead of
// recursing. p is just behind its "[".
char* SkipBlock(char* p, char* end) {
    size_t open = 1;
    for (;;) {
        p = SkipWsAndComments(p, end);
        if (p >= end) {
            return p;
        }
        Item it = ReadItem(p, end);
        if (it.kind == ItemKind::Section) {
            return p;  // ends every nested level; the top level reads it
        }
        if (it.kind == ItemKind::BlockOpen) {
            open++;
        } else if (it.kind == ItemKind::Close && --open == 0) {
            return it.next;
        }
        p = it.next;
    }
}

// Reads the block whose "[" is just before p, and every further block of the
// same key that follows it directly ('Key [ ... ] [ ... ]').
char* ParseBlocks(BracketTreeNode* node, const char* key, char* p, char* end, int depth) {
    for (;;) {
        if (depth + 1 > kBracketTreeMaxDepth) {
            p = SkipBlock(p, end);
        } else {
            BracketTreeNode* child = new BracketTreeNode();
            AddEntry(node, key, nullptr, child);
            p = ParseBracketTreeNode(child, p, end, depth + 1);
        }
        char* q = SkipWsAndComments(p, end);
        if (!IsBlockOpenAt(q, end)) {
            return p;
        }
        p = q + 1;
    }
}

// Reads one level into node; returns where the parent goes on.
char* ParseBracketTreeNode(BracketTreeNode* node, char* p, char* end, int depth) {
    bool topLevel = depth == 0;
    for (;;) {
        p = SkipWsAndComments(p, end);
        if (p >= end) {
            return p;
        }
        Item it = ReadItem(p, end);
        switch (it.kind) {
            case ItemKind::Close:
                if (!topLevel) {
                    return it.next;
                }
                p = it.next;  // a stray "]": the rest of its line is read on
                break;
            case ItemKind::Section:
                if (!topLevel) {
                    return p;  // left for the top level
                }
                {
                    // The lines up to the next header or a line that begins
                    // with "]" form the section's block.
                    *it.keyEnd = '\0';
                    BracketTreeNode* child = new BracketTreeNode();
                    AddEntry(node, it.keyStart, nullptr, child);
                    p = ParseBracketTreeNode(child, it.next, end, depth + 1);
                }
                break;
            case ItemKind::BlockOpen:
                *it.keyEnd = '\0';
                p = ParseBlocks(node, it.keyStart, it.next, end, depth);
                break;
            case ItemKind::Plain: {
                if (it.loneKey) {
                    char* q = SkipWsAndComments(it.next, end);
                    if (IsBlockOpenAt(q, end)) {
                        *it.keyEnd = '\0';
                        p = ParseBlocks(node, it.keyStart, q + 1, end, depth);
                        break;
                    }
                }
                *it.keyEnd = '\0';
                *it.valueEnd = '\0';
                AddEntry(node, it.keyStart, it.valueStart, nullptr);
                p = it.next;
                break;
            }
            case ItemKind::Ignored:
                p = it.next;
                break;
        }
    }
}

// UTF-8 copy of the text, without a byte-order mark; null when there is no
// text or it cannot be converted.
char* ToUtf8Copy(const char* text, size_t len) {
    const unsigned char* b = (const unsigned char*)text;
    if (len >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        std::wstring wide = utf16::FromLEBytes(b + 2, len - 2);
        return text::WideToUtf8(wide.c_str());  // ends at a zero unit
    }
    if (len >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        const char* s = text + 3;
        return text::DupN(s, strnlen(s, len - 3));
    }
    char* ansi = text::DupN(text, strnlen(text, len));
    if (!ansi) {
        return nullptr;
    }
    char* res = text::CodePageToUtf8(ansi, 0);
    free(ansi);
    return res;
}

}  // namespace

BracketTree::BracketTree(const char* text, size_t len) {
    if (!text) {
        return;
    }
    data = ToUtf8Copy(text, len);
    if (!data) {
        return;
    }
    root = new BracketTreeNode();
    ParseBracketTreeNode(root, data, data + strlen(data), 0);
}

BracketTree::BracketTree(const char* text) : BracketTree(text, text ? strlen(text) : 0) {}

BracketTree::~BracketTree() {
    delete root;
    free(data);
}
