// A small, bounded pull reader for the XML files of books: the EPUB
// container, package and encryption files and FB2 documents. It follows the
// rules of the ebook HTML tokenizer (tags, text, comments, declarations,
// quoted attribute values, error tokens for unclosed markup) but only as far
// as these readers need, and it never reads outside [s, s + len).
//
// XmlTree builds a flat element tree (no text nodes) from the same tokens
// for the container, package and encryption files; it fails on the first
// error token, as those files must be well formed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class XmlTokType { StartTag, EndTag, EmptyElementTag, Text, Error };

struct XmlTok {
    XmlTokType type = XmlTokType::Text;
    // Tags: the text after "<" ("</" for end tags) up to ">" (or "/>").
    // Text: the text itself. Error: the position after "<".
    const char* s = nullptr;
    size_t len = 0;
    size_t nameLen = 0;  // tags: length of the name at the start of s
    int error = 0;       // 1 unclosed tag, 2 invalid tag

    bool IsTag() const {
        return type == XmlTokType::StartTag || type == XmlTokType::EndTag || type == XmlTokType::EmptyElementTag;
    }
    bool IsStartOrEmpty() const { return type == XmlTokType::StartTag || type == XmlTokType::EmptyElementTag; }
    // The whole name equals `name` ignoring ASCII case.
    bool NameIs(const char* name) const;
    // The part of the name after its first ':' (the whole name without one)
    // equals `name` ignoring ASCII case.
    bool LocalNameIs(const char* name) const;
    // The raw value of the first attribute whose name equals `name` (or, with
    // localName, whose part after ':' does), ignoring case. An attribute
    // without '=' has its name as value. False when there is none.
    bool Attr(const char* name, const char** val, size_t* valLen, bool localName = false) const;
    // The same, entities resolved, as a string; empty when absent.
    bool AttrStr(const char* name, std::string* out, bool localName = false) const;
};

class XmlPullReader {
  public:
    XmlPullReader(const char* s, size_t len) : pos(s), end(s + len) {}
    // The next token, or null at the end of the text. After an Error token
    // the reader is at the end.
    const XmlTok* Next();

  private:
    const char* pos;
    const char* end;
    XmlTok tok;
};

// Copy of [s, s + len) with character references resolved: decimal and
// hexadecimal (';' optional) and the names amp, lt, gt, quot, apos and nbsp.
// References that resolve to nothing usable (0, surrogates, beyond U+10FFFF,
// unknown names) stay as written.
std::string XmlDecodeEntities(const char* s, size_t len);

struct XmlNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;  // names raw, values entity-resolved
    int parent = -1;
    std::vector<int> children;

    bool NameIs(const char* n) const;
    bool LocalNameIs(const char* n) const;
    // Value of the first attribute named `name` ignoring case; null when absent.
    const std::string* Attr(const char* n) const;
};

class XmlTree {
  public:
    // False on the first error token or when there is no element.
    bool Parse(const char* s, size_t len);
    // The first element in document order after index `from` (-1: from the
    // start) whose name, or part after ':', equals `name` ignoring case.
    int NextElementNamedNS(int from, const char* name) const;

    std::vector<XmlNode> nodes;  // in document order; 0 is the root
};
