// The statements of a resource script and the resources they make.
#include "rc_internal.h"

#include <array>

namespace rc {

namespace {

// Resource types the loader knows by number.
constexpr uint16_t kRtCursor = 1;
// Each numeric type becomes a ResId through Id(). Icons and cursors are stored as one kRtIcon or
// kRtCursor entry per image, plus a group entry under kRtGroupIcon or kRtGroupCursor that
// FileResource builds.
constexpr uint16_t kRtBitmap = 2;
constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtDialog = 5;
constexpr uint16_t kRtString = 6;
constexpr uint16_t kRtAccelerator = 9;
constexpr uint16_t kRtRcdata = 10;
constexpr uint16_t kRtGroupCursor = 12;
constexpr uint16_t kRtGroupIcon = 14;

// As RC does, a script that names no language writes US English.
constexpr uint16_t kDefaultLanguage = 0x0409;

// Window-style bits that are OR-ed into dialog and control styles; DialogEx uses popup, border and
// system menu as its default when a script gives no STYLE.
constexpr uint32_t kWsPopup = 0x80000000, kWsChild = 0x40000000, kWsVisible = 0x10000000;
constexpr uint32_t kWsCaption = 0x00C00000, kWsBorder = 0x00800000, kWsSysMenu = 0x00080000;
constexpr uint32_t kWsVScroll = 0x00200000, kWsGroup = 0x00020000, kWsTabStop = 0x00010000;
// Forced on whenever a dialog has a FONT statement, and refused in a STYLE that has no FONT to go
// with it.
constexpr uint32_t kDsSetFont = 0x40;

// Atoms of the predefined window classes in dialog templates.
constexpr uint16_t kAtomButton = 0x80, kAtomEdit = 0x81, kAtomStatic = 0x82, kAtomListBox = 0x83, kAtomScrollBar = 0x84,
                   kAtomComboBox = 0x85;

// Pairs a predefined class name with its atom; ControlClass compares the upper-cased class of a
// CONTROL statement against each name.
struct ClassAtom {
    const char* name;  // upper-case
    uint16_t atom;
};

// Matched by exact comparison with an upper-cased name, so "button", "Button" and BUTTON all map
// to kAtomButton.
const ClassAtom kClassAtoms[] = {
    {"BUTTON", kAtomButton},   {"EDIT", kAtomEdit},           {"STATIC", kAtomStatic},
    {"LISTBOX", kAtomListBox}, {"SCROLLBAR", kAtomScrollBar}, {"COMBOBOX", kAtomComboBox},
};

// Selects which argument layout Control() parses after a control keyword.
enum class ControlForm {
    Text,     // KEYWORD text, id, x, y, cx, cy [, style [, exstyle [, helpid]]]
    NoText,   // KEYWORD id, x, y, cx, cy [, style [, exstyle [, helpid]]]
    Icon,     // ICON text, id, x, y [, cx, cy [, style [, exstyle [, helpid]]]]
    Generic,  // CONTROL text, id, class, style, x, y, cx, cy [, exstyle [, helpid]]
};

// One control keyword of a DIALOGEX body: the layout of its arguments, the atom of its class and
// its default style bits.
struct ControlKind {
    const char* keyword;
    ControlForm form;
    uint16_t atom;
    uint32_t style;  // besides WS_CHILD | WS_VISIBLE
};

// Control() takes the row whose keyword matches. The style column is a default that a style
// argument extends with '|' or trims with NOT. CONTROL has atom 0 and no style because its class
// and style come from the statement itself.
const ControlKind kControls[] = {
    {"LTEXT", ControlForm::Text, kAtomStatic, 0x0000 | kWsGroup},
    {"RTEXT", ControlForm::Text, kAtomStatic, 0x0002 | kWsGroup},
    {"CTEXT", ControlForm::Text, kAtomStatic, 0x0001 | kWsGroup},
    {"PUSHBUTTON", ControlForm::Text, kAtomButton, 0x0000 | kWsTabStop},
    {"DEFPUSHBUTTON", ControlForm::Text, kAtomButton, 0x0001 | kWsTabStop},
    {"CHECKBOX", ControlForm::Text, kAtomButton, 0x0002 | kWsTabStop},
    {"AUTOCHECKBOX", ControlForm::Text, kAtomButton, 0x0003 | kWsTabStop},
    {"AUTORADIOBUTTON", ControlForm::Text, kAtomButton, 0x0009 | kWsTabStop},
    {"GROUPBOX", ControlForm::Text, kAtomButton, 0x0007},
    {"EDITTEXT", ControlForm::NoText, kAtomEdit, 0x0000 | kWsBorder | kWsTabStop},
    {"COMBOBOX", ControlForm::NoText, kAtomComboBox, 0x0001 | kWsTabStop},
    {"LISTBOX", ControlForm::NoText, kAtomListBox, 0x0001 | kWsBorder | kWsVScroll},
    {"ICON", ControlForm::Icon, kAtomStatic, 0x0003},
    {"CONTROL", ControlForm::Generic, 0, 0},
};

// Tells FileResource how to turn file bytes into resources: icons and cursors split into images
// plus a group, a bitmap loses its file header, and File stores the bytes unchanged.
enum class Kind { Accelerators, Dialog, Icon, Cursor, Bitmap, File };

// The "file:line" text stored with each resource and quoted in duplicate messages.
std::string Where(const Token& t) {
    return t.file + ":" + std::to_string(t.line);
}

// Names a token for error messages; a string token is called "a string" rather than quoted back.
std::string Describe(const Token& t) {
    switch (t.kind) {
        case Tok::End:
            return "the end of the file";
        case Tok::String:
            return "a string";
        default:
            return "'" + t.text + "'";
    }
}

// Widens each byte to one UTF-16 unit, which is the exact conversion for ASCII identifiers.
std::u16string Utf16OfAscii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Recursive-descent parser over the preprocessor's token stream. It appends each resource to out_
// as soon as its statement ends. String tables are the exception: they are collected in strings_
// and emitted in blocks by FlushStringTables after the last statement. Every error is reported
// through Fail.
class Parser {
  public:
    // out must outlive the parser; it is held by reference and only appended to.
    Parser(Preprocessor& pp, std::vector<Resource>* out) : pp_(pp), out_(*out) {}

