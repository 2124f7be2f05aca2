// The pull reader and element tree of BookXml.h.

#include "ebook/BookXml.h"

#include <cstring>

// Names are only ASCII letters, digits and "-._:". Any byte of 0x80 or more ends a name.
static bool IsNameChar(char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == ':' || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 'a' && c <= 'z');
}

static bool IsXmlWs(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

static char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

// The lengths must match before the bytes are compared. Case is folded for ASCII only. s needs no
// terminator.
static bool EqualNI(const char* s, size_t n, const char* name) {
    size_t nl = strlen(name);
    if (nl != n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (LowerAscii(s[i]) != LowerAscii(name[i])) {
            return false;
        }
    }
    return true;
}

// Example: "dc:title" narrows to "title". A name without a colon stays as it is.
static void LocalPart(const char** s, size_t* n) {
    const char* colon = (const char*)memchr(*s, ':', *n);
    if (colon) {
        *n -= (size_t)(colon + 1 - *s);
        *s = colon + 1;
    }
}

bool XmlTok::NameIs(const char* name) const {
    return IsTag() && EqualNI(s, nameLen, name);
}

bool XmlTok::LocalNameIs(const char* name) const {
    if (!IsTag()) {
        return false;
    }
    const char* n = s;
    size_t nl = nameLen;
    LocalPart(&n, &nl);
    return EqualNI(n, nl, name);
}

// The scan covers [s + nameLen, s + len). For an empty-element tag, len already excludes the
// closing '/'.
bool XmlTok::Attr(const char* name, const char** val, size_t* valLen, bool localName) const {
    if (!IsTag()) {
        return false;
    }
    const char* p = s + nameLen;
    const char* e = s + len;
    for (;;) {
        while (p < e && IsXmlWs(*p)) {
            p++;
        }
        if (p >= e) {
            return false;
        }
        const char* an = p;
        while (p < e && IsNameChar(*p)) {
            p++;
        }
        size_t anl = (size_t)(p - an);
        // A byte that is neither whitespace nor a name character ends the search, so attributes
        // after it are not found.
        if (anl == 0) {
            return false;
        }
        while (p < e && IsXmlWs(*p)) {
            p++;
        }
        const char* v;
        size_t vl;
        // An attribute with no '=', such as "selected", takes its own name as its value.
        if (p >= e || *p != '=') {
            v = an;
            vl = anl;
        } else {
            p++;
            while (p < e && IsXmlWs(*p)) {
                p++;
            }
            // An '=' at the very end gives an empty value.
            if (p >= e) {
                v = p;
                vl = 0;
            } else if (*p == '"' || *p == '\'') {
                char q = *p++;
                const char* close = (const char*)memchr(p, q, (size_t)(e - p));
                // An unclosed quote makes the lookup fail for this attribute and for every one
                // after it.
                if (!close) {
                    return false;
                }
                v = p;
                vl = (size_t)(close - p);
                p = close + 1;
            } else {
                v = p;
                while (p < e && !IsXmlWs(*p)) {
                    p++;
                }
                vl = (size_t)(p - v);
            }
        }
        const char* cmp = an;
        size_t cmpl = anl;
        if (localName) {
            LocalPart(&cmp, &cmpl);
        }
        // The first attribute that matches wins.
        if (EqualNI(cmp, cmpl, name)) {
            *val = v;
            *valLen = vl;
            return true;
        }
    }
}

bool XmlTok::AttrStr(const char* name, std::string* out, bool localName) const {
    const char* v;
    size_t vl;
    if (!Attr(name, &v, &vl, localName)) {
        out->clear();
        return false;
    }
    *out = XmlDecodeEntities(v, vl);
    return true;
}

// Finds `pat` in [p, e); null when absent.
static const char* FindIn(const char* p, const char* e, const char* pat) {
    // This is a plain scan. The p + n <= e test keeps memcmp inside the range.
    size_t n = strlen(pat);
    for (; p + n <= e; p++) {
        if (memcmp(p, pat, n) == 0) {
            return p;
        }
    }
    return nullptr;
}

// tok is a member that each call overwrites, so the returned pointer's contents last only until
// the next call. When the input ends, or after an error, the calls return null.
const XmlTok* XmlPullReader::Next() {
    for (;;) {
        if (pos >= end) {
            return nullptr;
        }
        if (*pos == '<') {
            // A '<' followed by a byte that cannot start a name, '!', '?' or '/' is text, as in "a
            // < b". A '<' as the last byte is parsed as a tag instead, and that gives an error.
            bool textLt = false;
            if (pos + 1 < end) {
                char c = pos[1];
                bool ok = c == '!' || c == '?' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                          c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || c == ':';
                textLt = !ok;
            }
            if (!textLt) {
                const char* start = pos + 1;
                // A comment is skipped whole. A comment with no "-->" is an error.
                if (end - pos >= 4 && memcmp(pos, "<!--", 4) == 0) {
                    const char* close = FindIn(pos + 4, end, "-->");
                    if (!close) {
                        break;
                    }
                    pos = close + 3;
                    continue;
                }
                // Declarations and processing instructions end at their first '>', with no quote
                // tracking.
                if (start < end && (*start == '!' || *start == '?')) {
                    const char* close = (const char*)memchr(start, '>', (size_t)(end - start));
                    if (!close) {
                        break;
                    }
                    pos = close + 1;
                    continue;
                }
                const char* p = start;
                char quote = 0;
                // Quotes are tracked, so a '>' inside an attribute value does not end the tag.
                while (p < end) {
                    if (quote) {
                        if (*p == quote) {
                            quote = 0;
                        }
                    } else if (*p == '"' || *p == '\'') {
                        quote = *p;
                    } else if (*p == '>') {
                        break;
                    }
                    p++;
                }
                if (p >= end) {
                    break;
                }
                // p is at the closing '>'.
                size_t inner = (size_t)(p - start);
                // "<>" and "</>" are dropped without a token.
                if (inner == 0 || (inner == 1 && *start == '/')) {
                    pos = p + 1;
                    continue;
                }
                bool closing = *start == '/';
                bool empty = p[-1] == '/';
                pos = p + 1;
                // A tag such as "</a/>" is both an end tag and empty. It gives error 2, and the
                // reader stops.
                if (closing && empty) {
                    tok = XmlTok();
                    tok.type = XmlTokType::Error;
                    tok.error = 2;
                    tok.s = start;
                    pos = end;
                    return &tok;
                }
                tok = XmlTok();
                // After these cuts, [s, s + len) holds the name and attributes without a leading
                // or trailing '/'. Example: "<br/>" has inner 3 and gives s = "br/" with len 2.
                if (closing) {
                    tok.type = XmlTokType::EndTag;
                    tok.s = start + 1;
                    tok.len = inner - 1;
                } else if (empty) {
                    tok.type = XmlTokType::EmptyElementTag;
                    tok.s = start;
                    tok.len = inner - 1;
                } else {
                    tok.type = XmlTokType::StartTag;
                    tok.s = start;
                    tok.len = inner;
                }
                size_t n = 0;
                while (n < tok.len && IsNameChar(tok.s[n])) {
                    n++;
                }
                tok.nameLen = n;
                return &tok;
            }
        }
        // Text up to the next '<' (a '<' that is text belongs to this run).
        const char* from = pos;
        // The search starts after from, so a '<' at pos that is text joins this run.
        const char* lt = from + 1 < end ? (const char*)memchr(from + 1, '<', (size_t)(end - from - 1)) : nullptr;
        const char* stop = lt ? lt : end;
        pos = stop;
        // Trailing text with no '<' after it that is only whitespace ends the stream without a
        // token. Example: the "\n" after "</html>" returns null. Whitespace between tags still
        // comes back as text.
        if (!lt) {
            bool allWs = true;
            for (const char* q = from; q < stop; q++) {
                if (!IsXmlWs(*q)) {
                    allWs = false;
                    break;
                }
            }
            if (allWs) {
                return nullptr;
            }
        }
        tok = XmlTok();
        tok.type = XmlTokType::Text;
        tok.s = from;
        tok.len = (size_t)(stop - from);
        return &tok;
    }
    // Unclosed comment, declaration, quote or tag.
    tok = XmlTok();
    tok.type = XmlTokType::Error;
    tok.error = 1;
    // s points just past the '<' that opened the unclosed construct. pos moves to end, so the next
    // call returns null.
    tok.s = pos + 1;
    pos = end;
    return &tok;
}

// This encodes one code point as 1 to 4 bytes. DecodeRef keeps code points at or below 0x10FFFF.
// Example: 0xA0 gives C2 A0.
static void AppendUtf8(std::string* out, unsigned cp) {
    if (cp < 0x80) {
        out->push_back((char)cp);
    } else if (cp < 0x800) {
        out->push_back((char)(0xC0 | (cp >> 6)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back((char)(0xE0 | (cp >> 12)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (cp >> 18)));
        out->push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    }
}

// Decodes the reference after '&' at [p, e); returns the position after it
// and the code point, or null when it does not resolve.
static const char* DecodeRef(const char* p, const char* e, unsigned* cp) {
    if (p < e && *p == '#') {
        p++;
        bool hex = p < e && (*p == 'x' || *p == 'X');
        if (hex) {
            p++;
        }
        unsigned long v = 0;
        const char* digits = p;
        while (p < e) {
            int d;
            char c = *p;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                break;
            }
            v = v * (hex ? 16 : 10) + (unsigned)d;
            // Saturating keeps v bounded while a long run of digits is read. 0x110000 * 16 still
            // fits in an unsigned long.
            if (v > 0x10FFFF) {
                v = 0x110000;  // saturate: out of range anyway
            }
            p++;
        }
        // A reference with no digits, a value of zero, a value out of range or a surrogate stays
        // unresolved. The ';' is optional, so "&#65" gives 'A', as does "&#x41;".
        if (p == digits || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return nullptr;
        }
        if (p < e && *p == ';') {
            p++;
        }
        *cp = (unsigned)v;
        return p;
    }
    // The whole run of letters and digits must equal one of the six names, with case kept. So
    // "&amp" resolves, but "&ampx" and "&copy;" do not.
    const char* n = p;
    while (p < e && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) {
        p++;
    }
    static const struct {
        const char* name;
        unsigned cp;
    } kNames[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (const auto& k : kNames) {
        if (strlen(k.name) == (size_t)(p - n) && memcmp(k.name, n, (size_t)(p - n)) == 0) {
            if (p < e && *p == ';') {
                p++;
            }
            *cp = k.cp;
            return p;
        }
    }
    return nullptr;
}

// An '&' that does not resolve is copied as it is, and the scan goes on after it. Each resolved
// reference is at least as long as its UTF-8, so the output never grows past the reserved length.
std::string XmlDecodeEntities(const char* s, size_t len) {
    std::string out;
    out.reserve(len);
    const char* e = s + len;
    while (s < e) {
        if (*s == '&') {
            unsigned cp;
            const char* after = DecodeRef(s + 1, e, &cp);
            if (after) {
                AppendUtf8(&out, cp);
                s = after;
                continue;
            }
        }
        out.push_back(*s++);
    }
    return out;
}

// This compares the full name, prefix included, ignoring ASCII case.
bool XmlNode::NameIs(const char* n) const {
    return EqualNI(name.data(), name.size(), n);
}

bool XmlNode::LocalNameIs(const char* n) const {
    const char* s = name.data();
    size_t l = name.size();
    LocalPart(&s, &l);
    return EqualNI(s, l, n);
}

// This returns the first attribute whose full name matches. The pointer stays valid only while
// attrs is left unchanged.
const std::string* XmlNode::Attr(const char* n) const {
    for (const auto& a : attrs) {
        if (EqualNI(a.first.data(), a.first.size(), n)) {
            return &a.second;
        }
    }
    return nullptr;
}

// Tags the ebook parsers close at once even without "/>".
static bool IsVoidName(const char* s, size_t n) {
    static const char* const kVoid[] = {"area",  "base", "basefont",      "br",   "col",       "frame", "hr", "img",
                                        "input", "link", "mbp:pagebreak", "meta", "pagebreak", "param"};
    for (const char* v : kVoid) {
        if (EqualNI(s, n, v)) {
            return true;
        }
    }
    return false;
}

// nodes holds the elements in document order and links them by index, because push_back may move
// them. open is the index of the innermost open element, or -1 at the top level. Text is not
// stored.
bool XmlTree::Parse(const char* s, size_t len) {
    nodes.clear();
    XmlPullReader r(s, len);
    int open = -1;
    while (const XmlTok* t = r.Next()) {
        // Any reader error clears the tree and returns false.
        if (t->type == XmlTokType::Error) {
            nodes.clear();
            return false;
        }
        if (t->IsStartOrEmpty()) {
            XmlNode node;
            node.name.assign(t->s, t->nameLen);
            node.parent = open;
            // Attributes in document order.
            const char* p = t->s + t->nameLen;
            const char* e = t->s + t->len;
            for (;;) {
                while (p < e && IsXmlWs(*p)) {
                    p++;
                }
                const char* an = p;
                while (p < e && IsNameChar(*p)) {
                    p++;
                }
                if (p == an) {
                    break;
                }
                std::string aname(an, (size_t)(p - an));
                while (p < e && IsXmlWs(*p)) {
                    p++;
                }
                std::string val;
                if (p >= e || *p != '=') {
                    val = aname;
                } else {
                    p++;
                    while (p < e && IsXmlWs(*p)) {
                        p++;
                    }
                    if (p < e && (*p == '"' || *p == '\'')) {
                        char q = *p++;
                        const char* close = (const char*)memchr(p, q, (size_t)(e - p));
                        if (!close) {
                            break;
                        }
                        val = XmlDecodeEntities(p, (size_t)(close - p));
                        p = close + 1;
                    } else {
                        const char* v = p;
                        while (p < e && !IsXmlWs(*p)) {
                            p++;
                        }
                        val = XmlDecodeEntities(v, (size_t)(p - v));
                    }
                }
                node.attrs.emplace_back(std::move(aname), std::move(val));
            }
            // The index is taken before the push. The parent's list is updated only after the
            // push.
            int idx = (int)nodes.size();
            nodes.push_back(std::move(node));
            if (open >= 0) {
                nodes[(size_t)open].children.push_back(idx);
            }
            // Empty-element tags and void names never become open, so later elements are not
            // nested inside them.
            if (t->type == XmlTokType::StartTag && !IsVoidName(t->s, t->nameLen)) {
                open = idx;
            }
        } else if (t->type == XmlTokType::EndTag) {
            // An end tag closes the nearest open element with its name, along with everything
            // inside it. Example: "<a><b></a>" closes both b and a. An end tag that matches no
            // open element is ignored.
            for (int n = open; n >= 0; n = nodes[(size_t)n].parent) {
                const std::string& nm = nodes[(size_t)n].name;
                if (EqualNI(t->s, t->nameLen, nm.c_str()) && nm.size() == t->nameLen) {
                    open = nodes[(size_t)n].parent;
                    break;
                }
            }
        }
    }
    // A document with no elements gives false.
    return !nodes.empty();
}

// The search starts after from, so passing -1 searches from the first node. Both "title" and
// "dc:title" match "title". The result is -1 when nothing matches.
int XmlTree::NextElementNamedNS(int from, const char* name) const {
    // Nodes are stored in document order, so the walk is a scan.
    for (size_t i = (size_t)(from + 1); i < nodes.size(); i++) {
        if (nodes[i].NameIs(name) || nodes[i].LocalNameIs(name)) {
            return (int)i;
        }
    }
    return -1;
}
