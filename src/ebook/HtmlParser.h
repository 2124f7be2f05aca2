// DOM parser for the small XML and HTML files of books (the EPUB container
// and package files, CHM sitemaps): elements with attributes, no text nodes.
// It does not validate; end tags close the nearest open element of the same
// name and stray end tags are ignored.
#pragma once

#include "base/Allocator.h"
#include "ebook/HtmlParserLookup.h"

#include <cstddef>

struct HtmlNodeAttr {
    char* name;  // terminated in place in the parsed text
    char* val;
    HtmlNodeAttr* next;
};

struct HtmlNode {
    HtmlTag tag;
    char* name;           // only for tags not in the table, terminated in place
    HtmlNodeAttr* attrs;  // in reverse document order
    HtmlNode* up;
    HtmlNode* down;
    HtmlNode* next;
    unsigned codePage;
    // Kept by the parser: the last child (appending stays linear in wide
    // trees) and the nesting depth (the root's is 1).
    HtmlNode* lastChild;
    int depth;

    // The element's name equals `name` (tag id for known tags, else the name
    // ignoring ASCII case).
    bool HasName(const char* name) const;
    // The part of the element's name after its first ':' (the whole name
    // without one) equals `name` ignoring ASCII case.
    bool HasNameNS(const char* name) const;
    // The element's name as written (the table's spelling for known tags).
    const char* Name() const;
    // Value of the first attribute named `name` (ASCII case ignored) as a new
    // wide string with its character references decoded; null when absent.
    wchar_t* GetAttribute(const char* name) const;
};

class HtmlTreeParser {
  public:
    enum ParseError { ErrorNone = 0, ErrorOther = 1, ErrorInvalidTag = 3, ErrorUnclosedTag = 4 };

    HtmlTreeParser() : allocator(4096, 8) {}
    HtmlTreeParser(const HtmlTreeParser&) = delete;
    HtmlTreeParser& operator=(const HtmlTreeParser&) = delete;

    // Elements nest at most this deep; a deeper one fails the parse with
    // ErrorOther, which keeps the searches up the open elements short.
    static constexpr int kMaxDepth = 1024;

    // Parses the terminated text, writing terminators into it, with attribute
    // values in code page `codePage` (65001 for UTF-8). Returns the root
    // element, or null on the first markup error (see error and
    // errorPosition) or when the text holds no element. A new parse drops
    // the previous tree.
    HtmlNode* Parse(char* html, unsigned codePage = 65001);

    // The next element after `from` in document order (the root itself when
    // `from` is null) named `name`; with `ns` set, an element whose name
    // after its first ':' equals `name` matches as well. The namespace text
    // itself is not compared.
    HtmlNode* NextElementNamed(HtmlNode* from, const char* name) { return NextElementNamedNS(from, name, nullptr); }
    HtmlNode* NextElementNamedNS(HtmlNode* from, const char* name, const char* ns);

    char* html = nullptr;
    unsigned codePage = 65001;
    size_t nodeCount = 0;
    size_t attrCount = 0;
    HtmlNode* rootNode = nullptr;
    HtmlNode* openNode = nullptr;
    ParseError error = ErrorNone;
    const char* errorPosition = nullptr;

  private:
    HtmlNode* AddElement(struct MarkupToken* token);
    void CloseElement(struct MarkupToken* token);

    HtmlNode* lastTopLevel = nullptr;
    PoolAllocator allocator;
};
