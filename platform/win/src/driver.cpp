// The automation driver's operations: window paths, input, waits, the tree
// dump, captures, and the queue of answers for prompts.
#include "driver_internal.h"

#include "comctl_common.h"

#include "gdi_dc.h"
#include "menu_internal.h"
#include "menu_objects.h"
#include "window_internal.h"

#include "win/time.h"
#include "win/utf8.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

using namespace wm::detail;

namespace drv {

namespace detail {

namespace {

// Operations of the automation driver. It parses window paths and searches the window manager's
// tree for them, injects key, character and mouse input, waits by pumping the calling thread's
// messages, writes a text dump of the window tree, captures windows as PNG, and keeps a queue of
// scripted answers for prompts. The process-wide queue from Q(), guarded by its own mutex, holds
// pending answers, recorded failures and per-class state providers. Expect and its helpers append
// answers, and TakeAnswerFor removes the first one that fits, but only after SetActive(true).
// Window-tree reads take the window manager's Mutex() separately, and no code here holds both
// locks at once.
struct AnswerQueue {
    std::mutex lock;
    // While false, TakeAnswerFor hands out nothing and records nothing.
    bool active = false;
    struct Entry {
        Prompt kind;
        // An id of 0 matches a prompt with any id.
        int id;
        // Empty matches any prompt text; otherwise it must occur within the prompt's text.
        std::wstring text;
        Answer answer;
    };
    std::deque<Entry> entries;
    // Every RecordFailure line, kept until Reset.
    std::vector<std::string> failures;
    // One provider per class name; Reset leaves these in place.
    std::vector<std::pair<std::wstring, StateProvider>> providers;
};

// Never destroyed: prompts may still be asked while the process ends.
AnswerQueue& Q() {
    static AnswerQueue* q = new AnswerQueue();
    return *q;
}

}  // namespace

void Log(const std::string& line) {
    // Flushed at once so driver lines come out in order even if the process ends right after.
    std::fprintf(stderr, "vpdf-driver: %s\n", line.c_str());
    std::fflush(stderr);
}

// Takes the queue lock itself, so callers must not hold it; TakeAnswerFor releases its lock before
// calling here.
void RecordFailure(const std::string& what) {
    Log(what);
    std::lock_guard<std::mutex> guard(Q().lock);
    Q().failures.push_back(what);
}

namespace {

// ASCII letters only; other bytes, such as those of UTF-8 sequences, are kept as they are.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = (char)(c - 'A' + 'a');
        }
    }
    return out;
}

// Accepts "0x" or "0X" followed by 1 to 8 hex digits (total length 3 to 10), so the value fits in
// 32 bits: "0x1B" gives 27, while "0x" alone or "0x123456789" fail. *value is only written on
// success.
bool ParseHex(std::string_view s, unsigned long* value) {
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || s.size() > 10) {
        return false;
    }
    unsigned long v = 0;
    for (char c : s.substr(2)) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) {
            return false;
        }
        v = v * 16 + (unsigned long)d;
    }
    *value = v;
    return true;
}

