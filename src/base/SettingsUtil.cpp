// Reading and writing records through settings descriptors.
#include "SettingsUtil.h"

#include "Crash.h"
#include "TextOps.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Every written line ends with CR LF.
constexpr const char* kNewline = "\r\n";

// Space and the control characters 9 to 13 (tab, line feed, vertical tab, form feed, carriage
// return) count as white space, both for cutting tokens and for deciding what needs escaping.
bool IsWs(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Offsets are relative to whatever the descriptor describes, so for a sub-record the base passed
// in is the sub-record's own address, not the outer record.
void* FieldAddr(const void* record, const SettingsFieldDesc* f) {
    return (char*)record + f->offset;
}

// Struct, UnsavedStruct, Array and Compact fields keep their sub-descriptor in the descriptor's
// value.
const SettingsStructDesc* SubDesc(const SettingsFieldDesc* f) {
    return (const SettingsStructDesc*)f->value;
}

// Kinds that have a one-token text of their own (the parts of a compact line).
bool IsValueKind(SettingsFieldKind k) {
    switch (k) {
        case SettingsFieldKind::Struct:
        case SettingsFieldKind::Array:
        case SettingsFieldKind::Compact:
        case SettingsFieldKind::Comment:
        case SettingsFieldKind::UnsavedStruct:
            return false;
        default:
            return true;
    }
}

void AppendIndent(StrBuilder& out, int depth) {
    for (int i = 0; i < depth; i++) {
        out.Append('\t');
    }
}

// An optional "-" and decimal digits up to the first other character; no
// digits, or a value outside the int range, give 0.
int32_t ReadInt(const char* s) {
    bool neg = *s == '-';
    if (neg) {
        s++;
    }
    if (*s < '0' || *s > '9') {
        return 0;
    }
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        // Checked on every digit so a long run of digits cannot overflow v; INT_MAX + 1 is let
        // through so "-2147483648" reads, while "2147483648" fails the range test below and gives
        // 0.
        if (v > (int64_t)INT_MAX + 1) {
            return 0;
        }
    }
    if (neg) {
        v = -v;
    }
    if (v > INT_MAX || v < INT_MIN) {
        return 0;
    }
    return (int32_t)v;
}

float ReadFloat(const char* s) {
    float f = 0;
    // A text that does not parse as a float gives 0.
    if (!text::Parse(s, "%f", &f)) {
        return 0;
    }
    return f;
}

bool ReadBool(const char* s) {
    // "true" in any case, as the whole token, is true; anything else goes by its number, so "1" is
    // true while "yes" reads as 0 and is false.
    if (text::StartsWithI(s, "true") && (s[4] == '\0' || IsWs(s[4]))) {
        return true;
    }
    return ReadInt(s) != 0;
}

// "#aarrggbb" or "#rrggbb"; anything else leaves *c as it was.
void ReadColor(const char* s, uint32_t* c) {
    unsigned a = 0, r = 0, g = 0, b = 0;
    // Red sits in the low byte and alpha in the top byte: "#80ff0000" stores 0x800000FF. The
    // eight-digit form is tried first.
    if (text::Parse(s, "#%2x%2x%2x%2x", &a, &r, &g, &b)) {
        *c = (uint8_t)r | ((uint32_t)(uint8_t)g << 8) | ((uint32_t)(uint8_t)b << 16) | ((uint32_t)(uint8_t)a << 24);
    } else if (text::Parse(s, "#%2x%2x%2x", &r, &g, &b)) {
        *c = (uint8_t)r | ((uint32_t)(uint8_t)g << 8) | ((uint32_t)(uint8_t)b << 16);
    }
}

void AppendColor(StrBuilder& out, uint32_t c) {
    // An alpha of 0 is written in the six-digit form, so 0x000000FF becomes "#ff0000", and
    // 0x800000FF becomes "#80ff0000".
    unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
    if (a == 0) {
        out.AppendFormatted("#%02x%02x%02x", r, g, b);
    } else {
        out.AppendFormatted("#%02x%02x%02x%02x", a, r, g, b);
    }
}

