/*
 * Splits markup text into tokens and decodes character references in it. HtmlTokenizer::Next moves
 * currPos through the buffer, skipping comments, declarations and processing instructions. Each
 * call returns the same reused MarkupToken, overwritten, as a start, end or empty-element tag, a
 * text run, or an error, and after an error only null follows. Tokens point into the caller's text
 * and write nothing into it. SetTag records a tag's name length and tag id, and NextAttr parses
 * attributes lazily from the tag text, keeping its place in nextAttr and returning the one
 * attrCursor, which the next call overwrites. DecodeEntity reads one reference, and DecodeEntities
 * rewrites a range as UTF-8, returning the input itself when it holds no '&'.
 */
#include "ebook/HtmlPullParser.h"

#include "base/Allocator.h"
#include "base/TextOps.h"

#include <cstring>

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -1 for any non-hex byte, so callers test the result with >= 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// [s, s + len) equals the terminated `name` ignoring ASCII case.
bool EqualsI(const char* s, size_t len, const char* name) {
    // A null name never matches.
    if (!name)
        return false;
    // Both sides are lowered, so table spellings need not be lower case here, unlike in the lookup
    // tables.
    for (size_t i = 0; i < len; i++) {
        if (name[i] == 0 || AsciiLower(name[i]) != AsciiLower(s[i]))
            return false;
    }
    // Fails when `name` is longer than len.
    return name[len] == 0;
}

// The part of a name after its first ':', or the whole name.
void AfterColon(const char** s, size_t* len) {
    // memchr is bounded by len, so the name needs no terminator. Only the first colon counts:
    // "opf:package" becomes "package" and "a:b:c" becomes "b:c".
    const char* colon = (const char*)memchr(*s, ':', *len);
    if (colon) {
        *len -= (size_t)(colon + 1 - *s);
        *s = colon + 1;
    }
}

// A '<' followed by one of these opens markup; anything else leaves it text.
bool OpensMarkup(char c) {
    // In "a < b" the space after '<' is not a name character, so the '<' stays text.
    return c == '!' || c == '?' || c == '/' || IsHtmlNameChar(c);
}

// First occurrence of `what` in [s, end), or null. The s + n <= end bound keeps memcmp inside the
// range.
const char* FindText(const char* s, const char* end, const char* what) {
    size_t n = strlen(what);
    for (; s + n <= end; s++) {
        if (memcmp(s, what, n) == 0)
            return s;
    }
    return nullptr;
}

// Code points that must not come out of a numeric reference: a string
// terminator, surrogates (invalid in UTF-8) and values beyond Unicode.
bool IsEncodableCodePoint(long cp) {
    // cp > 0 refuses "&#0;", which would otherwise end the decoded string early.
    return cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

}  // namespace

// ':' counts as a name character, so a prefixed name like "mbp:pagebreak" stays one name. Bytes of
// 0x80 and above are never name characters.
bool IsHtmlNameChar(char c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

// '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool IsHtmlWs(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool TokenAttr::NameIs(const char* n) const {
    return name && EqualsI(name, nameLen, n);
}

// Matches on the part after the first colon, so "xml:lang" and a plain "lang" both match "lang".
bool TokenAttr::NameIsNS(const char* n) const {
    if (!name)
        return false;
    const char* s = name;
    size_t len = nameLen;
    AfterColon(&s, &len);
    return EqualsI(s, len, n);
}

// Compares the raw value, character references undecoded, ignoring ASCII case.
bool TokenAttr::AttributeValueIs(const char* value) const {
    return val && EqualsI(val, valueLen, value);
}

// False for any token IsTag rejects; otherwise compares the name span measured by SetTag.
bool MarkupToken::HasName(const char* name) const {
    return IsTag() && EqualsI(s, nLen, name);
}

bool MarkupToken::HasNameNS(const char* name) const {
    if (!IsTag())
        return false;
    const char* n = s;
    size_t len = nLen;
    AfterColon(&n, &len);
    return EqualsI(n, len, name);
}