    // Dispatches top-level statements until the end of input. A top-level LANGUAGE changes
    // language_ for every later statement that gives none of its own.
    void Run() {
        while (pp_.Peek().kind != Tok::End) {
            const Token& t = pp_.Peek();
            if (t.IsKeyword("LANGUAGE")) {
                pp_.Next();
                language_ = Language();
            } else if (t.IsKeyword("STRINGTABLE")) {
                StringTable();
            } else {
                ResourceStatement();
            }
        }
        // String tables go out last, so each block already holds the strings of every STRINGTABLE
        // statement in the script.
        FlushStringTables();
    }

  private:
    // Tokens.

    Token Expect(const char* punct) {
        Token t = pp_.Next();
        if (!t.Is(punct)) {
            Fail(t.file, t.line, std::string("expected '") + punct + "' but found " + Describe(t));
        }
        return t;
    }

    // Consumes the punctuation only when it is next; the optional separators and the operator
    // loops rely on other tokens being left in place.
    bool Accept(const char* punct) {
        if (pp_.Peek().Is(punct)) {
            pp_.Next();
            return true;
        }
        return false;
    }

    // Blocks open with BEGIN or '{' and close with END or '}', and the two spellings can be mixed.
    static bool IsBegin(const Token& t) { return t.IsKeyword("BEGIN") || t.Is("{"); }
    static bool IsEnd(const Token& t) { return t.IsKeyword("END") || t.Is("}"); }

    void ExpectBegin() {
        Token t = pp_.Next();
        if (!IsBegin(t)) {
            Fail(t.file, t.line, "expected BEGIN but found " + Describe(t));
        }
    }

    // True at the END of a block; the end of the file there is an error.
    bool AtEnd(const Token& begin) {
        // The opening token is passed in so that the error can point at the line of the unclosed
        // block.
        const Token& t = pp_.Peek();
        if (t.kind == Tok::End) {
            Fail(t.file, t.line, "missing END of the block opened at line " + std::to_string(begin.line));
        }
        if (IsEnd(t)) {
            pp_.Next();
            return true;
        }
        return false;
    }

    Token String(const char* what) {
        Token t = pp_.Next();
        if (t.kind != Tok::String) {
            Fail(t.file, t.line, std::string("expected ") + what + " in quotes but found " + Describe(t));
        }
        return t;
    }

    // A string that goes into a NUL-terminated field.
    std::u16string TextField(const char* what) {
        // what names the field in the message, e.g. "the caption cannot hold \0".
        Token t = String(what);
        // An embedded NUL would cut the field short once the terminated string is read back.
        if (t.str.find(u'\0') != std::u16string::npos) {
            Fail(t.file, t.line, std::string(what) + " cannot hold \\0");
        }
        return t.str;
    }

    // Integer expressions: | & + - * / ~ and parentheses over numbers,
    // #defined symbols and the built-in constants, in 32-bit arithmetic.

    uint32_t Expr() { return Or(); }

    // Precedence from loosest to tightest is '|', then '&', then '+' and '-', then '*' and '/',
    // then unary '-', '~' and parentheses, each level left-associative. Example: 1 | 2 & 3 + 4 is
    // 1 | (2 & 7) = 3.
    uint32_t Or() {
        uint32_t v = And();
        while (Accept("|")) {
            v |= And();
        }
        return v;
    }