// Expects a lower-case name, as ParseChord supplies. It tries the table, then a single letter or
// digit, F1 to F24, numpad0 to numpad9, and finally a hex code from 0x01 to 0xFE; 0 means the name
// is unknown.
UINT KeyByName(const std::string& name) {
    static const struct {
        const char* name;
        UINT vk;
    } names[] = {
        {"ctrl", VK_CONTROL},
        {"control", VK_CONTROL},
        {"shift", VK_SHIFT},
        {"alt", VK_MENU},
        {"enter", VK_RETURN},
        {"return", VK_RETURN},
        {"tab", VK_TAB},
        {"escape", VK_ESCAPE},
        {"esc", VK_ESCAPE},
        {"space", VK_SPACE},
        {"backspace", VK_BACK},
        {"delete", VK_DELETE},
        {"del", VK_DELETE},
        {"insert", VK_INSERT},
        {"ins", VK_INSERT},
        {"home", VK_HOME},
        {"end", VK_END},
        {"pageup", VK_PRIOR},
        {"pagedown", VK_NEXT},
        {"left", VK_LEFT},
        {"right", VK_RIGHT},
        {"up", VK_UP},
        {"down", VK_DOWN},
        {"plus", VK_OEM_PLUS},
        {"equals", VK_OEM_PLUS},
        {"minus", VK_OEM_MINUS},
        {"comma", VK_OEM_COMMA},
        {"period", VK_OEM_PERIOD},
        {"slash", VK_OEM_2},
        {"backslash", VK_OEM_5},
        {"semicolon", VK_OEM_1},
        {"quote", VK_OEM_7},
        {"grave", VK_OEM_3},
        {"bracketleft", VK_OEM_4},
        {"bracketright", VK_OEM_6},
        {"apps", VK_APPS},
        {"pause", VK_PAUSE},
        {"capslock", VK_CAPITAL},
        {"numlock", VK_NUMLOCK},
        {"scrolllock", VK_SCROLL},
        {"multiply", VK_MULTIPLY},
        {"add", VK_ADD},
        {"subtract", VK_SUBTRACT},
        {"divide", VK_DIVIDE},
        {"decimal", VK_DECIMAL},
        {"browserback", VK_BROWSER_BACK},
        {"browserforward", VK_BROWSER_FORWARD},
    };
    for (const auto& n : names) {
        if (name == n.name) {
            return n.vk;
        }
    }
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        // Virtual-key codes for letters and digits equal their upper-case ASCII codes, so "a"
        // gives 'A' (0x41) and "7" gives '7'.
        return (UINT)(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
    }
    if (name.size() >= 2 && name[0] == 'f' && name.size() <= 3) {
        int n = std::atoi(name.c_str() + 1);
        // The round trip rejects leading zeros and junk: "f5" gives VK_F1 + 4, while "f05", "f5x"
        // and "f25" give nothing.
        if (n >= 1 && n <= 24 && std::to_string(n) == name.substr(1)) {
            return VK_F1 + (UINT)(n - 1);
        }
    }
    if (name.size() == 7 && name.compare(0, 6, "numpad") == 0 && name[6] >= '0' && name[6] <= '9') {
        return VK_NUMPAD0 + (UINT)(name[6] - '0');
    }
    unsigned long vk;
    if (ParseHex(name, &vk) && vk > 0 && vk < 0xFF) {
        return (UINT)vk;
    }
    return 0;
}

}  // namespace

// Splits on '+', so "ctrl+shift+s" gives VK_CONTROL, VK_SHIFT and 'S'. An empty part, as in
// "ctrl++", is unknown and fails the whole chord, which is why the plus key is spelled "plus". On
// failure *keys is left empty.
bool ParseChord(std::string_view chord, std::vector<UINT>* keys) {
    keys->clear();
    std::string text = Lower(chord);
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        UINT vk = KeyByName(part);
        if (!vk) {
            keys->clear();
            return false;
        }
        keys->push_back(vk);
        if (plus == std::string::npos) {
            return true;
        }
        start = plus + 1;
    }
}

// Matches case-insensitively; *button is only written on success.
bool ParseButton(std::string_view name, Button* button) {
    static const struct {
        const char* name;
        Button button;
    } names[] = {{"left", Button::Left},
                 {"right", Button::Right},
                 {"middle", Button::Middle},
                 {"x1", Button::X1},
                 {"x2", Button::X2}};
    std::string lower = Lower(name);
    for (const auto& n : names) {
        if (lower == n.name) {
            *button = n.button;
            return true;
        }
    }
    return false;
}

}  // namespace detail

using namespace detail;

// Paths

