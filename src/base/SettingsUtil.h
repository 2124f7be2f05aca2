// The settings serializer: plain records read from and written to the
// bracket-tree text through static descriptor tables. Writing puts every
// known field of the record first and then copies through, verbatim, every
// entry of the previous text that the descriptors do not know, at the same
// depth, so settings of other versions survive a save.
//
// Output: UTF-8 with the mark EF BB BF, CRLF line ends, one tab of indentation
// per level, 'Name = value', 'Name [' ... ']' and '# comment' lines.
#pragma once

#include "BracketTree.h"
#include "GrowArray.h"

#include <cstddef>
#include <cstdint>

// The kind of a field, with what the record holds and what the descriptor's
// `value` holds.
enum class SettingsFieldKind : int32_t {
    Struct = 0,         // embedded sub-record; value: its SettingsStructDesc*
    Array = 1,          // GrowArray<void*>* of calloc'd sub-records; value: the element's SettingsStructDesc*
    Compact = 2,        // embedded sub-record written on one line; value: its SettingsStructDesc*
    Bool = 3,           // bool (one byte); value: default 0 or 1
    Color = 4,          // uint32_t 0xAABBGGRR, alpha 0 = opaque without alpha; value: default colour
    Float = 5,          // float; value: const char* default text such as "12.5"
    Int = 6,            // int32_t; value: default
    String = 7,         // wchar_t* (malloc) or null; value: const wchar_t* default or null
    Utf8String = 8,     // char* (malloc) or null; value: const char* default or null
    ColorArray = 9,     // GrowArray<uint32_t>*; value: const char* default text or null
    FloatArray = 10,    // GrowArray<float>*; value: const char* default text or null
    IntArray = 11,      // GrowArray<int32_t>*; value: const char* default text or null
    Comment = 12,       // nothing in the record; value: const char* comment text, null for an empty line
    UnsavedStruct = 13  // embedded sub-record that is read but never written; value: its SettingsStructDesc*
};

struct SettingsFieldDesc {
    int32_t offset;  // byte offset in the record; -1 for a comment
    SettingsFieldKind type;
    uintptr_t value;  // default or pointer, by kind (see above)
};

struct SettingsStructDesc {
    uint16_t size;  // bytes of the record
    uint16_t fieldCount;
    const SettingsFieldDesc* fields;
    // Every field's name in field order, each followed by a zero byte; a
    // comment has the empty name.
    const char* fieldNames;
};

// A record of desc's size (calloc'd; the caller frees it with
// FreeStructFields and free) filled from text, with defaults for everything
// missing. Text may be null; see BracketTree for the encodings.
void* ReadStructFromText(const char* text, const SettingsStructDesc* desc);
void* ReadStructFromText(const char* text, size_t len, const SettingsStructDesc* desc);

// Fills record (a new zeroed one when null) from node (may be null) and
// returns it. Without useDefaults, fields whose key is missing keep their
// values.
void* ReadStructFields(const SettingsStructDesc* desc, const BracketTreeNode* node, void* record, bool useDefaults);

// Sets one field from its text; null text means the descriptor's default.
void ReadFieldValue(const SettingsFieldDesc* field, void* record, const char* text);

// Appends the text of one record at depth tabs of indentation. The entries
// the fields consume are removed from prevNode (may be null); what is left is
// copied behind the fields.
void WriteStructFields(StrBuilder& out,
                       const SettingsStructDesc* desc,
                       const void* record,
                       BracketTreeNode* prevNode,
                       int depth);

// The whole text of a record: the mark EF BB BF, then WriteStructFields at
// depth 0 merged with the previous text of the file (may be null). Returns a
// malloc buffer (null when out of memory) and its size in bytes.
char* SerializeStruct(const SettingsStructDesc* desc,
                      const void* record,
                      const char* prevText,
                      size_t prevLen,
                      size_t* sizeOut);

// Frees what a record owns (strings, arrays, array elements, recursively in
// sub-records) and clears those fields; the record itself stays.
void FreeStructFields(const SettingsStructDesc* desc, void* record);
// Frees every element record of an Array field, then the array.
void FreeStructArray(GrowArray<void*>* array, const SettingsFieldDesc* field);

// Value escapes: a value that begins or ends with white space or holds a line
// feed, carriage return or "$" is written with "$" before a leading tab, VT,
// FF or space, "$n", "$r", "$$", and "$" after trailing white space.
bool SettingsValueNeedsEscape(const char* s);
void AppendEscapedSettingsValue(StrBuilder& out, const char* s);
// New string (malloc) with the escapes undone; null for null.
char* UnescapeSettingsValue(const char* s);
