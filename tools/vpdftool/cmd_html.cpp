// Book markup readers, for peer comparisons and diagnosis.
//
//   html-tokens    the tokens the HTML tokenizer hands out for a file: tags
//                  with their attributes, text with references decoded
//   html-entities  the named character references the readers resolve
//   html-dom       the elements the DOM parser builds, in document order
//   css-rules      the rules of a style sheet (or, with --inline, the
//                  declarations of a style attribute's value)

#include "base/TextOps.h"
#include "commands.h"
#include "ebook/CssParser.h"
#include "ebook/HtmlParser.h"
#include "ebook/HtmlPullParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One line per value: backslash, line ends and other control bytes become C
// escapes; all other bytes (UTF-8 included) pass through.
std::string Escaped(const char* s, size_t len) {
    // A control byte becomes a four-character escape built from its two hex digits, so 0x1B is
    // written as "\x1b" (high nibble 1 gives '1', low nibble 0xB gives 'b').
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
        else
            out += (char)c;
    }
    return out;
}

// Decoded text of a range, escaped.
std::string DecodedEscaped(const char* s, size_t len) {
    // When no decoded copy comes back, the raw bytes are printed escaped instead, so the value
    // still appears. The copy is heap memory and is released with free below.
    char* d = DecodeEntitiesCopy(s, len);
    if (!d)
        return Escaped(s, len);
    // The decoded copy is a terminated string, so its length is taken with strlen rather than the
    // source length.
    std::string out = Escaped(d, strlen(d));
    free(d);
    return out;
}

// Reads the whole file and appends one zero byte. Callers that want only the file's own bytes
// subtract one from the size.
bool ReadText(const char* path, std::vector<unsigned char>* data) {
    if (!ReadFileBytes(path, data))
        return false;
    data->push_back(0);  // the DOM parser reads a terminated text
    return true;
}

int CmdHtmlTokens(int argc, char** argv) {
    if (argc != 1)
        return Usage(*FindCommand("html-tokens"));
    std::vector<unsigned char> data;
    if (!ReadText(argv[0], &data))
        return Fail("html-tokens: cannot read %s", argv[0]);
    // The size minus one leaves out the terminator ReadText added, so the tokenizer sees exactly
    // the file's bytes.
    HtmlTokenizer parser((const char*)data.data(), data.size() - 1);
    std::string out;
    int rc = 0;
    while (MarkupToken* t = parser.Next()) {
        // Records are separated by one blank line: every record but the first starts with a
        // newline.
        if (!out.empty())
            out += "\n";
        // An error token sets the exit code but does not stop the loop, so the remaining tokens
        // are still listed. Its offset is the distance from the tokenizer's start to the token's
        // text.
        if (t->IsError()) {
            out += "type: error\ncode: " + std::to_string((int)t->error) +
                   "\noffset: " + std::to_string(t->s - parser.start) + "\n";
            rc = 1;
            continue;
        }
        if (t->IsText()) {
            out += "type: text\ntext: " + DecodedEscaped(t->s, t->textLen) + "\n";
            continue;
        }
        // A tag token that is neither a start nor an end tag is printed as "empty".
        out += t->IsStartTag() ? "type: start\n" : t->IsEndTag() ? "type: end\n" : "type: empty\n";
        out += "name: " + Escaped(t->s, t->nLen) + "\n";
        out += "tag: " + std::to_string((int)t->tag) + "\n";
        while (TokenAttr* a = t->NextAttr()) {
            // Attribute names are printed as written, while values have their character references
            // decoded first.
            out += "attr: " + Escaped(a->name, a->nameLen) + "=" + DecodedEscaped(a->val, a->valueLen) + "\n";
        }
    }
    // All records are written in one go after tokenizing, so the error note on stderr comes after
    // the full listing.
    fwrite(out.data(), 1, out.size(), stdout);
    if (rc)
        fprintf(stderr, "vpdftool: html-tokens: the markup has an error\n");
    return rc;
}

int CmdHtmlEntities(int argc, char** argv) {
    if (argc != 0)
        return Usage(*FindCommand("html-entities"));
    // Lists the entity table by index, from 0 to EntityCount() minus 1, with each code point in
    // decimal.
    for (size_t i = 0; i < EntityCount(); i++)
        printf("entity: %s %d\n", EntityName(i), EntityCodePoint(i));
    return 0;
}

