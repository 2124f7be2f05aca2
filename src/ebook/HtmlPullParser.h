// Pull tokenizer over HTML and XML text in UTF-8: hands out start, end and
// empty-element tags, text and errors one at a time, without building
// anything and without changing the text. Comments, declarations and
// processing instructions are skipped. Also the character-reference
// decoders shared by the readers of book markup.
#pragma once

#include "ebook/HtmlParserLookup.h"

#include <cstddef>

class Allocator;

// One attribute of a tag: pointers into the text, not terminated.
struct TokenAttr {
    const char* name = nullptr;
    size_t nameLen = 0;
    const char* val = nullptr;
    size_t valueLen = 0;

    // The name equals `name` ignoring ASCII case.
    bool NameIs(const char* name) const;
    // The part of the name after its first ':' (the whole name without one)
    // equals `name` ignoring ASCII case.
    bool NameIsNS(const char* name) const;
    // The value equals `value` ignoring ASCII case.
    bool AttributeValueIs(const char* value) const;
};

// A token; owned by its tokenizer and overwritten by the next one.
struct MarkupToken {
    enum TokenType { StartTag = 0, EndTag = 1, EmptyElementTag = 2, Text = 3, Error = 4 };
    enum ErrorCode { NoError = 0, UnclosedTag = 1, InvalidTag = 2 };

    TokenType type = Text;
    ErrorCode error = NoError;
    // Tags: the text after "<" (after "</" for end tags) up to the tag's end
    // (before ">", before "/>" for empty-element tags). Text: the text.
    // Errors: the position after "<".
    const char* s = nullptr;
    size_t textLen = 0;
    HtmlTag tag = Tag_NotFound;
    size_t nLen = 0;                 // length of the tag name at s
    const char* nextAttr = nullptr;  // where NextAttr resumes; null: after the name
    TokenAttr attrCursor;            // the attribute NextAttr found last

    bool IsStartTag() const { return type == StartTag; }
    bool IsEndTag() const { return type == EndTag; }
    bool IsEmptyElementEndTag() const { return type == EmptyElementTag; }
    bool IsTag() const { return type == StartTag || type == EndTag || type == EmptyElementTag; }
    bool IsText() const { return type == Text; }
    bool IsError() const { return type == Error; }

    // Tag name equals `name` ignoring ASCII case.
    bool HasName(const char* name) const;
    // The part of the tag name after its first ':' (the whole name without
    // one) equals `name` ignoring ASCII case.
    bool HasNameNS(const char* name) const;
    // The next attribute of the tag, or null at the end (or on a value whose
    // closing quotation mark is missing, which ends the scan).
    TokenAttr* NextAttr();
    // First attribute whose name equals `name` ignoring case (or whose part
    // after ':' does); restarts the attribute scan.
    TokenAttr* TokenAttrNamed(const char* name);
    TokenAttr* TokenAttrNamedNS(const char* name);
};

// Makes `token` a tag of the given type over the text [s, end): name, tag id
// and a fresh attribute scan.
void SetTag(MarkupToken* token, MarkupToken::TokenType type, const char* s, const char* end);

class HtmlTokenizer {
  public:
    HtmlTokenizer(const char* text, size_t length);
    // The next token, or null when the text is done. After an Error token
    // the text counts as done.
    MarkupToken* Next();

    const char* currPos;
    const char* end;
    const char* start;
    size_t len;
    MarkupToken currToken;
};

// Decodes the character reference at s (the text after '&', len bytes):
// "#" decimal, "#x" hexadecimal (';' optional for both), or a name from the
// entity table with an optional ';'. Returns the position after the
// reference, or null when nothing resolves. Numbers that would give 0, a
// surrogate or a value beyond U+10FFFF do not resolve, so that they are kept
// as written instead of becoming invalid UTF-8 or a string terminator.
const char* DecodeEntity(const char* s, size_t len, int* codePoint);
// s itself when [s, end) holds no '&'; otherwise a new terminated string from
// `allocator` (the C heap when null) with every resolvable reference replaced
// by its UTF-8 and every other '&' kept.
char* DecodeEntities(const char* s, const char* end, Allocator* allocator);
// Always a new terminated string on the C heap.
char* DecodeEntitiesCopy(const char* s, size_t len);

// Name characters: '-', '.', digits, ':', letters, '_'.
bool IsHtmlNameChar(char c);
// Tab, line feed, vertical tab, form feed, carriage return, space.
bool IsHtmlWs(char c);