// Cuts a mutable text into white-space separated tokens: returns the next
// token (terminated in place) or null, and advances *cursor.
char* NextToken(char** cursor) {
    char* s = *cursor;
    while (*s && IsWs(*s)) {
        s++;
    }
    if (!*s) {
        *cursor = s;
        return nullptr;
    }
    char* tok = s;
    while (*s && !IsWs(*s)) {
        s++;
    }
    // The separator is overwritten so the token ends there, and the cursor moves past it; at the
    // end of the text the cursor stays on the terminator, so later calls keep returning null.
    if (*s) {
        *s++ = '\0';
    }
    *cursor = s;
    return tok;
}

template <typename T>
void DeleteNumberArray(void* addr) {
    // The slot holds a GrowArray pointer; it is reset to null so a later delete of the same slot
    // finds nothing.
    GrowArray<T>** slot = (GrowArray<T>**)addr;
    delete *slot;
    *slot = nullptr;
}

void ReadNumberArray(const SettingsFieldDesc* f, void* addr, const char* text) {
    // A null text stands for a missing line: the descriptor's value is then the default as text,
    // and a null copy leaves the new array empty.
    if (!text) {
        text = (const char*)f->value;
    }
    char* copy = text::Dup(text);
    char* cursor = copy;
    // In every branch the old array is deleted before the new one is made, so the slot always ends
    // up holding an array, empty when there are no tokens.
    switch (f->type) {
        case SettingsFieldKind::ColorArray: {
            DeleteNumberArray<uint32_t>(addr);
            auto* arr = new GrowArray<uint32_t>();
            // A token that does not parse still adds an element: "1 x -2" read as integers gives
            // 1, 0, -2.
            for (char* tok; copy && (tok = NextToken(&cursor)) != nullptr;) {
                uint32_t c = 0;
                ReadColor(tok, &c);
                arr->Append(c);
            }
            *(GrowArray<uint32_t>**)addr = arr;
            break;
        }
        case SettingsFieldKind::FloatArray: {
            DeleteNumberArray<float>(addr);
            auto* arr = new GrowArray<float>();
            for (char* tok; copy && (tok = NextToken(&cursor)) != nullptr;) {
                arr->Append(ReadFloat(tok));
            }
            *(GrowArray<float>**)addr = arr;
            break;
        }
        // IntArray, and any other kind that reaches this function, reads int32 tokens.
        default: {
            DeleteNumberArray<int32_t>(addr);
            auto* arr = new GrowArray<int32_t>();
            for (char* tok; copy && (tok = NextToken(&cursor)) != nullptr;) {
                arr->Append(ReadInt(tok));
            }
            *(GrowArray<int32_t>**)addr = arr;
            break;
        }
    }
    free(copy);
}

// The tokens of a compact line set the sub-fields in order; sub-fields
// without a token get their defaults and extra tokens are ignored.
void ReadCompact(const SettingsFieldDesc* f, void* addr, const char* text) {
    // addr is the compact sub-record, and the sub-field offsets are relative to it, so
    // ReadFieldValue adds them to addr.
    const SettingsStructDesc* sub = SubDesc(f);
    char* copy = text::Dup(text);
    char* cursor = copy;
    for (int i = 0; i < sub->fieldCount; i++) {
        const SettingsFieldDesc* sf = &sub->fields[i];
        // Nested structures, arrays and comments take no token, so they do not shift the tokens of
        // the fields that follow.
        if (!IsValueKind(sf->type)) {
            continue;
        }
        // A null copy hands every value sub-field a null text, so each takes its default.
        char* tok = copy ? NextToken(&cursor) : nullptr;
        ReadFieldValue(sf, addr, tok);
    }
    free(copy);
}

