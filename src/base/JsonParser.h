// A streaming JSON reader: it walks the text once and hands every leaf value
// (string, number, true, false, null) to a visitor together with its path
// from the root. No tree is built.
//
// Paths: an object member adds "/" and the member's decoded name (a name
// holding "/" goes in as it is), an array item adds "[i]" counted from 0;
// the root value has the empty path. "/data/attributes/entity/legalName/name"
// names that member of nested objects, "/a[1]/b" member b of the second item
// of array a.
#pragma once

namespace json {

// What a leaf is, and so what its value text holds.
enum class Type : int {
    String = 0,  // the decoded string, UTF-8
    Number = 1,  // the number exactly as written
    Bool = 2,    // "true" or "false"
    Null = 3,    // "null"
};

class ValueVisitor {
  public:
    // Called for every leaf in document order. Returning false stops the
    // parse at once (ParseJson then succeeds whatever follows).
    virtual bool Visit(const char* path, const char* value, Type type) = 0;
    virtual ~ValueVisitor() = default;
};

// Objects and arrays nested deeper than this make the parse fail, so that a
// hostile answer cannot exhaust the stack of the recursive reader.
constexpr int kMaxNesting = 512;

}  // namespace json

// Reads one JSON value from zero-terminated UTF-8 text (a leading byte-order
// mark is skipped) and reports its leaves to the visitor. True when a value
// was read and nothing but white space follows it, or when the visitor
// stopped the parse; false on any syntax error, on a \u0000 escape and on
// nesting deeper than json::kMaxNesting. Leaves reported before an error stay
// reported.
bool ParseJson(const char* text, json::ValueVisitor* visitor);