    uint32_t And() {
        uint32_t v = Sum();
        while (Accept("&")) {
            v &= Sum();
        }
        return v;
    }

    uint32_t Sum() {
        uint32_t v = Product();
        for (;;) {
            if (Accept("+")) {
                // Unsigned arithmetic wraps modulo 2^32: 0 - 1 gives 0xFFFFFFFF.
                v += Product();
            } else if (Accept("-")) {
                v -= Product();
            } else {
                return v;
            }
        }
    }

    uint32_t Product() {
        uint32_t v = Unary();
        for (;;) {
            if (Accept("*")) {
                v *= Unary();
            } else if (pp_.Peek().Is("/")) {
                Token op = pp_.Next();
                uint32_t d = Unary();
                if (d == 0) {
                    Fail(op.file, op.line, "division by zero");
                }
                // Both operands are divided as 32-bit unsigned values.
                v /= d;
            } else {
                return v;
            }
        }
    }

    uint32_t Unary() {
        Token t = pp_.Next();
        if (t.Is("-")) {
            // Negation is 0u minus the operand, so -5 is 0xFFFFFFFB; Coord later reads that back
            // as a signed 32-bit value.
            return 0u - Unary();
        }
        if (t.Is("~")) {
            return ~Unary();
        }
        if (t.Is("(")) {
            uint32_t v = Expr();
            Expect(")");
            return v;
        }
        if (t.kind == Tok::Number) {
            return t.number;
        }
        if (t.kind == Tok::Ident) {
            // Identifiers resolve only through BuiltinConstant; an unknown name is an error, not
            // zero.
            if (auto v = BuiltinConstant(t.text)) {
                return *v;
            }
            Fail(t.file, t.line, "'" + t.text + "' is not defined");
        }
        Fail(t.file, t.line, "expected a number but found " + Describe(t));
    }

    // Styles: terms joined by '|' that add bits to `base`; "NOT term"
    // clears them instead, so that a control can drop a default bit.
    uint32_t Style(uint32_t base) {
        // Each term is parsed with And(), so at this level '|' separates terms and NOT covers one
        // whole term. Example: base 0x10 with "NOT 0x10 | 0x4" gives (0x10 & ~0x10) | 0x4 = 0x4.
        uint32_t v = base;
        do {
            bool clear = false;
            if (pp_.Peek().IsKeyword("NOT")) {
                pp_.Next();
                clear = true;
            }
            uint32_t bits = And();
            v = clear ? v & ~bits : v | bits;
        } while (Accept("|"));
        return v;
    }

    uint32_t Ranged(uint32_t min, uint32_t max, const char* what) {
        // The first token is kept so that a range error points at where the expression began.
        const Token at = pp_.Peek();
        uint32_t v = Expr();
        // The check runs on the unsigned result, so a negative expression such as -1 arrives as
        // 0xFFFFFFFF and fails any max below that.
        if (v < min || v > max) {
            Fail(at.file, at.line,
                 std::string(what) + " must be " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
                     std::to_string(v));
        }
        return v;
    }

    uint16_t Word(const char* what) { return (uint16_t)Ranged(0, 0xFFFF, what); }

    int16_t Coord() {
        const Token at = pp_.Peek();
        // Reading the unsigned result as signed lets negative coordinates through: -5 arrives as
        // 0xFFFFFFFB and becomes -5 again, while 40000 fails the range check.
        int32_t v = (int32_t)Expr();
        if (v < -32768 || v > 32767) {
            Fail(at.file, at.line, "coordinate " + std::to_string(v) + " does not fit in 16 bits");
        }
        return (int16_t)v;
    }

    uint16_t Language() {
        uint32_t primary = Ranged(0, 0x3FF, "a primary language");
        Expect(",");
        uint32_t sub = Ranged(0, 0x3F, "a sub-language");
        // The sub-language goes above the 10 primary bits: LANGUAGE 0x09, 0x01 gives (1 << 10) | 9
        // = 0x0409.
        return (uint16_t)((sub << 10) | primary);
    }

    // Resources.

    void Add(ResId type, ResId name, uint16_t language, std::vector<uint8_t> data, const Token& at) {
        if (data.size() > 0xFFFFFFFFu) {
            Fail(at.file, at.line, "the resource is too large");
        }
        // Scans every resource added so far, so a given type, name and language may appear only
        // once, whichever statement made it. That includes generated icon images and string
        // blocks.
        for (const Resource& r : out_) {
            if (r.type == type && r.name == name && r.language == language) {
                Fail(at.file, at.line, "this resource is already defined at " + r.where);
            }
        }
        // The location is recorded so that a later duplicate can name this definition.
        out_.push_back(Resource{std::move(type), std::move(name), language, std::move(data), Where(at)});
    }

