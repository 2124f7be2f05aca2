/*
 * Tests for the HTML pull tokenizer, the entity decoders and the tag, alignment and entity lookup
 * tables. The helpers Tokens and Attrs run an HtmlTokenizer over a string and flatten what Next
 * and NextAttr return into one short line, so each table-driven case compares a single expected
 * string. Decoded wraps DecodeEntitiesCopy and frees its result, while the ownership test passes a
 * PoolAllocator to DecodeEntities instead. Tokens and attributes are read as pointer-plus-length
 * pairs, and the string being parsed stays alive for as long as they are read.
 */
#include "base/Allocator.h"
#include "ebook/HtmlPullParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The tokens of a text as one line each: "<name" start, "</name" end,
// "<name/" empty, "'text'" text, "!N" error with its code.
std::string Tokens(const std::string& html) {
    // The tokenizer takes a pointer and a length, not a NUL-terminated string, so html must
    // outlive every token read in the loop below.
    HtmlTokenizer parser(html.data(), html.size());
    std::string out;
    while (MarkupToken* t = parser.Next()) {
        if (!out.empty())
            out += " ";
        // Only tag tokens carry a name of nLen bytes, so text and error tokens get an empty name.
        // A null s is replaced by "" so the string constructor never reads through null.
        std::string name(t->s ? t->s : "", t->IsTag() ? t->nLen : 0);
        switch (t->type) {
            case MarkupToken::StartTag:
                out += "<" + name;
                break;
            case MarkupToken::EndTag:
                out += "</" + name;
                break;
            case MarkupToken::EmptyElementTag:
                out += "<" + name + "/";
                break;
            case MarkupToken::Text:
                // Text is not cut out of the input with a NUL, so textLen bounds the copy.
                out += "'" + std::string(t->s, t->textLen) + "'";
                break;
            case MarkupToken::Error:
                // The error code is printed as its number, so a case such as "!1" pins the enum's
                // numeric value.
                out += "!" + std::to_string((int)t->error);
                break;
        }
    }
    return out;
}

// The attributes of the first tag of a text as "name=value" pairs.
std::string Attrs(const std::string& html) {
    HtmlTokenizer parser(html.data(), html.size());
    // Only the first token is inspected, and every case in Attributes starts with a tag, so t is a
    // tag token.
    MarkupToken* t = parser.Next();
    std::string out;
    // NextAttr yields one attribute per call and returns null when none are left or when the scan
    // stops on something that is not a name.
    while (TokenAttr* a = t->NextAttr()) {
        if (!out.empty())
            out += " ";
        // Values come back without their quotes, as "a = 'x y'" giving "a=x y" shows.
        out += std::string(a->name, a->nameLen) + "=" + std::string(a->val, a->valueLen);
    }
    return out;
}

std::string Decoded(const std::string& s) {
    // The copy is released with free, so DecodeEntitiesCopy must return memory from the malloc
    // family.
    char* d = DecodeEntitiesCopy(s.data(), s.size());
    // The text is copied into a std::string first so the buffer can be freed before returning.
    std::string out = d;
    free(d);
    return out;
}