// Appends the text of a field that is written as 'name = text'; false when
// the field has nothing to write.
bool AppendFieldValue(StrBuilder& out, const SettingsFieldDesc* f, const void* record) {
    const void* addr = FieldAddr(record, f);
    switch (f->type) {
        // Value sub-fields are written in descriptor order, one space apart, which is the order
        // ReadCompact consumes the tokens in.
        case SettingsFieldKind::Compact: {
            const SettingsStructDesc* sub = SubDesc(f);
            bool first = true;
            for (int i = 0; i < sub->fieldCount; i++) {
                const SettingsFieldDesc* sf = &sub->fields[i];
                if (!IsValueKind(sf->type)) {
                    continue;
                }
                if (!first) {
                    out.Append(' ');
                }
                first = false;
                AppendFieldValue(out, sf, addr);
            }
            return true;
        }
        case SettingsFieldKind::Bool:
            // The bool is one byte, written as true or false; ReadBool accepts both.
            out.Append(*(const uint8_t*)addr ? "true" : "false");
            return true;
        case SettingsFieldKind::Color:
            AppendColor(out, *(const uint32_t*)addr);
            return true;
        case SettingsFieldKind::Float:
            out.AppendFormatted("%g", (double)*(const float*)addr);
            return true;
        case SettingsFieldKind::Int:
            out.AppendFormatted("%d", *(const int32_t*)addr);
            return true;
        case SettingsFieldKind::String: {
            const wchar_t* s = *(wchar_t* const*)addr;
            // A null string writes no line at all, so a read with defaults gives the field its
            // default again.
            if (!s) {
                return false;
            }
            // Converted to UTF-8 and escaped; a failed conversion also drops the line.
            char* utf8 = text::WideToUtf8(s);
            if (!utf8) {
                return false;
            }
            AppendEscapedSettingsValue(out, utf8);
            free(utf8);
            return true;
        }
        case SettingsFieldKind::Utf8String: {
            const char* s = *(char* const*)addr;
            if (!s) {
                return false;
            }
            AppendEscapedSettingsValue(out, s);
            return true;
        }
        case SettingsFieldKind::ColorArray:
        case SettingsFieldKind::FloatArray:
        case SettingsFieldKind::IntArray: {
            // An empty array is written as an empty value only when leaving
            // the line out would read back as a non-empty default.
            bool hasDefault = f->value != 0;
            if (f->type == SettingsFieldKind::ColorArray) {
                const GrowArray<uint32_t>* arr = *(GrowArray<uint32_t>* const*)addr;
                if (!arr || arr->Len() == 0) {
                    return hasDefault;
                }
                // The values go on one line separated by single spaces, which NextToken splits
                // again on reading.
                for (size_t i = 0; i < arr->Len(); i++) {
                    if (i > 0) {
                        out.Append(' ');
                    }
                    AppendColor(out, arr->At(i));
                }
            } else if (f->type == SettingsFieldKind::FloatArray) {
                const GrowArray<float>* arr = *(GrowArray<float>* const*)addr;
                if (!arr || arr->Len() == 0) {
                    return hasDefault;
                }
                for (size_t i = 0; i < arr->Len(); i++) {
                    out.AppendFormatted(i > 0 ? " %g" : "%g", (double)arr->At(i));
                }
            } else {
                const GrowArray<int32_t>* arr = *(GrowArray<int32_t>* const*)addr;
                if (!arr || arr->Len() == 0) {
                    return hasDefault;
                }
                for (size_t i = 0; i < arr->Len(); i++) {
                    out.AppendFormatted(i > 0 ? " %d" : "%d", arr->At(i));
                }
            }
            return true;
        }
        default:
            return false;
    }
}