    // A numeric id carries an empty name string; a named id uses 0 as its number.
    static ResId Id(uint16_t id) { return ResId{id, {}}; }

    // A resource name: a number, or a name in quotes. A bare word must be a
    // #defined id: a mistyped symbol would otherwise make a named resource
    // that no lookup by number ever finds.
    ResId Name() {
        // Quoted names are upper-cased (ASCII only) so that lookups ignore case, and an empty name
        // is refused. Anything else is an expression that must be 1 to 0xFFFF, so id 0 is refused
        // as well.
        const Token& t = pp_.Peek();
        if (t.kind == Tok::String) {
            Token s = pp_.Next();
            if (s.str.empty()) {
                Fail(s.file, s.line, "a resource name cannot be empty");
            }
            return ResId{0, AsciiUpper(s.str)};
        }
        return Id((uint16_t)Ranged(1, 0xFFFF, "a resource id"));
    }

    void ResourceStatement() {
        // The statement's first token marks where the resource is defined.
        const Token at = pp_.Peek();
        ResId name = Name();
        Token type = pp_.Next();
        // A statement has the form NAME TYPE ...; the type keyword picks the handler.
        if (type.IsKeyword("ACCELERATORS")) {
            Accelerators(name, at);
        } else if (type.IsKeyword("DIALOGEX")) {
            DialogEx(name, at);
        } else if (type.IsKeyword("ICON")) {
            FileResource(name, Id(kRtGroupIcon), Kind::Icon, at);
        } else if (type.IsKeyword("CURSOR")) {
            FileResource(name, Id(kRtGroupCursor), Kind::Cursor, at);
        } else if (type.IsKeyword("BITMAP")) {
            FileResource(name, Id(kRtBitmap), Kind::Bitmap, at);
        } else if (type.IsKeyword("RCDATA")) {
            FileResource(name, Id(kRtRcdata), Kind::File, at);
        } else if (type.IsKeyword("DIALOG") || type.IsKeyword("MENU") || type.IsKeyword("MENUEX") ||
                   type.IsKeyword("VERSIONINFO") || type.IsKeyword("STRINGTABLE") || type.IsKeyword("FONT") ||
                   type.IsKeyword("HTML") || type.IsKeyword("MESSAGETABLE")) {
            // These keywords are refused before the generic branches below, so that MENU, for
            // example, does not become a custom type named MENU.
            Fail(type.file, type.line, type.text + " resources are not supported");
        } else if (type.kind == Tok::Ident) {
            // Any other bare word is a custom type, stored under its upper-cased name.
            FileResource(name, ResId{0, AsciiUpper(Utf16OfAscii(type.text))}, Kind::File, at);
        } else if (type.kind == Tok::String && !type.str.empty()) {
            FileResource(name, ResId{0, AsciiUpper(type.str)}, Kind::File, at);
        } else if (type.kind == Tok::Number && type.number >= 1 && type.number <= 0xFFFF) {
            FileResource(name, Id((uint16_t)type.number), Kind::File, at);
        } else {
            Fail(type.file, type.line, "expected a resource type but found " + Describe(type));
        }
    }

    uint16_t ResourceLanguage() {
        // LANGUAGE clauses after the type override the script-wide language for this resource
        // only; when several are given, the last one wins.
        uint16_t language = language_;
        while (pp_.Peek().IsKeyword("LANGUAGE")) {
            pp_.Next();
            language = Language();
        }
        return language;
    }

    void FileResource(const ResId& name, const ResId& type, Kind kind, const Token& at) {
        uint16_t language = ResourceLanguage();
        // The preprocessor resolves the name and reads the bytes; both calls get the file-name
        // token so their errors point at it.
        Token file = String("a file name");
        std::string path = pp_.FindFile(Utf16ToUtf8(file.str), file);
        std::vector<uint8_t> bytes = pp_.ReadInput(path, file);
        std::string error;
        switch (kind) {
            case Kind::Icon:
            case Kind::Cursor: {
                bool cursor = kind == Kind::Cursor;
                std::vector<IconImage> images = ReadIconFile(bytes, cursor, &error);
                // An empty image list is how the reader signals failure; error then carries the
                // reason.
                if (images.empty()) {
                    Fail(file.file, file.line, path + ": " + error);
                }
                // A reference to the counter itself, so ids keep counting across every ICON (or
                // every CURSOR) statement of the script. A first icon with 3 images takes ids 1 to
                // 3 and the next icon starts at 4.
                uint16_t& next = cursor ? nextCursorId_ : nextIconId_;
                std::vector<uint16_t> ids;
                for (IconImage& image : images) {
                    // After 0xFFFF the 16-bit counter wraps to 0, which is not a usable id.
                    if (next == 0) {
                        Fail(at.file, at.line, "too many icon or cursor images");
                    }
                    ids.push_back(next);
                    // Each image becomes its own resource before the group is added; the group
                    // built below pairs images[i] with ids[i].
                    Add(Id(cursor ? kRtCursor : kRtIcon), Id(next), language, std::move(image.data), at);
                    next++;
                }
                Add(type, name, language, BuildIconGroup(images, ids, cursor), at);
                break;
            }
            case Kind::Bitmap: {
                std::vector<uint8_t> dib;
                // Bitmaps are stored without their file header; StripBitmapFileHeader fails on
                // input it does not accept.
                if (!StripBitmapFileHeader(bytes, &dib, &error)) {
                    Fail(file.file, file.line, path + ": " + error);
                }
                Add(type, name, language, std::move(dib), at);
                break;
            }
            default:
                // RCDATA and custom types keep the file's bytes unchanged.
                Add(type, name, language, std::move(bytes), at);
        }
    }

