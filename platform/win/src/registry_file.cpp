// The registry's tree and its text form (the format is described in
// win/registry.h). The reader takes the hive file as it is on disk, possibly
// edited by hand or cut short, so it checks every step against the end of its
// input and treats anything it does not understand as one malformed line.

#include "win/crt.h"
#include "win/registry.h"
#include "win/utf16.h"
#include "win/utf8.h"

#include <algorithm>
#include <cstring>

namespace reghive {

namespace {

// Gives case-insensitive comparison keys: each UTF-16 unit is uppercased before its order key is
// taken, so "a" and "A" compare equal and sort together.
uint32_t FoldKey(wchar_t c) {
    return utf16::OrderKey(win_towupper(c));
}

// Callers pass single UTF-16 units, so any surrogate unit, paired or lone, counts as not scalar
// and is escaped or rejected.
bool IsScalar(uint32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

void AppendUtf8(std::string& out, wchar_t c) {
    char buf[4];
    // utf8::Encode returns how many of the four bytes it filled, and only those are appended.
    out.append(buf, utf8::Encode((uint32_t)c, buf));
}

const char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, uint64_t v, int digits) {
    // Writes exactly digits lowercase hex digits, most significant first and zero-padded. For
    // example, v=0x1F with digits=4 gives "001f"; too few digits drop the value's high digits.
    for (int i = digits - 1; i >= 0; i--) {
        out.push_back(kHexDigits[(v >> (4 * i)) & 0xF]);
    }
}

void AppendQuoted(std::string& out, const wchar_t* s, size_t len) {
    out.push_back('"');
    for (size_t i = 0; i < len; i++) {
        wchar_t c = s[i];
        uint32_t u = (uint32_t)c;
        switch (c) {
            case L'\\':
                out += "\\\\";
                break;
            case L'"':
                out += "\\\"";
                break;
            case L'\n':
                out += "\\n";
                break;
            case L'\r':
                out += "\\r";
                break;
            case L'\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F || !IsScalar(u)) {
                    out += "\\u{";
                    int digits = 1;
                    while (digits < 8 && (u >> (4 * digits)) != 0) {
                        digits++;
                    }
                    AppendHex(out, u, digits);
                    out.push_back('}');
                } else {
                    AppendUtf8(out, c);
                }
        }
    }
    out.push_back('"');
}

// The strings of stored string data, without terminators; the list ends at
// the first empty string, as readers of multi-strings stop there.
std::vector<std::wstring> StringsOf(const BYTE* data, size_t size) {
    std::vector<std::wstring> items;
    std::wstring cur;
    // An odd trailing byte is dropped by this division. Each unit is read with memcpy because the
    // data need not be aligned. The bytes of "a\0b\0\0c\0" give {"a","b"}.
    size_t n = size / sizeof(WCHAR);
    for (size_t i = 0; i < n; i++) {
        WCHAR c;
        memcpy(&c, data + i * sizeof(WCHAR), sizeof(WCHAR));
        if (c == 0) {
            if (cur.empty()) {
                break;
            }
            items.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // A last string with no terminator is still kept.
    if (!cur.empty()) {
        items.push_back(cur);
    }
    return items;
}

std::vector<BYTE> BytesOfWide(const std::wstring& all) {
    // Copies the raw bytes of the units and adds no terminator; callers add their own.
    std::vector<BYTE> out(all.size() * sizeof(WCHAR));
    if (!out.empty()) {
        memcpy(out.data(), all.data(), out.size());
    }
    return out;
}

std::vector<BYTE> BytesOfString(const std::wstring& s) {
    // Appends one terminator, so L"ab" becomes six bytes.
    return BytesOfWide(s + L'\0');
}

// Every item is followed by its terminator, and the list by one more. So {"a"} gives "a\0\0" and
// an empty list gives a lone "\0".
std::vector<BYTE> BytesOfMulti(const std::vector<std::wstring>& items) {
    std::wstring all;
    for (const std::wstring& s : items) {
        all += s;
        all.push_back(0);
    }
    all.push_back(0);
    return BytesOfWide(all);
}

void WriteValue(std::string& out, const Value& v) {
    // An empty name is the default value. It is written as @, which ParseValueLine reads back as
    // the empty name.
    if (v.name.empty()) {
        out.push_back('@');
    } else {
        AppendQuoted(out, v.name.data(), v.name.size());
    }
    out.push_back('=');
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::vector<std::wstring> items = StringsOf(v.data.data(), v.data.size());
            out += v.type == REG_SZ ? "sz:" : "expand_sz:";
            // Only the text before the first NUL is written; anything stored after it is left out.
            std::wstring text = items.empty() ? std::wstring() : items[0];
            AppendQuoted(out, text.data(), text.size());
            break;
        }
        case REG_MULTI_SZ: {
            // An empty list writes nothing after "multi_sz:", which the parser accepts as an empty
            // list.
            out += "multi_sz:";
            std::vector<std::wstring> items = StringsOf(v.data.data(), v.data.size());
            for (size_t i = 0; i < items.size(); i++) {
                if (i > 0) {
                    out.push_back(',');
                }
                AppendQuoted(out, items[i].data(), items[i].size());
            }
            break;
        }
        default:
            // The dword and qword forms need exactly four or eight bytes, read in native byte
            // order. Other sizes fall through to the hex form, so a three-byte REG_DWORD is
            // written as hex(4) with its raw bytes and keeps its size when read back.
            if (v.type == REG_DWORD && v.data.size() == 4) {
                uint32_t d;
                memcpy(&d, v.data.data(), 4);
                out += "dword:";
                AppendHex(out, d, 8);
                break;
            }
            if (v.type == REG_QWORD && v.data.size() == 8) {
                uint64_t q;
                memcpy(&q, v.data.data(), 8);
                out += "qword:";
                AppendHex(out, q, 16);
                break;
            }
            if (v.type == REG_BINARY) {
                out += "hex:";
            } else {
                out += "hex(";
                int digits = 1;
                while (digits < 8 && (v.type >> (4 * digits)) != 0) {
                    digits++;
                }
                AppendHex(out, v.type, digits);
                out += "):";
            }
            for (BYTE b : v.data) {
                AppendHex(out, b, 2);
            }
    }
    out.push_back('\n');
}

void WriteKey(std::string& out, const Key& key, const std::string& path, bool isRoot) {
    // A header is written for a key with values and for a non-root leaf, so an empty key survives
    // a round trip. A key with only subkeys gets none, since its descendants' paths recreate it
    // when parsed. The root gets one only when it has values; its path is empty, giving "[]",
    // which ParseKeyLine maps back to the root.
    if (!key.values.empty() || (key.subkeys.empty() && !isRoot)) {
        out += "\n[" + path + "]\n";
        for (const Value& v : key.values) {
            WriteValue(out, v);
        }
    }
    for (const std::unique_ptr<Key>& sub : key.subkeys) {
        std::string subPath = path;
        // Top-level names get no leading separator because the root's path is empty. For root,
        // "A", "B" the path becomes "A\B".
        if (!isRoot) {
            subPath.push_back('\\');
        }
        for (wchar_t c : sub->name) {
            AppendUtf8(subPath, c);
        }
        WriteKey(out, *sub, subPath, false);
    }
}

// A bounded view of one line.
class Cursor {
  public:
    Cursor(const char* p, const char* end) : p(p), end(end) {}
    bool AtEnd() const { return p == end; }
    bool Peek(char c) const { return p < end && *p == c; }
    bool Eat(char c) {
        if (Peek(c)) {
            p++;
            return true;
        }
        return false;
    }
    bool EatWord(const char* word) {
        size_t n = strlen(word);
        // Compares raw bytes, so a word matches only with exactly the same case.
        if ((size_t)(end - p) < n || memcmp(p, word, n) != 0) {
            return false;
        }
        p += n;
        return true;
    }
    void SkipBlanks() {
        while (p < end && (*p == ' ' || *p == '\t')) {
            p++;
        }
    }
    // 1..maxDigits hexadecimal digits.
    bool Hex(int maxDigits, uint64_t* v) {
        // Reads at most maxDigits digits. It fails if none were read or if another hex digit
        // follows, so too many digits, leading zeros included, are refused: Hex(8) on "000000001"
        // reads eight digits, sees "1" and returns false.
        int n = 0;
        uint64_t r = 0;
        while (p < end && n < maxDigits) {
            int d = HexValue(*p);
            if (d < 0) {
                break;
            }
            r = (r << 4) | (uint64_t)d;
            p++;
            n++;
        }
        *v = r;
        return n > 0 && (p == end || HexValue(*p) < 0);
    }
    // Pairs of hexadecimal digits up to the end.
    bool HexBytes(std::vector<BYTE>* out) {
        // Needs an even number of hex digits and nothing else up to the end. Empty input succeeds
        // with no bytes, while "abc" fails on the lone "c".
        out->clear();
        while (p < end) {
            int hi = HexValue(*p);
            int lo = end - p >= 2 ? HexValue(p[1]) : -1;
            if (hi < 0 || lo < 0) {
                return false;
            }
            out->push_back((BYTE)(hi << 4 | lo));
            p += 2;
        }
        return true;
    }
    bool Quoted(std::wstring* out) {
        out->clear();
        if (!Eat('"')) {
            return false;
        }
        while (p < end) {
            unsigned char c = (unsigned char)*p;
            if (c == '"') {
                p++;
                return true;
            }
            if (c == '\\') {
                p++;
                if (p == end) {
                    return false;
                }
                char e = *p++;
                switch (e) {
                    case '\\':
                        out->push_back(L'\\');
                        break;
                    case '"':
                        out->push_back(L'"');
                        break;
                    case 'n':
                        out->push_back(L'\n');
                        break;
                    case 'r':
                        out->push_back(L'\r');
                        break;
                    case 't':
                        out->push_back(L'\t');
                        break;
                    case 'u': {
                        uint64_t v;
                        // Takes one to eight hex digits. Zero is refused, so no NUL enters a name
                        // or string, where it would cut the data when read back.
                        if (!Eat('{') || !Hex(8, &v) || !Eat('}') || v == 0) {
                            return false;
                        }
                        out->push_back((wchar_t)(uint32_t)v);
                        break;
                    }
                    default:
                        return false;
                }
                continue;
            }
            // Raw control characters and DEL must be escaped; a bare one makes the whole string
            // fail.
            if (c < 0x20 || c == 0x7F) {
                return false;
            }
            uint32_t cp;
            bool valid;
            size_t n = utf8::Decode((const uint8_t*)p, (size_t)(end - p), &cp, &valid);
            if (!valid) {
                return false;
            }
            out->push_back((wchar_t)cp);
            p += n;
        }
        // Reaching the end of the line without a closing quote fails.
        return false;
    }

