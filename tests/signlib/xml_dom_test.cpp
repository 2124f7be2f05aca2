// The XML document model of the certificate resources: the node tree as the
// maintenance code walks it (whitespace-only text dropped, comments and the
// declaration kept), node texts, and the documents it must refuse.

#include "signlib/CertXml.h"
#include "win/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using certxml::Document;
using certxml::Node;
using certxml::NodeType;

// Parses the text into a new Document and turns a failed parse into a non-fatal test failure. The
// message holds the text with each wide character cut to one byte. The document comes back even
// after a failure, so the callers' own checks still run on it.
Document Load(const std::wstring& text) {
    Document doc;
    EXPECT_EQ(certxml::Parse(text.c_str(), text.size(), &doc), S_OK) << std::string(text.begin(), text.end());
    return doc;
}

// Joins the names of the node's direct children with commas, for example
// "ImportPath,#comment,EntryPoint,Content". Comments and CDATA sections appear under their #
// names, so the string records both the order and the kind of each child.
std::wstring Names(const Node& node) {
    std::wstring out;
    for (const auto& c : node.children) {
        out += (out.empty() ? L"" : L",") + c->name;
    }
    return out;
}

TEST(CertXml, IndentationLeavesOnlyElementsAndCommentsAsChildren) {
    Document doc = Load(
        L"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        L"<!-- chains -->\n"
        L"<root>\n"
        L"  <RootCACertificate>\n"
        L"    <Certificate SerialNum='01' SubjectDN=\"CN=a, O=b\">\n"
        L"      <ImportPath> path </ImportPath>\n"
        L"      <!-- the key -->\n"
        L"      <EntryPoint>AB</EntryPoint>\n"
        L"      <Content><![CDATA[QUJD]]>\n  RA==</Content>\n"
        L"    </Certificate>\n"
        L"  </RootCACertificate>\n"
        L"  <P7bContent/>\n"
        L"</root>\n");
    // There are three children: the declaration after the byte order mark, the leading comment,
    // and root. The line breaks between them make no nodes.
    ASSERT_EQ(doc.children.size(), 3u);
    EXPECT_EQ(doc.children[0]->type, NodeType::ProcessingInstruction);
    EXPECT_EQ(doc.children[0]->name, L"xml");
    EXPECT_EQ(doc.children[1]->type, NodeType::Comment);
    const Node* root = doc.LastChild();
    EXPECT_EQ(root->name, L"root");
    EXPECT_EQ(Names(*root), L"RootCACertificate,P7bContent");
    // The indentation between elements is dropped, so index 0 of RootCACertificate is the
    // Certificate element itself and not a text node.
    const Node& cert = *root->children[0]->children[0];
    EXPECT_EQ(Names(cert), L"ImportPath,#comment,EntryPoint,Content");
    // The spaces around " path " are not part of the expected text, and the comment's text is
    // expected without its surrounding spaces as well.
    EXPECT_EQ(cert.children[0]->Text(), L"path");
    EXPECT_EQ(cert.children[1]->Text(), L"the key");
    // The CDATA section and the text after it stay two separate children. Text concatenates them
    // and keeps the newline and indentation between "QUJD" and "RA==".
    EXPECT_EQ(cert.children[3]->Text(), L"QUJD\n  RA==");
    EXPECT_EQ(Names(*cert.children[3]), L"#cdata-section,#text");
    EXPECT_TRUE(root->children[1]->children.empty());
}

// Each case parses a single element and compares its Text. Character and numeric references are
// decoded, including a hexadecimal reference beyond the 16-bit range. Comments add nothing to the
// text, and the expected "one two" comes from the text inside b and c.
TEST(CertXml, TextJoinsDescendantsAndDecodesReferences) {
    struct Case {
        const wchar_t* xml;
        const wchar_t* text;
    } cases[] = {
        {L"<a>x &lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#x1F600;</a>", L"x <>&\"' AB\U0001F600"},
        {L"<a> <b> one </b><!-- not text --><c>two</c>  </a>", L"one two"},
        {L"<a><![CDATA[ <raw> & ]]></a>", L"<raw> &"},
        {L"<a/>", L""},
        {L"<a>\u4E2D\u6587</a>", L"\u4E2D\u6587"},
    };
    for (const Case& c : cases) {
        Document doc = Load(c.xml);
        ASSERT_NE(doc.LastChild(), nullptr);
        // The wide XML is not printed on failure, so the message gives the case's length to tell
        // the cases apart.
        EXPECT_EQ(doc.LastChild()->Text(), c.text) << std::wstring(c.xml).size();
    }
}

TEST(CertXml, ACommentAfterTheRootIsTheLastChild) {
    Document doc = Load(L"<root><x/></root>\n<!-- end -->\n");
    // A comment after the root element is kept as a document child, so LastChild here is that
    // comment and not the root element.
    ASSERT_EQ(doc.children.size(), 2u);
    EXPECT_EQ(doc.LastChild()->type, NodeType::Comment);
}

// Each of these texts must give HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and leave the document with
// no children at all, so a refused parse leaves nothing half-built.
TEST(CertXml, RefusesDocumentsThatAreNotWellFormed) {
    // Three hundred nested a elements, which this test expects to be refused as too deep.
    std::wstring deep;
    for (int i = 0; i < 300; i++) {
        deep += L"<a>";
    }
    for (int i = 0; i < 300; i++) {
        deep += L"</a>";
    }
    const std::wstring cases[] = {
        L"",
        L"   \n",
        L"<!-- only a comment -->",
        L"<a>",
        L"<a></b>",
        L"<a/><b/>",
        L"text<a/>",
        L"<a/>text",
        L"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        L"<a>&unknown;</a>",
        L"<a>&#0;</a>",
        L"<a>&#xD800;</a>",
        L"<a>&amp</a>",
        L"<a x='1' x='2'/>",
        L"<a x='<'/>",
        L"<a x=1/>",
        L"<a x='1'y='2'/>",
        L"<a><!-- a -- b --></a>",
        L"<a>]]></a>",
        L"<a>\x01</a>",
        L"<a><![CDATA[x</a>",
        L"<a/><?xml version='1.0'?>",
        L"<1a/>",
        deep,
    };
    for (const std::wstring& text : cases) {
        Document doc;
        EXPECT_EQ(certxml::Parse(text.c_str(), text.size(), &doc), HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
            << std::string(text.begin(), text.end());
        EXPECT_TRUE(doc.children.empty());
    }
}

// Exactly kMaxDepth nested elements must still parse, so the limit is inclusive. Together with the
// 300-deep case, it brackets the limit.
TEST(CertXml, AcceptsNestingUpToTheLimit) {
    std::wstring text;
    for (size_t i = 0; i < certxml::kMaxDepth; i++) {
        text += L"<a>";
    }
    for (size_t i = 0; i < certxml::kMaxDepth; i++) {
        text += L"</a>";
    }
    Document doc;
    EXPECT_EQ(certxml::Parse(text.c_str(), text.size(), &doc), S_OK);
}

}  // namespace
