// Internals of the resource compiler shared between its files: tokens, the
// reader of script files (with #include and #define), the table of built-in
// constants, and the binary layouts.
#pragma once

#include "rc_compiler.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rc {

// A mistake in a script: reported as "file:line: error: message".
struct Error {
    std::string file;
    int line = 0;
    std::string message;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& message);

enum class Tok { End, Ident, Number, String, Punct };

struct Token {
    Tok kind = Tok::End;
    std::string text;     // spelling of identifiers, numbers and punctuation
    uint32_t number = 0;  // value of a number
    std::u16string str;   // value of a string, in UTF-16 code units
    std::string file;
    std::string dir;  // folder that files named by this token are relative to
    int line = 0;
    bool spaceBefore = false;  // white space or a comment comes before it

    bool Is(const char* punct) const { return kind == Tok::Punct && text == punct; }
    // Keywords are matched without regard to case, as RC does.
    bool IsKeyword(const char* kw) const;
};

std::string Utf16ToUtf8(const std::u16string& s);
std::u16string AsciiUpper(std::u16string s);

// One script file being read.
class Lexer {
  public:
    Lexer(std::string text, std::string file);

    // The next token of the file; *lineStart tells whether it is the first
    // one on its line (a '#' there opens a directive).
    Token Next(bool* lineStart);
    // The tokens left on the current line, for directives.
    std::vector<Token> RestOfLine();

  private:
    // Skips blanks and comments; true when any were there. *sawNewline is
    // set when a line ended; with stopAtNewline the newline is not consumed.
    bool SkipSpace(bool stopAtNewline, bool* sawNewline);
    Token Scan();
    void ReadString(Token* t);
    void ReadNumber(Token* t);

    std::string text_;
    std::string file_;
    size_t pos_ = 0;
    int line_ = 1;
    bool atLineStart_ = true;
};

// The token stream of a script after #include and #define: a stack of open
// files and a queue of tokens from macro expansions.
class Preprocessor {
  public:
    Preprocessor(const Options& options, std::vector<std::string>* inputs);

    // The first file; errors about it (it cannot be read) carry no line.
    void OpenFile(const std::string& path);
    void OpenText(const std::string& text, const std::string& name, const std::string& dir);

    Token Next();
    const Token& Peek();
    // Resolves a file named by token `at`: relative to the folder of the
    // script that names it, then the include folders.
    std::string FindFile(const std::string& name, const Token& at) const;
    // Reads a whole file named by the script and records it as an input.
    std::vector<uint8_t> ReadInput(const std::string& path, const Token& at);

  private:
    struct Frame {
        std::unique_ptr<Lexer> lexer;
        std::string dir;
        std::string canonical;  // empty for a script held in memory
    };
    Token Read();
    void Directive(Lexer& lexer, const Token& hash);
    void Include(const std::string& path, const Token& at);
    void Expand(const Token& use, const std::string& name, int depth, std::vector<Token>* out) const;

    const Options& options_;
    std::vector<std::string>* inputs_;
    std::vector<Frame> files_;
    std::set<std::string> onceFiles_;
    std::map<std::string, std::vector<Token>> macros_;
    std::deque<Token> pending_;
    std::optional<Token> peeked_;
    Token last_;  // where the end of the input is reported
};

// The Windows constants a script may name without defining them: window,
// dialog and control styles, virtual keys, languages, dialog ids.
std::optional<uint32_t> BuiltinConstant(const std::string& name);

// Binary layouts.

// Bits of an accelerator entry (fFlags of the resource, fVirt of ACCEL).
constexpr uint16_t kAccelVirtKey = 0x01;
constexpr uint16_t kAccelNoInvert = 0x02;
constexpr uint16_t kAccelShift = 0x04;
constexpr uint16_t kAccelControl = 0x08;
constexpr uint16_t kAccelAlt = 0x10;
constexpr uint16_t kAccelLast = 0x80;

struct AccelEntry {
    uint16_t flags = 0;
    uint16_t key = 0;
    uint16_t cmd = 0;
};

// Eight bytes an entry (flags, key, command, padding), the last one marked.
std::vector<uint8_t> BuildAccelerators(const std::vector<AccelEntry>& entries);

// A menu item of a MENU resource: a command (id and text), a separator
// (no id, no text) or a pop-up with its own items.
constexpr uint16_t kMenuGrayed = 0x0001;
constexpr uint16_t kMenuInactive = 0x0002;
constexpr uint16_t kMenuChecked = 0x0008;
constexpr uint16_t kMenuPopup = 0x0010;
constexpr uint16_t kMenuBarBreak = 0x0020;
constexpr uint16_t kMenuBreak = 0x0040;
constexpr uint16_t kMenuEnd = 0x0080;
constexpr uint16_t kMenuHelp = 0x4000;

struct MenuNode {
    uint16_t flags = 0;
    uint16_t id = 0;
    std::u16string text;
    std::vector<MenuNode> items;  // a pop-up's
};

// A header of two zero words, then the items depth first: flags (the last
// of each level with kMenuEnd), the id for commands, the terminated text.
std::vector<uint8_t> BuildMenu(const std::vector<MenuNode>& items);

// The 16 strings of string-table block `(id >> 4) + 1`, each a 16-bit count of
// UTF-16 units and the units; an absent string has count 0.
std::vector<uint8_t> BuildStringBlock(const std::u16string* strings[16]);

// A name or an ordinal as dialog templates store them.
struct SzOrOrd {
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::u16string text;
};

struct DialogItem {
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    SzOrOrd windowClass, title;
};

struct Dialog {
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    SzOrOrd menu, windowClass;  // empty text and no ordinal: none
    std::u16string caption;
    bool hasFont = false;
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 1;
    std::u16string typeface;
    std::vector<DialogItem> items;
};

// DLGTEMPLATEEX with its items, each item on a 4-byte boundary.
std::vector<uint8_t> BuildDialogEx(const Dialog& dialog);

// One image of an .ico or .cur file, ready for the resource table.
struct IconImage {
    std::vector<uint8_t> data;        // cursors: hot spot x and y (16 bits each), then the image
    std::vector<uint8_t> groupEntry;  // the group directory entry without its trailing id
};

// Reads an .ico (cursor false) or .cur file; a malformed file gives the
// reason in *error and no images.
std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& file, bool cursor, std::string* error);
// The group resource: the directory header and, for each image, its entry and id.
std::vector<uint8_t> BuildIconGroup(const std::vector<IconImage>& images,
                                    const std::vector<uint16_t>& ids,
                                    bool cursor);

// A .bmp file without its 14-byte file header; false when it is no bitmap file.
bool StripBitmapFileHeader(const std::vector<uint8_t>& file, std::vector<uint8_t>* out, std::string* error);

}  // namespace rc