  private:
    static int HexValue(char c) { return win_hexvalue((unsigned char)c); }

    const char* p;
    const char* end;
};

// Decodes strict UTF-8 into wide text; false for invalid input.
bool DecodeUtf8(const char* s, size_t n, std::wstring* out) {
    // Unlike Cursor::Quoted, this accepts control characters; ParseKeyLine's name check rejects
    // them afterwards.
    out->clear();
    size_t i = 0;
    while (i < n) {
        uint32_t cp;
        bool valid;
        size_t used = utf8::Decode((const uint8_t*)s + i, n - i, &cp, &valid);
        if (!valid) {
            return false;
        }
        out->push_back((wchar_t)cp);
        i += used;
    }
    return true;
}

// The key a "[path]" line names, created in root; null when malformed.
Key* ParseKeyLine(const char* s, size_t n, Key* root) {
    std::wstring path;
    if (!DecodeUtf8(s, n, &path)) {
        return nullptr;
    }
    std::vector<std::wstring> names;
    size_t start = 0;
    // Splits on backslashes and skips empty pieces, so "\A\\B\" names the same key as "A\B" and an
    // empty path names the root itself. The loop runs until start passes the end so the last piece
    // is seen.
    while (start <= path.size()) {
        size_t sep = path.find(L'\\', start);
        if (sep == std::wstring::npos) {
            sep = path.size();
        }
        if (sep > start) {
            std::wstring name = path.substr(start, sep - start);
            // Every name is checked, and the kMaxDepth limit applied, before any key is created,
            // so a malformed line leaves the tree unchanged.
            if (!ValidKeyName(name) || names.size() >= kMaxDepth) {
                return nullptr;
            }
            names.push_back(name);
        }
        start = sep + 1;
    }
    Key* key = root;
    for (const std::wstring& name : names) {
        // Existing keys are reused case-insensitively, so "[a\b]" after "[A\B]" adds to the same
        // key.
        key = key->AddSubkey(name);
    }
    return key;
}

bool ParseValueLine(const char* s, size_t n, Key* key) {
    Cursor c(s, s + n);
    Value v;
    if (!c.Eat('@')) {
        // A quoted name must be non-empty, since the empty name is the default value and is
        // spelled @.
        if (!c.Quoted(&v.name) || v.name.empty()) {
            return false;
        }
    }
    c.SkipBlanks();
    if (!c.Eat('=')) {
        return false;
    }
    c.SkipBlanks();
    uint64_t num;
    bool expand = false;
    // expand is set only when the second word matched. "expand_sz:" does not start with "sz:", so
    // the order of the tests does not matter.
    if (c.EatWord("sz:") || (expand = c.EatWord("expand_sz:"))) {
        std::wstring text;
        if (!c.Quoted(&text) || !c.AtEnd()) {
            return false;
        }
        v.type = expand ? REG_EXPAND_SZ : REG_SZ;
        v.data = BytesOfString(text);
    } else if (c.EatWord("multi_sz:")) {
        std::vector<std::wstring> items;
        // Items are separated by commas, with blanks allowed around them. An empty item is refused
        // because it would end the list when the data is read back.
        if (!c.AtEnd()) {
            do {
                c.SkipBlanks();
                std::wstring item;
                if (!c.Quoted(&item) || item.empty()) {
                    return false;
                }
                items.push_back(item);
                c.SkipBlanks();
            } while (c.Eat(','));
            if (!c.AtEnd()) {
                return false;
            }
        }
        v.type = REG_MULTI_SZ;
        v.data = BytesOfMulti(items);
    } else if (c.EatWord("dword:")) {
        if (!c.Hex(8, &num) || !c.AtEnd()) {
            return false;
        }
        // Hex(8) caps the value at 32 bits, so the cast loses nothing. It is stored in native byte
        // order, as WriteValue reads it.
        uint32_t d = (uint32_t)num;
        v.type = REG_DWORD;
        v.data.resize(4);
        memcpy(v.data.data(), &d, 4);
    } else if (c.EatWord("qword:")) {
        if (!c.Hex(16, &num) || !c.AtEnd()) {
            return false;
        }
        v.type = REG_QWORD;
        v.data.resize(8);
        memcpy(v.data.data(), &num, 8);
    } else if (c.EatWord("hex:")) {
        v.type = REG_BINARY;
        if (!c.HexBytes(&v.data)) {
            return false;
        }
    } else if (c.EatWord("hex(")) {
        std::vector<BYTE> bytes;
        if (!c.Hex(8, &num) || !c.Eat(')') || !c.Eat(':') || !c.HexBytes(&bytes)) {
            return false;
        }
        v.type = (DWORD)num;
        // Data given with an explicit type is normalized. For example, "hex(1):6100" stores "a"
        // plus a terminator.
        v.data = NormalizeData(v.type, bytes.data(), bytes.size());
    } else {
        return false;
    }
    // The value is stored only after the whole line has parsed, so a failing line changes nothing.
    // An existing value with the same name in any case is replaced.
    key->SetValue(std::move(v));
    return true;
}

// The length of a line without a comment after its entry: a ";" or "#"
// that follows a blank outside quoted text starts one, as in the examples
// people copy from ("x"=sz:"..."   ; what it is for).
size_t WithoutTrailingComment(const char* s, size_t n) {
    bool quoted = false;
    // Inside quotes a backslash skips the next character, so \" does not end the quoted text. An
    // unclosed quote hides everything after it.
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (quoted) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if ((c == ';' || c == '#') && i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) {
            // For `"a"=sz:"x;y"   ; note` this keeps `"a"=sz:"x;y"`: the quoted ";" was skipped,
            // and the blanks before the comment are trimmed. A ";" right after other text, as in
            // dword:1;x, stays and makes the line fail.
            while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) {
                i--;
            }
            return i;
        }
    }
    return n;
}

}  // namespace