int CmdHtmlDom(int argc, char** argv) {
    if (argc != 1)
        return Usage(*FindCommand("html-dom"));
    std::vector<unsigned char> data;
    if (!ReadText(argv[0], &data))
        return Fail("html-dom: cannot read %s", argv[0]);
    HtmlTreeParser parser;
    // 65001 is the Windows code page number for UTF-8, so the parser reads the bytes as UTF-8.
    HtmlNode* root = parser.Parse((char*)data.data(), 65001);
    if (!root)
        return Fail("html-dom: parse error %d at offset %ld", (int)parser.error,
                    parser.errorPosition ? (long)(parser.errorPosition - (const char*)data.data()) : -1L);
    std::string out;
    // Document order with depth: first child, else next sibling, else the
    // next sibling of the nearest ancestor that has one.
    int depth = 0;
    // Example: a root with children A and B, where A has child C, prints root at depth 0, A at 1,
    // C at 2, then B at 1. After C, the inner loop climbs to A (depth 1), which has a next
    // sibling. After B it climbs past the root until n becomes null, which ends the walk.
    for (HtmlNode* n = root; n;) {
        if (!out.empty())
            out += "\n";
        out += "element: " + Escaped(n->Name(), strlen(n->Name())) + "\ndepth: " + std::to_string(depth) + "\n";
        std::vector<HtmlNodeAttr*> attrs;
        for (HtmlNodeAttr* a = n->attrs; a; a = a->next)
            attrs.insert(attrs.begin(), a);
        for (HtmlNodeAttr* a : attrs) {
            wchar_t* w = n->GetAttribute(a->name);
            char* v = text::WideToUtf8(w);
            // The value is fetched as wide text and converted to UTF-8. A null conversion prints
            // an empty value, and both buffers are freed.
            out += "attr: " + Escaped(a->name, strlen(a->name)) + "=" + Escaped(v ? v : "", v ? strlen(v) : 0) + "\n";
            free(v);
            free(w);
        }
        if (n->down) {
            n = n->down;
            depth++;
            continue;
        }
        while (n && !n->next) {
            n = n->up;
            depth--;
        }
        if (n)
            n = n->next;
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int CmdCssRules(int argc, char** argv) {
    // --inline is recognised only as the first of exactly two arguments. The file is always the
    // last argument.
    bool inlineStyle = argc == 2 && strcmp(argv[0], "--inline") == 0;
    if (argc != 1 && !inlineStyle)
        return Usage(*FindCommand("css-rules"));
    const char* path = argv[argc - 1];
    std::vector<unsigned char> data;
    if (!ReadFileBytes(path, &data))
        return Fail("css-rules: cannot read %s", path);
    CssTokenizer parser((const char*)data.data(), data.size());
    // This same reader serves both forms. With --inline the whole file is one declaration list;
    // for a sheet it reads the current rule's declarations after its selectors. Property types
    // without a name print as "unknown".
    auto printDeclarations = [&parser]() {
        while (const CssDeclaration* d = parser.NextDeclaration()) {
            const char* name = CssPropName(d->type);
            printf("property: %s\nvalue: %s\n", name ? name : "unknown", Escaped(d->s, d->textLen).c_str());
        }
    };
    if (inlineStyle) {
        printDeclarations();
        return 0;
    }
    bool first = true;
    // Each rule is read in a fixed order: the rule itself, then all its selectors, then its
    // declarations. Rules are separated by a blank line.
    while (parser.NextRule()) {
        if (!first)
            printf("\n");
        first = false;
        while (const CssSelectorItem* sel = parser.NextSelector()) {
            printf("selector: %s\ntag: %d\n", Escaped(sel->s, sel->textLen).c_str(), sel->tag);
            if (sel->className)
                printf("class: %s\n", Escaped(sel->className, sel->classNameLen).c_str());
        }
        printDeclarations();
    }
    return 0;
}

}  // namespace

// Each registration gives the command name that its handler passes to FindCommand when reporting a
// usage error, along with the usage line, the description and the handler.
VPDF_COMMAND(html_tokens,
             "html-tokens",
             "html-tokens FILE",
             "the tokens of an HTML file (tags with attributes, decoded text); exit 1 at a markup error",
             CmdHtmlTokens);
VPDF_COMMAND(html_entities,
             "html-entities",
             "html-entities",
             "the named character references and their code points",
             CmdHtmlEntities);
VPDF_COMMAND(html_dom,
             "html-dom",
             "html-dom FILE",
             "the elements of an HTML or XML file in document order",
             CmdHtmlDom);
VPDF_COMMAND(css_rules,
             "css-rules",
             "css-rules [--inline] FILE",
             "the rules of a style sheet: selectors with tag ids and classes, properties and values",
             CmdCssRules);