    // STRINGTABLE [LANGUAGE p, s] BEGIN id [,] "text" ... END

    struct TableString {
        // The text as given, which may contain NULs. The token is kept so that a redefinition can
        // point at the first definition.
        std::u16string text;
        Token at;
    };

    void StringTable() {
        // Skips the STRINGTABLE keyword that Run peeked.
        pp_.Next();
        uint16_t language = ResourceLanguage();
        const Token begin = pp_.Peek();
        ExpectBegin();
        // Each entry is an id, an optional comma and a quoted text.
        while (!AtEnd(begin)) {
            const Token at = pp_.Peek();
            uint16_t id = Word("a string id");
            Accept(",");
            Token text = String("the text");
            if (text.str.size() > 0xFFFF) {
                Fail(text.file, text.line, "the text is longer than 65535 UTF-16 units");
            }
            // Tables are merged per language across all STRINGTABLE statements. An id must be
            // unique within one language but may repeat in another.
            auto& table = strings_[language];
            auto it = table.find(id);
            if (it != table.end()) {
                Fail(at.file, at.line,
                     "string " + std::to_string(id) + " is already defined at " + Where(it->second.at));
            }
            table.emplace(id, TableString{text.str, at});
        }
    }

    void FlushStringTables() {
        // The maps are ordered, so each language's ids come in ascending order and the ids of one
        // block sit next to each other.
        for (const auto& [language, table] : strings_) {
            auto it = table.begin();
            while (it != table.end()) {
                // Sixteen ids share a block: id 35 is block 2, slot 3, and goes into the kRtString
                // resource named 3 (block + 1).
                uint16_t block = (uint16_t)(it->first >> 4);
                // Slots with no string stay null for BuildStringBlock.
                const std::u16string* strings[16] = {};
                // The block takes its location from its lowest id, for use if Add reports a
                // duplicate.
                const Token at = it->second.at;
                for (; it != table.end() && (it->first >> 4) == block; ++it) {
                    strings[it->first & 15] = &it->second.text;
                }
                // Block + 1 always fits in 16 bits because ids are words: the highest block is
                // 0x0FFF and its name is 0x1000.
                Add(Id(kRtString), Id((uint16_t)(block + 1)), language, BuildStringBlock(strings), at);
            }
        }
    }

    // ACCELERATORS: BEGIN event, id [, VIRTKEY|ASCII|NOINVERT|ALT|SHIFT|CONTROL]... END

