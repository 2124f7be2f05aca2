// The window manager's shared state, for the window, message and input
// sources of the layer only.
//
// One recursive lock guards every window, class and queue. Window procedures
// are never called with it held, so after any call into a procedure a window
// must be looked up again by its handle: it may be gone. Handles are never
// reused, so a stale one simply finds nothing.
#pragma once

#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/sync.h"
#include "win/window.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wm::detail {

std::recursive_mutex& Mutex();
using Guard = std::unique_lock<std::recursive_mutex>;

struct WindowClass {
    ATOM atom = 0;
    std::wstring name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCWSTR menuName = nullptr;  // an id or a copy held in menuNameText
    std::wstring menuNameText;
    int windows = 0;
};

struct ScrollBarData {
    int min = 0;
    int max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool disabled = false;
    bool used = false;  // the window has had this bar (style or SetScrollInfo)
};

enum class Phase { Creating, Alive, Destroying };

struct Window {
    HWND hwnd = nullptr;
    WindowClass* cls = nullptr;
    DWORD thread = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;       // control id of a child window
    HMENU menu = nullptr;  // menu bar of a top-level window
    std::vector<BYTE> extra;
    std::wstring text;
    HWND parent = nullptr;  // the desktop for top-level windows
    HWND owner = nullptr;
    std::vector<HWND> children;  // z-order, top first
    RECT rect{};                 // window rectangle, parent client coordinates
    RECT client{};               // client rectangle, parent client coordinates
    RECT normal{};               // restored window rectangle while minimised or maximised
    std::vector<std::pair<std::wstring, HANDLE>> props;
    std::vector<RECT> update;  // update region, client coordinates
    bool erase = false;
    bool internalPaint = false;
    bool ncPaint = false;  // a child's frame (border, edge) is drawn again before its next paint
    ScrollBarData bars[2];  // SB_HORZ, SB_VERT
    Phase phase = Phase::Creating;
    bool isDesktop = false;
    bool presenterAsked = false;
    std::unique_ptr<Presenter> presenter;
};

struct Queue;

struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    Queue* sender = nullptr;
};

struct InputMessage {
    MSG msg;
    int hit = HTCLIENT;  // mouse messages: where the pointer was
    // Keys and characters: msg.hwnd is only where they were typed; they go
    // to the focus window of the moment they are read (RouteKeyboardInput).
    bool toFocus = false;
};

struct TimerEntry {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    ULONGLONG due;
    TIMERPROC proc;
};

// The wake-up of a queue is a kernel waitable object, so that
// MsgWaitForMultipleObjects can wait for it together with the caller's
// objects.
class QueueSignal : public WaitableObject {
  public:
    QueueSignal() : WaitableObject(true, false) {}
    using WaitableObject::Reset;
    using WaitableObject::Signal;
};

struct Queue {
    DWORD thread = 0;
    std::deque<MSG> posted;
    std::deque<InputMessage> input;
    std::deque<SentMessage*> sent;
    std::deque<std::function<void()>> calls;  // wm::CallOnWindowThread
    bool quit = false;
    int quitCode = 0;
    std::vector<TimerEntry> timers;
    HANDLE signalHandle = nullptr;
    QueueSignal* signal = nullptr;
};

// The GDI layer's DCs and brushes (gdi_dc.cpp), the hooks every window starts
// with; referencing them here keeps them linked into every program.
PaintHooks DefaultPaintHooks();

struct State {
    std::unordered_map<HWND, std::unique_ptr<Window>> windows;
    std::vector<std::unique_ptr<WindowClass>> classes;
    std::unordered_map<DWORD, Queue*> queues;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
    UINT_PTR nextThreadTimer = 0x7F00;
    HWND desktop = nullptr;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    PresenterFactory presenterFactory = nullptr;
    PaintHooks hooks = DefaultPaintHooks();
};

// The state; the lock must be held.
State& S();

// Lock held for all of these.
Window* Find(HWND hwnd);      // live or being destroyed; null otherwise
Window* FindLive(HWND hwnd);  // not yet being destroyed
Window* Desktop();
Queue* QueueOf(DWORD thread);  // null when the thread has none
HWND Root(Window* w);          // the top-level window (itself for one)
bool IsTopLevel(const Window* w);
bool VisibleChain(const Window* w);
// Screen position of the parent's client origin / of the window's client origin.
POINT ParentOrigin(const Window* w);
POINT ClientOrigin(const Window* w);
RECT ScreenRect(const Window* w);
RECT ClientSize(const Window* w);  // (0, 0, width, height)
// Every window of the tree below `root` (excluded), depth first in z-order.
void Descendants(const Window* root, std::vector<HWND>* out);

