// The small XML document model the certificate-chain resources are read
// with: a document of nodes (elements, text, CDATA sections, comments and
// processing instructions, the XML declaration among them), each with its
// name, its children in document order and its text.
//
// Whitespace-only text between elements is not kept as a node, so an
// element's children are its child elements (and comments) however the
// document is indented; code that takes children by position relies on it.
// Attributes are checked for well-formedness but not kept: nothing reads
// them. Document type declarations are refused (no entity definitions, no
// external references); only the five predefined entities and character
// references are known.
#pragma once

#include "win/types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace certxml {

enum class NodeType { Element, Text, CData, Comment, ProcessingInstruction };

struct Node {
    NodeType type = NodeType::Element;
    // Element: its tag; processing instruction: its target ("xml" for the
    // declaration); otherwise "#text", "#cdata-section" or "#comment".
    std::wstring name;
    // The character data of text, CDATA, comment and instruction nodes.
    std::wstring value;
    std::vector<std::unique_ptr<Node>> children;

    // The node's text: the character data of every text and CDATA node
    // below it (of the node itself for those kinds), in document order,
    // without leading and trailing whitespace. Comments and instructions
    // contribute nothing below an element; their own text is their value.
    std::wstring Text() const;
};

struct Document {
    // The top-level nodes: instructions, comments and the one element.
    std::vector<std::unique_ptr<Node>> children;

    const Node* LastChild() const { return children.empty() ? nullptr : children.back().get(); }
};

// Deepest element nesting accepted.
constexpr size_t kMaxDepth = 256;

// Parses a whole document from text. Returns S_OK, or
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the text is not a well-formed
// document with exactly one root element; the document is then empty.
// `errorOffset` (when given) receives the character offset of the problem.
HRESULT Parse(const wchar_t* text, size_t length, Document* doc, size_t* errorOffset = nullptr);

}  // namespace certxml
