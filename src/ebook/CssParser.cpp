/*
 * Tokenizes CSS text in place: NextRule scans to the next '{' and records the span of the selector
 * list before it, NextSelector cuts that span at commas and classifies each selector by the name
 * at its end, and NextDeclaration reads name:value pairs up to the block's '}'. All three share
 * currPos, inDeclarations and the selector span, so the order is NextRule, then its selectors,
 * then its declarations. If NextDeclaration is called before any rule, the text is taken as a bare
 * declaration list, and NextRule returns false from then on. Strings, escapes and comments are
 * skipped at every level, so a '{', ';' or ',' inside them never splits anything.
 */
#include "ebook/CssParser.h"

#include "ebook/HtmlPullParser.h"

#include <cstring>

namespace {

// Indexed by CssProp, so the order must match the enum; the static_assert checks only the count,
// not the order.
const char* const kCssPropNames[] = {
    "color",
    "display",
    "font",
    "font-family",
    "font-size",
    "font-style",
    "font-weight",
    "list-style",
    "margin",
    "margin-bottom",
    "margin-left",
    "margin-right",
    "margin-top",
    "max-width",
    "opacity",
    "padding",
    "padding-bottom",
    "padding-left",
    "padding-right",
    "padding-top",
    "page-break-after",
    "page-break-before",
    "text-align",
    "text-decoration",
    "text-indent",
    "text-underline",
    "white-space",
    "word-wrap",
};
static_assert(sizeof(kCssPropNames) / sizeof(kCssPropNames[0]) == Css_Unknown);

bool IsCssWs(char c) {
    return IsHtmlWs(c);
}

// Letters, digits and '-': the characters of a tag or class name at the end
// of a selector.
bool IsSelectorNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool StartsComment(const char* p, const char* end) {
    return end - p >= 2 && p[0] == '/' && p[1] == '*';
}

// Past the comment at p; an unclosed comment runs to the end.
const char* SkipComment(const char* p, const char* end) {
    for (p += 2; end - p >= 2; p++) {
        if (p[0] == '*' && p[1] == '/')
            return p + 2;
    }
    return end;
}

const char* SkipWsAndComments(const char* p, const char* end) {
    while (p < end && IsCssWs(*p))
        p++;
    while (StartsComment(p, end)) {
        p = SkipComment(p, end);
        while (p < end && IsCssWs(*p))
            p++;
    }
    return p;
}

// Past the string whose quotation mark is at p (backslash escapes inside);
// null when it is not closed.
const char* SkipString(const char* p, const char* end) {
    char quote = *p++;
    while (p < end) {
        if (*p == '\\') {
            // The backslash also takes the next character, so an escaped quote does not end the
            // string; a backslash in the last byte takes only itself.
            p += end - p >= 2 ? 2 : 1;
        } else if (*p == quote) {
            return p + 1;
        } else {
            p++;
        }
    }
    return nullptr;
}

// Past the block whose '{' is at p, with nested blocks, strings and comments;
// null when it is not closed.
const char* SkipBlock(const char* p, const char* end) {
    // Depth counts open braces; the '{' at p makes it 1, and the '}' that brings it back to 0 ends
    // the block, e.g. "{a{b}c}d" returns a pointer to 'd'.
    size_t depth = 0;
    while (p < end) {
        char c = *p;
        if (c == '{') {
            depth++;
            p++;
        } else if (c == '}') {
            p++;
            if (--depth == 0)
                return p;
        } else if (c == '"' || c == '\'') {
            p = SkipString(p, end);
            if (!p)
                return nullptr;
        } else if (c == '\\') {
            p += end - p >= 2 ? 2 : 1;
        } else if (StartsComment(p, end)) {
            p = SkipComment(p, end);
        } else {
            p++;
        }
    }
    return nullptr;
}

}  // namespace