// Parses the next attribute from the tag text, resuming at nextAttr. Each call overwrites
// attrCursor, so a caller must copy anything it needs before calling again.
TokenAttr* MarkupToken::NextAttr() {
    if (!IsTag())
        return nullptr;
    // textLen comes from SetTag, so e excludes the '>' and, for an empty-element tag, the '/'
    // before it.
    const char* e = s + textLen;
    // A null nextAttr means no attribute has been read yet, so parsing starts just after the tag
    // name.
    const char* p = nextAttr ? nextAttr : s + nLen;
    while (p < e && IsHtmlWs(*p))
        p++;
    const char* name = p;
    while (p < e && IsHtmlNameChar(*p))
        p++;
    // No name character here (end of tag or a stray byte such as '"') ends the walk; parking
    // nextAttr at e makes every later call return null too.
    if (p == name) {
        nextAttr = e;
        return nullptr;
    }
    attrCursor.name = name;
    attrCursor.nameLen = (size_t)(p - name);
    while (p < e && IsHtmlWs(*p))
        p++;
    // An attribute without '=' takes its own name as its value, e.g. "checked" gives val
    // "checked".
    if (p >= e || *p != '=') {
        attrCursor.val = name;
        attrCursor.valueLen = attrCursor.nameLen;
        nextAttr = p;
        return &attrCursor;
    }
    p++;
    while (p < e && IsHtmlWs(*p))
        p++;
    if (p < e && (*p == '"' || *p == '\'')) {
        // An opening quote with no match before e ends the attributes rather than yielding a
        // partial value.
        const char* close = (const char*)memchr(p + 1, *p, (size_t)(e - p - 1));
        if (!close) {
            nextAttr = e;
            return nullptr;
        }
        attrCursor.val = p + 1;
        attrCursor.valueLen = (size_t)(close - p - 1);
        nextAttr = close + 1;
        return &attrCursor;
    }
    // An unquoted value runs to whitespace or the tag's end; in "<img src=a.png/>" the '/' lies
    // beyond e, so the value is "a.png".
    const char* val = p;
    while (p < e && !IsHtmlWs(*p))
        p++;
    attrCursor.val = val;
    attrCursor.valueLen = (size_t)(p - val);
    nextAttr = p;
    return &attrCursor;
}

// Resetting nextAttr restarts from the first attribute, which also loses the place of any NextAttr
// walk in progress. Returns the first match.
TokenAttr* MarkupToken::TokenAttrNamed(const char* name) {
    nextAttr = nullptr;
    while (TokenAttr* a = NextAttr()) {
        if (a->NameIs(name))
            return a;
    }
    return nullptr;
}

// Like TokenAttrNamed but matches names after their first colon.
TokenAttr* MarkupToken::TokenAttrNamedNS(const char* name) {
    nextAttr = nullptr;
    while (TokenAttr* a = NextAttr()) {
        if (a->NameIsNS(name))
            return a;
    }
    return nullptr;
}

// [s, end) is the tag's text without its '<' or "</" and its '>' or "/>". The name ends at the
// first non-name byte: "p class=x" gives nLen 1 and Tag_P, and an empty name gives Tag_NotFound.
void SetTag(MarkupToken* token, MarkupToken::TokenType type, const char* s, const char* end) {
    token->type = type;
    token->error = MarkupToken::NoError;
    token->s = s;
    token->textLen = (size_t)(end - s);
    const char* p = s;
    while (p < end && IsHtmlNameChar(*p))
        p++;
    token->nLen = (size_t)(p - s);
    token->tag = LookupTagId(s, token->nLen);
    token->nextAttr = nullptr;
    // Clearing the cursor makes NextAttr start afresh for the new token.
    token->attrCursor = TokenAttr();
}

// Works on [text, text + length); no terminator is needed.
HtmlTokenizer::HtmlTokenizer(const char* text, size_t length)
    : currPos(text), end(text + length), start(text), len(length) {}

MarkupToken* HtmlTokenizer::Next() {
    // Replaces the current token with an error pointing at s.
    auto error = [this](const char* s, MarkupToken::ErrorCode code) {
        currToken = MarkupToken();
        currToken.type = MarkupToken::Error;
        currToken.error = code;
        currToken.s = s;
        // Callers stop at an error; nothing after it is tokenized.
        currPos = end;
        return &currToken;
    };

    // Skipped constructs (comments, declarations, "<>") loop back here until a token or the end is
    // reached.
    for (;;) {
        if (currPos >= end)
            return nullptr;
        const char* p = currPos;
        // A '<' as the last byte also counts as markup, so it ends in an UnclosedTag error instead
        // of becoming text.
        if (*p == '<' && (p + 1 >= end || OpensMarkup(p[1]))) {
            // A comment's contents may hold '>', so only "-->" closes it.
            if (end - p >= 4 && memcmp(p, "<!--", 4) == 0) {
                const char* close = FindText(p + 4, end, "-->");
                if (!close)
                    return error(p + 1, MarkupToken::UnclosedTag);
                currPos = close + 3;
                continue;
            }
            // "<!...>" and "<?...?>" are skipped up to the first '>' with no quote handling.
            if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
                const char* close = (const char*)memchr(p + 2, '>', (size_t)(end - p - 2));
                if (!close)
                    return error(p + 1, MarkupToken::UnclosedTag);
                currPos = close + 1;
                continue;
            }
            // The tag ends at the first '>' outside quoted strings.
            const char* q = p + 1;
            // Holds the open quote character, or 0; a '>' inside quotes does not end the tag.
            char quote = 0;
            for (; q < end; q++) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end)
                return error(p + 1, MarkupToken::UnclosedTag);
            const char* s = p + 1;
            currPos = q + 1;
            if (q == s || (q == s + 1 && *s == '/'))
                continue;  // "<>" and "</>"
            bool isEnd = *s == '/';
            // Tests the byte before '>': "<br/>" becomes an EmptyElementTag whose text is "br".
            bool isEmpty = q[-1] == '/';
            // Both slashes, as in "</br/>", is an InvalidTag error.
            if (isEnd && isEmpty)
                return error(s, MarkupToken::InvalidTag);
            if (isEnd)
                SetTag(&currToken, MarkupToken::EndTag, s + 1, q);
            else if (isEmpty)
                SetTag(&currToken, MarkupToken::EmptyElementTag, s, q - 1);
            else
                SetTag(&currToken, MarkupToken::StartTag, s, q);
            return &currToken;
        }

        // Text runs to the next '<' (a '<' that is text itself included).
        const char* from = *p == '<' ? p + 1 : p;
        // from skips a '<' that is text, so memchr cannot stop at the same byte and return an
        // empty run forever.
        const char* next = (const char*)memchr(from, '<', (size_t)(end - from));
        const char* textEnd = next ? next : end;
        // Whitespace that runs to the end is dropped; whitespace before a later '<' still comes
        // back as a Text token.
        if (!next) {
            const char* t = p;
            while (t < end && IsHtmlWs(*t))
                t++;
            if (t == end) {
                currPos = end;
                return nullptr;
            }
        }
        currToken = MarkupToken();
        currToken.type = MarkupToken::Text;
        currToken.s = p;
        currToken.textLen = (size_t)(textEnd - p);
        currPos = textEnd;
        return &currToken;
    }
}