namespace {

// id is used only by the Id kind, text by the other kinds.
struct Condition {
    enum Kind { Class, Id, Title, TitleContains } kind;
    std::wstring text;
    LONG_PTR id = 0;
};
using PathStep = std::vector<Condition>;

struct Path {
    bool relative = false;
    std::vector<PathStep> steps;
};

// An optional '-', then either a hex number as ParseHex takes it or 1 to 10 decimal digits:
// "-0x10" gives -16, and "-" alone fails. Ten digits at most keep the value well inside long long.
bool ParseNumber(std::string_view s, long long* value) {
    bool negative = !s.empty() && s[0] == '-';
    if (negative) {
        s.remove_prefix(1);
    }
    unsigned long hex;
    if (ParseHex(s, &hex)) {
        *value = negative ? -(long long)hex : (long long)hex;
        return true;
    }
    if (s.empty() || s.size() > 10) {
        return false;
    }
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *value = negative ? -v : v;
    return true;
}

// Reads up to an unescaped separator; escapes are taken out.
std::string ReadValue(std::string_view path, size_t* i) {
    std::string out;
    while (*i < path.size() && path[*i] != '/' && path[*i] != ',') {
        // A backslash makes the next character literal, so "a\/b" reads as "a/b"; a backslash at
        // the very end is kept. *i is left on the separator or at the end.
        if (path[*i] == '\\' && *i + 1 < path.size()) {
            ++*i;
        }
        out.push_back(path[(*i)++]);
    }
    return out;
}

// Grammar: an optional "./" prefix (or "." alone), then steps split by '/', each made of
// conditions split by ','. A condition is class=, id=, title= (exact), title~ (contains), or a
// bare word that names a class. "Dialog,title~Save/id=1001" gives two steps, the first with two
// conditions.
bool ParsePath(std::string_view text, Path* path, std::string* error) {
    *path = Path();
    size_t i = 0;
    if (text.empty()) {
        *error = "empty window path";
        return false;
    }
    if (text[0] == '.') {
        path->relative = true;
        if (text.size() == 1) {
            return true;
        }
        if (text[1] != '/') {
            *error = "\".\" must be followed by \"/\" in \"" + std::string(text) + "\"";
            return false;
        }
        i = 2;
    }
    for (;;) {
        PathStep step;
        for (;;) {
            size_t keyStart = i;
            while (i < text.size() && text[i] != '=' && text[i] != '~' && text[i] != ',' && text[i] != '/') {
                i++;
            }
            std::string key(text.substr(keyStart, i - keyStart));
            Condition c{};
            // The key ends at the first '=' or '~', so a key can never contain either character.
            if (i < text.size() && (text[i] == '=' || text[i] == '~')) {
                char op = text[i++];
                std::string value = ReadValue(text, &i);
                if (key == "class" && op == '=') {
                    c.kind = Condition::Class;
                    c.text = utf8::ToWide(value);
                } else if (key == "id" && op == '=') {
                    long long id;
                    if (!ParseNumber(value, &id)) {
                        *error = "bad control id \"" + value + "\"";
                        return false;
                    }
                    c.kind = Condition::Id;
                    c.id = (LONG_PTR)id;
                } else if (key == "title") {
                    c.kind = op == '=' ? Condition::Title : Condition::TitleContains;
                    c.text = utf8::ToWide(value);
                } else {
                    *error = "unknown condition \"" + key + op + "\" in \"" + std::string(text) + "\"";
                    return false;
                }
                if (c.kind == Condition::Class && c.text.empty()) {
                    *error = "empty class name in \"" + std::string(text) + "\"";
                    return false;
                }
            } else {
                // A separator with nothing before it, as in "a,,b", "a//b" or a leading "/".
                if (key.empty()) {
                    *error = "empty step in \"" + std::string(text) + "\"";
                    return false;
                }
                c.kind = Condition::Class;
                c.text = utf8::ToWide(key);
            }
            step.push_back(std::move(c));
            if (i < text.size() && text[i] == ',') {
                i++;
                continue;
            }
            break;
        }
        path->steps.push_back(std::move(step));
        if (i == text.size()) {
            return true;
        }
        // The key scan and ReadValue stop only at ',', '/' or the end, and ',' was consumed above,
        // so this character is '/'.
        i++;  // '/'
        if (i == text.size()) {
            *error = "path ends with \"/\": \"" + std::string(text) + "\"";
            return false;
        }
    }
}

// The direct children (parent null: the top-level windows), in z-order.
std::vector<HWND> ChildrenOf(HWND parent) {
    // A null parent means the desktop's children. The list is copied under the lock so it can be
    // walked after the lock is released.
    Guard lock(Mutex());
    Window* p = parent ? wm::detail::Find(parent) : Desktop();
    return p ? p->children : std::vector<HWND>{};
}

// Collects every descendant, not only the direct children, so each path step can match at any
// depth below the previous match.
void AllBelow(HWND parent, std::vector<HWND>* out) {
    Guard lock(Mutex());
    if (Window* p = wm::detail::Find(parent)) {
        Descendants(p, out);
    }
}

std::wstring TextOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    // The extra character is room for the terminator. The string is then cut to what was actually
    // copied, in case the text got shorter between the two calls.
    std::wstring text((size_t)std::max(n, 0) + 1, L'\0');
    int got = GetWindowTextW(hwnd, text.data(), (int)text.size());
    text.resize((size_t)std::max(got, 0));
    return text;
}

