/*
 * Parses a whole XML text held in memory into the Node tree of CertXml.h in one forward pass.
 * Parse builds a Parser over the caller's characters, and ParseDocument reads the top-level nodes.
 * Each element is read by ParseElement, which calls itself for nested elements up to kMaxDepth.
 * Every step advances one shared position, and any refusal returns false at once, so that position
 * becomes the error offset. Text is gathered per element with references resolved into it, flushed
 * into a node whenever markup interrupts it, and later joined and trimmed by Node::Text.
 */
#include "signlib/CertXml.h"

#include "win/errors.h"

#include <cwchar>
#include <set>

namespace certxml {

namespace {

// Only the four XML whitespace characters count; other Unicode spaces are ordinary text.
bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Characters XML 1.0 allows in a document.
bool IsXmlChar(wchar_t c) {
    uint32_t u = (uint32_t)c;
    return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
           (u >= 0x10000 && u <= 0x10FFFF);
}

// From 0xC0 up, characters are accepted broadly rather than by the XML name tables; only the
// multiplication and division signs and non-XML characters are left out.
bool IsNameStart(wchar_t c) {
    uint32_t u = (uint32_t)c;
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' ||
           (u >= 0xC0 && u != 0xD7 && u != 0xF7 && IsXmlChar(c));
}

bool IsNameChar(wchar_t c) {
    uint32_t u = (uint32_t)c;
    return IsNameStart(c) || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == 0xB7;
}

bool AllSpace(const std::wstring& s) {
    for (wchar_t c : s) {
        if (!IsSpace(c)) {
            return false;
        }
    }
    return true;
}

// Holds a borrowed pointer to the text, its length and the current position; one instance parses
// one document, and the position never moves backwards.
class Parser {
  public:
    Parser(const wchar_t* text, size_t length) : s(text), n(length) {}

    bool ParseDocument(Document* doc) {
        // A byte order mark (U+FEFF) is skipped only as the very first character.
        if (pos < n && s[pos] == 0xFEFF) {
            pos++;
        }
        bool sawRoot = false;
        while (true) {
            SkipSpace();
            if (pos >= n) {
                break;
            }
            if (!Starts(L"<")) {
                return false;  // text outside the root element
            }
            std::unique_ptr<Node> node;
            if (Starts(L"<?")) {
                // The XML declaration is allowed only before any other node, so "<?xml ...?>"
                // after a comment or after the root is refused; whitespace before it has already
                // been skipped.
                if (!ParseInstruction(&node, doc->children.empty() && !sawRoot)) {
                    return false;
                }
            } else if (Starts(L"<!--")) {
                if (!ParseComment(&node)) {
                    return false;
                }
            } else if (Starts(L"<!")) {
                return false;  // document type declarations and stray CDATA
            } else {
                if (sawRoot) {
                    return false;  // a second root element
                }
                if (!ParseElement(&node, 1)) {
                    return false;
                }
                sawRoot = true;
            }
            doc->children.push_back(std::move(node));
        }
        // A document of only comments and instructions, or an empty text, is refused.
        return sawRoot;
    }

    size_t Offset() const { return pos; }

  private:
    bool Starts(const wchar_t* lit) const {
        size_t k = wcslen(lit);
        // pos never exceeds n, so the subtraction cannot wrap; a literal longer than the remaining
        // text simply fails to match.
        return n - pos >= k && wmemcmp(s + pos, lit, k) == 0;
    }

    void SkipSpace() {
        while (pos < n && IsSpace(s[pos])) {
            pos++;
        }
    }

    bool ParseName(std::wstring* name) {
        size_t start = pos;
        if (pos >= n || !IsNameStart(s[pos])) {
            return false;
        }
        while (pos < n && IsNameChar(s[pos])) {
            pos++;
        }
        name->assign(s + start, pos - start);
        return true;
    }

    // Text up to the terminator, which is consumed; every character must be
    // allowed in XML.
    bool TakeUntil(const wchar_t* terminator, std::wstring* out) {
        size_t k = wcslen(terminator);
        size_t start = pos;
        while (pos < n) {
            // Reaching the end without the terminator fails, so an unclosed comment, CDATA section
            // or instruction is refused.
            if (n - pos >= k && wmemcmp(s + pos, terminator, k) == 0) {
                out->assign(s + start, pos - start);
                pos += k;
                return true;
            }
            if (!IsXmlChar(s[pos])) {
                return false;
            }
            pos++;
        }
        return false;
    }

