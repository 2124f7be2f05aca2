// Reading scripts: tokens, string escapes, #include, #define and #pragma once.
#include "rc_internal.h"
#include "win/crt.h"

#include "win/utf8.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace rc {

namespace {

// Nesting limits that only a script including or defining itself reaches.
constexpr size_t kMaxIncludeDepth = 32;
// Expand fails only once depth exceeds this, so a chain of up to 33 nested macro names still
// expands, while a macro that names itself, directly or through others, stops with an error
// instead of recursing without end.
constexpr int kMaxExpansionDepth = 32;

// Only ASCII letters and '_' start a name; bytes of 0x80 and above do not, so non-ASCII text
// outside a string reaches the "unexpected character" error in Scan.
bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// The cast keeps bytes above 0x7F from being passed as negative char values; callers treat a
// negative result as "not a hexadecimal digit".
int HexValue(char c) {
    return win_hexvalue((unsigned char)c);
}

// A code point above 0xFFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(uint32_t cp, std::u16string* out) {
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        out->push_back((char16_t)(0xD800 + (cp >> 10)));
        out->push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back((char16_t)cp);
    }
}

// Only regular files count, so a folder with the wanted name is passed over and FindFile keeps
// searching.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder that names inside a file are resolved against: "a/b.rc" gives "a", "b.rc" gives ".",
// "/b.rc" gives "/".
std::string ParentDir(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Binary mode keeps the bytes exactly, including "\r"; an empty file succeeds with empty text, and
// only a failed open or a read error gives false.
bool ReadWholeFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Kind, spelling and string value are compared, but not file, line or spacing, so the same #define
// repeated in another file is accepted.
bool SameTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].str != b[i].str) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Fail throws instead of returning; the header declares it [[noreturn]], which lets FindFile end
// with a call to it.
void Fail(const std::string& file, int line, const std::string& message) {
    throw Error{file, line, message};
}

// kw must be written in upper case, since only the token's a-z are folded; the final length check
// rejects longer names, so "Once" matches "ONCE" but "ONCES" does not.
bool Token::IsKeyword(const char* kw) const {
    if (kind != Tok::Ident) {
        return false;
    }
    size_t i = 0;
    for (; kw[i]; i++) {
        if (i >= text.size()) {
            return false;
        }
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = (char)(c - 'a' + 'A');
        }
        if (c != kw[i]) {
            return false;
        }
    }
    return i == text.size();
}

// Only a high surrogate followed by a low one is combined (D83D DE00 gives 0x1F600); any other
// unit is encoded as its own value.
std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        }
        char buf[4];
        out.append(buf, utf8::Encode(c, buf));
    }
    return out;
}

std::u16string AsciiUpper(std::u16string s) {
    for (char16_t& c : s) {
        if (c >= u'a' && c <= u'z') {
            c = (char16_t)(c - u'a' + u'A');
        }
    }
    return s;
}

// Skipping a UTF-8 byte order mark keeps it from being reported as an unexpected character, and
// the first token still counts as starting a line.
Lexer::Lexer(std::string text, std::string file) : text_(std::move(text)), file_(std::move(file)) {
    if (text_.size() >= 3 && (uint8_t)text_[0] == 0xEF && (uint8_t)text_[1] == 0xBB && (uint8_t)text_[2] == 0xBF) {
        pos_ = 3;
    }
}

// Newlines inside block comments still advance line_, so later tokens carry their true line
// numbers.
bool Lexer::SkipSpace(bool stopAtNewline, bool* sawNewline) {
    size_t start = pos_;
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '\n') {
            if (stopAtNewline) {
                break;
            }
            *sawNewline = true;
            line_++;
            pos_++;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            pos_++;
        } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
            while (pos_ < text_.size() && text_[pos_] != '\n') {
                pos_++;
            }
        } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
            int startLine = line_;
            pos_ += 2;
            for (;;) {
                if (pos_ + 1 >= text_.size()) {
                    Fail(file_, startLine, "unterminated comment");
                }
                if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
                    pos_ += 2;
                    break;
                }
                if (text_[pos_] == '\n') {
                    line_++;
                }
                pos_++;
            }
        } else {
            break;
        }
    }
    return pos_ != start;
}

// atLineStart_ stays true from a newline until the next token is taken, so the first token of the
// file and of each line reports lineStart.
Token Lexer::Next(bool* lineStart) {
    bool sawNewline = false;
    bool space = SkipSpace(false, &sawNewline);
    if (sawNewline) {
        atLineStart_ = true;
    }
    *lineStart = atLineStart_;
    atLineStart_ = false;
    Token t = Scan();
    t.spaceBefore = space;
    return t;
}