// Two error codes appear in the cases. !1 is used where the input ends inside a tag, comment,
// quote or declaration, and !2 for the malformed end tags "<//>" and "</a/>".
TEST(HtmlTokenizer, TokenSequences) {
    struct {
        const char* html;
        const char* tokens;
    } cases[] = {
        {"<p class=x>Hi<br/></p>", "<p 'Hi' <br/ </p"},
        {"a < b", "'a ' '< b'"},                                  // '<' before a blank is text
        {"x<3 y", "'x' !1"},                                      // a digit opens a tag, here an unclosed one
        {"<p>a<!-- <p>b</p> -->c</p>", "<p 'a' 'c' </p"},         // no tag inside a comment
        {"<p>a<!-- open", "<p 'a' !1"},                           // unterminated comment
        {"<?xml version='1.0'?><!DOCTYPE html><html>", "<html"},  // declarations are skipped
        {"<!DOCTYPE html", "!1"},
        {"<a title='x>y' href=\"1\">t</a>", "<a 't' </a"},  // '>' inside quotes
        {"<a title='x>y>t", "!1"},                          // unclosed quote
        {"<//>a", "!2"},
        {"<></>a", "'<>' 'a'"},  // '>' opens nothing, so "<>" is text; "</>" is dropped
        {"</a/>", "!2"},
        {"<p>a</p>  \n ", "<p 'a' </p"},  // white space at the very end is no token
        {"<p> \n<b>", "<p ' \n' <b"},     // white space before a tag is
        {"<mbp:pagebreak/><svg:rect>", "<mbp:pagebreak/ <svg:rect"},
        {"<", "!1"},
        {"", ""},
    };
    // The input is streamed on failure so the failing case can be found in the test log.
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.html), c.tokens) << c.html;
}

TEST(HtmlTokenizer, TagTextNameAndId) {
    // Three tags cover case folding of tag ids, a namespaced name, and a name found in no table.
    std::string html = "<IMG src=a.png/></MBP:PAGEBREAK><Foo:Bar x>";
    HtmlTokenizer parser(html.data(), html.size());
    MarkupToken* t = parser.Next();
    // For the "/>" form, the token text runs from after '<' to before "/>", which is 13 bytes
    // here.
    ASSERT_TRUE(t->IsEmptyElementEndTag());
    EXPECT_EQ(std::string(t->s, t->textLen), "IMG src=a.png");
    EXPECT_EQ(t->tag, Tag_Img);
    // HasName ignores case, so "IMG" matches "img".
    EXPECT_TRUE(t->HasName("img"));
    TokenAttr* a = t->NextAttr();
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a->val, a->valueLen), "a.png");  // "/>" is not part of the value

    t = parser.Next();
    ASSERT_TRUE(t->IsEndTag());
    EXPECT_EQ(t->tag, Tag_MbpPagebreak);
    // HasNameNS compares only the part after the prefix, while HasName compares the whole
    // "MBP:PAGEBREAK" and so fails.
    EXPECT_TRUE(t->HasNameNS("pagebreak"));
    EXPECT_FALSE(t->HasName("pagebreak"));

    t = parser.Next();
    ASSERT_TRUE(t->IsStartTag());
    // "Foo:Bar" is in no table, so tag is Tag_NotFound, while nLen still counts the full name: 7
    // bytes.
    EXPECT_EQ(t->tag, Tag_NotFound);
    EXPECT_EQ(t->nLen, 7u);
    EXPECT_TRUE(t->HasNameNS("bar"));
    // Only the local part is compared, so the prefix "foo" does not match.
    EXPECT_FALSE(t->HasNameNS("foo"));
    // Next keeps returning null after the end, so calling it again is harmless.
    EXPECT_EQ(parser.Next(), nullptr);
    EXPECT_EQ(parser.Next(), nullptr);
}

TEST(HtmlTokenizer, Attributes) {
    struct {
        const char* html;
        const char* attrs;
    } cases[] = {
        {"<p hidden>", "hidden=hidden"},  // a boolean attribute's value is its name
        {"<p a = 'x y' b=\"q'q\" c=z d>", "a=x y b=q'q c=z d=d"},
        {"<p a=>", "a="},
        {"<p a= b>", "a=b"},
        {"<p xml:lang=en data-x.y_z=1>", "xml:lang=en data-x.y_z=1"},
        {"<p a=1 \"b\" c=2>", "a=1"},  // a name that is not a name ends the scan
        {"<p>", ""},
    };
    // The input is streamed on failure to name the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(Attrs(c.html), c.attrs) << c.html;

    // Mixed-case names and values check that lookups ignore case.
    std::string html = "<a XML:ID=one Href=\"#n\" class=Note>";
    HtmlTokenizer parser(html.data(), html.size());
    MarkupToken* t = parser.Next();
    // TokenAttrNamed matches the whole name without regard to case, so "Href" is found as "href".
    TokenAttr* a = t->TokenAttrNamed("href");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a->val, a->valueLen), "#n");
    // The full name is "XML:ID", so "id" is not found here. Only TokenAttrNamedNS, which drops the
    // prefix, finds it.
    EXPECT_EQ(t->TokenAttrNamed("id"), nullptr);
    a = t->TokenAttrNamedNS("id");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a->val, a->valueLen), "one");
    a = t->TokenAttrNamed("class");
    ASSERT_TRUE(a);
    // AttributeValueIs compares the whole value ignoring case, so "Note" equals "note" but not its
    // prefix "not".
    EXPECT_TRUE(a->AttributeValueIs("note"));
    EXPECT_FALSE(a->AttributeValueIs("not"));
}