    bool ParseInstruction(std::unique_ptr<Node>* out, bool declarationAllowed) {
        pos += 2;
        auto node = std::make_unique<Node>();
        node->type = NodeType::ProcessingInstruction;
        if (!ParseName(&node->name)) {
            return false;
        }
        bool isDeclaration = node->name == L"xml";
        // Any case variant of xml other than the exact lowercase target is refused: for "XmL",
        // 'X'|0x20 is 'x', 'm' stays 'm' and 'L'|0x20 is 'l'.
        if (!isDeclaration && node->name.size() == 3 && (node->name[0] | 0x20) == L'x' &&
            (node->name[1] | 0x20) == L'm' && (node->name[2] | 0x20) == L'l') {
            return false;  // reserved target
        }
        if (isDeclaration && !declarationAllowed) {
            return false;
        }
        // After the target only whitespace or the closing "?>" may follow, so a target directly
        // followed by a quote is refused.
        if (pos < n && !IsSpace(s[pos]) && !Starts(L"?>")) {
            return false;
        }
        SkipSpace();
        if (!TakeUntil(L"?>", &node->value)) {
            return false;
        }
        *out = std::move(node);
        return true;
    }

    bool ParseComment(std::unique_ptr<Node>* out) {
        pos += 4;
        auto node = std::make_unique<Node>();
        node->type = NodeType::Comment;
        node->name = L"#comment";
        if (!TakeUntil(L"-->", &node->value)) {
            return false;
        }
        // XML forbids "--" inside a comment and a comment ending in '-', so "<!-- a -- b -->" and
        // "<!-- a --->" are both refused.
        if (node->value.find(L"--") != std::wstring::npos || (!node->value.empty() && node->value.back() == L'-')) {
            return false;
        }
        *out = std::move(node);
        return true;
    }

    // A reference after '&': the five predefined entities and character
    // references.
    bool ParseReference(std::wstring* out) {
        pos++;
        size_t semi = pos;
        // The search for ';' gives up after 13 characters, which bounds the reference name; "&abc"
        // with no ';' in reach fails.
        while (semi < n && semi - pos <= 12 && s[semi] != L';') {
            semi++;
        }
        if (semi >= n || s[semi] != L';') {
            return false;
        }
        std::wstring ref(s + pos, semi - pos);
        pos = semi + 1;
        static const struct {
            const wchar_t* name;
            wchar_t c;
        } kEntities[] = {{L"lt", L'<'}, {L"gt", L'>'}, {L"amp", L'&'}, {L"quot", L'"'}, {L"apos", L'\''}};
        for (const auto& e : kEntities) {
            if (ref == e.name) {
                out->push_back(e.c);
                return true;
            }
        }
        if (ref.size() < 2 || ref[0] != L'#') {
            return false;
        }
        // Only a lowercase x marks hexadecimal, as XML requires; "&#X41;" fails on the X, which is
        // not a decimal digit.
        bool hex = ref[1] == L'x';
        size_t i = hex ? 2 : 1;
        if (i >= ref.size()) {
            return false;
        }
        uint32_t v = 0;
        for (; i < ref.size(); i++) {
            wchar_t c = ref[i];
            uint32_t d;
            if (c >= L'0' && c <= L'9') {
                d = (uint32_t)(c - L'0');
            } else if (hex && c >= L'a' && c <= L'f') {
                d = (uint32_t)(c - L'a' + 10);
            } else if (hex && c >= L'A' && c <= L'F') {
                d = (uint32_t)(c - L'A' + 10);
            } else {
                return false;
            }
            v = v * (hex ? 16 : 10) + d;
            // The bound is checked after each digit, so a long digit run cannot overflow v:
            // "&#x110000;" stops once v reaches 0x110000.
            if (v > 0x10FFFF) {
                return false;
            }
        }
        // "&#0;" and references to surrogates are refused here, just as the raw characters would
        // be.
        if (!IsXmlChar((wchar_t)v)) {
            return false;
        }
        out->push_back((wchar_t)v);
        return true;
    }

    // Reads attributes up to the tag's end and reports through empty whether it ended with "/>";
    // names and values are checked and then dropped.
    bool ParseAttributes(bool* empty) {
        std::set<std::wstring> seen;
        while (true) {
            bool hadSpace = pos < n && IsSpace(s[pos]);
            SkipSpace();
            if (Starts(L"/>")) {
                pos += 2;
                *empty = true;
                return true;
            }
            if (Starts(L">")) {
                pos++;
                *empty = false;
                return true;
            }
            std::wstring name;
            // Each attribute needs whitespace before it, so in "<a b='1'c='2'>" parsing fails at
            // c; a repeated name fails through the set.
            if (!hadSpace || !ParseName(&name) || !seen.insert(name).second) {
                return false;
            }
            SkipSpace();
            if (!Starts(L"=")) {
                return false;
            }
            pos++;
            SkipSpace();
            if (pos >= n || (s[pos] != L'"' && s[pos] != L'\'')) {
                return false;
            }
            wchar_t quote = s[pos++];
            std::wstring value;
            while (true) {
                // A raw '<' is not allowed in a value, and the value may not run to the end of the
                // text.
                if (pos >= n || s[pos] == L'<' || !IsXmlChar(s[pos])) {
                    return false;
                }
                if (s[pos] == quote) {
                    pos++;
                    break;
                }
                if (s[pos] == L'&') {
                    if (!ParseReference(&value)) {
                        return false;
                    }
                } else {
                    value.push_back(s[pos++]);
                }
            }
        }
    }