// Class and id are read under the lock, but the title is read after it is released. A window being
// destroyed never matches, and all conditions of the step must hold.
bool Matches(HWND hwnd, const PathStep& step) {
    std::wstring cls;
    LONG_PTR id;
    {
        Guard lock(Mutex());
        Window* w = wm::detail::Find(hwnd);
        if (!w || w->phase == Phase::Destroying) {
            return false;
        }
        cls = w->cls ? w->cls->name : std::wstring();
        id = w->id;
    }
    for (const Condition& c : step) {
        switch (c.kind) {
            case Condition::Class:
                if (!SameName(cls, c.text.c_str())) {
                    return false;
                }
                break;
            case Condition::Id:
                if (id != c.id) {
                    return false;
                }
                break;
            case Condition::Title:
                if (TextOf(hwnd) != c.text) {
                    return false;
                }
                break;
            case Condition::TitleContains:
                if (TextOf(hwnd).find(c.text) == std::wstring::npos) {
                    return false;
                }
                break;
        }
    }
    return true;
}

// Depth-first over the candidates in order. If a window matches this step but nothing below it
// matches the rest, the next candidate is tried.
HWND Search(const std::vector<HWND>& candidates, const Path& path, size_t k) {
    for (HWND h : candidates) {
        if (!Matches(h, path.steps[k])) {
            continue;
        }
        if (k + 1 == path.steps.size()) {
            return h;
        }
        std::vector<HWND> below;
        AllBelow(h, &below);
        if (HWND found = Search(below, path, k + 1)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// error may be null when only the yes/no answer is wanted.
bool ValidPath(std::string_view path, std::string* error) {
    Path parsed;
    std::string ignored;
    return ParsePath(path, &parsed, error ? error : &ignored);
}

// A path that does not parse simply finds nothing. "." alone returns the current window itself,
// while "./..." searches only below it.
HWND Find(std::string_view text, HWND current) {
    Path path;
    std::string error;
    if (!ParsePath(text, &path, &error)) {
        return nullptr;
    }
    if (path.relative) {
        if (!IsWindow(current)) {
            return nullptr;
        }
        if (path.steps.empty()) {
            return current;
        }
        std::vector<HWND> below;
        AllBelow(current, &below);
        return Search(below, path, 0);
    }
    return Search(ChildrenOf(nullptr), path, 0);
}

// Input

bool Focus(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        return false;
    }
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    // Success is judged by which window actually holds the focus afterwards.
    return GetFocus() == hwnd;
}

// Chords are separated by spaces (runs of spaces are skipped). Each chord presses its keys in
// order and releases them in reverse: "ctrl+s tab" gives ctrl down, S down, S up, ctrl up, tab
// down, tab up. Everything is parsed first, so a bad chord injects nothing.
bool Keys(std::string_view chords) {
    std::vector<std::vector<UINT>> all;
    size_t i = 0;
    while (i < chords.size()) {
        if (chords[i] == ' ') {
            i++;
            continue;
        }
        size_t end = chords.find(' ', i);
        std::vector<UINT> keys;
        if (!ParseChord(chords.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i), &keys)) {
            return false;
        }
        all.push_back(std::move(keys));
        i = end == std::string_view::npos ? chords.size() : end;
    }
    for (const auto& keys : all) {
        for (UINT vk : keys) {
            wm::InjectKey(vk, true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            wm::InjectKey(*it, false);
        }
    }
    return true;
}

void Type(std::string_view text) {
    // Each UTF-16 unit is injected as one character, so a character outside the basic plane goes
    // as its two surrogates.
    for (wchar_t c : utf8::ToWide(text)) {
        wm::InjectChar(c);
    }
}

namespace {

// x and y are client coordinates of hwnd.
bool ToScreen(HWND hwnd, int x, int y, POINT* pt) {
    *pt = POINT{x, y};
    return IsWindow(hwnd) && ClientToScreen(hwnd, pt);
}

UINT ButtonKey(Button b) {
    switch (b) {
        case Button::Right:
            return VK_RBUTTON;
        case Button::Middle:
            return VK_MBUTTON;
        case Button::X1:
            return VK_XBUTTON1;
        case Button::X2:
            return VK_XBUTTON2;
        default:
            return VK_LBUTTON;
    }
}

}  // namespace

bool MouseMove(HWND hwnd, int x, int y) {
    POINT pt;
    if (!ToScreen(hwnd, x, y, &pt)) {
        return false;
    }
    wm::InjectMouseMove(pt.x, pt.y);
    return true;
}

bool MouseButton(HWND hwnd, int x, int y, Button button, bool down) {
    POINT pt;
    if (!ToScreen(hwnd, x, y, &pt)) {
        return false;
    }
    wm::InjectMouseButton(ButtonKey(button), down, pt.x, pt.y);
    return true;
}

bool Click(HWND hwnd, int x, int y, Button button, int count) {
    POINT pt;
    // A count below 1 does nothing and returns false.
    if (!ToScreen(hwnd, x, y, &pt) || count < 1) {
        return false;
    }
    // One time for all presses: a double click does not depend on how fast
    // this machine is.
    DWORD time = GetTickCount();
    for (int i = 0; i < count; i++) {
        wm::InjectMouseButton(ButtonKey(button), true, pt.x, pt.y, time);
        wm::InjectMouseButton(ButtonKey(button), false, pt.x, pt.y, time);
    }
    return true;
}

bool Wheel(HWND hwnd, int x, int y, int delta, bool horizontal) {
    // Moves the pointer first, so the wheel turns over the given point.
    if (!MouseMove(hwnd, x, y)) {
        return false;
    }
    wm::InjectWheel(delta, horizontal);
    return true;
}

// Matches the part of each label before a tab, passed through WithoutPrefix, against item, then
// clicks the centre of that item's screen rectangle. Labels are read at most 255 characters long.
bool MenuBarClick(HWND hwnd, std::string_view item) {
    HMENU bar = IsWindow(hwnd) ? GetMenu(hwnd) : nullptr;
    if (!bar) {
        return false;
    }
    std::wstring want = utf8::ToWide(item);
    std::vector<RECT> places = menu_internal::BarItemsOnScreen(hwnd);
    for (size_t i = 0; i < places.size(); i++) {
        wchar_t text[256];
        GetMenuStringW(bar, (UINT)i, text, 256, MF_BYPOSITION);
        std::wstring label(text);
        if (menu_internal::WithoutPrefix(label.substr(0, label.find(L'\t'))) != want) {
            continue;
        }
        const RECT& r = places[i];
        int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        wm::InjectMouseButton(VK_LBUTTON, true, x, y);
        wm::InjectMouseButton(VK_LBUTTON, false, x, y);
        return true;
    }
    return false;
}

// Waiting

namespace {

// The checks are kept for the rest of the process, and IsIdle asks each of them.
std::vector<bool (*)()>& BusyChecks() {
    static std::vector<bool (*)()> checks;
    return checks;
}

}  // namespace

void AddBusyCheck(bool (*busy)()) {
    BusyChecks().push_back(busy);
}

// Idle means every thread queue has no posted, input or sent message and no pending quit, no
// thread has a window waiting to be painted, and every busy check answers false. The busy checks
// run after the lock is released, so a check may take it itself.
bool IsIdle() {
    {
        Guard lock(Mutex());
        for (const auto& [thread, q] : S().queues) {
            if (!q->posted.empty() || !q->input.empty() || !q->sent.empty() || q->quit) {
                return false;
            }
            if (FindPaintWindow(thread, nullptr)) {
                return false;
            }
        }
    }
    for (bool (*busy)() : BusyChecks()) {
        if (busy()) {
            return false;
        }
    }
    return true;
}

namespace {

// Dispatches what the calling thread has now; false once WM_QUIT came (it is
// posted again for the loop that owns it).
bool PumpNow() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Posting it again leaves the quit in the queue for the loop that owns it.
            PostQuitMessage((int)msg.wParam);
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

}  // namespace

// The condition is tested after each pump, so one that is already true returns at once, and a
// timeout of 0 still tests once. A WM_QUIT ends the wait with false. Each sleep is at most 10 ms:
// with a 25 ms timeout and 20 ms gone, it sleeps 5.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        bool running = PumpNow();
        if (condition()) {
            return true;
        }
        ULONGLONG elapsed = GetTickCount64() - start;
        if (!running || elapsed >= timeoutMs) {
            return false;
        }
        // Other threads change things without telling this queue: look again
        // now and then even when nothing arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)std::min<ULONGLONG>(timeoutMs - elapsed, 10), QS_ALLINPUT);
    }
}