TEST(HtmlTokenizer, SetTagMakesATokenOfARange) {
    const char* decl = "?xml version=\"1.0\" encoding=\"windows-1251\"?";
    // This token is built outside the parser. SetTag takes a type and a [start, end) range, and
    // the attribute scan then works over that range.
    MarkupToken t;
    // The range drops the leading and trailing '?', so "xml" reads as the tag name and the
    // pseudo-attributes as attributes.
    SetTag(&t, MarkupToken::EmptyElementTag, decl + 1, decl + strlen(decl) - 1);
    EXPECT_TRUE(t.HasName("xml"));
    TokenAttr* a = t.TokenAttrNamed("encoding");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a->val, a->valueLen), "windows-1251");
}

TEST(HtmlTokenizer, References) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&amp; &#65; &#x41; &#x41 &#66x", "& A A A Bx"},
        {"&lang;&rang;", "\xE2\x8C\xA9\xE2\x8C\xAA"},  // the HTML 4.01 angle brackets
        {"&apos;&OverBar;&varphi;&Zdot;", "'\xC2\xAF\xCF\x86\xC5\xBB"},
        {"&ltx &lt;b", "&ltx <b"},  // a run of letters must be a name as a whole
        {"&nosuch; & &; &#; &#x; &#xg;", "&nosuch; & &; &#; &#x; &#xg;"},
        {"&AMP; &Amp;", "&AMP; &Amp;"},  // names keep their case
        {"&#128512;", "\xF0\x9F\x98\x80"},
        // Code points that cannot be written as text stay as written.
        {"&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999999;",
         "&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999999;"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"a&", "a&"},
    };
    // The input is streamed on failure to name the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(Decoded(c.in), c.out) << c.in;

    // DecodeEntity takes the text after '&', stores the code point in cp and returns where it
    // stopped. For "lang;rest" that is just past the ';', 5 bytes in, and cp is 9001.
    int cp = 0;
    const char* s = "lang;rest";
    EXPECT_EQ(DecodeEntity(s, strlen(s), &cp), s + 5);
    EXPECT_EQ(cp, 9001);
    // The length bounds the reference: "#65" cut after "#6" is 6.
    const char* num = "#65;";
    // With length 2 only "#6" is seen, so the number is 6 and the result points at the cut, not
    // past a ';'.
    EXPECT_EQ(DecodeEntity(num, 2, &cp), num + 2);
    EXPECT_EQ(cp, 6);
    // Empty input yields null: no reference was read.
    EXPECT_EQ(DecodeEntity("", 0, &cp), nullptr);
}

TEST(HtmlTokenizer, DecodeEntitiesOwnership) {
    const char* plain = "no references here";
    // With no '&' in the range and no allocator, the input pointer itself comes back and no copy
    // is made.
    EXPECT_EQ(DecodeEntities(plain, plain + strlen(plain), nullptr), plain);

    PoolAllocator pool;
    const char* s = "a &amp; b&#x20AC;";
    // Once a reference is replaced, the result is a new NUL-terminated string taken from the pool,
    // so it can be compared with EXPECT_STREQ.
    char* d = DecodeEntities(s, s + strlen(s), &pool);
    ASSERT_NE(d, s);
    EXPECT_STREQ(d, "a & b\xE2\x82\xAC");
    // Only the range counts: the reference after it is not touched.
    d = DecodeEntities(s, s + 4, &pool);
    EXPECT_STREQ(d, "a &a");
}