// The name need not end in a NUL: its first len characters, with ASCII capitals lowered, must
// equal a table entry and both must end together. "Font-Size" with len 9 matches "font-size";
// "font" with len 4 fails on "font-family", where n[4] is '-', but matches "font".
CssProp FindCssProp(const char* name, size_t len) {
    if (!name)
        return Css_Unknown;
    for (int i = 0; i < Css_Unknown; i++) {
        const char* n = kCssPropNames[i];
        size_t k = 0;
        while (k < len && n[k]) {
            char c = name[k];
            if (c >= 'A' && c <= 'Z')
                c = (char)(c + 32);
            if (c != n[k])
                break;
            k++;
        }
        if (k == len && n[k] == 0)
            return (CssProp)i;
    }
    return Css_Unknown;
}

const char* CssPropName(CssProp prop) {
    // Out-of-range values, Css_Unknown included, give null instead of reading past the table.
    if (prop < 0 || prop >= Css_Unknown)
        return nullptr;
    return kCssPropNames[prop];
}

CssTokenizer::CssTokenizer(const char* text, size_t length) : start(text), currPos(text), end(text + length) {}

bool CssTokenizer::NextRule() {
    // Unread declarations of the current rule are drained first so currPos is past its '}' before
    // the next selector is searched.
    if (inDeclarations && !inlineStyle) {
        while (NextDeclaration()) {
        }
    }
    if (inlineStyle)
        return false;
    if (currPos == start) {
        // Style sheets inside a style element may hide behind "<!--".
        currPos = SkipWsAndComments(currPos, end);
        // Only on the first call; the comparison needs more than four bytes left, so a bare "<!--"
        // stays in the text.
        if (end - currPos > 4 && memcmp(currPos, "<!--", 4) == 0)
            currPos += 4;
    }
    const char* p = SkipWsAndComments(currPos, end);
    const char* selStart = p;
    while (p < end) {
        char c = *p;
        if (c == '"' || c == '\'') {
            p = SkipString(p, end);
            if (!p)
                break;
        } else if (c == '\\') {
            p += end - p >= 2 ? 2 : 1;
        } else if (StartsComment(p, end)) {
            p = SkipComment(p, end);
        } else if (c == ';') {
            // The end of a statement (an at-rule such as @charset): dropped.
            p = SkipWsAndComments(p + 1, end);
            // A statement ended by ';' is not part of the next selector, so the selector span
            // restarts after it.
            selStart = p;
        } else if (c == '{') {
            // The selector span runs from the last statement end to the '{'; currPos moves inside
            // the block for NextDeclaration.
            selectorStart = selStart;
            selectorEnd = p;
            currPos = p + 1;
            inDeclarations = true;
            return true;
        } else {
            p++;
        }
    }
    // No '{' left (or an unclosed string): the text is used up and NextSelector returns null.
    currPos = end;
    selectorStart = selectorEnd = nullptr;
    return false;
}