bool WaitIdle(DWORD timeoutMs) {
    return WaitUntil(IsIdle, timeoutMs);
}

bool WaitWindow(std::string_view path, bool present, DWORD timeoutMs) {
    // With present false, a path that does not parse is satisfied at once, because Find gives null
    // for it.
    return WaitUntil([&] { return (Find(path) != nullptr) == present; }, timeoutMs);
}

bool WaitText(std::string_view path, std::string_view text, DWORD timeoutMs) {
    std::wstring want = utf8::ToWide(text);
    return WaitUntil(
        [&] {
            HWND h = Find(path);
            // The whole text must be equal; a missing window keeps the wait going.
            return h && TextOf(h) == want;
        },
        timeoutMs);
}

// Looking

namespace {

// Dump lines quote text the same way the common controls do.
using ctl::Quote;

// Written as "left,top,right,bottom".
std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// An edit control that hides what is typed into it (ES_PASSWORD).
constexpr DWORD kPasswordStyle = 0x0020;

// One window's state, copied under the lock so the dump text can be built after the lock is
// released.
struct Line {
    HWND hwnd;
    int depth;
    std::wstring cls;
    LONG_PTR id;
    DWORD style, exStyle;
    RECT rect, client;
    bool visible, focus, active;
};

// The caller must hold Mutex(). Collects in pre-order: each window comes before its children,
// which are one level deeper.
void Collect(HWND hwnd, int depth, std::vector<Line>* out) {
    Window* w = wm::detail::Find(hwnd);
    if (!w) {
        return;
    }
    out->push_back(Line{hwnd, depth, w->cls ? w->cls->name : std::wstring(), w->id, w->style, w->exStyle, w->rect,
                        w->client, VisibleChain(w), S().focus == hwnd, S().active == hwnd});
    for (HWND c : w->children) {
        Collect(c, depth + 1, out);
    }
}

}  // namespace

