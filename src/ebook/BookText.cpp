// Book text decoding, XML declarations, archive paths and base64.

#include "ebook/BookText.h"

#include "ebook/HtmlParser.h"
#include "ebook/HtmlPullParser.h"

#include "base/TextOps.h"
#include "base/WinUtil.h"

#include "win/codepage.h"
#include "win/utf16.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Copies n bytes and appends a NUL, so the result is a C string even when s is not terminated. n
// may be 0, which gives an empty string. The result is null only when malloc fails.
static char* DupBytes(const char* s, size_t n) {
    char* res = (char*)malloc(n + 1);
    if (!res) {
        return nullptr;
    }
    memcpy(res, s, n);
    res[n] = '\0';
    return res;
}

// Converts len bytes in code page cp to UTF-8; null on failure.
static char* CodePageBytesToUtf8(const char* s, size_t len, unsigned cp) {
    // Bytes already in UTF-8 are copied as they are, without checking that they are valid.
    if (cp == CP_UTF8) {
        return DupBytes(s, len);
    }
    // An empty input gives an empty string without calling the converter.
    if (len == 0) {
        return DupBytes(s, 0);
    }
    // The converter takes an int length, so a longer input fails instead of being cut short.
    if (len > (size_t)INT_MAX) {
        return nullptr;
    }
    wchar_t* wide = text::CodePageToWide(s, cp, (int)len);
    if (!wide) {
        return nullptr;
    }
    char* res = text::WideToUtf8(wide);
    free(wide);
    return res;
}

// UTF-16 bytes (after the mark) up to the first 16-bit NUL or the end.
static char* Utf16BytesToUtf8(const unsigned char* p, size_t len, bool bigEndian) {
    // n grows two bytes at a time and stops at the first pair that is all zero. With an odd len
    // the last byte is never reached, because n + 1 < len fails. Example: the five bytes 41 00 42
    // 00 7A read little-endian give n = 4 and the text "AB".
    size_t n = 0;
    while (n + 1 < len && (p[n] || p[n + 1])) {
        n += 2;
    }
    std::wstring wide = bigEndian ? utf16::FromBEBytes(p, n) : utf16::FromLEBytes(p, n);
    // A mark with nothing after it, or text that starts with a 16-bit NUL, gives an empty string
    // rather than null.
    if (wide.empty()) {
        return DupBytes("", 0);
    }
    return text::WideToUtf8(wide.c_str());
}

unsigned XmlDeclarationCodePage(const char* data, size_t len) {
    if (!data || len < 5 || memcmp(data, "<?xml", 5) != 0) {
        return 0;
    }
    const char* end = nullptr;
    // The search starts inside the leading "<?", so the first "?>" found closes the declaration,
    // and end points at its '?'.
    for (size_t i = 2; i + 1 < len; i++) {
        if (data[i] == '?' && data[i + 1] == '>') {
            end = data + i;
            break;
        }
    }
    if (!end) {
        return 0;
    }
    // The declaration read as a tag named "xml" with attributes.
    MarkupToken tok;
    // The tag runs from "xml" up to the '?', so "<?xml version="1.0" encoding="utf-8"?>" parses as
    // a tag named xml that has two attributes.
    SetTag(&tok, MarkupToken::EmptyElementTag, data + 2, end);
    TokenAttr* encoding = tok.TokenAttrNamed("encoding");
    if (!encoding) {
        return 0;
    }
    const char* val = encoding->val;
    size_t valLen = encoding->valueLen;
    std::string enc(val, valLen);
    // These are substring tests made in this order. "utf-8" gives CP_UTF8, and "windows-1252"
    // gives 1252 because it holds no "UTF".
    if (enc.find("UTF") != std::string::npos || enc.find("utf") != std::string::npos) {
        return CP_UTF8;
    }
    if (enc.find("1252") != std::string::npos) {
        return 1252;
    }
    if (enc.find("1251") != std::string::npos) {
        return 1251;
    }
    return 0;
}

