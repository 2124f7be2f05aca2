/*
 * Builds an element tree over a writable, NUL-terminated HTML buffer. Parse feeds the pull
 * tokenizer's start tags to AddElement and its end tags to CloseElement. Nodes and attributes come
 * from the parser's allocator, which every Parse frees first. Names and values point into the
 * buffer, made C strings by terminators written over it, so the tree lasts only as long as both.
 * GetAttribute converts a value from the node's code page on each call, and NextElementNamedNS
 * walks the tree in document order.
 */
#include "ebook/HtmlParser.h"

#include "base/TextOps.h"
#include "ebook/HtmlPullParser.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool IsAsciiAlnum(wchar_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValueW(wchar_t c) {
    if (c >= '0' && c <= '9')
        return (int)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (int)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (int)(c - 'A' + 10);
    return -1;
}

// The character a reference in an attribute value stands for: only the basic
// plane is kept; 0, surrogates and anything above it become '?'.
wchar_t AttributeChar(long cp) {
    if (cp <= 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return L'?';
    return (wchar_t)cp;
}

// Decodes the reference at s (just after '&'); returns the position after it
// and the character, or null when s starts nothing known.
const wchar_t* DecodeAttributeRef(const wchar_t* s, wchar_t* out) {
    // A numeric reference needs at least one digit and a closing ';'. For example "#x41;" reads cp
    // = 0x41 and gives 'A', while "#;" or "#65" give null.
    if (*s == '#') {
        const wchar_t* p = s + 1;
        bool hex = *p == 'x';
        if (hex)
            p++;
        const wchar_t* digits = p;
        long cp = 0;
        for (;; p++) {
            int v = hex ? HexValueW(*p) : (*p >= '0' && *p <= '9' ? (int)(*p - '0') : -1);
            if (v < 0)
                break;
            if (cp <= 0x10FFFF)  // saturates; anything this large becomes '?'
                cp = cp * (hex ? 16 : 10) + v;
        }
        if (p == digits || *p != ';')
            return nullptr;
        *out = AttributeChar(cp);
        return p + 1;
    }
    // A named reference takes up to 8 ASCII letters or digits, looked up by length without a
    // terminator. Here the ';' is optional, so "amp" and "amp;" both decode.
    char name[9];
    size_t n = 0;
    const wchar_t* p = s;
    for (; IsAsciiAlnum(*p); p++) {
        if (n == 8)
            return nullptr;  // longer than any name looked up here
        name[n++] = (char)*p;
    }
    int cp = LookupEntity(name, n);
    if (cp < 0)
        return nullptr;
    if (*p == ';')
        p++;
    *out = AttributeChar(cp);
    return p;
}

// True only when all of `a` matches the first len chars of `s`, ignoring case. A null `a` never
// matches.
bool EqualsNI(const char* a, const char* s, size_t len) {
    return a && text::EqualNI(a, s, len) && a[len] == 0;
}

}  // namespace

// A known tag compares by id, so the result follows LookupTagId. An unknown one compares its
// stored name, ignoring case.
bool HtmlNode::HasName(const char* n) const {
    if (!n)
        return false;
    if (tag != Tag_NotFound)
        return LookupTagId(n, strlen(n)) == tag;
    return text::EqualI(name, n);
}

// Compares only the part after the first colon, so "dc:title" matches "title". A name without a
// colon compares whole.
bool HtmlNode::HasNameNS(const char* n) const {
    const char* own = Name();
    if (!own || !n)
        return false;
    const char* colon = strchr(own, ':');
    return text::EqualI(colon ? colon + 1 : own, n);
}

const char* HtmlNode::Name() const {
    return tag != Tag_NotFound ? HtmlTagName(tag) : name;
}

// Returns the first attribute whose name matches, ignoring case. A reference that does not decode,
// such as "&foo" or "&#;", is copied unchanged.
wchar_t* HtmlNode::GetAttribute(const char* attrName) const {
    for (HtmlNodeAttr* a = attrs; a; a = a->next) {
        if (!text::EqualI(a->name, attrName))
            continue;
        wchar_t* val = text::CodePageToWide(a->val, codePage);
        if (!val)
            return nullptr;
        // A reference never becomes longer than itself: decode in place.
        wchar_t* out = val;
        for (const wchar_t* s = val; *s;) {
            if (*s == '&') {
                wchar_t c;
                if (const wchar_t* after = DecodeAttributeRef(s + 1, &c)) {
                    *out++ = c;
                    s = after;
                    continue;
                }
            }
            *out++ = *s++;
        }
        *out = 0;
        return val;
    }
    return nullptr;
}