// Copies the entries left in a previous node, verbatim, at depth.
void WriteNodeEntries(StrBuilder& out, const BracketTreeNode* node, int depth) {
    // Entries keep their stored order; children are written one tab deeper between "key [" and
    // "]", the same shape WriteStructFields produces.
    for (const BracketTreeEntry& e : node->entries) {
        AppendIndent(out, depth);
        if (e.isChild) {
            // An empty key is an element of an array: "[" on its own.
            if (*e.key) {
                out.Append(e.key);
                out.Append(' ');
            }
            out.Append('[');
            out.Append(kNewline);
            WriteNodeEntries(out, e.child, depth + 1);
            AppendIndent(out, depth);
            out.Append(']');
            out.Append(kNewline);
        } else {
            out.Append(e.key);
            out.Append(" = ");
            out.Append(e.value);
            out.Append(kNewline);
        }
    }
}

void RemoveFirstValue(BracketTreeNode* node, const char* name) {
    size_t idx = 0;
    // The entry just before the position GetValue stores in idx, the matched line, is removed so
    // WriteNodeEntries does not copy it a second time.
    if (node && node->GetValue(name, &idx)) {
        node->RemoveEntry(idx - 1);
    }
}

// Removes every block of that name in one pass (a hand-made file may hold
// many of them).
void RemoveAllChildren(BracketTreeNode* node, const char* name) {
    if (!node) {
        return;
    }
    // Kept entries move down in their original order and the tail left behind is popped off; each
    // removed entry's child is deleted here.
    GrowArray<BracketTreeEntry>& entries = node->entries;
    size_t kept = 0;
    for (size_t i = 0; i < entries.Len(); i++) {
        BracketTreeEntry e = entries[i];
        if (e.isChild && text::EqualI(e.key, name)) {
            delete e.child;
        } else {
            entries[kept++] = e;
        }
    }
    while (entries.Len() > kept) {
        entries.Pop();
    }
}

}  // namespace

// True for values a plain 'name = value' line would not keep: leading or trailing white space,
// line breaks, or the escape character '$' itself. Null and empty values need nothing.
bool SettingsValueNeedsEscape(const char* s) {
    if (!s || !*s) {
        return false;
    }
    if (IsWs(s[0]) || IsWs(s[strlen(s) - 1])) {
        return true;
    }
    return strpbrk(s, "\n\r$") != nullptr;
}

void AppendEscapedSettingsValue(StrBuilder& out, const char* s) {
    if (!SettingsValueNeedsEscape(s)) {
        out.Append(s);
        return;
    }
    // A leading \n or \r is written as $n or $r anyway; any other leading white space gets a
    // guarding "$" in front.
    if (s[0] == '\t' || s[0] == '\v' || s[0] == '\f' || s[0] == ' ') {
        out.Append('$');
    }
    const char* p = s;
    for (; *p; p++) {
        switch (*p) {
            case '\n':
                out.Append("$n");
                break;
            case '\r':
                out.Append("$r");
                break;
            case '$':
                out.Append("$$");
                break;
            default:
                out.Append(*p);
        }
    }
    // p[-1] is the last character, since the text is not empty here. Example: " a$b " is written
    // "$ a$$b $".
    if (IsWs(p[-1])) {
        out.Append('$');
    }
}

// Undoes AppendEscapedSettingsValue and returns a new malloc'd text for the caller to free; a text
// without '$' is only copied. Example: "$ a$$b $" drops the leading guard, turns "$$" into "$" and
// stops at the trailing "$", giving " a$b ".
char* UnescapeSettingsValue(const char* s) {
    if (!s || !strchr(s, '$')) {
        return text::Dup(s);
    }
    StrBuilder out;
    if (s[0] == '$' && IsWs(s[1])) {
        s++;
    }
    for (; *s; s++) {
        if (*s != '$') {
            out.Append(*s);
            continue;
        }
        char next = s[1];
        if (next == '\0') {
            break;  // a trailing "$" guards trailing white space
        }
        s++;
        if (next == '$') {
            out.Append('$');
        } else if (next == 'n') {
            out.Append('\n');
        } else if (next == 'r') {
            out.Append('\r');
        } else {
            // An unknown pair such as "$x" is kept as it stands.
            out.Append('$');
            out.Append(next);
        }
    }
    return out.StealData();
}