// The lead byte alone fixes how many continuation bytes follow. Only the byte ranges are checked,
// not the code point they decode to. Example: C3 A9 has lead C3 < E0, so one continuation byte,
// and A9 is in range.
bool IsValidUtf8(const char* s, size_t len) {
    const unsigned char* p = (const unsigned char*)s;
    const unsigned char* e = p + len;
    while (p < e) {
        unsigned char c = *p++;
        int follow;
        if (c < 0x80) {
            continue;
        } else if (c < 0xC0) {
            return false;
        } else if (c < 0xE0) {
            follow = 1;
        } else if (c < 0xF0) {
            follow = 2;
        } else if (c <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        for (int i = 0; i < follow; i++) {
            // A sequence cut off by the end of the buffer fails as well.
            if (p >= e || *p < 0x80 || *p > 0xBF) {
                return false;
            }
            p++;
        }
    }
    return true;
}

size_t CountBookText(const char* html, size_t len) {
    if (!html) {
        return 0;
    }
    HtmlTokenizer tokens(html, len);
    size_t n = 0;
    // Inside <pre> every blank and line break is laid out (each line break
    // is a line): all of them count.
    size_t preDepth = 0;
    // The tokenizer ends on null, and an error token ends the count, so text after a malformed tag
    // is not counted.
    while (MarkupToken* t = tokens.Next()) {
        if (t->IsError()) {
            break;
        }
        if (!t->IsText()) {
            // preDepth follows nested <pre> elements. A stray </pre> with none open is ignored, so
            // the depth cannot underflow.
            if (t->tag == Tag_Pre && t->IsStartTag()) {
                preDepth++;
            } else if (t->tag == Tag_Pre && t->IsEndTag() && preDepth > 0) {
                preDepth--;
            }
            continue;
        }
        if (preDepth > 0) {
            n += t->textLen;
            continue;
        }
        // inSpace starts over for each text token, so whitespace that begins a token counts even
        // when the previous token ended in whitespace. Example: "a  b" counts a, the first blank
        // and b, which makes 3.
        bool inSpace = false;
        for (size_t i = 0; i < t->textLen; i++) {
            bool ws = IsHtmlWs(t->s[i]);
            n += ws && inSpace ? 0 : 1;
            inSpace = ws;
        }
    }
    return n;
}

char* ConvertBookTextToUtf8(const char* data, size_t len, bool isXml) {
    if (!data) {
        return nullptr;
    }
    const unsigned char* u = (const unsigned char*)data;
    // The order of checks matters. A byte-order mark decides first, then the XML declaration, then
    // UTF-8 validity, then the code-page guess.
    if (len >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
        return Utf16BytesToUtf8(u + 2, len - 2, true);
    }
    if (len >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
        return Utf16BytesToUtf8(u + 2, len - 2, false);
    }
    if (len >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        return DupBytes(data + 3, len - 3);
    }
    // The declaration is used only for XML and only when it names one of the code pages
    // XmlDeclarationCodePage knows. The whole buffer, declaration included, is then converted.
    if (isXml) {
        unsigned cp = XmlDeclarationCodePage(data, len);
        if (cp) {
            return CodePageBytesToUtf8(data, len, cp);
        }
    }
    if (IsValidUtf8(data, len)) {
        return DupBytes(data, len);
    }
    // DetectCodePage gives 0 when it has no guess, and then the ANSI code page is used.
    unsigned cp = DetectCodePage(len, data);
    return CodePageBytesToUtf8(data, len, cp ? cp : CP_ACP);
}

char* ResolveBookPath(const char* url, const char* base) {
    if (!url) {
        return nullptr;
    }
    // Absolute paths and anything with a scheme come back as a copy.
    if (url[0] == '/' || strchr(url, ':')) {
        return text::Dup(url);
    }
    std::string dir;
    if (base) {
        // dir is base up to and including its last slash. A base without a slash leaves dir empty,
        // so url is used as it is.
        const char* lastSlash = strrchr(base, '/');
        if (lastSlash) {
            // Example: base "a/b.html#x/y" has its last slash inside the fragment. The walk goes
            // back from the '#' to the slash before it, so dir becomes "a/".
            const char* hash = (const char*)memchr(base, '#', (size_t)(lastSlash - base));
            if (hash) {
                // The fragment may hold slashes: the directory ends before it.
                const char* s = hash;
                while (s > base && s[-1] != '/') {
                    s--;
                }
                dir.assign(base, (size_t)(s - base));
            } else {
                dir.assign(base, (size_t)(lastSlash + 1 - base));
            }
        }
    }
    std::string in = dir + url;
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        // "a/./b" becomes "a/b": two bytes are skipped and the slash that follows is copied.
        if (in.compare(i, 3, "/./") == 0) {
            i += 2;  // the next '/' is copied in the next step
            continue;
        }
        // Example: "a/b/../c" reaches this point with out = "a/b". out is cut back to "a", i skips
        // "/..", and "/c" is copied, which gives "a/c". When out has no slash, as in "b/../c", out
        // is cleared and the slash is skipped too, which gives "c".
        if (in.compare(i, 4, "/../") == 0) {
            size_t cut = out.rfind('/');
            if (cut == std::string::npos) {
                out.clear();
                i += 4;
            } else {
                out.resize(cut);
                i += 3;
            }
            continue;
        }
        out.push_back(in[i++]);
    }
    return text::Dup(out.c_str());
}