// The calling thread's queue, made on first use (takes the lock itself).
Queue* CurrentQueue();
DWORD CurrentThread();
void WakeQueue(Queue* q);
// Appends to a queue and wakes it (lock held).
void PostLocked(Queue* q, const MSG& msg);
void PostInputLocked(Queue* q, const InputMessage& input);

// Calls the window procedure (the default one when there is none): directly
// on the window's own thread, else as a cross-thread send. The caller must
// not hold the lock. 0 for a window that does not exist.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The parts of a that b does not cover (at most four rectangles).
void CutOut(const RECT& a, const RECT& b, std::vector<RECT>* out);

// Non-client insets of a style: how far the client area lies inside the
// window rectangle on each side. Scroll bars are counted when `bars`.
RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu, bool bars);
// What a display shows of a top-level window (window coordinates): the
// client area and, above it, the menu bar; the desktop draws the rest.
RECT ShownInWindow(const Window* w);

// Geometry and show states (window_pos.cpp); lock not held.
void SendMinMaxInfo(HWND hwnd, MINMAXINFO* info);
void ReorderLocked(Window* w, HWND insertAfter);  // lock held
BOOL ShowInternal(HWND hwnd, int cmd, bool show);
BOOL SetWindowPosInternal(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// Painting (window_paint.cpp); lock held. `children`: pass the area on to the
// child windows unless the window has WS_CLIPCHILDREN; `allChildren`: always.
void InvalidateLocked(Window* w, const RECT* clientRect, bool erase, bool children, bool allChildren = false);
void ValidateLocked(Window* w, const RECT* clientRect);
// A window of this thread waiting for WM_PAINT, parents before children.
HWND FindPaintWindow(DWORD thread, HWND filter);
HDC PlaceholderDC(HWND hwnd);

// Focus, activation, capture (window_focus.cpp); lock not held. Called when a
// window is hidden, disabled or destroyed: focus, activation and capture
// leave it and its children.
void MoveStateAwayFrom(HWND hwnd, bool destroying);
void ActivateInternal(HWND hwnd, bool byMouse);

// Timers (message_queue.cpp); lock held.
void KillTimersOf(HWND hwnd);

// Input (input.cpp): called by the queue as an input message is taken out
// with PM_REMOVE (lock not held); false when the message is eaten
// (WM_MOUSEACTIVATE answered ...ANDEAT).
bool OnInputRemoved(InputMessage& input);
// Lock held. Where a key or character read now goes: Deliver (in.msg has
// the focus window, or the active window and the system-key form when no
// window has the focus), Hold (it stays queued: the active window is
// disabled and has no focus while a modal dialog comes up), or Drop (no
// window of the program is active).
enum class KeyRoute { Deliver, Hold, Drop };
KeyRoute RouteKeyboardInputLocked(InputMessage& in);
// Default handling of keys that only the default procedure knows
// (window_defproc.cpp asks input.cpp).
bool TakeMenuKeyTap(UINT vk);

// Classes (window_class.cpp); lock held.
WindowClass* FindClass(LPCWSTR name);

// Screens (metrics.cpp); lock not needed.
RECT PrimaryWorkArea();
// The monitor and its work area for a rectangle (the nearest monitor).
void MonitorAreasFor(const RECT& rect, RECT* monitor, RECT* work);

// Creation and destruction (window_core.cpp); lock not held.
void DestroyInternal(HWND hwnd, bool sendDestroy);
// A thread that ends takes its windows with it, without messages: their
// procedures may use objects that are already gone. Lock held; returns the
// presenters to delete after releasing it.
std::vector<std::unique_ptr<Presenter>> DropWindowsOfThread(DWORD thread);

// Input state (input.cpp); takes its own lock.
POINT CurrentCursorPos();

// Mouse tracking (input.cpp). Lock held: whether the queue's tracked window
// is due its WM_MOUSEHOVER, when (0: no hover pending), and posting it.
bool HoverDueLocked(const Queue* q, ULONGLONG now);
ULONGLONG HoverDueTimeLocked(const Queue* q);
void PostDueHoverLocked(Queue* q);
// Lock not held: a window hidden, disabled or destroyed ends the tracking of
// itself and its children (with the leave unless destroyed); after the
// capture ends the window under the pointer is looked up again.
void MouseTrackingWindowGone(HWND hwnd, bool destroying);
void RecheckMouseTracking();

// Case-insensitive comparison of names (class names, properties, titles).
bool SameName(const std::wstring& a, LPCWSTR b);
inline bool IsAtom(LPCWSTR name) {
    return (uintptr_t)name < 0x10000;
}

}  // namespace wm::detail