    static void AddText(Node* parent, std::wstring* text) {
        // Whitespace-only runs are dropped, including whitespace produced by character references,
        // so indentation never becomes a child node; the buffer is cleared either way.
        if (!text->empty() && !AllSpace(*text)) {
            auto node = std::make_unique<Node>();
            node->type = NodeType::Text;
            node->name = L"#text";
            node->value = std::move(*text);
            parent->children.push_back(std::move(node));
        }
        text->clear();
    }

    bool ParseElement(std::unique_ptr<Node>* out, size_t depth) {
        // The root comes in at depth 1, so 256 nested elements are accepted and a 257th is refused
        // before its name is read.
        if (depth > kMaxDepth) {
            return false;
        }
        pos++;
        auto node = std::make_unique<Node>();
        node->type = NodeType::Element;
        if (!ParseName(&node->name)) {
            return false;
        }
        bool empty = false;
        if (!ParseAttributes(&empty)) {
            return false;
        }
        if (empty) {
            *out = std::move(node);
            return true;
        }
        std::wstring text;
        while (true) {
            if (pos >= n) {
                return false;
            }
            wchar_t c = s[pos];
            if (c == L'<') {
                if (Starts(L"</")) {
                    // Pending text is flushed before the end tag so that it lands after any
                    // earlier children, keeping document order.
                    AddText(node.get(), &text);
                    pos += 2;
                    std::wstring name;
                    // The end tag must repeat the start tag's name exactly; whitespace may come
                    // before its '>'.
                    if (!ParseName(&name) || name != node->name) {
                        return false;
                    }
                    SkipSpace();
                    if (!Starts(L">")) {
                        return false;
                    }
                    pos++;
                    *out = std::move(node);
                    return true;
                }
                AddText(node.get(), &text);
                std::unique_ptr<Node> child;
                if (Starts(L"<!--")) {
                    if (!ParseComment(&child)) {
                        return false;
                    }
                } else if (Starts(L"<![CDATA[")) {
                    pos += 9;
                    child = std::make_unique<Node>();
                    child->type = NodeType::CData;
                    child->name = L"#cdata-section";
                    if (!TakeUntil(L"]]>", &child->value)) {
                        return false;
                    }
                } else if (Starts(L"<?")) {
                    if (!ParseInstruction(&child, false)) {
                        return false;
                    }
                } else if (Starts(L"<!")) {
                    return false;
                } else if (!ParseElement(&child, depth + 1)) {
                    return false;
                }
                node->children.push_back(std::move(child));
            } else if (c == L'&') {
                if (!ParseReference(&text)) {
                    return false;
                }
            } else if (Starts(L"]]>") || !IsXmlChar(c)) {
                return false;
            } else {
                text.push_back(c);
                pos++;
            }
        }
    }

    // The text is neither owned nor copied; it must stay alive while the parser runs.
    const wchar_t* s;
    size_t n;
    size_t pos = 0;
};

// Comments and instructions below an element add nothing; nested elements add their text in
// document order.
void CollectText(const Node& node, std::wstring* out) {
    for (const auto& child : node.children) {
        if (child->type == NodeType::Text || child->type == NodeType::CData) {
            out->append(child->value);
        } else if (child->type == NodeType::Element) {
            CollectText(*child, out);
        }
    }
}

}  // namespace

std::wstring Node::Text() const {
    std::wstring all;
    if (type == NodeType::Element) {
        CollectText(*this, &all);
    } else {
        all = value;
    }
    // Only the joined result is trimmed, so whitespace between text nodes stays: "<a> x <b>y</b>
    // </a>" gives "x y".
    size_t b = 0;
    size_t e = all.size();
    while (b < e && IsSpace(all[b])) {
        b++;
    }
    while (e > b && IsSpace(all[e - 1])) {
        e--;
    }
    return all.substr(b, e - b);
}

HRESULT Parse(const wchar_t* text, size_t length, Document* doc, size_t* errorOffset) {
    // The document is cleared before anything else, so a null text also leaves it empty;
    // errorOffset is set only when parsing fails.
    doc->children.clear();
    if (!text) {
        return E_INVALIDARG;
    }
    Parser parser(text, length);
    if (!parser.ParseDocument(doc)) {
        doc->children.clear();
        if (errorOffset) {
            *errorOffset = parser.Offset();
        }
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    return S_OK;
}

}  // namespace certxml
