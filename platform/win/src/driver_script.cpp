// The script runner: reads a driver script (one command per line), checks
// all of it before anything runs, and runs it on the UI thread one step per
// idle moment (see win/driver.h for why). Any failure ends the run at once
// with kFailureExit.
#include "driver_internal.h"

#include "win/time.h"
#include "win/utf8.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace drv {

using namespace detail;

namespace {

// How often the script looks whether its UI thread is free for the next
// step; the step itself only runs once that thread has nothing else to do.
constexpr UINT kTickMs = 10;
// Seconds before the watchdog ends a run; a positive VPDF_SCRIPT_TIMEOUT replaces it.
constexpr int kDefaultRunSeconds = 120;
// No limit on the arguments of a command.
constexpr size_t kMany = 100000;

// quoted tells a keyword written bare from the same word in quotes: cancel is the keyword,
// "cancel" is text.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into tokens: runs of non-blank characters in which double
// quotes group blanks and are removed. Inside quotes \" \\ \n \t are escapes;
// other backslashes stay (they escape separators of window paths). A token
// starting with '#' begins a comment.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* error) {
    out->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        // Only a '#' that starts a token begins a comment; inside a token, as in a#b, it is kept.
        if (line[i] == '#') {
            return true;
        }
        Token t;
        bool inQuotes = false;
        // Quotes may open and close mid-token, so ab"c d"e becomes the single token abc de.
        while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
            char c = line[i++];
            if (c == '"') {
                inQuotes = !inQuotes;
                // Set even for "", so an empty quoted token is kept as an empty argument.
                t.quoted = true;
            } else if (inQuotes && c == '\\' && i < line.size()) {
                char e = line[i];
                if (e == '"' || e == '\\') {
                    t.text.push_back(e);
                    i++;
                } else if (e == 'n' || e == 't') {
                    t.text.push_back(e == 'n' ? '\n' : '\t');
                    i++;
                } else {
                    // The backslash is kept and the next character is read on its own, so "a\b"
                    // stays a\b.
                    t.text.push_back(c);
                }
            } else {
                t.text.push_back(c);
            }
        }
        if (inQuotes) {
            *error = "unterminated quote";
            return false;
        }
        out->push_back(std::move(t));
    }
    return true;
}

enum class Op {
    Find,
    Focus,
    Key,
    Type,
    Move,
    Click,
    DoubleClick,
    MouseDown,
    MouseUp,
    Wheel,
    Command,
    MenuBar,
    Post,
    Send,
    WaitIdle,
    WaitWindow,
    WaitGone,
    WaitText,
    WaitAnswered,
    Dump,
    Capture,
    Expect,
    Quit,
};

// One checked command. value is shared: wheel delta, command ID, dialog ID or exit code, by op.
// msg, wParam and lParam serve post and send; command packs its wParam too. timeout matters only
// to the wait ops.
struct Step {
    int line = 0;
    Op op = Op::Quit;
    std::string path;
    std::string text;  // chords, typed text, awaited text, file name
    int x = 0, y = 0, value = 0;
    Button button = Button::Left;
    bool flag = false;  // wheel: horizontal; capture: client area
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD timeout = kDefaultTimeout;
    Prompt prompt = Prompt::MessageBox;
    std::wstring match;
    Answer answer;
};

// Decimal (with an optional '-') or 0x hexadecimal, nothing else around it.
bool IsNumber(const std::string& s, long long* value) {
    // The first-character check refuses leading blanks and '+', which strtoll itself would accept.
    if (s.empty() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    // The prefix needs digits after it; "0x" alone is read as decimal and fails at the 'x'.
    bool hex = s.size() > 2 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0);
    *value = hex ? (long long)std::strtoull(s.c_str(), &end, 16) : std::strtoll(s.c_str(), &end, 10);
    // errno catches out-of-range values, *end == 0 trailing characters, and end != start a string
    // with no digits.
    return errno == 0 && end && *end == 0 && end != s.c_str();
}