// s points just past the '&'. Returns the position after the reference (after its optional ';'),
// or null when the text there is not a reference.
const char* DecodeEntity(const char* s, size_t len, int* codePoint) {
    if (!s || len == 0)
        return nullptr;
    const char* end = s + len;
    const char* p = s;
    long cp = 0;
    if (*p == '#') {
        p++;
        // Decimal: "#65" gives 65.
        if (p < end && IsDigit(*p)) {
            for (; p < end && IsDigit(*p); p++) {
                if (cp <= 0x10FFFF)  // saturates: any larger value is refused below
                    cp = cp * 10 + (*p - '0');
            }
        } else if (p + 1 < end && *p == 'x' && HexValue(p[1]) >= 0) {
            for (p++; p < end && HexValue(*p) >= 0; p++) {
                if (cp <= 0x10FFFF)
                    cp = cp * 16 + HexValue(*p);
            }
        } else {
            return nullptr;
        }
        // "#1114112" is one past 0x10FFFF and is refused, as are surrogate values.
        if (!IsEncodableCodePoint(cp))
            return nullptr;
    } else {
        // The name is the whole run of letters and digits ("frac12" included); "&ampx" looks up
        // "ampx", fails, and stays text.
        while (p < end && (IsAsciiLetter(*p) || IsDigit(*p)))
            p++;
        int found = LookupEntity(s, (size_t)(p - s));
        if (found < 0)
            return nullptr;
        cp = found;
    }
    // The ';' is optional, so "&amp" followed by a space still decodes.
    if (p < end && *p == ';')
        p++;
    // codePoint may be null when only the end position is wanted.
    if (codePoint)
        *codePoint = (int)cp;
    return p;
}

char* DecodeEntities(const char* s, const char* end, Allocator* allocator) {
    // Without any '&' the input pointer itself comes back, unterminated and not newly allocated; a
    // null s comes back as null.
    if (!s || !memchr(s, '&', (size_t)(end - s)))
        return (char*)s;
    // A reference never takes more bytes as UTF-8 than it takes as text, so
    // the text's own length (plus the terminator) bounds the result.
    char* res = (char*)Allocator::MemAlloc(allocator, (size_t)(end - s) + 8);
    // Allocation failure gives null.
    if (!res)
        return nullptr;
    char* out = res;
    while (s < end) {
        if (*s == '&') {
            int cp;
            // &out is passed so the encoder moves the write position past the bytes it writes.
            const char* after = DecodeEntity(s + 1, (size_t)(end - s - 1), &cp);
            // A failed reference falls through and its '&' is copied as an ordinary byte.
            if (after) {
                text::AppendUtf8CodePoint((uint32_t)cp, &out);
                s = after;
                continue;
            }
        }
        *out++ = *s++;
    }
    *out = 0;
    return res;
}

// Always a separate copy for non-null input, decoded or not; null on allocation failure.
char* DecodeEntitiesCopy(const char* s, size_t len) {
    if (!s)
        return nullptr;
    char* res = DecodeEntities(s, s + len, nullptr);
    // Equal pointers mean there was no '&', so the bytes are duplicated instead of returning the
    // caller's own text.
    if (res == s)
        return text::DupN(s, len);
    return res;
}
