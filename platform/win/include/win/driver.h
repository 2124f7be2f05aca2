// The automation driver: finds windows, feeds them input and commands,
// waits for the program to settle, dumps the window tree, captures windows
// as PNG, answers prompts (message boxes, dialogs, file dialogs, PIN
// prompts) and quits. In-process tests call these functions; a script
// (VPDF_SCRIPT=file, language in platform/README.md) runs the same
// operations inside the program.
//
// The script runs on the program's UI thread, one step each time that
// thread's queue has nothing else to do (a thread timer: WM_TIMER comes only
// when no posted message, input or repaint is waiting). So a step never runs
// in the middle of a message handler, every step sees the effects of the
// previous one, the script keeps going inside modal loops (a dialog's loop
// dispatches the timer too), and windows are only ever touched from their
// own thread.
//
// Texts of the driver (paths, chords, typed text, dumps) are UTF-8; answers
// are wide, as the prompts that take them use them.
#pragma once

#include "win/message.h"
#include "win/types.h"
#include "win/window.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace drv {

// The exit code of a run that failed: a script error, a failed wait, a
// prompt without a scripted answer, or an expected prompt that never came.
constexpr int kFailureExit = 70;
// How long waits last unless told otherwise (a hang guard).
constexpr DWORD kDefaultTimeout = 10000;

// Running a script.

// When VPDF_SCRIPT names a file, reads it and starts it on the calling
// thread, which must be the UI thread and go on to run a message loop that
// returns the WM_QUIT code as the exit code. True when a script was started
// (also when it is broken: it then quits at once with kFailureExit).
// VPDF_SCRIPT_TIMEOUT (seconds, default 120) bounds the whole run: a run
// that has not ended by then is ended with kFailureExit.
bool StartFromEnvironment();
// Starts a script text on the calling thread (`name` labels its messages).
// False, with the reason in *error, when the script does not parse; nothing
// is started then.
bool StartScript(std::string_view text, std::string_view name, std::string* error);
// True while a script is running (started and not yet quit).
bool ScriptRunning();

// Finding windows.
//
// A path is one or more steps separated by '/'. The first step matches
// top-level windows, each further step the descendants (any depth) of the
// window matched so far; the first match in z-order, depth first, wins.
// A step is conditions separated by ',': class=NAME (ignoring case),
// id=NUMBER, title=TEXT (the window text, exactly), title~TEXT (contained);
// a bare word is a class name. "\/", "\," and "\\" escape in values.
// A path starting with "." starts at `current` instead (".": `current`
// itself). Hidden windows match too.
HWND Find(std::string_view path, HWND current = nullptr);
// False (and *error says why) when the path is malformed.
bool ValidPath(std::string_view path, std::string* error);

// Input, as a user would give it.

// Activates the window's top-level window and gives the window the focus
// (a window of the calling thread).
bool Focus(HWND hwnd);
// Chords separated by spaces, each pressed and released in turn:
// "ctrl+shift+equals", "alt+f4", "tab tab enter", "0x41". Keys: a-z, 0-9,
// f1-f24, enter, tab, escape, space, backspace, delete, insert, home, end,
// pageup, pagedown, left, right, up, down, plus/equals, minus, comma, period,
// slash, backslash, semicolon, quote, grave, bracketleft, bracketright,
// apps, pause, capslock, numlock, scrolllock, numpad0-9, multiply, add,
// subtract, divide, decimal, browserback, browserforward, or a number.
// Modifiers: ctrl, shift, alt. False (nothing sent) for an unknown name.
bool Keys(std::string_view chords);
// Characters (WM_CHAR) to the focus window, without key messages.
void Type(std::string_view utf8);
enum class Button { Left, Right, Middle, X1, X2 };
// Points are in the window's client coordinates. False for no window.
bool MouseMove(HWND hwnd, int x, int y);
bool MouseButton(HWND hwnd, int x, int y, Button button, bool down);
// count 2 is a double click.
bool Click(HWND hwnd, int x, int y, Button button = Button::Left, int count = 1);
// The pointer moves to the point; the wheel message goes to the focus window.
bool Wheel(HWND hwnd, int x, int y, int delta, bool horizontal = false);
// A click on the item of the window's menu bar whose text (without its '&'
// marks) is `item`: its pop-up opens as a person's click opens it. False
// when the window has no such item.
bool MenuBarClick(HWND hwnd, std::string_view item);

// Waiting.

// Every thread's queue is empty (no posted, sent or input message, no quit),
// no window waits for WM_PAINT and no busy check added below says busy.
// Timers do not count.
bool IsIdle();
// Work a program does on timers that a script should wait for as it waits
// for messages (called on the thread that waits, under no lock).
void AddBusyCheck(bool (*busy)());
// Pumps the calling thread's messages until IsIdle() or the time-out.
bool WaitIdle(DWORD timeoutMs = kDefaultTimeout);
// Pumps the calling thread's messages until the condition holds or the
// time-out.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kDefaultTimeout);
bool WaitWindow(std::string_view path, bool present, DWORD timeoutMs = kDefaultTimeout);
bool WaitText(std::string_view path, std::string_view text, DWORD timeoutMs = kDefaultTimeout);