    void Accelerators(const ResId& name, const Token& at) {
        // Language clauses come right after ACCELERATORS and before BEGIN.
        uint16_t language = ResourceLanguage();
        const Token begin = pp_.Peek();
        ExpectBegin();
        std::vector<AccelEntry> entries;
        while (!AtEnd(begin)) {
            const Token ev = pp_.Peek();
            // An event is either a quoted key, decoded once the options are known, or a numeric
            // key code.
            bool isText = ev.kind == Tok::String;
            uint16_t key = 0;
            if (isText) {
                pp_.Next();
            } else {
                key = Word("a key code");
            }
            Expect(",");
            AccelEntry e;
            e.cmd = Word("a command id");
            bool virt = false, ascii = false;
            // Options are a comma-separated list in any order; repeating one changes nothing.
            while (Accept(",")) {
                Token opt = pp_.Next();
                if (opt.IsKeyword("VIRTKEY")) {
                    virt = true;
                } else if (opt.IsKeyword("ASCII")) {
                    ascii = true;
                } else if (opt.IsKeyword("NOINVERT")) {
                    e.flags |= kAccelNoInvert;
                } else if (opt.IsKeyword("ALT")) {
                    e.flags |= kAccelAlt;
                } else if (opt.IsKeyword("SHIFT")) {
                    e.flags |= kAccelShift;
                } else if (opt.IsKeyword("CONTROL")) {
                    e.flags |= kAccelControl;
                } else {
                    Fail(opt.file, opt.line, "unknown accelerator option " + Describe(opt));
                }
            }
            // These checks come after the options because they depend on how the options combine.
            if (virt && ascii) {
                Fail(ev.file, ev.line, "an accelerator is either VIRTKEY or ASCII");
            }
            // Example: "a", 100, ALT fails here, while "A", 100, VIRTKEY, ALT is accepted.
            if ((e.flags & (kAccelAlt | kAccelShift | kAccelControl)) && !virt) {
                Fail(ev.file, ev.line, "ALT, SHIFT and CONTROL need VIRTKEY");
            }
            if (isText) {
                // What a quoted key means depends on VIRTKEY, so it is decoded only now.
                key = TextKey(ev, virt);
            } else if (!virt && !ascii) {
                Fail(ev.file, ev.line, "a key given as a number needs VIRTKEY or ASCII");
            }
            e.key = key;
            if (virt) {
                // VIRTKEY is recorded in the flags; ASCII is simply its absence.
                e.flags |= kAccelVirtKey;
            }
            entries.push_back(e);
        }
        // An empty table is refused, at the statement's location.
        if (entries.empty()) {
            Fail(at.file, at.line, "the accelerator table has no entries");
        }
        // Accelerator tables always get the type kRtAccelerator and the name the statement gave.
        Add(Id(kRtAccelerator), name, language, BuildAccelerators(entries), at);
    }

    // "c" is the character c; "^C" is Ctrl+C as the character code 3; with
    // VIRTKEY, "C" or "7" is the virtual key of that letter or digit.
    static uint16_t TextKey(const Token& ev, bool virt) {
        const std::u16string& s = ev.str;
        // Example: "^c" upper-cases to 'C' and returns 3, while "^1", or "^C" with VIRTKEY, fails.
        if (s.size() == 2 && s[0] == u'^') {
            char16_t c = s[1] >= u'a' && s[1] <= u'z' ? (char16_t)(s[1] - 32) : s[1];
            if (virt || c < u'A' || c > u'Z') {
                Fail(ev.file, ev.line, "\"^X\" keys take a letter and no VIRTKEY");
            }
            return (uint16_t)(c - u'A' + 1);
        }
        if (s.size() != 1) {
            Fail(ev.file, ev.line, "an accelerator key is one character, or ^ and a letter");
        }
        char16_t c = s[0];
        // With VIRTKEY a lower-case letter means its upper-case key, so "a" gives 65, the same as
        // "A". Without VIRTKEY the character code is returned unchanged, case included.
        if (virt) {
            if (c >= u'a' && c <= u'z') {
                c = (char16_t)(c - 32);
            }
            if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) {
                Fail(ev.file, ev.line, "a VIRTKEY given as text must be a letter or a digit");
            }
        }
        return c;
    }

    // DIALOGEX x, y, cx, cy [, helpid] statements... BEGIN controls... END

    SzOrOrd NameOrOrdinal(bool upper) {
        // upper is true only for MENU names; CLASS names keep their case. A value that is not a
        // string is an expression that must fit in 16 bits.
        SzOrOrd v;
        if (pp_.Peek().kind == Tok::String) {
            v.text = TextField("a name");
            if (upper) {
                v.text = AsciiUpper(v.text);
            }
        } else {
            v.isOrdinal = true;
            v.ordinal = Word("an ordinal");
        }
        return v;
    }