// A null root dumps every top-level window. Each line is indented two spaces per level and gives
// class, title, id, styles, rectangles and flags, followed by any menu bar and provider text.
std::string Dump(HWND root) {
    RegisterBasicControlDumpers();
    std::vector<Line> lines;
    {
        Guard lock(Mutex());
        if (root) {
            Collect(root, 0, &lines);
        } else {
            for (HWND top : Desktop()->children) {
                Collect(top, 0, &lines);
            }
        }
    }
    // A copy of the providers is made so that they run without the queue lock; a provider that
    // registered another provider would otherwise block on that same lock.
    std::vector<std::pair<std::wstring, StateProvider>> providers;
    {
        std::lock_guard<std::mutex> guard(Q().lock);
        providers = Q().providers;
    }
    std::string out;
    char buf[64];
    for (const Line& l : lines) {
        if (!IsWindow(l.hwnd)) {
            continue;  // gone while the dump was being written
        }
        out.append((size_t)l.depth * 2, ' ');
        out += "class=" + Quote(l.cls) + " title=";
        // A password edit's text never reaches the dump.
        bool password = SameName(l.cls, L"Edit") && (l.style & kPasswordStyle);
        out += password ? std::string("<hidden>") : Quote(TextOf(l.hwnd));
        std::snprintf(buf, sizeof buf, " id=%lld style=0x%08X exstyle=0x%08X", (long long)l.id, (unsigned)l.style,
                      (unsigned)l.exStyle);
        out += buf;
        out += " rect=" + RectText(l.rect) + " client=" + RectText(l.client);
        out += std::string(" visible=") + (l.visible ? "1" : "0") + " enabled=" + (l.style & WS_DISABLED ? "0" : "1") +
               " focus=" + (l.focus ? "1" : "0") + " active=" + (l.active ? "1" : "0");
        // Only top-level windows report a menu bar.
        if (l.depth == 0) {
            std::string bar = menu_internal::DumpBar(l.hwnd);
            if (!bar.empty()) {
                out += " " + bar;
            }
        }
        // Every provider whose class name matches adds its text, and an empty result adds nothing.
        for (const auto& [cls, provider] : providers) {
            if (SameName(l.cls, cls.c_str())) {
                std::string extra = provider(l.hwnd);
                if (!extra.empty()) {
                    out += " " + extra;
                }
            }
        }
        out += "\n";
    }
    return out;
}