// A null text means the line is missing, and the field takes the default held in the descriptor's
// value: a number for Bool, Color and Int, a narrow text for Float, Utf8String and the number
// arrays, a wide text for String; Compact defaults come from its sub-fields.
void ReadFieldValue(const SettingsFieldDesc* f, void* record, const char* text) {
    void* addr = FieldAddr(record, f);
    switch (f->type) {
        case SettingsFieldKind::Compact:
            ReadCompact(f, addr, text);
            break;
        case SettingsFieldKind::Bool:
            *(uint8_t*)addr = text ? ReadBool(text) : f->value != 0;
            break;
        case SettingsFieldKind::Color:
            // A color text that does not parse leaves the field unchanged; only a missing line
            // sets the default.
            if (text) {
                ReadColor(text, (uint32_t*)addr);
            } else {
                *(uint32_t*)addr = (uint32_t)f->value;
            }
            break;
        case SettingsFieldKind::Float:
            *(float*)addr = ReadFloat(text ? text : (const char*)f->value);
            break;
        case SettingsFieldKind::Int:
            *(int32_t*)addr = text ? ReadInt(text) : (int32_t)f->value;
            break;
        case SettingsFieldKind::String: {
            wchar_t** slot = (wchar_t**)addr;
            // The old pointer is freed first, so the field must hold null or a malloc'd block, as
            // in a calloc'd record.
            free(*slot);
            if (text) {
                // Escapes are undone on the UTF-8 text before it is widened.
                char* raw = UnescapeSettingsValue(text);
                *slot = text::Utf8ToWide(raw);
                free(raw);
            } else {
                *slot = text::DupW((const wchar_t*)f->value);
            }
            break;
        }
        case SettingsFieldKind::Utf8String: {
            char** slot = (char**)addr;
            free(*slot);
            *slot = text ? UnescapeSettingsValue(text) : text::Dup((const char*)f->value);
            break;
        }
        case SettingsFieldKind::ColorArray:
        case SettingsFieldKind::FloatArray:
        case SettingsFieldKind::IntArray:
            ReadNumberArray(f, addr, text);
            break;
        default:
            break;
    }
}

void* ReadStructFields(const SettingsStructDesc* desc, const BracketTreeNode* node, void* record, bool useDefaults) {
    // A new record is zeroed, so its pointer fields start null and the frees in ReadFieldValue and
    // FreeStructArray find nothing to release.
    if (!record) {
        record = calloc(1, desc->size);
        CrashIf(!record);
    }
    // fieldNames holds one NUL-terminated name per field, back to back, and is walked in step with
    // the fields.
    const char* name = desc->fieldNames;
    for (int i = 0; i < desc->fieldCount; i++, name += strlen(name) + 1) {
        const SettingsFieldDesc* f = &desc->fields[i];
        switch (f->type) {
            case SettingsFieldKind::Comment:
                break;
            case SettingsFieldKind::Struct:
            case SettingsFieldKind::UnsavedStruct: {
                // A missing block still recurses with a null node: with defaults every sub-field
                // is reset, without them the sub-record is left as it was.
                const BracketTreeNode* child = node ? node->GetChild(name) : nullptr;
                ReadStructFields(SubDesc(f), child, FieldAddr(record, f), useDefaults);
                break;
            }
            case SettingsFieldKind::Array: {
                GrowArray<void*>** slot = (GrowArray<void*>**)FieldAddr(record, f);
                const BracketTreeNode* block = node ? node->GetChild(name) : nullptr;
                // Without defaults, an array with no block in the text keeps its current elements.
                if (!block && !useDefaults && *slot) {
                    break;
                }
                auto* arr = new GrowArray<void*>();
                if (block) {
                    // Written form 'Name [ [ ... ] [ ... ] ]', else the elements
                    // are the blocks 'Name [ ... ]' of this node.
                    bool inner = block->entries.Len() == 0 || block->GetChild("") != nullptr;
                    // Example: 'Name [ [ a = 1 ] [ a = 2 ] ]' gives two elements from the block's
                    // unnamed children; two 'Name [ a = 1 ]' blocks in this node give two
                    // elements, the found block being the first of them.
                    const BracketTreeNode* holder = inner ? block : node;
                    const char* key = inner ? "" : name;
                    for (const BracketTreeEntry& e : holder->entries) {
                        if (e.isChild && text::EqualI(e.key, key)) {
                            // Each element is a new zeroed record filled with defaults before its
                            // block is applied.
                            arr->Append(ReadStructFields(SubDesc(f), e.child, nullptr, true));
                        }
                    }
                }
                // The old array and its element records are freed only after the new array is
                // built, then replaced.
                FreeStructArray(*slot, f);
                *slot = arr;
                break;
            }
            default: {
                const char* text = node ? node->GetValue(name) : nullptr;
                // Without defaults, a value missing from the text keeps what the record already
                // holds.
                if (text || useDefaults) {
                    ReadFieldValue(f, record, text);
                }
                break;
            }
        }
    }
    return record;
}