bool ResolveArchiveHref(const char* href, const char* namingFile, std::string* out) {
    out->clear();
    if (!href) {
        return false;
    }
    // end is the length before any query or fragment. Only that part is decoded, so a "%23" inside
    // a name becomes a '#'.
    size_t end = strcspn(href, "?#");
    // A scheme ("http:", "data:") names nothing inside the archive; a colon
    // after the first '/' is part of a file name.
    size_t colon = strcspn(href, ":/");
    if (colon < end && href[colon] == ':') {
        return false;
    }
    char* decoded = UrlDecodeCopy(href, end);
    std::string path = decoded ? decoded : "";
    free(decoded);
    if (path.empty()) {
        return false;
    }
    std::vector<std::string> segs;
    // Only a relative href starts from the directory of namingFile. Example: namingFile
    // "OEBPS/text/ch1.xhtml" with href "../img/a.png" gives the segments OEBPS, text, then OEBPS,
    // img, a.png, so the result is "OEBPS/img/a.png".
    if (path[0] != '/' && namingFile) {
        const char* slash = strrchr(namingFile, '/');
        std::string dir = slash ? std::string(namingFile, (size_t)(slash - namingFile)) : std::string();
        size_t i = 0;
        while (i <= dir.size() && !dir.empty()) {
            size_t j = dir.find('/', i);
            if (j == std::string::npos) {
                j = dir.size();
            }
            if (j > i) {
                segs.push_back(dir.substr(i, j - i));
            }
            i = j + 1;
        }
    }
    size_t i = 0;
    // The <= lets the segment after the last slash be read. Empty segments from "//" or from a
    // trailing slash are skipped.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        std::string seg = path.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") {
            continue;
        }
        if (seg == "..") {
            if (segs.empty()) {
                return false;  // above the archive's root
            }
            segs.pop_back();
            continue;
        }
        segs.push_back(seg);
    }
    for (size_t k = 0; k < segs.size(); k++) {
        if (k) {
            *out += '/';
        }
        *out += segs[k];
    }
    return !out->empty();
}

// Only the standard alphabet is accepted. Any other byte gives -1, and Base64Decode then fails.
static int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

unsigned char* Base64Decode(size_t len, const char* text, size_t* outLen) {
    *outLen = 0;
    if (!text) {
        return nullptr;
    }
    // This allows three bytes for every four characters plus the partial group. Example: len 6
    // gives 3 + 1 = 4. Skipped whitespace only lowers the need, and the n < cap test bounds the
    // writes. calloc's extra byte leaves the output NUL-terminated.
    size_t cap = len / 4 * 3 + (len % 4) * 3 / 4;
    unsigned char* out = (unsigned char*)calloc(cap + 1, 1);
    if (!out) {
        return nullptr;
    }
    size_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '=') {
            break;
        }
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
            continue;
        }
        int v = Base64Value(c);
        if (v < 0) {
            free(out);
            return nullptr;
        }
        // Each character adds 6 bits, and a byte is emitted once 8 are held. The mask keeps only
        // the leftover bits. Example: "TQ==" gives 19 then 16; after 12 bits, 1232 >> 4 = 77,
        // which is 'M', and the 4 bits left over are dropped.
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (n < cap) {
                out[n++] = (unsigned char)(acc >> bits);
            }
            acc &= (1u << bits) - 1;
        }
    }
    *outLen = n;
    return out;
}

char* UrlDecodeCopy(const char* s, size_t len) {
    if (!s) {
        return nullptr;
    }
    // A len of (size_t)-1 means the string runs to its NUL.
    if (len == (size_t)-1) {
        len = strlen(s);
    }
    char* res = DupBytes(s, len);
    if (res) {
        text::UrlDecodeInPlace(res);
    }
    return res;
}

bool TokenAttrValue(MarkupToken* t, const char* name, std::string* out, bool localName) {
    out->clear();
    // With localName, a prefixed name such as "xlink:href" also matches "href".
    TokenAttr* a = localName ? t->TokenAttrNamedNS(name) : t->TokenAttrNamed(name);
    if (!a) {
        return false;
    }
    *out = DecodedText(a->val, a->valueLen);
    return true;
}

std::string DecodedText(const char* s, size_t len) {
    char* d = DecodeEntitiesCopy(s, len);
    // When decoding fails, the result is an empty string.
    std::string res = d ? d : "";
    free(d);
    return res;
}

bool NodeAttrValue(const HtmlNode* node, const char* name, std::string* out) {
    out->clear();
    wchar_t* w = node ? node->GetAttribute(name) : nullptr;
    if (!w) {
        return false;
    }
    // If the conversion fails, the result is an empty string, yet the function still returns true
    // because the attribute exists.
    char* u = text::WideToUtf8(w);
    free(w);
    *out = u ? u : "";
    free(u);
    return true;
}