bool KeyNameEqual(const std::wstring& a, const std::wstring& b) {
    // Two names are equal only with the same length and every unit folded equal; there is no other
    // normalization.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (FoldKey(a[i]) != FoldKey(b[i])) {
            return false;
        }
    }
    return true;
}

bool KeyNameLess(const std::wstring& a, const std::wstring& b) {
    // Orders by folded units and then by length, so "ab" < "ABC". Names equal under KeyNameEqual
    // are neither less than the other, which the binary searches in Subkey and AddSubkey rely on.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        uint32_t x = FoldKey(a[i]), y = FoldKey(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

bool ValidKeyName(const std::wstring& name) {
    if (name.empty()) {
        return false;
    }
    for (wchar_t c : name) {
        uint32_t u = (uint32_t)c;
        // Backslash is refused since it separates names in a path. Surrogate units are refused
        // whether paired or not.
        if (c == L'\\' || u < 0x20 || u == 0x7F || !IsScalar(u)) {
            return false;
        }
    }
    return true;
}

Key* Key::Subkey(const std::wstring& name) const {
    // The binary search needs subkeys sorted by KeyNameLess, which AddSubkey keeps. The returned
    // pointer stays owned by this key.
    auto it =
        std::lower_bound(subkeys.begin(), subkeys.end(), name,
                         [](const std::unique_ptr<Key>& k, const std::wstring& n) { return KeyNameLess(k->name, n); });
    if (it != subkeys.end() && KeyNameEqual((*it)->name, name)) {
        return it->get();
    }
    return nullptr;
}

Key* Key::AddSubkey(const std::wstring& name) {
    auto it =
        std::lower_bound(subkeys.begin(), subkeys.end(), name,
                         [](const std::unique_ptr<Key>& k, const std::wstring& n) { return KeyNameLess(k->name, n); });
    // An existing key is returned with its first spelling.
    if (it != subkeys.end() && KeyNameEqual((*it)->name, name)) {
        return it->get();
    }
    auto key = std::make_unique<Key>();
    key->name = name;
    // Inserting at the lower_bound position keeps the list sorted. The name is not checked here;
    // ParseKeyLine validates it first.
    return subkeys.insert(it, std::move(key))->get();
}

Value* Key::FindValue(const std::wstring& name) {
    // The search is linear and case-insensitive. Values stay in the order they were first set,
    // which is the order Serialize writes them.
    for (Value& v : values) {
        if (KeyNameEqual(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

void Key::SetValue(Value value) {
    // A value keeps the spelling and the place it was first set with.
    if (Value* old = FindValue(value.name)) {
        old->type = value.type;
        old->data = std::move(value.data);
        return;
    }
    values.push_back(std::move(value));
}

std::vector<BYTE> NormalizeData(DWORD type, const BYTE* data, size_t size) {
    // Null data counts as empty.
    if (!data) {
        size = 0;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring s;
        // The text ends at the first NUL or the last whole unit, and exactly one terminator is
        // added. The bytes of "ab" with no terminator become six bytes, and empty input becomes a
        // lone NUL unit.
        for (size_t i = 0; i + sizeof(WCHAR) <= size; i += sizeof(WCHAR)) {
            WCHAR c;
            memcpy(&c, data + i, sizeof(WCHAR));
            if (c == 0) {
                break;
            }
            s.push_back(c);
        }
        return BytesOfString(s);
    }
    if (type == REG_MULTI_SZ) {
        // Multi-strings are cut at the first empty string, then rewritten with one terminator per
        // item plus one for the list.
        return BytesOfMulti(StringsOf(data, size));
    }
    return size ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
}

size_t Parse(const char* text, size_t size, Key* root) {
    // An oversized input counts as one error and leaves root untouched.
    if (size > kMaxFileSize) {
        return 1;
    }
    size_t pos = 0;
    size_t errors = 0;
    // A UTF-8 byte order mark at the start is skipped.
    if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        pos = 3;
    }
    Key* current = nullptr;
    while (pos < size) {
        const char* line = text + pos;
        const char* nl = static_cast<const char*>(memchr(line, '\n', size - pos));
        size_t len = nl ? (size_t)(nl - line) : size - pos;
        pos += nl ? len + 1 : len;
        size_t b = 0;
        size_t e = len;
        while (b < e && (line[b] == ' ' || line[b] == '\t')) {
            b++;
        }
        // A trailing '\r' is trimmed along with blanks, so CRLF files read the same.
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) {
            e--;
        }
        if (b == e || line[b] == ';' || line[b] == '#') {
            continue;
        }
        // Key names may hold "; ": only a key line that does not end with
        // its bracket has a comment after it.
        if (line[b] != '[' || line[e - 1] != ']') {
            e = b + WithoutTrailingComment(line + b, e - b);
        }
        if (line[b] == '[') {
            // A malformed key line sets current to null, so the value lines after it count as
            // errors instead of landing in the previous key.
            current = e - b >= 2 && line[e - 1] == ']' ? ParseKeyLine(line + b + 1, e - b - 2, root) : nullptr;
            if (!current) {
                errors++;
            }
            continue;
        }
        // A value line before any key line is an error. The count returned is the number of
        // malformed lines. Lines that parsed still change the tree, merged into whatever root
        // already held.
        if (!current || !ParseValueLine(line + b, e - b, current)) {
            errors++;
        }
    }
    return errors;
}

std::string Serialize(const Key& root) {
    // The header starts with ";" so Parse skips it as a comment. Each key block that follows
    // begins with a blank line.
    std::string out = "; registry hive: [key path] lines, each followed by its \"name\"=type:value lines\n";
    WriteKey(out, root, std::string(), true);
    return out;
}

}  // namespace reghive
