// The bracket tree: the parsed form of the settings text ('key = value' lines
// and nested 'key [ ... ]' blocks, with INI-style '[Section]' headers at the
// top level). Parsing never fails: lines that fit no rule are ignored, an
// unclosed block ends at the end of the text and a stray "]" at the top level
// is skipped.
//
// The tree owns one UTF-8 copy of the text; keys and values point into it.
// Keys keep their case and are compared ignoring (ASCII) case on lookup;
// duplicate keys all stay, in text order.
#pragma once

#include "GrowArray.h"

#include <cstddef>

class BracketTreeNode;

struct BracketTreeEntry {
    const char* key;
    const char* value;       // plain entries
    BracketTreeNode* child;  // blocks, owned by the node
    bool isChild;
};

class BracketTreeNode {
  public:
    BracketTreeNode() = default;
    BracketTreeNode(const BracketTreeNode&) = delete;
    BracketTreeNode& operator=(const BracketTreeNode&) = delete;
    ~BracketTreeNode();

    // Value of the first plain entry at or after *index whose key equals key
    // ignoring case; *index is then set just behind it. Null when there is
    // none (index unchanged). A null index searches from the start.
    const char* GetValue(const char* key, size_t* index = nullptr) const;
    // The same for blocks.
    BracketTreeNode* GetChild(const char* key, size_t* index = nullptr) const;

    // Removes the entry at index, deleting its subtree.
    void RemoveEntry(size_t index);

    GrowArray<BracketTreeEntry> entries;
};

// Blocks nested deeper than this are skipped with everything inside them, so
// that a hostile file cannot exhaust the stack or blow up the rewritten text.
constexpr int kBracketTreeMaxDepth = 64;

class BracketTree {
  public:
    // Text that starts with EF BB BF is UTF-8 (the mark is dropped), text that
    // starts with FF FE is UTF-16LE; anything else is in the ANSI code page.
    // The text ends at len bytes or at its first zero byte (the UTF-16 form
    // at its first zero unit). A null text gives a tree without a root.
    BracketTree(const char* text, size_t len);
    // A zero-terminated text (UTF-16LE needs the form with a length).
    explicit BracketTree(const char* text);
    BracketTree(const BracketTree&) = delete;
    BracketTree& operator=(const BracketTree&) = delete;
    ~BracketTree();

    char* data = nullptr;
    BracketTreeNode* root = nullptr;
};