TEST(HtmlParserLookup, Tables) {
    // Lookup takes an explicit length and ignores case, so the 10 bytes "BlockQuote" find
    // Tag_Blockquote.
    EXPECT_EQ(LookupTagId("BlockQuote", 10), Tag_Blockquote);
    EXPECT_EQ(LookupTagId("mbp:PageBreak", 13), Tag_MbpPagebreak);
    EXPECT_EQ(LookupTagId("video", 5), Tag_Video);
    // Neither a prefix nor a longer word matches, because the whole length must equal a table
    // name.
    EXPECT_EQ(LookupTagId("vide", 4), Tag_NotFound);
    EXPECT_EQ(LookupTagId("videos", 6), Tag_NotFound);
    // The enum values are pinned by number, so reordering the tag enum fails this test.
    EXPECT_EQ((int)Tag_NotFound, 67);
    EXPECT_EQ((int)Tag_P, 42);
    EXPECT_STREQ(HtmlTagName(Tag_Subtitle), "subtitle");

    // IsVoidTag must hold for every listed tag, and must not hold for Tag_P or Tag_Image.
    for (HtmlTag t : {Tag_Area, Tag_Base, Tag_Basefont, Tag_Br, Tag_Col, Tag_Frame, Tag_Hr, Tag_Img, Tag_Input,
                      Tag_Link, Tag_MbpPagebreak, Tag_Meta, Tag_Pagebreak, Tag_Param})
        EXPECT_TRUE(IsVoidTag(t)) << t;
    EXPECT_FALSE(IsVoidTag(Tag_P));
    EXPECT_FALSE(IsVoidTag(Tag_Image));
    EXPECT_TRUE(IsInlineTagId(Tag_Video));
    EXPECT_TRUE(IsInlineTagId(Tag_Strike));
    EXPECT_FALSE(IsInlineTagId(Tag_Div));
    EXPECT_FALSE(IsInlineTagId(Tag_Img));

    EXPECT_EQ(LookupAlignValue("Center", 6), Align_Center);
    EXPECT_EQ(LookupAlignValue("JUSTIFY", 7), Align_Justify);
    EXPECT_EQ(LookupAlignValue("right", 5), Align_Right);
    EXPECT_EQ(LookupAlignValue("righ", 4), Align_NotFound);
    EXPECT_EQ(LookupAlignValue("middle", 6), Align_NotFound);

    EXPECT_EQ(EntityCount(), 395u);
    // LookupEntity is case-sensitive: "AElig" and "aelig" are distinct entries, and "Aelig" is
    // absent, giving -1.
    EXPECT_EQ(LookupEntity("AElig", 5), 198);
    EXPECT_EQ(LookupEntity("zwnj", 4), 8204);
    EXPECT_EQ(LookupEntity("aelig", 5), 230);
    EXPECT_EQ(LookupEntity("Aelig", 5), -1);
    EXPECT_EQ(LookupEntity("UnderBar", 8), 818);
    EXPECT_EQ(LookupEntity("varepsilon", 10), 949);
    // The length 4 includes a NUL and an 'x', so these bytes are not the name "lt": matching is on
    // the exact length.
    EXPECT_EQ(LookupEntity("lt\0x", 4), -1);
    // Each name must sort strictly after the one before it under strcmp, so the table is ordered
    // and has no duplicate names.
    for (size_t i = 1; i < EntityCount(); i++)
        EXPECT_LT(strcmp(EntityName(i - 1), EntityName(i)), 0) << EntityName(i);
}

}  // namespace