    void DialogEx(const ResId& name, const Token& at) {
        Dialog d;
        // The four coordinates are required and each is signed 16-bit; a fifth value is the
        // dialog's help id.
        d.x = Coord();
        Expect(",");
        d.y = Coord();
        Expect(",");
        d.cx = Coord();
        Expect(",");
        d.cy = Coord();
        if (Accept(",")) {
            d.helpId = Expr();
        }
        // A LANGUAGE statement among the dialog statements sets the language of this dialog only;
        // the script's language is the default.
        uint16_t language = language_;
        bool haveStyle = false, haveCaption = false;
        uint32_t style = 0;
        for (;;) {
            const Token t = pp_.Peek();
            // Stops at BEGIN or at the end of input; in the second case ExpectBegin below reports
            // the error.
            if (IsBegin(t) || t.kind == Tok::End) {
                break;
            }
            pp_.Next();
            if (t.IsKeyword("STYLE")) {
                // STYLE starts from 0, so an explicit style replaces the defaults below rather
                // than adding to them. With several STYLE statements the last one counts.
                style = Style(0);
                haveStyle = true;
            } else if (t.IsKeyword("EXSTYLE")) {
                d.exStyle = Style(0);
            } else if (t.IsKeyword("CAPTION")) {
                d.caption = TextField("the caption");
                haveCaption = true;
            } else if (t.IsKeyword("FONT")) {
                // A FONT takes a point size and a typeface, then optionally a weight, italic and a
                // character set, each only when the one before it was given.
                d.hasFont = true;
                d.pointSize = Word("a point size");
                Expect(",");
                d.typeface = TextField("the typeface");
                if (Accept(",")) {
                    d.weight = Word("a weight");
                    if (Accept(",")) {
                        d.italic = (uint8_t)Ranged(0, 0xFF, "italic");
                        if (Accept(",")) {
                            d.charset = (uint8_t)Ranged(0, 0xFF, "a character set");
                        }
                    }
                }
            } else if (t.IsKeyword("CLASS")) {
                d.windowClass = NameOrOrdinal(false);
            } else if (t.IsKeyword("MENU")) {
                d.menu = NameOrOrdinal(true);
            } else if (t.IsKeyword("LANGUAGE")) {
                language = Language();
            } else {
                Fail(t.file, t.line, "expected a dialog statement or BEGIN but found " + Describe(t));
            }
        }
        // The defaults RC gives: a pop-up with a border and a system menu,
        // a caption bar when there is a caption, DS_SETFONT with a FONT.
        if (!haveStyle) {
            style = kWsPopup | kWsBorder | kWsSysMenu;
        }
        if (haveCaption) {
            // The caption bit is added even on top of an explicit STYLE.
            style |= kWsCaption;
        }
        if (d.hasFont) {
            // Example: STYLE 0 together with FONT 8, "X" ends up with only kDsSetFont set.
            style |= kDsSetFont;
        } else if (style & kDsSetFont) {
            Fail(at.file, at.line, "DS_SETFONT needs a FONT statement");
        }
        d.style = style;

        // The first token of the body marks the block for a missing-END error.
        const Token begin = pp_.Peek();
        ExpectBegin();
        while (!AtEnd(begin)) {
            d.items.push_back(Control());
            // The 65536th control fails.
            if (d.items.size() > 0xFFFF) {
                Fail(begin.file, begin.line, "a dialog holds at most 65535 controls");
            }
        }
        // Added with type kRtDialog and the language chosen above; the name comes from the
        // statement.
        Add(Id(kRtDialog), name, language, BuildDialogEx(d), at);
    }

    // A control's text is a quoted string or a 16-bit ordinal; unlike NameOrOrdinal, the text is
    // never upper-cased.
    SzOrOrd ControlText() {
        SzOrOrd v;
        if (pp_.Peek().kind == Tok::String) {
            v.text = TextField("the text");
        } else {
            v.isOrdinal = true;
            v.ordinal = Word("an ordinal");
        }
        return v;
    }

    SzOrOrd ControlClass() {
        SzOrOrd v;
        const Token t = pp_.Peek();
        std::string upper;
        // A quoted name keeps its text unless it matches a predefined class, which turns it into
        // that class's atom below.
        if (t.kind == Tok::String) {
            v.text = TextField("the class name");
            upper = Utf16ToUtf8(AsciiUpper(v.text));
        } else if (t.kind == Tok::Ident && !BuiltinConstant(t.text)) {
            pp_.Next();
            upper = Utf16ToUtf8(AsciiUpper(Utf16OfAscii(t.text)));
            v.text = Utf16OfAscii(t.text);
            bool known = false;
            for (const ClassAtom& c : kClassAtoms) {
                known = known || upper == c.name;
            }
            if (!known) {
                Fail(t.file, t.line, "unknown window class '" + t.text + "' (class names go in quotes)");
            }
        } else {
            // A number or constant expression is a class atom and is used as given.
            v.isOrdinal = true;
            v.ordinal = Word("a class atom");
            return v;
        }
        // String and bare-word names that match a class in any ASCII case both end up as the atom:
        // "edit" becomes kAtomEdit.
        for (const ClassAtom& c : kClassAtoms) {
            if (upper == c.name) {
                v = SzOrOrd{true, c.atom, {}};
            }
        }
        return v;
    }

    // Reads x, y, cx and cy in that order, each a signed 16-bit coordinate.
    void Position(DialogItem* item) {
        item->x = Coord();
        Expect(",");
        item->y = Coord();
        Expect(",");
        item->cx = Coord();
        Expect(",");
        item->cy = Coord();
    }

    // The optional tail of a control: [, style [, exstyle [, helpid]]].
    void StyleTail(DialogItem* item, uint32_t base, bool withStyle) {
        // When withStyle is false the caller has already parsed the style and passes it as base,
        // and the tail starts at the extended style.
        item->style = base;
        if (withStyle) {
            // Without a comma the defaults stand, and no extended style or help id can follow
            // either.
            if (!Accept(",")) {
                return;
            }
            item->style = Style(base);
        }
        if (Accept(",")) {
            item->exStyle = Style(0);
            if (Accept(",")) {
                item->helpId = Expr();
            }
        }
    }