HtmlNode* HtmlTreeParser::AddElement(MarkupToken* token) {
    HtmlNode* el = (HtmlNode*)allocator.Alloc(sizeof(HtmlNode));
    *el = HtmlNode();
    el->tag = token->tag;
    el->codePage = codePage;
    nodeCount++;

    HtmlNode* parent = openNode;
    // An li attaches to the nearest enclosing ul or ol, skipping other open elements between. For
    // example, li inside p inside ul becomes a child of the ul.
    if (el->tag == Tag_Li) {
        for (HtmlNode* n = openNode; n; n = n->up) {
            if (n->tag == Tag_Ul || n->tag == Tag_Ol) {
                parent = n;
                break;
            }
        }
    }
    el->up = parent;
    el->depth = parent ? parent->depth + 1 : 1;
    // Elements outside the root (after it was closed) follow it as siblings.
    HtmlNode** last = parent ? &parent->lastChild : &lastTopLevel;
    if (*last)
        (*last)->next = el;
    else if (parent)
        parent->down = el;
    else
        rootNode = el;
    *last = el;
    // The new element stays open. Parse closes self-closing and void tags right after this
    // returns.
    openNode = el;

    // Every attribute is found before any terminator is written, since the
    // terminators overwrite the characters the scan stops at.
    struct Found {
        HtmlNodeAttr* attr;
        size_t nameLen, valueLen;
    };
    std::vector<Found> found;
    while (TokenAttr* a = token->NextAttr()) {
        HtmlNodeAttr* attr = (HtmlNodeAttr*)allocator.Alloc(sizeof(HtmlNodeAttr));
        *attr = HtmlNodeAttr();
        attr->name = (char*)a->name;
        attr->val = (char*)a->val;
        attr->next = el->attrs;
        el->attrs = attr;
        attrCount++;
        found.push_back({attr, a->nameLen, a->valueLen});
    }
    if (el->tag == Tag_NotFound) {
        el->name = (char*)token->s;
        el->name[token->nLen] = 0;
    }
    for (const Found& f : found) {
        f.attr->name[f.nameLen] = 0;
        f.attr->val[f.valueLen] = 0;
    }
    return el;
}

// Closes the innermost open element that matches, which also closes everything opened inside it.
// An end tag with no match leaves the tree unchanged.
void HtmlTreeParser::CloseElement(MarkupToken* token) {
    for (HtmlNode* n = openNode; n; n = n->up) {
        bool same = token->tag != Tag_NotFound ? n->tag == token->tag
                                               : n->tag == Tag_NotFound && EqualsNI(n->name, token->s, token->nLen);
        if (same) {
            openNode = n->up;
            return;
        }
    }
}

HtmlNode* HtmlTreeParser::Parse(char* text, unsigned cp) {
    allocator.FreeAll();
    nodeCount = attrCount = 0;
    rootNode = openNode = lastTopLevel = nullptr;
    error = ErrorNone;
    errorPosition = nullptr;
    html = text;
    codePage = cp;
    if (!text)
        return nullptr;

    // The tokenizer reads the text up to its NUL.
    HtmlTokenizer parser(text, strlen(text));
    while (MarkupToken* token = parser.Next()) {
        switch (token->type) {
            case MarkupToken::StartTag:
            case MarkupToken::EmptyElementTag: {
                HtmlNode* el = AddElement(token);
                // Past kMaxDepth the whole parse fails with ErrorOther and returns null.
                if (el->depth > kMaxDepth) {
                    errorPosition = token->s;
                    error = ErrorOther;
                    rootNode = openNode = nullptr;
                    return nullptr;
                }
                if (token->IsEmptyElementEndTag() || IsVoidTag(el->tag))
                    openNode = el->up;
                break;
            }
            case MarkupToken::EndTag:
                CloseElement(token);
                break;
            // Text is not stored in the tree, since only elements and attributes are kept.
            case MarkupToken::Text:
                break;
            // Any tokenizer error discards the partial tree, and the error kind and position stay
            // for the caller.
            case MarkupToken::Error:
                errorPosition = token->s;
                error = token->error == MarkupToken::UnclosedTag  ? ErrorUnclosedTag
                        : token->error == MarkupToken::InvalidTag ? ErrorInvalidTag
                                                                  : ErrorOther;
                rootNode = openNode = nullptr;
                return nullptr;
        }
    }
    return rootNode;
}

// Walks in document order: down to the first child, else to the next sibling of the nearest
// ancestor that has one. With a null `from` the search starts at the root itself. Otherwise it
// starts after `from`, so its descendants come first. A non-null ns also accepts a match on the
// name after a colon.
HtmlNode* HtmlTreeParser::NextElementNamedNS(HtmlNode* from, const char* name, const char* ns) {
    auto advance = [](HtmlNode* n) -> HtmlNode* {
        if (n->down)
            return n->down;
        for (; n; n = n->up) {
            if (n->next)
                return n->next;
        }
        return nullptr;
    };
    for (HtmlNode* el = from ? advance(from) : rootNode; el; el = advance(el)) {
        if (el->HasName(name) || (ns && el->HasNameNS(name)))
            return el;
    }
    return nullptr;
}