// Looking.

// One line per window, children indented by two spaces below their parent,
// in z-order; null dumps every top-level window:
//   class="Frame" title="Doc" id=0 style=0x14CF0000 exstyle=0x00000100
//   rect=100,100,740,580 client=8,31,632,472 visible=1 enabled=1 focus=0
//   active=1
// (one line). rect is the window rectangle in its parent's client
// coordinates (screen for top-level windows), client the client rectangle in
// the same coordinates. Text is quoted with \" \\ \n \r \t and \u{hex}
// escapes. A password edit's text is never shown. State providers add their
// " key=value" pairs at the end.
std::string Dump(HWND root = nullptr);
// What a kind of control adds to its dump line (called on the dumping
// thread; it may send messages to the window). One provider per class name
// (ignoring case); a later registration replaces an earlier one.
using StateProvider = std::function<std::string(HWND)>;
void RegisterStateProvider(std::wstring_view className, StateProvider provider);
// The same, for the code of a control kind to register its dump lines.
// The basic controls' lines: Button "check=N pushed=0|1 default=0|1";
// Edit "sel=S,E limit=N modified=0|1" plus " number=1", " readonly=1",
// " password=1" when set (a password's text is never dumped); ListBox
// "count=N sel=I items=[\"a\",\"b\"]" (selected indexes for a multiple
// selection); ComboBox "count=N sel=I dropped=0|1 items=[...]"; Static
// "image=0|1"; the dialog class "#32770" "template=ID defid=ID".
inline void RegisterControlDumper(std::wstring_view className, StateProvider provider) {
    RegisterStateProvider(className, std::move(provider));
}

// Repaints what is pending in the window and returns a new ARGB32 image of
// its client area (or whole window); the caller destroys it. Null for no
// window.
cairo_surface_t* Snapshot(HWND hwnd, bool clientOnly);
// The same written as a PNG file; false when it could not be written.
bool Capture(HWND hwnd, bool clientOnly, const std::string& pngPath);

// Prompts and their answers.
//
// Under the driver, a prompt takes its answer from a queue that the script
// or the test fills beforehand, instead of waiting for a person. The answer
// for a prompt is the first queued one of the same kind whose id is 0 or the
// prompt's id and whose text (when given) is contained in the prompt's text.

enum class Prompt { MessageBox, Dialog, OpenFile, SaveFile, Pin };

struct DialogAction {
    enum Kind { SetText, Check, Select, Press };
    Kind kind;
    int control;
    std::wstring text;  // SetText; Select by item text when not empty
    int value = 0;      // Check: the state (0, 1, 2); Select: the item index
};

struct Answer {
    // Cancel the prompt: what a prompt without a scripted answer gets.
    bool cancel = false;
    // A message box's button (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7, ...).
    int button = 0;
    // A file dialog's path, a PIN prompt's PIN.
    std::wstring text;
    // An open dialog's multiple selection (full paths in one folder); when
    // not empty it replaces `text`.
    std::vector<std::wstring> files;
    // A dialog's actions, done in order once it is initialised.
    std::vector<DialogAction> actions;
    // A file dialog: shown as without the driver (on a display), for the
    // script to look at and work like any dialog, instead of answered.
    bool show = false;
};

void Expect(Prompt kind, int id, std::wstring_view text, Answer answer);
void ExpectMessageBox(int button, std::wstring_view text = {});
void ExpectDialog(int templateId, std::vector<DialogAction> actions);
void ExpectFile(Prompt kind, std::wstring_view path);  // OpenFile or SaveFile
void ExpectFiles(std::vector<std::wstring> paths);      // an OpenFile multiple selection
void ExpectPin(std::wstring_view pin);

// What the code showing a prompt asks first. Not under the driver: nullopt,
// show the prompt. Under the driver: the queued answer; when there is none,
// the prompt is logged, the failure remembered (the run ends with
// kFailureExit) and the answer is to cancel, so nothing ever waits for a
// person who is not there. Safe from any thread.
std::optional<Answer> TakeAnswerFor(Prompt kind, int id, std::wstring_view text = {});

// Under the driver: a script runs, or a test switched it on.
bool Active();
void SetActive(bool active);
// Failures remembered so far (unanswered prompts, failed script steps), as
// logged.
std::vector<std::string> Failures();
// Expected prompts that have not come.
size_t PendingAnswers();
// Back to the start: no answers, no failures, not active (tests).
void Reset();

}  // namespace drv