bool MessageNumber(const std::string& name, UINT* msg) {
    static const struct {
        const char* name;
        UINT msg;
    } names[] = {
        {"WM_NULL", WM_NULL},
        {"WM_CLOSE", WM_CLOSE},
        {"WM_COMMAND", WM_COMMAND},
        {"WM_SYSCOMMAND", WM_SYSCOMMAND},
        {"WM_KEYDOWN", WM_KEYDOWN},
        {"WM_KEYUP", WM_KEYUP},
        {"WM_CHAR", WM_CHAR},
        {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
        {"WM_SYSKEYUP", WM_SYSKEYUP},
        {"WM_TIMER", WM_TIMER},
        {"WM_HSCROLL", WM_HSCROLL},
        {"WM_VSCROLL", WM_VSCROLL},
        {"WM_MOUSEWHEEL", WM_MOUSEWHEEL},
        {"WM_MOUSEMOVE", WM_MOUSEMOVE},
        {"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
        {"WM_LBUTTONUP", WM_LBUTTONUP},
        {"WM_SETFOCUS", WM_SETFOCUS},
        {"WM_USER", WM_USER},
        {"WM_APP", WM_APP},
    };
    // "WM_USER+5" splits into the base WM_USER and the offset 5; the offset may be hex, e.g.
    // "WM_APP+0x10".
    size_t plus = name.find('+');
    std::string base = name.substr(0, plus);
    long long offset = 0;
    if (plus != std::string::npos && (!IsNumber(name.substr(plus + 1), &offset) || offset < 0 || offset > 0xFFFF)) {
        return false;
    }
    for (const auto& n : names) {
        if (base == n.name) {
            *msg = n.msg + (UINT)offset;
            return true;
        }
    }
    long long v;
    // A bare number is taken only without '+', so "1024+1" is refused.
    if (plus == std::string::npos && IsNumber(name, &v) && v >= 0 && v <= 0xFFFFFFFFLL) {
        *msg = (UINT)v;
        return true;
    }
    return false;
}

bool MessageBoxButton(const std::string& name, int* button) {
    static const struct {
        const char* name;
        int id;
    } names[] = {{"ok", 1}, {"cancel", 2}, {"abort", 3}, {"retry", 4},     {"ignore", 5},   {"yes", 6},
                 {"no", 7}, {"close", 8},  {"help", 9},  {"tryagain", 10}, {"continue", 11}};
    for (const auto& n : names) {
        if (name == n.name) {
            *button = n.id;
            return true;
        }
    }
    long long v;
    // Any other ID from 1 to 0xFFFF is accepted, for buttons the names do not cover.
    if (IsNumber(name, &v) && v > 0 && v < 0x10000) {
        *button = (int)v;
        return true;
    }
    return false;
}

// Checks one command and fills its step; false with the reason.
class Parser {
  public:
    // Keeps references: tokens and step must outlive the parser, and tokens must not be empty,
    // since Parse reads t[0] without a check.
    Parser(const std::vector<Token>& tokens, Step* step) : t(tokens), s(step) {}

    bool Parse(std::string* error) {
        const std::string& cmd = t[0].text;
        err = error;
        if (cmd == "find" || cmd == "focus") {
            s->op = cmd == "find" ? Op::Find : Op::Focus;
            return Count(1, 1) && PathAt(1, &s->path);
        }
        if (cmd == "key") {
            s->op = Op::Key;
            // Each chord is checked now, so an unknown key fails at parse time. The step keeps the
            // chords joined by single spaces, e.g. "ctrl+a ctrl+c".
            if (!Count(1, kMany)) {
                return false;
            }
            for (size_t i = 1; i < t.size(); i++) {
                std::vector<UINT> keys;
                if (!ParseChord(t[i].text, &keys)) {
                    return Fail("unknown key in \"" + t[i].text + "\"");
                }
                s->text += (i > 1 ? " " : "") + t[i].text;
            }
            return true;
        }
        if (cmd == "type") {
            s->op = Op::Type;
            // Guarded because the argument may be missing; Count then reports it.
            s->text = t.size() > 1 ? t[1].text : "";
            return Count(1, 1);
        }
        if (cmd == "move") {
            s->op = Op::Move;
            return Count(3, 3) && PathAt(1, &s->path) && Int(2, &s->x) && Int(3, &s->y);
        }
        if (cmd == "click" || cmd == "dblclick" || cmd == "mouse-down" || cmd == "mouse-up") {
            s->op = cmd == "click"        ? Op::Click
                    : cmd == "dblclick"   ? Op::DoubleClick
                    : cmd == "mouse-down" ? Op::MouseDown
                                          : Op::MouseUp;
            if (!Count(3, 4) || !PathAt(1, &s->path) || !Int(2, &s->x) || !Int(3, &s->y)) {
                return false;
            }
            // The button token is optional and the step keeps Button::Left without it.
            return t.size() < 5 || ParseButton(t[4].text, &s->button) || Fail("unknown button \"" + t[4].text + "\"");
        }
        if (cmd == "wheel") {
            s->op = Op::Wheel;
            if (!Count(4, 5) || !PathAt(1, &s->path) || !Int(2, &s->x) || !Int(3, &s->y) || !Int(4, &s->value)) {
                return false;
            }
            // Six tokens can only mean the optional fifth argument, which must be "horizontal".
            s->flag = t.size() == 6;
            return !s->flag || t[5].text == "horizontal" || Fail("expected \"horizontal\"");
        }
        if (cmd == "command") {
            s->op = Op::Command;
            int code = 0;
            if (!Count(2, 3) || !PathAt(1, &s->path) || !Int(2, &s->value) || (t.size() == 4 && !Int(3, &code))) {
                return false;
            }
            // The ID goes in the low word and the notification code in the high word: command ID
            // 100 with code 1 gives 0x00010064.
            s->wParam = MAKEWPARAM(s->value, code);
            return true;
        }
        if (cmd == "menu") {
            s->op = Op::MenuBar;
            if (!Count(2, 2) || !PathAt(1, &s->path)) {
                return false;
            }
            s->text = t[2].text;
            return true;
        }
        if (cmd == "post" || cmd == "send") {
            s->op = cmd == "post" ? Op::Post : Op::Send;
            if (!Count(2, 4) || !PathAt(1, &s->path)) {
                return false;
            }
            if (!MessageNumber(t[2].text, &s->msg)) {
                return Fail("unknown message \"" + t[2].text + "\"");
            }
            long long v;
            if (t.size() > 3) {
                if (!IsNumber(t[3].text, &v)) {
                    return Fail("bad wParam \"" + t[3].text + "\"");
                }
                // wParam and lParam stay 0 when not given.
                s->wParam = (WPARAM)v;
            }
            if (t.size() > 4) {
                if (!IsNumber(t[4].text, &v)) {
                    return Fail("bad lParam \"" + t[4].text + "\"");
                }
                s->lParam = (LPARAM)v;
            }
            return true;
        }
        if (cmd == "wait-idle") {
            s->op = Op::WaitIdle;
            return Count(0, 1) && Timeout(1);
        }
        if (cmd == "wait-answered") {
            s->op = Op::WaitAnswered;
            return Count(0, 1) && Timeout(1);
        }
        if (cmd == "wait-window" || cmd == "wait-gone") {
            s->op = cmd == "wait-window" ? Op::WaitWindow : Op::WaitGone;
            return Count(1, 2) && PathAt(1, &s->path) && Timeout(2);
        }
        if (cmd == "wait-text") {
            s->op = Op::WaitText;
            if (!Count(2, 3) || !PathAt(1, &s->path)) {
                return false;
            }
            s->text = t[2].text;
            return Timeout(3);
        }
        if (cmd == "dump") {
            s->op = Op::Dump;
            if (!Count(1, 2)) {
                return false;
            }
            // The file name comes first ("-" writes to stdout). Without a path the step's path
            // stays empty, so Execute looks up no window and dumps with a null target.
            s->text = t[1].text;
            return t.size() < 3 || PathAt(2, &s->path);
        }
        if (cmd == "capture") {
            s->op = Op::Capture;
            if (!Count(2, 3) || !PathAt(1, &s->path)) {
                return false;
            }
            s->text = t[2].text;
            // The client area is the default; "window" clears the flag.
            s->flag = true;
            if (t.size() == 4) {
                if (t[3].text != "client" && t[3].text != "window") {
                    return Fail("expected \"client\" or \"window\"");
                }
                s->flag = t[3].text == "client";
            }
            return true;
        }
        if (cmd == "expect-msgbox") {
            s->op = Op::Expect;
            s->prompt = Prompt::MessageBox;
            if (!Count(1, 2)) {
                return false;
            }
            if (!MessageBoxButton(t[1].text, &s->answer.button)) {
                return Fail("unknown message box answer \"" + t[1].text + "\"");
            }
            // An empty match when no text is given.
            s->match = t.size() > 2 ? utf8::ToWide(t[2].text) : std::wstring();
            return true;
        }
        if (cmd == "expect-dialog") {
            s->op = Op::Expect;
            s->prompt = Prompt::Dialog;
            return Count(1, kMany) && Int(1, &s->value) && Actions();
        }
        if (cmd == "expect-file") {
            s->op = Op::Expect;
            // Only "open" takes several paths; the size check keeps t[1] from being read on a bare
            // command, which Count then refuses.
            if (!Count(2, t.size() > 1 && t[1].text == "open" ? kMany : 2)) {
                return false;
            }
            if (t[1].text != "open" && t[1].text != "save") {
                return Fail("expected \"open\" or \"save\"");
            }
            s->prompt = t[1].text == "open" ? Prompt::OpenFile : Prompt::SaveFile;
            // Only the unquoted word means show; "show" in quotes is a file name.
            if (!t[2].quoted && t[2].text == "show") {
                // The dialog itself, for the script to look at and work.
                s->answer.show = true;
                return t.size() == 3 || Fail("\"show\" takes no paths after it");
            }
            // The first path goes to answer.text. Extra paths build answer.files with that first
            // path put in front, so expect-file open a.pdf b.pdf gives text a.pdf and files
            // [a.pdf, b.pdf].
            CancelOrText(t[2]);
            // Several paths: a multiple selection in one folder.
            for (size_t i = 3; i < t.size(); i++) {
                if (s->answer.cancel) {
                    return Fail("\"cancel\" takes no paths after it");
                }
                s->answer.files.push_back(utf8::ToWide(t[i].text));
            }
            if (!s->answer.files.empty()) {
                s->answer.files.insert(s->answer.files.begin(), s->answer.text);
            }
            return true;
        }
        if (cmd == "expect-pin") {
            s->op = Op::Expect;
            s->prompt = Prompt::Pin;
            if (!Count(1, 1)) {
                return false;
            }
            CancelOrText(t[1]);
            return true;
        }
        if (cmd == "quit") {
            s->op = Op::Quit;
            // The exit code is 0 when not given.
            return Count(0, 1) && (t.size() < 2 || Int(1, &s->value)) &&
                   ((s->value >= 0 && s->value <= 255) || Fail("exit codes are 0 to 255"));
        }
        return Fail("unknown command \"" + cmd + "\"");
    }

  private:
    // Returns false so it can end an && or || chain in Parse.
    bool Fail(const std::string& why) {
        *err = why;
        return false;
    }

    // Counts the arguments after the command word. The message reads, e.g., "key" takes at least 1
    // argument, not 0.
    bool Count(size_t min, size_t max) {
        size_t n = t.size() - 1;
        if (n < min || n > max) {
            std::string count = min == max     ? std::to_string(min)
                                : max >= kMany ? "at least " + std::to_string(min)
                                               : std::to_string(min) + " to " + std::to_string(max);
            return Fail("\"" + t[0].text + "\" takes " + count +
                        (min == 1 && (max == 1 || max >= kMany) ? " argument" : " arguments") + ", not " +
                        std::to_string(n));
        }
        return true;
    }

    bool PathAt(size_t i, std::string* path) {
        std::string why;
        if (!ValidPath(t[i].text, &why)) {
            return Fail(why);
        }
        *path = t[i].text;
        return true;
    }

    bool Int(size_t i, int* value) {
        long long v;
        // Values up to UINT32_MAX pass and are cast to int, so 0xFFFFFFFF arrives as -1.
        if (!IsNumber(t[i].text, &v) || v < INT32_MIN || v > UINT32_MAX) {
            return Fail("expected a number, not \"" + t[i].text + "\"");
        }
        *value = (int)v;
        return true;
    }

    bool Timeout(size_t i) {
        int ms;
        // Without the argument the step keeps kDefaultTimeout. Zero is allowed: the condition must
        // then hold at the first tick.
        if (t.size() <= i) {
            return true;
        }
        if (!Int(i, &ms) || ms < 0) {
            return Fail("bad time-out \"" + t[i].text + "\"");
        }
        s->timeout = (DWORD)ms;
        return true;
    }

    void CancelOrText(const Token& token) {
        // As in expect-file, only the unquoted word means cancel.
        if (!token.quoted && token.text == "cancel") {
            s->answer.cancel = true;
        } else {
            s->answer.text = utf8::ToWide(token.text);
        }
    }

    // text CTRL "value" | check CTRL 0|1|2 | select CTRL INDEX|"text" | press CTRL
    bool Actions() {
        // Actions begin after the dialog ID. press takes two tokens, the others three: text 1001
        // "abc" press 1 sets control 1001 to abc, then presses control 1.
        size_t i = 2;
        while (i < t.size()) {
            const std::string& a = t[i].text;
            DialogAction action{};
            bool withValue = a != "press";
            if (a == "text") {
                action.kind = DialogAction::SetText;
            } else if (a == "check") {
                action.kind = DialogAction::Check;
            } else if (a == "select") {
                action.kind = DialogAction::Select;
            } else if (a == "press") {
                action.kind = DialogAction::Press;
            } else {
                return Fail("unknown dialog action \"" + a + "\"");
            }
            if (i + (withValue ? 3 : 2) > t.size()) {
                return Fail("dialog action \"" + a + "\" lacks its arguments");
            }
            if (!Int(i + 1, &action.control)) {
                return false;
            }
            if (withValue) {
                const Token& v = t[i + 2];
                // For select a quoted value picks by text and an unquoted one by index.
                if (action.kind == DialogAction::SetText || (action.kind == DialogAction::Select && v.quoted)) {
                    action.text = utf8::ToWide(v.text);
                } else if (!Int(i + 2, &action.value)) {
                    return false;
                } else if (action.kind == DialogAction::Check && (action.value < 0 || action.value > 2)) {
                    return Fail("check states are 0, 1 and 2");
                }
            }
            s->answer.actions.push_back(std::move(action));
            i += withValue ? 3 : 2;
        }
        return true;
    }

    const std::vector<Token>& t;
    Step* s;
    std::string* err = nullptr;
};

// The whole script is checked before any step runs; the first bad line stops the parse with
// name:line: reason. Blank and comment lines are skipped but still counted, so line numbers match
// the file.
bool ParseScript(std::string_view text, std::string_view name, std::vector<Step>* steps, std::string* error) {
    steps->clear();
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    std::vector<Token> tokens;
    while (std::getline(in, line)) {
        number++;
        std::string why;
        if (!Tokenize(line, &tokens, &why)) {
            *error = std::string(name) + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        if (tokens.empty()) {
            continue;
        }
        Step step;
        step.line = number;
        if (!Parser(tokens, &step).Parse(&why)) {
            *error = std::string(name) + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        steps->push_back(std::move(step));
    }
    return true;
}

// The running script; touched only on its UI thread.
struct Runner {
    std::string name;
    std::vector<Step> steps;
    // Index of the next step to run.
    size_t next = 0;
    // The window set by find and wait-window; paths are resolved against it.
    HWND current = nullptr;
    // 0 means the current wait has not yet had its first tick.
    ULONGLONG waitStart = 0;
    UINT_PTR timer = 0;
    bool finished = false;
    int exitCode = 0;
};

// At most one script runs at a time; Start replaces it.
Runner* gRunner = nullptr;
// Set once a script started from the environment has decided its exit code.
bool gFromEnvironment = false;

std::string Where(const Runner& r, const Step& s) {
    return r.name + ":" + std::to_string(s.line) + ": ";
}

// Runs only once: pending prompts are recorded as failures, and any failure turns the code into
// kFailureExit before the message loop is told to quit.
void Finish(Runner& r, int code) {
    if (r.finished) {
        return;
    }
    r.finished = true;
    KillTimer(nullptr, r.timer);
    for (const std::string& p : DescribePending()) {
        RecordFailure(r.name + ": expected " + p + " never came");
    }
    if (!Failures().empty()) {
        code = kFailureExit;
    }
    r.exitCode = code;
    Log(r.name + ": quit " + std::to_string(code));
    PostQuitMessage(code);
}

void Fail(Runner& r, const std::string& why) {
    RecordFailure(why);
    Finish(r, kFailureExit);
}

bool WriteFile(const std::string& file, const std::string& text) {
    // "-" means stdout, flushed so the text arrives before later output.
    if (file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0;
    }
    return ReplaceFileContents(file, text.data(), text.size());
}

// Runs one step that does not wait; false with the reason.
// A negative coordinate counts from the client area's right or bottom edge
// (-1 is the last pixel), for controls placed against that edge.
int FromEdge(HWND hwnd, int v, bool horizontal) {
    RECT rc;
    // A failed GetClientRect leaves the value unchanged. With a client width of 200, x = -1 gives
    // 199.
    if (v >= 0 || !GetClientRect(hwnd, &rc)) {
        return v;
    }
    return (horizontal ? rc.right : rc.bottom) + v;
}

// Any step with a path first resolves it against r.current and fails when no window matches. A
// step that fails without a reason is reported by Tick as "failed".
bool Execute(Runner& r, const Step& s, std::string* why) {
    HWND target = nullptr;
    if (!s.path.empty()) {
        target = Find(s.path, r.current);
        if (!target) {
            *why = "no window matches " + s.path;
            return false;
        }
    }
    switch (s.op) {
        case Op::Find:
            r.current = target;
            return true;
        case Op::Focus:
            // The comma expression sets the reason and yields false.
            return Focus(target) || (*why = "cannot focus " + s.path, false);
        case Op::Key:
            return Keys(s.text);
        case Op::Type:
            Type(s.text);
            return true;
        case Op::Move:
            return MouseMove(target, FromEdge(target, s.x, true), FromEdge(target, s.y, false));
        case Op::Click:
        case Op::DoubleClick:
            return Click(target, FromEdge(target, s.x, true), FromEdge(target, s.y, false), s.button,
                         s.op == Op::Click ? 1 : 2);
        case Op::MouseDown:
        case Op::MouseUp:
            return MouseButton(target, FromEdge(target, s.x, true), FromEdge(target, s.y, false), s.button,
                               s.op == Op::MouseDown);
        case Op::Wheel:
            return Wheel(target, FromEdge(target, s.x, true), FromEdge(target, s.y, false), s.value, s.flag);
        case Op::MenuBar:
            return MenuBarClick(target, s.text) || (*why = "no menu bar item \"" + s.text + "\" in " + s.path, false);
        case Op::Command:
        case Op::Post:
            return PostMessageW(target, s.op == Op::Command ? WM_COMMAND : s.msg, s.wParam, s.lParam) ||
                   (*why = "cannot post to " + s.path, false);
        case Op::Send:
            // The result is not checked; the call may run a modal loop in which ticks go on, as
            // Tick explains.
            SendMessageW(target, s.msg, s.wParam, s.lParam);
            return true;
        case Op::Dump:
            return WriteFile(s.text, Dump(target)) || (*why = "cannot write " + s.text, false);
        case Op::Capture:
            return Capture(target, s.flag, s.text) || (*why = "cannot capture " + s.path + " to " + s.text, false);
        case Op::Expect: {
            // Only dialog prompts are matched by ID; the others get 0.
            int id = s.prompt == Prompt::Dialog ? s.value : 0;
            Expect(s.prompt, id, s.match, s.answer);
            return true;
        }
        case Op::Quit:
            // Finish marks the run finished, so later ticks do nothing.
            Finish(r, s.value);
            return true;
        // Reached only by the wait ops, which Tick never hands to Execute.
        default:
            return true;
    }
}

// A waiting step: true once what it waits for holds.
bool Holds(Runner& r, const Step& s) {
    switch (s.op) {
        case Op::WaitIdle:
            return IsIdle();
        case Op::WaitAnswered:
            return PendingAnswers() == 0;
        case Op::WaitWindow:
            if (HWND h = Find(s.path, r.current)) {
                // The found window becomes current, so later paths are resolved against it.
                r.current = h;
                return true;
            }
            return false;
        case Op::WaitGone:
            return Find(s.path, r.current) == nullptr;
        case Op::WaitText: {
            HWND h = Find(s.path, r.current);
            if (!h) {
                return false;
            }
            int n = GetWindowTextLengthW(h);
            std::wstring text((size_t)std::max(n, 0) + 1, L'\0');
            text.resize((size_t)std::max(GetWindowTextW(h, text.data(), (int)text.size()), 0));
            // The whole window text must equal the awaited text, not merely contain it.
            return text == utf8::ToWide(s.text);
        }
        default:
            return true;
    }
}

bool IsWait(Op op) {
    return op == Op::WaitIdle || op == Op::WaitWindow || op == Op::WaitGone || op == Op::WaitText ||
           op == Op::WaitAnswered;
}

// One step per tick. A step that sends a message may run a modal loop in
// which further ticks come: the step is counted as taken before it runs, so
// those ticks go on with the steps after it.
void Tick(HWND, UINT, UINT_PTR, DWORD) {
    Runner* r = gRunner;
    if (!r || r->finished) {
        return;
    }
    // A failure recorded outside the steps, such as an unanswered prompt or an unreadable script,
    // ends the run at the next tick.
    if (!Failures().empty()) {
        Finish(*r, kFailureExit);  // a prompt went unanswered: stop here
        return;
    }
    if (r->next >= r->steps.size()) {
        Finish(*r, 0);
        return;
    }
    const Step& s = r->steps[r->next];
    if (IsWait(s.op)) {
        // The time-out runs from the first tick of the wait: with 500 ms and 10 ms ticks the
        // condition is checked about fifty times.
        if (!r->waitStart) {
            r->waitStart = GetTickCount64();
        }
        if (Holds(*r, s)) {
            r->next++;
            r->waitStart = 0;
        } else if (GetTickCount64() - r->waitStart >= s.timeout) {
            Fail(*r, Where(*r, s) + "timed out after " + std::to_string(s.timeout) + " ms");
        }
        return;
    }
    // Counted before it runs; see above.
    r->next++;
    std::string why;
    if (!Execute(*r, s, &why)) {
        Fail(*r, Where(*r, s) + (why.empty() ? "failed" : why));
    }
}

void Start(std::string name, std::vector<Step> steps) {
    // An unfinished earlier run has its timer stopped before it is deleted, so Tick never sees the
    // old runner.
    if (gRunner && !gRunner->finished) {
        KillTimer(nullptr, gRunner->timer);
    }
    delete gRunner;
    gRunner = new Runner();
    gRunner->name = std::move(name);
    gRunner->steps = std::move(steps);
    SetActive(true);
    // Answers at the top of a script are queued at once: the program may
    // show their prompts during its start-up, before the first tick.
    Runner& r = *gRunner;
    // The index is advanced before each Execute, so the first tick starts after these steps.
    while (r.next < r.steps.size() && r.steps[r.next].op == Op::Expect) {
        std::string ignored;
        Execute(r, r.steps[r.next++], &ignored);
    }
    // With no window, the timer calls Tick from this thread's message loop.
    gRunner->timer = SetTimer(nullptr, 0, kTickMs, Tick);
}

// A run must end: one that has not after the time allowed is ended here.
void StartWatchdog() {
    int seconds = kDefaultRunSeconds;
    if (const char* v = std::getenv("VPDF_SCRIPT_TIMEOUT"); v && std::atoi(v) > 0) {
        seconds = std::atoi(v);
    }
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        Log("the run did not end within " + std::to_string(seconds) + " s");
        std::fflush(nullptr);
        // _exit skips atexit handlers, so AtExit does not run; stdio is flushed first so the log
        // line shows.
        _exit(kFailureExit);
    }).detach();
}

// The program ended: the exit code must say whether the script did what it
// should.
void AtExit() {
    Runner* r = gRunner;
    // Only runs started from the environment check the exit code.
    if (!gFromEnvironment || !r) {
        return;
    }
    const char* why = nullptr;
    if (!r->finished) {
        why = "the program ended before the script did";
    } else if (!Failures().empty() && r->exitCode != kFailureExit) {
        why = "a prompt went unanswered after the script quit";
    }
    if (why) {
        Log(why);
        std::cout.flush();
        std::fflush(nullptr);
        _exit(kFailureExit);
    }
}

}  // namespace

bool StartScript(std::string_view text, std::string_view name, std::string* error) {
    std::vector<Step> steps;
    std::string ignored;
    // The error pointer may be null; the message then goes to a local string.
    if (!ParseScript(text, name, &steps, error ? error : &ignored)) {
        return false;
    }
    Start(std::string(name), std::move(steps));
    return true;
}

bool ScriptRunning() {
    return gRunner && !gRunner->finished;
}

bool StartFromEnvironment() {
    const char* file = std::getenv("VPDF_SCRIPT");
    if (!file || !*file) {
        return false;
    }
    // A second call starts nothing, so the atexit handler and the watchdog are set up only once.
    if (gFromEnvironment) {
        return true;
    }
    gFromEnvironment = true;
    std::atexit(AtExit);
    StartWatchdog();
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // Taken when the stream reports failure, e.g. when the file could not be opened.
    if (!in) {
        error = std::string(file) + ": cannot read the script";
    } else if (StartScript(text.str(), file, &error)) {
        return true;
    }
    // A broken script fails the run through the same path as a failed step.
    RecordFailure(error);
    // A run with no steps whose first tick sees the recorded failure and finishes with
    // kFailureExit, as a failed step would.
    Start(file, {});
    return true;
}

}  // namespace drv