const CssSelectorItem* CssTokenizer::NextSelector() {
    if (!selectorStart || !selectorEnd)
        return nullptr;
    const char* limit = selectorEnd;
    const char* p = SkipWsAndComments(selectorStart, limit);
    // Only blanks or comments remain, so the span is closed and later calls keep returning null.
    if (p >= limit) {
        selectorStart = limit;
        return nullptr;
    }
    // Blanks and comments at the end are not part of the selector: e is the
    // end of its last other character.
    const char* b = p;
    const char* e = p;
    while (p < limit && *p != ',') {
        if (*p == '"' || *p == '\'') {
            p = SkipString(p, limit);
            // An unclosed string makes the selector run to the end of the span.
            if (!p)
                p = limit;
            e = p;
        } else if (*p == '\\') {
            p += limit - p >= 2 ? 2 : 1;
            e = p;
        } else if (StartsComment(p, limit)) {
            p = SkipComment(p, limit);
        } else {
            if (!IsCssWs(*p))
                e = p + 1;
            p++;
        }
    }
    // The comma is stepped over so the next call starts at the following selector.
    selectorStart = p < limit ? p + 1 : limit;

    selector = CssSelectorItem();
    selector.s = b;
    selector.textLen = (size_t)(e - b);
    // The run of name characters before e is the last simple name. For "p.note" the dot before
    // "note" makes it the class, and "p" is looked up because it starts at b; for "div p.note" the
    // tag run starts after b, so tag is Tag_NotFound; for "a:hover" the ':' gives Tag_NotFound
    // too.
    const char* run = e;
    while (run > b && IsSelectorNameChar(run[-1]))
        run--;
    const char* tagStart = run;
    const char* tagEnd = e;
    if (run > b && run[-1] == '.') {
        selector.className = run;
        selector.classNameLen = (size_t)(e - run);
        tagEnd = run - 1;
        tagStart = tagEnd;
        while (tagStart > b && IsSelectorNameChar(tagStart[-1]))
            tagStart--;
    }
    // "*" alone or "*.x" counts as any element, like ".x".
    bool star = *b == '*' && (e - b == 1 || (selector.className && selector.className == b + 2));
    if ((selector.className && selector.className == b + 1) || star)
        selector.tag = -1;
    else if (tagStart == b)
        selector.tag = LookupTagId(b, (size_t)(tagEnd - b));
    else
        selector.tag = Tag_NotFound;
    return &selector;
}

const CssDeclaration* CssTokenizer::NextDeclaration() {
    // A first call at the very start with no rule open means the text is a style attribute's
    // value.
    if (currPos == start && !inDeclarations) {
        inDeclarations = true;
        inlineStyle = true;
    }
    if (!inDeclarations)
        return nullptr;
    // Used when a string or nested block never closes: the rest of the text is abandoned.
    auto stop = [this]() -> const CssDeclaration* {
        currPos = end;
        inDeclarations = false;
        return nullptr;
    };
    for (;;) {
        currPos = SkipWsAndComments(currPos, end);
        if (currPos >= end) {
            inDeclarations = false;
            return nullptr;
        }
        char c = *currPos;
        if (c == '}') {
            currPos++;
            inDeclarations = false;
            return nullptr;
        }
        // A nested block where a declaration should start is skipped whole.
        if (c == '{') {
            const char* after = SkipBlock(currPos, end);
            if (!after)
                return stop();
            currPos = after;
            continue;
        }
        if (c == ';') {
            currPos++;
            continue;
        }
        const char* name = currPos;
        while (currPos < end && !IsCssWs(*currPos) && *currPos != ':' && *currPos != ';' && *currPos != '{' &&
               *currPos != '}')
            currPos++;
        const char* nameEnd = currPos;
        currPos = SkipWsAndComments(currPos, end);
        // A name without a following ':' is dropped; the next pass restarts at the character that
        // stopped it.
        if (currPos >= end || *currPos != ':')
            continue;
        // Unknown names are still returned, as Css_Unknown with their text in name and nameLen.
        CssProp type = FindCssProp(name, (size_t)(nameEnd - name));
        currPos = SkipWsAndComments(currPos + 1, end);
        const char* val = currPos;
        const char* valEnd = currPos;
        while (currPos < end && *currPos != ';' && *currPos != '}') {
            char v = *currPos;
            if (v == '"' || v == '\'') {
                currPos = SkipString(currPos, end);
                if (!currPos)
                    return stop();
                valEnd = currPos;
            } else if (v == '\\') {
                currPos += end - currPos >= 2 ? 2 : 1;
                valEnd = currPos;
            } else if (StartsComment(currPos, end)) {
                currPos = SkipComment(currPos, end);
            } else if (v == '{') {
                currPos = SkipBlock(currPos, end);
                if (!currPos)
                    return stop();
                valEnd = currPos;
            } else {
                currPos++;
                if (!IsCssWs(v))
                    valEnd = currPos;
            }
        }
        declaration.type = type;
        declaration.name = name;
        declaration.nameLen = (size_t)(nameEnd - name);
        declaration.s = val;
        declaration.textLen = (size_t)(valEnd - val);
        return &declaration;
    }
}