// The newline is left unconsumed, so the Next call after a directive sees it and marks the
// following token as beginning a line.
std::vector<Token> Lexer::RestOfLine() {
    std::vector<Token> out;
    for (;;) {
        bool sawNewline = false;
        bool space = SkipSpace(true, &sawNewline);
        if (pos_ >= text_.size() || text_[pos_] == '\n') {
            break;
        }
        Token t = Scan();
        t.spaceBefore = space;
        out.push_back(std::move(t));
    }
    return out;
}

// Each token carries the line of its first character; at the end of the text it stays Tok::End
// with that position.
Token Lexer::Scan() {
    Token t;
    t.file = file_;
    t.line = line_;
    if (pos_ >= text_.size()) {
        return t;
    }
    char c = text_[pos_];
    // The L prefix is dropped, so L"x" and "x" give the same UTF-16 value.
    if (c == '"' || (c == 'L' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"')) {
        if (c == 'L') {
            pos_++;
        }
        ReadString(&t);
    } else if (c >= '0' && c <= '9') {
        ReadNumber(&t);
    } else if (IsIdentStart(c)) {
        size_t start = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_])) {
            pos_++;
        }
        t.kind = Tok::Ident;
        t.text = text_.substr(start, pos_ - start);
    } else if (std::string(",|&+-*/~(){}#<>.").find(c) != std::string::npos) {
        t.kind = Tok::Punct;
        t.text = std::string(1, c);
        pos_++;
    } else {
        Fail(file_, line_, "unexpected character '" + std::string(1, c) + "'");
    }
    return t;
}

// A doubled quote stands for one quote, a raw newline ends the string with an error, and every
// error names the line where the string began.
void Lexer::ReadString(Token* t) {
    t->kind = Tok::String;
    pos_++;  // the opening quote
    for (;;) {
        if (pos_ >= text_.size() || text_[pos_] == '\n') {
            Fail(file_, t->line, "unterminated string");
        }
        char c = text_[pos_];
        if (c == '"') {
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                t->str.push_back(u'"');
                pos_ += 2;
                continue;
            }
            pos_++;
            return;
        }
        if (c == '\\') {
            if (pos_ + 1 >= text_.size()) {
                Fail(file_, t->line, "unterminated string");
            }
            char e = text_[pos_ + 1];
            pos_ += 2;
            switch (e) {
                case 'n':
                    t->str.push_back(u'\n');
                    break;
                case 'r':
                    t->str.push_back(u'\r');
                    break;
                case 't':
                    t->str.push_back(u'\t');
                    break;
                case 'a':
                    t->str.push_back(u'\a');
                    break;
                case '0':
                    t->str.push_back(u'\0');
                    break;
                case '\\':
                    t->str.push_back(u'\\');
                    break;
                case '"':
                    t->str.push_back(u'"');
                    break;
                // At most four hex digits are read so the value fits one UTF-16 unit: "\x263A"
                // gives U+263A, and in "\x263AB" the B is an ordinary character.
                case 'x': {
                    uint32_t v = 0;
                    int digits = 0;
                    while (digits < 4 && pos_ < text_.size() && HexValue(text_[pos_]) >= 0) {
                        v = v * 16 + (uint32_t)HexValue(text_[pos_]);
                        pos_++;
                        digits++;
                    }
                    if (digits == 0) {
                        Fail(file_, t->line, "\\x needs hexadecimal digits");
                    }
                    t->str.push_back((char16_t)v);
                    break;
                }
                default:
                    Fail(file_, t->line, "unknown escape sequence '\\" + std::string(1, e) + "'");
            }
            continue;
        }
        uint32_t cp;
        bool valid;
        // Decode reports how many bytes it used, and pos_ advances by that count; an invalid
        // sequence is an error rather than a replacement character.
        pos_ += utf8::Decode((const uint8_t*)text_.data() + pos_, text_.size() - pos_, &cp, &valid);
        if (!valid) {
            Fail(file_, t->line, "string is not valid UTF-8");
        }
        AppendUtf16(cp, &t->str);
    }
}