void* ReadStructFromText(const char* text, size_t len, const SettingsStructDesc* desc) {
    // The returned record is malloc'd; FreeStructFields releases what it points to, and the record
    // itself still needs free.
    BracketTree tree(text, len);
    return ReadStructFields(desc, tree.root, nullptr, true);
}

void* ReadStructFromText(const char* text, const SettingsStructDesc* desc) {
    // A null text is passed on with length 0.
    return ReadStructFromText(text, text ? strlen(text) : 0, desc);
}

void WriteStructFields(StrBuilder& out,
                       const SettingsStructDesc* desc,
                       const void* record,
                       BracketTreeNode* prevNode,
                       int depth) {
    // Fields are written in descriptor order; each matching entry of the previous tree is removed
    // as it is written, so the final copy holds only entries the descriptor does not describe.
    const char* name = desc->fieldNames;
    for (int i = 0; i < desc->fieldCount; i++, name += strlen(name) + 1) {
        const SettingsFieldDesc* f = &desc->fields[i];
        switch (f->type) {
            case SettingsFieldKind::UnsavedStruct:
                // Left in the previous node, so its text is copied through.
                break;
            case SettingsFieldKind::Struct: {
                AppendIndent(out, depth);
                out.Append(name);
                out.Append(" [");
                out.Append(kNewline);
                size_t idx = 0;
                // The previous block is handed down so its unknown entries are kept inside this
                // block; it is removed only after the recursion, which still reads and empties it.
                BracketTreeNode* child = prevNode ? prevNode->GetChild(name, &idx) : nullptr;
                WriteStructFields(out, SubDesc(f), FieldAddr(record, f), child, depth + 1);
                AppendIndent(out, depth);
                out.Append(']');
                out.Append(kNewline);
                if (child) {
                    prevNode->RemoveEntry(idx - 1);
                }
                break;
            }
            case SettingsFieldKind::Array: {
                AppendIndent(out, depth);
                out.Append(name);
                out.Append(" [");
                out.Append(kNewline);
                const GrowArray<void*>* arr = *(GrowArray<void*>* const*)FieldAddr(record, f);
                // Elements are written with no previous node, so entries the descriptor does not
                // know are not kept inside them; null elements are skipped.
                for (size_t j = 0; arr && j < arr->Len(); j++) {
                    if (!arr->At(j)) {
                        continue;
                    }
                    AppendIndent(out, depth + 1);
                    out.Append('[');
                    out.Append(kNewline);
                    WriteStructFields(out, SubDesc(f), arr->At(j), nullptr, depth + 2);
                    AppendIndent(out, depth + 1);
                    out.Append(']');
                    out.Append(kNewline);
                }
                AppendIndent(out, depth);
                out.Append(']');
                out.Append(kNewline);
                // Every old block of this name is removed, in either written form.
                RemoveAllChildren(prevNode, name);
                break;
            }
            case SettingsFieldKind::Comment:
                // A comment with text writes '# text' at the current indent; one without text
                // writes an empty line.
                if (f->value) {
                    AppendIndent(out, depth);
                    out.Append("# ");
                    out.Append((const char*)f->value);
                }
                out.Append(kNewline);
                RemoveFirstValue(prevNode, name);
                break;
            default: {
                // If the field has nothing to write, the indent and 'name = ' already appended are
                // cut back to this mark, so no partial line is left.
                size_t mark = out.Len();
                AppendIndent(out, depth);
                out.Append(name);
                out.Append(" = ");
                if (AppendFieldValue(out, f, record)) {
                    out.Append(kNewline);
                } else {
                    out.RemoveAt(mark, out.Len() - mark);
                }
                // The previous value is removed even when no line was written, so the trailing
                // copy does not bring it back.
                RemoveFirstValue(prevNode, name);
                break;
            }
        }
    }
    // Whatever is left of the previous node, unknown keys and UnsavedStruct blocks, is copied
    // after the described fields at the same depth.
    if (prevNode) {
        WriteNodeEntries(out, prevNode, depth);
    }
}

