/*
 * Tests the HTML/XML tree parser by feeding it NUL-terminated buffers and checking the node tree,
 * the error kind and position, the depth limit, attribute order and entity decoding, and the
 * NextElementNamed walk. Tree flattens the next and down links into one string for comparison.
 * Parsed keeps the text buffer next to its parser, so errorPosition can be measured against
 * text.data(). Attr turns a decoded attribute into ASCII, writes other characters as U+ codes, and
 * frees the buffer it gets back.
 */
#include "ebook/HtmlParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The tree as "name(child child ...)" in document order.
std::string Tree(const HtmlNode* n) {
    std::string out;
    // Walks the siblings through next and recurses into down. Text makes no entry, so
    // "<p>a<br>b</p>" gives "p(br)".
    for (; n; n = n->next) {
        if (!out.empty())
            out += " ";
        out += n->Name();
        if (n->down)
            out += "(" + Tree(n->down) + ")";
    }
    return out;
}

struct Parsed {
    // cp defaults to 65001, the UTF-8 code page; the cp1252 case passes 1252 instead.
    explicit Parsed(const std::string& html, unsigned cp = 65001) : text(html.begin(), html.end()) {
        // Parse gets only a pointer and no length, so the copy is given a terminating NUL.
        text.push_back(0);
        root = parser.Parse(text.data(), cp);
    }
    std::vector<char> text;
    HtmlTreeParser parser;
    HtmlNode* root;
};

std::string Attr(const HtmlNode* n, const char* name) {
    // A null result means the attribute is absent; anything else is a malloc'd string, freed
    // below.
    wchar_t* w = n->GetAttribute(name);
    if (!w)
        return "(none)";
    std::string out;
    for (const wchar_t* p = w; *p; p++)
        out += *p < 128 ? std::string(1, (char)*p) : "U+" + std::to_string((unsigned)*p);
    free(w);
    return out;
}

TEST(HtmlTreeParser, TreeRules) {
    struct {
        const char* html;
        const char* tree;
    } cases[] = {
        {"<html><head><meta charset=x><title>t</title></head><body><p>a<br>b</p></body></html>",
         "html(head(meta title) body(p(br)))"},
        // li goes under the nearest open list, or the current element
        {"<div><li>x</li></div>", "div(li)"},
        {"<p><ul><li><p>one<li>two</ul></p>", "p(ul(li(p) li))"},
        {"<ol><li><ul><li>a</li></ul><li>b</ol>", "ol(li(ul(li)) li)"},
        // stray and crossed end tags
        {"<a></b><c/></a>", "a(c)"},
        {"<x><y></x><z/>", "x(y) z"},
        {"<Rootfile/><rootfile></ROOTFILE><n/>", "Rootfile rootfile n"},
        {"<p>text only</p>", "p"},
        {"just text", ""},
    };
    // Each case must parse with no error: the stray </b> is dropped, and the crossed </x> also
    // closes y, which makes z a sibling of x.
    for (const auto& c : cases) {
        Parsed p(c.html);
        EXPECT_EQ(Tree(p.root), c.tree) << c.html;
        EXPECT_EQ(p.parser.error, HtmlTreeParser::ErrorNone) << c.html;
    }
}

TEST(HtmlTreeParser, Errors) {
    struct {
        const char* html;
        HtmlTreeParser::ParseError error;
        size_t position;
    } cases[] = {
        {"<a><b", HtmlTreeParser::ErrorUnclosedTag, 4},
        {"<a><!-- x", HtmlTreeParser::ErrorUnclosedTag, 4},
        {"<a></b/>", HtmlTreeParser::ErrorInvalidTag, 4},
        {"<a title=\"x></a>", HtmlTreeParser::ErrorUnclosedTag, 1},
    };
    for (const auto& c : cases) {
        Parsed p(c.html);
        // On any error the root is null. In "<a><b" the reported offset is 4, the byte just after
        // the unclosed '<'.
        EXPECT_EQ(p.root, nullptr) << c.html;
        EXPECT_EQ(p.parser.error, c.error) << c.html;
        EXPECT_EQ((size_t)(p.parser.errorPosition - p.text.data()), c.position) << c.html;
    }
}

TEST(HtmlTreeParser, NestingDepthIsBounded) {
    std::string deep;
    // kMaxDepth - 1 open d elements plus the br make exactly kMaxDepth nested nodes, which is
    // still accepted.
    for (int i = 1; i < HtmlTreeParser::kMaxDepth; i++)
        deep += "<d>";
    Parsed ok(deep + "<br/>");
    ASSERT_TRUE(ok.root);
    EXPECT_EQ(ok.parser.nodeCount, (size_t)HtmlTreeParser::kMaxDepth);
    // One more level is rejected. The error sits at deep.size() + 1, the byte after the '<' of the
    // final "<d/>".
    deep += "<d>";
    Parsed tooDeep(deep + "<d/>");
    EXPECT_EQ(tooDeep.root, nullptr);
    EXPECT_EQ(tooDeep.parser.error, HtmlTreeParser::ErrorOther);
    EXPECT_EQ((size_t)(tooDeep.parser.errorPosition - tooDeep.text.data()), deep.size() + 1);
    // Closed elements do not count.
    std::string wide;
    // 3 * kMaxDepth closed siblings inside r give a node count of 3 * kMaxDepth + 1, with no depth
    // error.
    for (int i = 0; i < 3 * HtmlTreeParser::kMaxDepth; i++)
        wide += "<d></d>";
    Parsed flat("<r>" + wide + "</r>");
    ASSERT_TRUE(flat.root);
    EXPECT_EQ(flat.parser.nodeCount, 3u * HtmlTreeParser::kMaxDepth + 1);
}