// Every identifier character is taken, so "12ab" is one bad number rather than a number and a
// name; after L/U suffixes are removed, a leading 0 is still decimal ("010" is 10), and "0x" alone
// falls to the decimal loop and fails on 'x'.
void Lexer::ReadNumber(Token* t) {
    size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) {
        pos_++;
    }
    t->kind = Tok::Number;
    t->text = text_.substr(start, pos_ - start);
    std::string digits = t->text;
    while (!digits.empty() && std::string("LlUu").find(digits.back()) != std::string::npos) {
        digits.pop_back();
    }
    uint64_t v = 0;
    bool ok = !digits.empty();
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        for (size_t i = 2; ok && i < digits.size(); i++) {
            int h = HexValue(digits[i]);
            ok = h >= 0;
            v = v * 16 + (uint64_t)(ok ? h : 0);
            // Checking after every digit keeps v at most 0xFFFFFFFF before the next step, so v *
            // 16 + 15 cannot overflow 64 bits.
            ok = ok && v <= 0xFFFFFFFFu;
        }
    } else {
        for (size_t i = 0; ok && i < digits.size(); i++) {
            ok = digits[i] >= '0' && digits[i] <= '9';
            v = v * 10 + (uint64_t)(ok ? digits[i] - '0' : 0);
            ok = ok && v <= 0xFFFFFFFFu;
        }
    }
    if (!ok) {
        Fail(file_, t->line, "bad number '" + t->text + "'");
    }
    t->number = (uint32_t)v;
}

// Only a reference to options and a pointer to inputs are kept; both must outlive the
// preprocessor.
Preprocessor::Preprocessor(const Options& options, std::vector<std::string>* inputs)
    : options_(options), inputs_(inputs) {}

void Preprocessor::OpenFile(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        Fail(path, 0, "cannot read the file");
    }
    inputs_->push_back(path);
    char real[PATH_MAX];
    std::string canonical = realpath(path.c_str(), real) ? real : path;
    files_.push_back(Frame{std::make_unique<Lexer>(std::move(text), path), ParentDir(path), canonical});
}

void Preprocessor::OpenText(const std::string& text, const std::string& name, const std::string& dir) {
    files_.push_back(Frame{std::make_unique<Lexer>(text, name), dir, ""});
}

// The once check comes first, so a file already marked is skipped silently even at the depth
// limit; the limit counts every open frame, the first file included.
void Preprocessor::Include(const std::string& path, const Token& at) {
    char real[PATH_MAX];
    std::string canonical = realpath(path.c_str(), real) ? real : path;
    if (onceFiles_.count(canonical)) {
        return;
    }
    if (files_.size() >= kMaxIncludeDepth) {
        Fail(at.file, at.line, "#include nested too deeply");
    }
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        Fail(at.file, at.line, "cannot read '" + path + "'");
    }
    inputs_->push_back(path);
    files_.push_back(Frame{std::make_unique<Lexer>(std::move(text), path), ParentDir(path), canonical});
}

// An absolute name is tried only as given; a relative one first in the folder of the token's file,
// then in each include folder in command-line order, an empty folder meaning the name as is.
std::string Preprocessor::FindFile(const std::string& name, const Token& at) const {
    if (name.empty()) {
        Fail(at.file, at.line, "empty file name");
    }
    if (name[0] == '/') {
        if (FileExists(name)) {
            return name;
        }
    } else {
        std::vector<std::string> dirs{at.dir};
        dirs.insert(dirs.end(), options_.includeDirs.begin(), options_.includeDirs.end());
        for (const std::string& dir : dirs) {
            std::string path = dir.empty() ? name : dir + "/" + name;
            if (FileExists(path)) {
                return path;
            }
        }
    }
    Fail(at.file, at.line, "file '" + name + "' not found");
}