char* SerializeStruct(const SettingsStructDesc* desc,
                      const void* record,
                      const char* prevText,
                      size_t prevLen,
                      size_t* sizeOut) {
    BracketTree prev(prevText, prevLen);
    StrBuilder out;
    // The text starts with the UTF-8 byte order mark.
    out.Append("\xEF\xBB\xBF");
    WriteStructFields(out, desc, record, prev.root, 0);
    size_t size = out.Len();
    char* res = out.StealData();
    // The size counts the byte order mark; the caller frees the returned text.
    if (sizeOut) {
        *sizeOut = res ? size : 0;
    }
    return res;
}

// Frees each element's fields and then the element block, then the array itself; a null array or a
// null element is skipped.
void FreeStructArray(GrowArray<void*>* array, const SettingsFieldDesc* field) {
    if (!array) {
        return;
    }
    for (void* el : *array) {
        if (el) {
            FreeStructFields(SubDesc(field), el);
            free(el);
        }
    }
    delete array;
}

// Frees what the record points to but not the record itself; embedded sub-records are cleared in
// place and each freed pointer is set to null, so a second call finds nothing to free.
void FreeStructFields(const SettingsStructDesc* desc, void* record) {
    for (int i = 0; i < desc->fieldCount; i++) {
        const SettingsFieldDesc* f = &desc->fields[i];
        if (f->type == SettingsFieldKind::Comment) {
            continue;
        }
        void* addr = FieldAddr(record, f);
        switch (f->type) {
            case SettingsFieldKind::Struct:
            case SettingsFieldKind::Compact:
            case SettingsFieldKind::UnsavedStruct:
                FreeStructFields(SubDesc(f), addr);
                break;
            case SettingsFieldKind::Array: {
                GrowArray<void*>** slot = (GrowArray<void*>**)addr;
                FreeStructArray(*slot, f);
                *slot = nullptr;
                break;
            }
            case SettingsFieldKind::String:
            case SettingsFieldKind::Utf8String: {
                void** slot = (void**)addr;
                free(*slot);
                *slot = nullptr;
                break;
            }
            // Number arrays are deleted and their slots set to null.
            case SettingsFieldKind::ColorArray:
                DeleteNumberArray<uint32_t>(addr);
                break;
            case SettingsFieldKind::FloatArray:
                DeleteNumberArray<float>(addr);
                break;
            case SettingsFieldKind::IntArray:
                DeleteNumberArray<int32_t>(addr);
                break;
            default:
                break;
        }
    }
}