namespace detail {
std::string QuoteText(std::wstring_view text) {
    return Quote(text);
}
}  // namespace detail

// A second registration for the same class name replaces the first provider instead of adding
// another.
void RegisterStateProvider(std::wstring_view className, StateProvider provider) {
    std::lock_guard<std::mutex> guard(Q().lock);
    auto& list = Q().providers;
    std::wstring name(className);
    for (auto& entry : list) {
        if (SameName(entry.first, name.c_str())) {
            entry.second = std::move(provider);
            return;
        }
    }
    list.emplace_back(std::move(name), std::move(provider));
}

// The desktop itself is refused. Updating the root window first finishes any pending painting
// before the copy. The caller owns the returned surface, as Capture shows by destroying it.
cairo_surface_t* Snapshot(HWND hwnd, bool clientOnly) {
    if (!IsWindow(hwnd) || hwnd == GetDesktopWindow()) {
        return nullptr;
    }
    UpdateWindow(GetAncestor(hwnd, GA_ROOT));
    return gdi::detail::CopyOfWindow(hwnd, clientOnly);
}

bool Capture(HWND hwnd, bool clientOnly, const std::string& pngPath) {
    cairo_surface_t* image = Snapshot(hwnd, clientOnly);
    if (!image) {
        return false;
    }
    std::string png;
    // Encodes into memory first, so a failed encoding never touches the file.
    cairo_status_t status = cairo_surface_write_to_png_stream(
        image,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append((const char*)data, length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(image);
    return status == CAIRO_STATUS_SUCCESS && ReplaceFileContents(pngPath, png.data(), png.size());
}

// Prompts

namespace {

const char* PromptName(Prompt kind) {
    switch (kind) {
        case Prompt::MessageBox:
            return "message box";
        case Prompt::Dialog:
            return "dialog";
        case Prompt::OpenFile:
            return "open-file dialog";
        case Prompt::SaveFile:
            return "save-file dialog";
        case Prompt::Pin:
            return "PIN prompt";
    }
    return "prompt";
}

// Gives, for example, "dialog 101". An id of 0 and empty text are left out.
std::string Describe(Prompt kind, int id, std::wstring_view text) {
    std::string out = PromptName(kind);
    if (id) {
        out += " " + std::to_string(id);
    }
    if (!text.empty()) {
        out += " " + Quote(text);
    }
    return out;
}

}  // namespace

// Answers are appended in order; TakeAnswerFor uses the first one that fits, not necessarily the
// oldest of all.
void Expect(Prompt kind, int id, std::wstring_view text, Answer answer) {
    std::lock_guard<std::mutex> guard(Q().lock);
    Q().entries.push_back(AnswerQueue::Entry{kind, id, std::wstring(text), std::move(answer)});
}

void ExpectMessageBox(int button, std::wstring_view text) {
    Answer a;
    a.button = button;
    Expect(Prompt::MessageBox, 0, text, std::move(a));
}

// A templateId of 0 answers any dialog.
void ExpectDialog(int templateId, std::vector<DialogAction> actions) {
    Answer a;
    a.actions = std::move(actions);
    Expect(Prompt::Dialog, templateId, {}, std::move(a));
}

void ExpectFile(Prompt kind, std::wstring_view path) {
    Answer a;
    a.text = std::wstring(path);
    Expect(kind, 0, {}, std::move(a));
}

// The first path also becomes the answer's text, for callers that read a single file.
void ExpectFiles(std::vector<std::wstring> paths) {
    Answer a;
    if (!paths.empty()) {
        a.text = paths.front();
    }
    a.files = std::move(paths);
    Expect(Prompt::OpenFile, 0, {}, std::move(a));
}

void ExpectPin(std::wstring_view pin) {
    Answer a;
    a.text = std::wstring(pin);
    Expect(Prompt::Pin, 0, {}, std::move(a));
}

// While inactive, returns nullopt and leaves the queue as it is. Otherwise it removes and returns
// the first entry of the same kind whose id is 0 or equal and whose text is empty or found within
// the prompt's text. With no such entry, it records a failure and returns a cancel answer, so the
// prompt is dismissed instead of waiting.
std::optional<Answer> TakeAnswerFor(Prompt kind, int id, std::wstring_view text) {
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(Q().lock);
        AnswerQueue& q = Q();
        if (!q.active) {
            return std::nullopt;
        }
        for (auto it = q.entries.begin(); it != q.entries.end(); ++it) {
            if (it->kind == kind && (it->id == 0 || it->id == id) &&
                (it->text.empty() || text.find(it->text) != std::wstring_view::npos)) {
                Answer a = std::move(it->answer);
                q.entries.erase(it);
                return a;
            }
        }
        failure = "no scripted answer for " + Describe(kind, id, text) + ": cancelled";
    }
    // Called outside the lock, because RecordFailure takes the same lock.
    RecordFailure(failure);
    Answer cancel;
    cancel.cancel = true;
    return cancel;
}

bool Active() {
    std::lock_guard<std::mutex> guard(Q().lock);
    return Q().active;
}

void SetActive(bool active) {
    std::lock_guard<std::mutex> guard(Q().lock);
    Q().active = active;
}

std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> guard(Q().lock);
    return Q().failures;
}

size_t PendingAnswers() {
    std::lock_guard<std::mutex> guard(Q().lock);
    return Q().entries.size();
}

namespace detail {

std::vector<std::string> DescribePending() {
    std::lock_guard<std::mutex> guard(Q().lock);
    std::vector<std::string> out;
    for (const auto& e : Q().entries) {
        out.push_back(Describe(e.kind, e.id, e.text));
    }
    return out;
}

}  // namespace detail

// Providers and busy checks stay registered; only answers, failures and the active flag are
// cleared.
void Reset() {
    std::lock_guard<std::mutex> guard(Q().lock);
    Q().entries.clear();
    Q().failures.clear();
    Q().active = false;
}

}  // namespace drv