std::vector<uint8_t> Preprocessor::ReadInput(const std::string& path, const Token& at) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        Fail(at.file, at.line, "cannot read '" + path + "'");
    }
    // Resource sizes are stored in 32 bits, so a larger file cannot be one resource.
    if (text.size() > 0xFFFFFFFFu) {
        Fail(at.file, at.line, "'" + path + "' is too large for a resource");
    }
    inputs_->push_back(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The returned reference stays valid only until the next Next or Peek call.
const Token& Preprocessor::Peek() {
    if (!peeked_) {
        peeked_ = Read();
    }
    return *peeked_;
}

Token Preprocessor::Next() {
    if (peeked_) {
        Token t = std::move(*peeked_);
        peeked_.reset();
        return t;
    }
    return Read();
}

// Queued expansion tokens come before anything from the files; when a file ends, reading resumes
// in the file that included it, just after the #include line.
Token Preprocessor::Read() {
    for (;;) {
        if (!pending_.empty()) {
            Token t = std::move(pending_.front());
            pending_.pop_front();
            return t;
        }
        if (files_.empty()) {
            Token end;
            end.file = last_.file;
            end.line = last_.line;
            return end;
        }
        Frame& frame = files_.back();
        bool lineStart;
        Token t = frame.lexer->Next(&lineStart);
        // Giving each token its file's folder lets names it carries, such as file names, resolve
        // relative to the script that wrote them.
        t.dir = frame.dir;
        if (t.kind == Tok::End) {
            if (files_.size() == 1) {
                // Only the outermost file's end is kept, so an end-of-input error points at the
                // last line of the main script.
                last_ = t;
            }
            files_.pop_back();
            continue;
        }
        if (t.Is("#")) {
            if (!lineStart) {
                Fail(t.file, t.line, "'#' must begin a line");
            }
            Directive(*frame.lexer, t);
            continue;
        }
        // Expand has already replaced nested macro names, and tokens taken from pending_ are
        // returned as they are, never checked again for macros or '#'.
        if (t.kind == Tok::Ident && macros_.count(t.text)) {
            std::vector<Token> expansion;
            Expand(t, t.text, 0, &expansion);
            pending_.insert(pending_.end(), expansion.begin(), expansion.end());
            continue;
        }
        return t;
    }
}

// Bodies are looked up when used, so a macro may name one defined after it; each copied token
// takes the place of the use, so errors point at the line that named the macro.
void Preprocessor::Expand(const Token& use, const std::string& name, int depth, std::vector<Token>* out) const {
    if (depth > kMaxExpansionDepth) {
        Fail(use.file, use.line, "the expansion of '" + use.text + "' does not end");
    }
    for (const Token& body : macros_.at(name)) {
        if (body.kind == Tok::Ident && macros_.count(body.text)) {
            Expand(use, body.text, depth + 1, out);
            continue;
        }
        Token t = body;
        t.file = use.file;
        t.dir = use.dir;
        t.line = use.line;
        out->push_back(std::move(t));
    }
}

// Directive names are matched with exact case, unlike keywords; giving the line the current file's
// folder makes #include resolve relative to that file.
void Preprocessor::Directive(Lexer& lexer, const Token& hash) {
    std::vector<Token> line = lexer.RestOfLine();
    if (line.empty() || line[0].kind != Tok::Ident) {
        Fail(hash.file, hash.line, "a directive name must follow '#'");
    }
    const std::string& name = line[0].text;
    for (Token& t : line) {
        t.dir = files_.back().dir;
    }
    if (name == "include") {
        // The '<' form is rejected before the count check, so it gets its own message.
        if (line.size() >= 2 && line[1].Is("<")) {
            Fail(hash.file, hash.line, "#include <...> is not supported: Windows constants are built in");
        }
        if (line.size() != 2 || line[1].kind != Tok::String) {
            Fail(hash.file, hash.line, "#include needs one quoted file name");
        }
        Include(FindFile(Utf16ToUtf8(line[1].str), line[1]), hash);
    } else if (name == "define") {
        if (line.size() < 2 || line[1].kind != Tok::Ident) {
            Fail(hash.file, hash.line, "#define needs a name");
        }
        const std::string& macro = line[1].text;
        // Only '(' written directly after the name means parameters; "#define X (1)" defines X as
        // the tokens "(1)".
        if (line.size() > 2 && line[2].Is("(") && !line[2].spaceBefore) {
            Fail(hash.file, hash.line, "macros with parameters are not supported");
        }
        if (BuiltinConstant(macro)) {
            Fail(hash.file, hash.line, "'" + macro + "' is a built-in constant");
        }
        std::vector<Token> body(line.begin() + 2, line.end());
        auto it = macros_.find(macro);
        // Defining a name again with the same tokens is accepted; any other body is an error.
        if (it != macros_.end() && !SameTokens(it->second, body)) {
            Fail(hash.file, hash.line, "'" + macro + "' is already defined with another value");
        }
        macros_[macro] = std::move(body);
    } else if (name == "pragma") {
        // "once" matches in any case through IsKeyword.
        if (line.size() != 2 || !line[1].IsKeyword("ONCE")) {
            Fail(hash.file, hash.line, "only #pragma once is supported");
        }
        if (!files_.back().canonical.empty()) {
            onceFiles_.insert(files_.back().canonical);
        }
    } else {
        Fail(hash.file, hash.line, "unsupported directive #" + name);
    }
}

}  // namespace rc