TEST(HtmlTreeParser, AttributesAndNames) {
    Parsed p("<opf:item id=\"c1\" Href='a&amp;b.html' media-type=application/xhtml+xml linear/>");
    ASSERT_TRUE(p.root);
    EXPECT_EQ(p.root->tag, Tag_NotFound);
    EXPECT_STREQ(p.root->name, "opf:item");
    EXPECT_TRUE(p.root->HasName("OPF:ITEM"));
    EXPECT_FALSE(p.root->HasName("item"));
    EXPECT_TRUE(p.root->HasNameNS("item"));
    std::string names;
    // The attributes come out in reverse source order. The bare "linear" takes its own name as its
    // value, and raw values keep their entities.
    for (HtmlNodeAttr* a = p.root->attrs; a; a = a->next)
        names += std::string(a->name) + "=" + a->val + ";";
    EXPECT_EQ(names, "linear=linear;media-type=application/xhtml+xml;Href=a&amp;b.html;id=c1;");
    EXPECT_EQ(p.parser.nodeCount, 1u);
    EXPECT_EQ(p.parser.attrCount, 4u);
    // The lookup ignores case, so "href" finds Href, and the returned value is decoded.
    EXPECT_EQ(Attr(p.root, "href"), "a&b.html");
    EXPECT_EQ(Attr(p.root, "missing"), "(none)");

    // A parse drops the previous tree.
    std::vector<char> again = {'<', 'p', '>', 0};
    // The parser is reused here with its default code page, and its counts reflect only the new
    // tree.
    HtmlNode* root = p.parser.Parse(again.data());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->tag, Tag_P);
    EXPECT_EQ(p.parser.nodeCount, 1u);
    EXPECT_EQ(p.parser.attrCount, 0u);
}

TEST(HtmlTreeParser, GetAttributeReferences) {
    struct {
        const char* value;
        const char* decoded;
    } cases[] = {
        {"&amp;&lt&gt;&#65;&#x42;&eacute;", "&<>ABU+233"},
        {"&#65 &#x42 &#;", "&#65 &#x42 &#;"},  // numbers need their ';'
        {"&#0;|&#x1F600;|&#xD800;|&#99999999999999;", "?|?|?|?"},
        {"&nosuch; &DiacriticalDot; &lang;", "&nosuch; &DiacriticalDot; U+9001"},  // names of 8 letters at most
        {"&", "&"},
    };
    for (const auto& c : cases) {
        Parsed p(std::string("<a v=\"") + c.value + "\">");
        ASSERT_TRUE(p.root) << c.value;
        EXPECT_EQ(Attr(p.root, "V"), c.decoded) << c.value;
    }
    Parsed cp1252("<a v=\"caf\xE9 \x80\">", 1252);
    EXPECT_EQ(Attr(cp1252.root, "v"), "cafU+233 U+8364");
}

TEST(HtmlTreeParser, NextElementNamed) {
    Parsed p(
        "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OEBPS/a.opf\"/><odf:rootfile full-path=\"b.opf\"/></rootfiles>"
        "</container><html><body><P/><p/></body></html>");
    ASSERT_TRUE(p.root);
    // A null start node begins the search at the start of the document.
    HtmlNode* n = p.parser.NextElementNamed(nullptr, "container");
    EXPECT_EQ(n, p.root);
    n = p.parser.NextElementNamed(nullptr, "rootfile");
    ASSERT_TRUE(n);
    EXPECT_EQ(Attr(n, "full-path"), "OEBPS/a.opf");
    EXPECT_EQ(p.parser.NextElementNamed(n, "rootfile"), nullptr);  // a prefix needs the namespace form
    // The odf prefix is never declared, yet "urn:any" still matches it.
    n = p.parser.NextElementNamedNS(n, "rootfile", "urn:any");
    ASSERT_TRUE(n);
    EXPECT_EQ(Attr(n, "full-path"), "b.opf");
    // The walk continues past the root's end into the elements after it.
    n = p.parser.NextElementNamed(n, "p");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->tag, Tag_P);
    // Names match without regard to case, so "P" finds the second paragraph; after it the walk
    // returns null.
    HtmlNode* second = p.parser.NextElementNamed(n, "P");
    ASSERT_TRUE(second);
    EXPECT_NE(second, n);
    EXPECT_EQ(p.parser.NextElementNamed(second, "p"), nullptr);
}

}  // namespace