    DialogItem Control() {
        // The keyword picks the table row; an unknown keyword is an error.
        Token kw = pp_.Next();
        const ControlKind* kind = nullptr;
        for (const ControlKind& k : kControls) {
            if (kw.IsKeyword(k.keyword)) {
                kind = &k;
            }
        }
        if (!kind) {
            Fail(kw.file, kw.line, "expected a control but found " + Describe(kw));
        }
        DialogItem item;
        // Every table control starts as a visible child plus its row's style bits.
        uint32_t base = kWsChild | kWsVisible | kind->style;
        // The class atom comes from the row; CONTROL replaces it with the result of ControlClass.
        item.windowClass = SzOrOrd{true, kind->atom, {}};
        switch (kind->form) {
            case ControlForm::Text:
                item.title = ControlText();
                Expect(",");
                item.id = Expr();
                Expect(",");
                Position(&item);
                StyleTail(&item, base, true);
                break;
            case ControlForm::NoText:
                // NoText controls take no text argument, so the title stays a default SzOrOrd.
                item.title = SzOrOrd{};
                item.id = Expr();
                Expect(",");
                Position(&item);
                if (kw.IsKeyword("COMBOBOX")) {
                    // The kind of combo box (simple, drop-down, drop-down
                    // list) is the one given; CBS_SIMPLE only when none is.
                    StyleTail(&item, base & ~3u, true);
                    // Example: COMBOBOX with no style argument has kind bits 0 and gets 1; a style
                    // that already sets either of the two low bits keeps them.
                    if ((item.style & 3u) == 0) {
                        item.style |= 1u;
                    }
                } else {
                    StyleTail(&item, base, true);
                }
                break;
            case ControlForm::Icon:
                item.title = ControlText();
                Expect(",");
                item.id = Expr();
                Expect(",");
                item.x = Coord();
                Expect(",");
                item.y = Coord();
                // Without a size the icon keeps its default style and takes no style tail; cx and
                // cy keep DialogItem's initial values.
                item.style = base;
                if (Accept(",")) {
                    item.cx = Coord();
                    Expect(",");
                    item.cy = Coord();
                    StyleTail(&item, base, true);
                }
                break;
            case ControlForm::Generic:
                item.title = ControlText();
                Expect(",");
                item.id = Expr();
                Expect(",");
                item.windowClass = ControlClass();
                Expect(",");
                // The style is required for CONTROL and starts from visible child only; NOT can
                // clear either of those bits.
                item.style = Style(kWsChild | kWsVisible);
                Expect(",");
                Position(&item);
                // Only an extended style and a help id may follow.
                StyleTail(&item, item.style, false);
                break;
        }
        return item;
    }

    Preprocessor& pp_;
    std::vector<Resource>& out_;
    // The script-wide language, changed by top-level LANGUAGE statements.
    uint16_t language_ = kDefaultLanguage;
    // Maps language, then string id, to its text. StringTable fills it and FlushStringTables turns
    // it into resources.
    std::map<uint16_t, std::map<uint16_t, TableString>> strings_;
    // The next free ids for generated image resources, with a separate counter for icons and for
    // cursors.
    uint16_t nextIconId_ = 1, nextCursorId_ = 1;
};

std::string FormatError(const Error& e) {
    // A line of 0 means no line is known, which gives "file: error: message".
    if (e.line > 0) {
        return e.file + ":" + std::to_string(e.line) + ": error: " + e.message;
    }
    return e.file + ": error: " + e.message;
}

}  // namespace

Result CompileFile(const std::string& path, const Options& options) {
    // If the preprocessor or parser throws an Error, the result holds the formatted message and no
    // resources, while r.inputs keeps whatever was recorded before the failure; ok is not set.
    Result r;
    try {
        Preprocessor pp(options, &r.inputs);
        pp.OpenFile(path);
        // Parsing starts once the file is open; the parser is a temporary that writes straight
        // into r.resources.
        Parser(pp, &r.resources).Run();
        r.ok = true;
    } catch (const Error& e) {
        r.error = FormatError(e);
        r.resources.clear();
    }
    return r;
}

Result CompileText(const std::string& text, const std::string& name, const std::string& dir, const Options& options) {
    Result r;
    try {
        Preprocessor pp(options, &r.inputs);
        // The same as CompileFile, except that the preprocessor reads text held in memory rather
        // than a file path.
        pp.OpenText(text, name, dir);
        Parser(pp, &r.resources).Run();
        r.ok = true;
    } catch (const Error& e) {
        r.error = FormatError(e);
        r.resources.clear();
    }
    return r;
}

}  // namespace rc
