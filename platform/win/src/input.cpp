// Keyboard and mouse input: injection into the queues, key state, the
// cursor, TranslateMessage with the US layout, and the mouse routing
// (activation, WM_SETCURSOR) done as input leaves the queue.
#include "window_internal.h"

#include "win/kernel.h"
#include "win/gesture.h"
#include "win/module.h"
#include "win/presenter.h"
#include "win/time.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

namespace wm::detail {

namespace {

constexpr LPARAM kPrevDown = 1L << 30;
constexpr LPARAM kAltDown = 1L << 29;
constexpr LPARAM kExtended = 1L << 24;

struct Click {
    UINT button = 0;
    HWND hwnd = nullptr;
    DWORD time = 0;
    POINT pt{};
    bool valid = false;
};

// TrackMouseEvent's state. One window at a time: the pointer is over one
// window only (the capture window while there is one).
struct Tracking {
    HWND hwnd = nullptr;
    DWORD flags = 0;  // TME_LEAVE | TME_HOVER | TME_NONCLIENT
    DWORD hoverTime = 0;
    POINT anchor{};  // where the pointer began to rest (screen)
    int ncHit = HTNOWHERE;  // with TME_NONCLIENT: the hit-test code of the last move
    ULONGLONG hoverDue = 0;
};

// The pointer may move this far from where it began to rest and still
// hover (half of the default 4 by 4 pixel hover rectangle).
constexpr int kHoverSlack = 2;
constexpr DWORD kDefaultHoverTime = 400;
// Two clicks closer in time than this make a double click.
constexpr DWORD kDoubleClickMs = 500;

struct InputState {
    BYTE async[256] = {};  // as injected
    BYTE sync[256] = {};   // as the messages taken from the queues say
    POINT cursor{};
    HCURSOR shape = nullptr;
    int showCount = 0;
    Click lastClick;
    UINT menuTap = 0;  // VK_MENU or VK_F10 pressed with no other key or button since
    bool outside = false;  // the pointer is over no window of ours (InjectMouseLeave)
    Tracking track;
};

// Guarded by the window manager's lock.
InputState& In() {
    static InputState* state = new InputState();
    return *state;
}

UINT Generic(UINT vk) {
    switch (vk) {
        case VK_LSHIFT:
        case VK_RSHIFT:
            return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL:
            return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU:
            return VK_MENU;
        default:
            return vk;
    }
}

UINT Sided(UINT vk) {
    switch (vk) {
        case VK_SHIFT:
            return VK_LSHIFT;
        case VK_CONTROL:
            return VK_LCONTROL;
        case VK_MENU:
            return VK_LMENU;
        default:
            return vk;
    }
}

void SetKey(BYTE* keys, UINT vk, bool down) {
    auto set = [keys](UINT k, bool d) {
        if (d && !(keys[k] & 0x80)) {
            keys[k] ^= 0x01;  // toggles flip on each press
        }
        keys[k] = (BYTE)((keys[k] & 0x01) | (d ? 0x80 : 0));
    };
    UINT g = Generic(vk);
    if (g == vk && Sided(vk) == vk) {
        set(vk, down);
        return;
    }
    // A generic modifier code stands for its left-hand key; the generic key
    // is down while either side is.
    set(g == vk ? Sided(vk) : vk, down);
    UINT left = Sided(g);
    set(g, ((keys[left] | keys[left + 1]) & 0x80) != 0);
}

bool Down(const BYTE* keys, UINT vk) {
    return (keys[vk] & 0x80) != 0;
}

bool IsExtendedKey(UINT vk) {
    switch (vk) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
        case VK_DIVIDE:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_APPS:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
    }
}

WPARAM MouseKeys(const BYTE* keys) {
    WPARAM mk = 0;
    mk |= Down(keys, VK_LBUTTON) ? MK_LBUTTON : 0;
    mk |= Down(keys, VK_RBUTTON) ? MK_RBUTTON : 0;
    mk |= Down(keys, VK_MBUTTON) ? MK_MBUTTON : 0;
    mk |= Down(keys, VK_XBUTTON1) ? MK_XBUTTON1 : 0;
    mk |= Down(keys, VK_XBUTTON2) ? MK_XBUTTON2 : 0;
    mk |= Down(keys, VK_SHIFT) ? MK_SHIFT : 0;
    mk |= Down(keys, VK_CONTROL) ? MK_CONTROL : 0;
    return mk;
}

// Whether the pointer, over `target` at hit-test code `hit`, is where the
// tracking watches: the client area, or with TME_NONCLIENT the rest.
bool InTrackedArea(const Tracking& t, HWND target, int hit) {
    if (!target || target != t.hwnd) {
        return false;
    }
    return (t.flags & TME_NONCLIENT) ? hit != HTCLIENT && hit != HTNOWHERE : hit == HTCLIENT;
}

void PostToWindowLocked(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    Queue* q = w ? QueueOf(w->thread) : nullptr;
    if (q) {
        PostLocked(q, MSG{hwnd, msg, wParam, lParam, GetTickCount(), In().cursor});
    }
}

// Ends the tracking; the leave goes out when it was asked for and the
// window is still there to get it.
void EndTrackingLocked(bool postLeave) {
    Tracking t = In().track;
    In().track = Tracking();
    Window* w = Find(t.hwnd);
    if (postLeave && (t.flags & TME_LEAVE) && w && w->phase != Phase::Destroying) {
        PostToWindowLocked(t.hwnd, (t.flags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
    }
}

// The pointer is now over `target` (null: none of ours) at `hit`.
void FollowPointerLocked(HWND target, int hit, POINT pt) {
    Tracking& t = In().track;
    if (!t.hwnd) {
        return;
    }
    if (!InTrackedArea(t, target, hit)) {
        EndTrackingLocked(true);
        return;
    }
    t.ncHit = hit;
    if ((t.flags & TME_HOVER) &&
        (std::abs(pt.x - t.anchor.x) > kHoverSlack || std::abs(pt.y - t.anchor.y) > kHoverSlack)) {
        t.anchor = pt;
        t.hoverDue = GetTickCount64() + t.hoverTime;
    }
}

// Where keyboard input goes: the focus window, else the active window (and
// then every key is a system key, as on Windows).
HWND KeyboardTarget(bool* noFocus) {
    State& s = S();
    *noFocus = false;
    if (Find(s.focus)) {
        return s.focus;
    }
    *noFocus = true;
    return Find(s.active) ? s.active : nullptr;
}

void PostInput(HWND target, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, int hit = HTCLIENT,
               bool toFocus = false) {
    Window* w = Find(target);
    Queue* q = w ? QueueOf(w->thread) : nullptr;
    if (!q) {
        return;
    }
    InputMessage in{MSG{target, msg, wParam, lParam, time, In().cursor}, hit, toFocus};
    if (msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) {
        // Moves coalesce, as on Windows: only the latest position waits.
        if (!q->input.empty() && q->input.back().msg.message == msg && q->input.back().msg.hwnd == target) {
            q->input.back() = in;
            return;
        }
    }
    PostInputLocked(q, in);
}

DWORD Now(DWORD time) {
    return time ? time : GetTickCount();
}

UINT SystemKeyForm(UINT m) {
    switch (m) {
        case WM_KEYDOWN:
            return WM_SYSKEYDOWN;
        case WM_KEYUP:
            return WM_SYSKEYUP;
        case WM_CHAR:
            return WM_SYSCHAR;
        default:
            return m;
    }
}

// The innermost shown window at a screen point inside `from` (from itself
// when none of its children is there), as WindowFromPoint descends: a
// disabled child stops the descent at its parent. Lock held.
HWND DeepestAt(HWND from, POINT pt) {
    Window* at = Find(from);
    while (at) {
        POINT origin = ClientOrigin(at);
        RECT client = ClientSize(at);
        OffsetRect(&client, origin.x, origin.y);
        if (!PtInRect(&client, pt)) {
            break;
        }
        Window* next = nullptr;
        for (HWND c : at->children) {
            Window* w = Find(c);
            if (!w || !(w->style & WS_VISIBLE) || w->phase == Phase::Destroying) {
                continue;
            }
            RECT r = w->rect;
            OffsetRect(&r, origin.x, origin.y);
            if (PtInRect(&r, pt)) {
                next = w;
                break;
            }
        }
        if (!next || (next->style & WS_DISABLED)) {
            break;
        }
        at = next;
    }
    return at ? at->hwnd : from;
}

// The window under the pointer for a mouse event, with its hit-test code.
// Lock not held (WM_NCHITTEST is sent).
HWND MouseTarget(POINT pt, int* hit) {
    {
        Guard lock(Mutex());
        if (Find(S().capture)) {
            *hit = HTCLIENT;
            return S().capture;
        }
        if (In().outside) {
            *hit = HTNOWHERE;
            return nullptr;
        }
    }
    HWND hwnd = WindowFromPoint(pt);
    if (!hwnd) {
        *hit = HTNOWHERE;
        return nullptr;
    }
    if (!IsWindowEnabled(GetAncestor(hwnd, GA_ROOT))) {
        // A window a modal dialog disabled takes no mouse input at all:
        // neither its controls nor its frame see the pointer.
        *hit = HTERROR;
        return nullptr;
    }
    // A window that is transparent there (a label over its parent, a group
    // box over its radio buttons) lets the event through to the next sibling
    // below it at that point, else to its parent.
    for (;;) {
        *hit = (int)CallProc(hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        if (*hit != HTTRANSPARENT) {
            break;
        }
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        Window* parent = w && !IsTopLevel(w) ? Find(w->parent) : nullptr;
        if (!parent) {
            *hit = HTNOWHERE;
            return nullptr;
        }
        HWND below = nullptr;
        POINT origin = ClientOrigin(parent);
        auto at = std::find(parent->children.begin(), parent->children.end(), hwnd);
        for (auto it = at == parent->children.end() ? at : at + 1; it != parent->children.end(); ++it) {
            Window* sib = Find(*it);
            if (!sib || !(sib->style & WS_VISIBLE) || sib->phase == Phase::Destroying) {
                continue;
            }
            RECT r = sib->rect;
            OffsetRect(&r, origin.x, origin.y);
            if (PtInRect(&r, pt)) {
                below = (sib->style & WS_DISABLED) ? nullptr : sib->hwnd;
                break;
            }
        }
        hwnd = below ? DeepestAt(below, pt) : parent->hwnd;
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

LPARAM MousePos(HWND hwnd, POINT pt, int hit) {
    if (hit == HTCLIENT) {
        ScreenToClient(hwnd, &pt);
    }
    return MAKELPARAM(pt.x, pt.y);
}

// The message for a button event: client or non-client, down, up or
// double click.
UINT ButtonMessage(UINT button, bool down, bool doubleClick, bool client) {
    UINT base;
    switch (button) {
        case VK_LBUTTON:
            base = WM_LBUTTONDOWN;
            break;
        case VK_RBUTTON:
            base = WM_RBUTTONDOWN;
            break;
        case VK_MBUTTON:
            base = WM_MBUTTONDOWN;
            break;
        default:
            base = WM_XBUTTONDOWN;
            break;
    }
    UINT msg = base + (down ? (doubleClick ? 2 : 0) : 1);
    return client ? msg : msg - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
}

bool IsButtonDown(UINT m) {
    static const UINT downs[] = {WM_LBUTTONDOWN,   WM_LBUTTONDBLCLK,   WM_RBUTTONDOWN,   WM_RBUTTONDBLCLK,
                                 WM_MBUTTONDOWN,   WM_MBUTTONDBLCLK,   WM_XBUTTONDOWN,   WM_XBUTTONDBLCLK,
                                 WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK, WM_NCRBUTTONDOWN, WM_NCRBUTTONDBLCLK,
                                 WM_NCMBUTTONDOWN, WM_NCMBUTTONDBLCLK, WM_NCXBUTTONDOWN, WM_NCXBUTTONDBLCLK};
    return std::find(std::begin(downs), std::end(downs), m) != std::end(downs);
}

bool IsMouseMessage(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEWHEEL && m != WM_MOUSEHWHEEL) ||
           (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK);
}

// The button a mouse message is about (0 for moves), and whether it presses it.
UINT ButtonOf(const MSG& msg, bool* down) {
    UINT m = msg.message >= WM_MOUSEFIRST ? msg.message : msg.message + (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
    *down = m != WM_LBUTTONUP && m != WM_RBUTTONUP && m != WM_MBUTTONUP && m != WM_XBUTTONUP;
    switch (m) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
            return VK_RBUTTON;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
            return VK_MBUTTON;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
        case WM_XBUTTONDBLCLK:
            return HIWORD(msg.wParam) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1;
        default:
            return 0;
    }
}

// The character of a key with the US layout, 0 for none.
wchar_t UsCharacter(UINT vk, bool shift, bool ctrl, bool alt, bool caps) {
    if (ctrl && alt) {
        return 0;  // the US layout has no AltGr characters
    }
    if (ctrl) {
        if (vk >= 'A' && vk <= 'Z') {
            return (wchar_t)(vk - 'A' + 1);
        }
        switch (vk) {
            case VK_BACK:
                return 0x7F;
            case VK_RETURN:
                return 0x0A;
            case VK_ESCAPE:
            case VK_OEM_4:
                return 0x1B;
            case VK_OEM_5:
            case VK_OEM_102:
                return 0x1C;
            case VK_OEM_6:
                return 0x1D;
            case VK_SPACE:
                return L' ';
            case VK_CANCEL:
                return 0x03;
            case '6':
                return shift ? 0x1E : 0;
            case VK_OEM_MINUS:
                return shift ? 0x1F : 0;
            default:
                return 0;  // '2' with Shift would be NUL, which is no character either
        }
    }
    if (vk >= 'A' && vk <= 'Z') {
        return (wchar_t)((shift != caps) ? vk : vk - 'A' + 'a');
    }
    if (vk >= '0' && vk <= '9') {
        return shift ? L")!@#$%^&*("[vk - '0'] : (wchar_t)vk;
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        return (wchar_t)(L'0' + (vk - VK_NUMPAD0));
    }
    static const struct {
        UINT vk;
        wchar_t plain, shifted;
    } table[] = {
        {VK_SPACE, L' ', L' '},     {VK_RETURN, L'\r', L'\r'},  {VK_BACK, 0x08, 0x08},       {VK_TAB, L'\t', L'\t'},
        {VK_ESCAPE, 0x1B, 0x1B},    {VK_MULTIPLY, L'*', L'*'},  {VK_ADD, L'+', L'+'},        {VK_SUBTRACT, L'-', L'-'},
        {VK_DIVIDE, L'/', L'/'},    {VK_DECIMAL, L'.', L'.'},   {VK_OEM_1, L';', L':'},      {VK_OEM_PLUS, L'=', L'+'},
        {VK_OEM_COMMA, L',', L'<'}, {VK_OEM_MINUS, L'-', L'_'}, {VK_OEM_PERIOD, L'.', L'>'}, {VK_OEM_2, L'/', L'?'},
        {VK_OEM_3, L'`', L'~'},     {VK_OEM_4, L'[', L'{'},     {VK_OEM_5, L'\\', L'|'},     {VK_OEM_6, L']', L'}'},
        {VK_OEM_7, L'\'', L'"'},    {VK_OEM_102, L'\\', L'|'},  {VK_CANCEL, 0x03, 0x03},
    };
    for (const auto& e : table) {
        if (e.vk == vk) {
            return shift ? e.shifted : e.plain;
        }
    }
    return 0;
}

}  // namespace

POINT CurrentCursorPos() {
    Guard lock(Mutex());
    return In().cursor;
}

bool HoverDueLocked(const Queue* q, ULONGLONG now) {
    const Tracking& t = In().track;
    if (!(t.flags & TME_HOVER) || now < t.hoverDue) {
        return false;
    }
    Window* w = Find(t.hwnd);
    return w && w->thread == q->thread;
}

ULONGLONG HoverDueTimeLocked(const Queue* q) {
    const Tracking& t = In().track;
    Window* w = (t.flags & TME_HOVER) ? Find(t.hwnd) : nullptr;
    return w && w->thread == q->thread ? t.hoverDue : 0;
}

void PostDueHoverLocked(Queue* q) {
    if (!HoverDueLocked(q, GetTickCount64())) {
        return;
    }
    Tracking& t = In().track;
    t.flags &= ~(DWORD)TME_HOVER;
    POINT pt = In().cursor;
    if (t.flags & TME_NONCLIENT) {
        // The hit-test code as the last move saw it: WM_NCHITTEST cannot be
        // sent from inside the queue.
        PostToWindowLocked(t.hwnd, WM_NCMOUSEHOVER, (WPARAM)t.ncHit, MAKELPARAM(pt.x, pt.y));
    } else {
        POINT origin = ClientOrigin(Find(t.hwnd));
        PostToWindowLocked(t.hwnd, WM_MOUSEHOVER, MouseKeys(In().async), MAKELPARAM(pt.x - origin.x, pt.y - origin.y));
    }
    if (!(t.flags & TME_LEAVE)) {
        In().track = Tracking();
    }
}

void MouseTrackingWindowGone(HWND hwnd, bool destroying) {
    Guard lock(Mutex());
    Tracking& t = In().track;
    if (!t.hwnd) {
        return;
    }
    Window* w = Find(t.hwnd);
    bool within = false;
    for (Window* x = w; x && !x->isDesktop; x = IsTopLevel(x) ? nullptr : Find(x->parent)) {
        within = within || x->hwnd == hwnd;
    }
    if (!w || within) {
        EndTrackingLocked(!destroying);
    }
}

void RecheckMouseTracking() {
    POINT pt;
    {
        Guard lock(Mutex());
        if (!In().track.hwnd) {
            return;
        }
        pt = In().cursor;
    }
    int hit;
    HWND target = MouseTarget(pt, &hit);
    Guard lock(Mutex());
    FollowPointerLocked(target, hit, pt);
}

bool TakeMenuKeyTap(UINT vk) {
    Guard lock(Mutex());
    if (In().menuTap != vk) {
        return false;
    }
    In().menuTap = 0;
    return true;
}

// Keys typed ahead while the program was busy (a long load, a command that
// opens a dialog) belong to whatever window the keys before them gave the
// focus to: Ctrl+S then a file name types the name into the Save As
// dialog, Ctrl+F then a word types it into the find box. So the focus is
// looked up as each key is read, in order, never when it was typed.
KeyRoute RouteKeyboardInputLocked(InputMessage& in) {
    bool noFocus;
    HWND target = KeyboardTarget(&noFocus);
    if (!target) {
        return KeyRoute::Drop;
    }
    if (noFocus) {
        // Disabling a window takes the focus from it; its modal dialog
        // takes the focus as soon as it shows. Keys wait for it rather
        // than reach the disabled window.
        if (Find(target)->style & WS_DISABLED) {
            return KeyRoute::Hold;
        }
        in.msg.message = SystemKeyForm(in.msg.message);
    }
    in.msg.hwnd = target;
    in.toFocus = false;
    return KeyRoute::Deliver;
}

bool OnInputRemoved(InputMessage& input) {
    MSG& msg = input.msg;
    UINT m = msg.message;
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP) {
        Guard lock(Mutex());
        InputState& s = In();
        bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
        UINT vk = (UINT)msg.wParam;
        SetKey(s.sync, vk, down);
        if (down) {
            bool repeat = (msg.lParam & kPrevDown) != 0;
            if ((vk == VK_MENU && !Down(s.sync, VK_CONTROL)) || vk == VK_F10) {
                if (!repeat) {
                    s.menuTap = vk;
                }
            } else {
                s.menuTap = 0;
            }
        }
        return true;
    }
    if (!IsMouseMessage(m)) {
        return true;
    }
    HWND target = msg.hwnd;
    bool captured;
    {
        Guard lock(Mutex());
        bool down;
        if (UINT button = ButtonOf(msg, &down)) {
            SetKey(In().sync, button, down);
            if (down) {
                In().menuTap = 0;
            }
        }
        captured = Find(S().capture) != nullptr;
    }
    if (captured) {
        return IsWindow(target);
    }
    UINT clientMsg = m >= WM_MOUSEFIRST ? m : m + (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
    if (IsButtonDown(m)) {
        HWND root, active;
        {
            Guard lock(Mutex());
            Window* w = Find(target);
            root = w ? Root(w) : nullptr;
            active = S().active;
        }
        if (root && root != active) {
            LRESULT r = CallProc(target, WM_MOUSEACTIVATE, (WPARAM)root, MAKELPARAM(input.hit, clientMsg));
            if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT || r == 0) {
                ActivateInternal(root, true);
            }
            if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) {
                return false;
            }
        }
    }
    if (IsWindow(target)) {
        CallProc(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(input.hit, clientMsg));
    }
    return IsWindow(target);
}

}  // namespace wm::detail

using namespace wm::detail;

BOOL TranslateMessage(const MSG* msg) {
    if (!msg) {
        return FALSE;
    }
    UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN && m != WM_KEYUP && m != WM_SYSKEYUP) {
        return FALSE;
    }
    if (m == WM_KEYUP || m == WM_SYSKEYUP) {
        return TRUE;
    }
    wchar_t ch;
    {
        Guard lock(Mutex());
        const BYTE* k = In().sync;
        ch = UsCharacter((UINT)msg->wParam, Down(k, VK_SHIFT), Down(k, VK_CONTROL), Down(k, VK_MENU),
                         (k[VK_CAPITAL] & 0x01) != 0);
    }
    if (ch) {
        PostMessageW(msg->hwnd, m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, (WPARAM)ch, msg->lParam);
    }
    return TRUE;
}

SHORT GetKeyState(int vk) {
    Guard lock(Mutex());
    BYTE k = In().sync[vk & 0xFF];
    return (SHORT)(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

BOOL GetCursorPos(POINT* point) {
    if (!point) {
        return FALSE;
    }
    *point = CurrentCursorPos();
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    wm::InjectMouseMove(x, y);
    return TRUE;
}

static wm::Presenter* PresenterUnderPointer() {
    Guard lock(Mutex());
    HWND at = Find(S().capture) ? S().capture : WindowFromPoint(In().cursor);
    Window* root = Find(Root(Find(at)));
    return root ? root->presenter.get() : nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old;
    bool shown;
    {
        Guard lock(Mutex());
        old = In().shape;
        In().shape = cursor;
        shown = In().showCount >= 0;
    }
    if (wm::Presenter* p = PresenterUnderPointer(); p && old != cursor && shown) {
        p->SetCursor(cursor);
    }
    return old;
}

HCURSOR GetCursor() {
    Guard lock(Mutex());
    return In().shape;
}

void wm::InjectKey(UINT vk, bool down, DWORD time) {
    time = Now(time);
    Guard lock(Mutex());
    InputState& s = In();
    UINT g = Generic(vk & 0xFF);
    bool wasDown = Down(s.async, g);
    SetKey(s.async, vk & 0xFF, down);
    bool ctrl = Down(s.async, VK_CONTROL);
    bool alt = Down(s.async, VK_MENU);
    bool noFocus;
    HWND target = KeyboardTarget(&noFocus);  // whose queue it waits in
    if (!target) {
        return;
    }
    // Without a focus window at reading time every key is a system key too.
    bool sys = vk == VK_F10 || ((alt || g == VK_MENU) && !ctrl);
    UINT msg = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    LPARAM lParam = 1;
    if (IsExtendedKey(vk)) {
        lParam |= kExtended;
    }
    if (alt && !ctrl) {
        lParam |= kAltDown;
    }
    if (wasDown) {
        lParam |= kPrevDown;
    }
    if (!down) {
        lParam |= 1L << 31;
    }
    PostInput(target, msg, g, lParam, time, HTCLIENT, true);
}

void wm::InjectChar(wchar_t ch, DWORD time) {
    time = Now(time);
    Guard lock(Mutex());
    bool noFocus;
    HWND target = KeyboardTarget(&noFocus);
    if (!target) {
        return;
    }
    bool alt = Down(In().async, VK_MENU) && !Down(In().async, VK_CONTROL);
    PostInput(target, alt ? WM_SYSCHAR : WM_CHAR, (WPARAM)ch, 1 | (alt ? kAltDown : 0), time, HTCLIENT, true);
}

void wm::InjectMouseMove(int x, int y, DWORD time) {
    time = Now(time);
    POINT pt{x, y};
    {
        Guard lock(Mutex());
        In().cursor = pt;
        In().outside = false;
    }
    int hit;
    HWND target = MouseTarget(pt, &hit);
    Guard lock(Mutex());
    if (!Find(target)) {
        target = nullptr;
    }
    // The window the pointer leaves hears of it before the one it enters
    // sees the move (posted messages come before input).
    FollowPointerLocked(target, hit, pt);
    if (!target) {
        return;
    }
    if (hit == HTCLIENT) {
        PostInput(target, WM_MOUSEMOVE, MouseKeys(In().async), MousePos(target, pt, hit), time, hit);
    } else {
        PostInput(target, WM_NCMOUSEMOVE, (WPARAM)hit, MAKELPARAM(pt.x, pt.y), time, hit);
    }
}

void wm::InjectMouseLeave(int x, int y, DWORD time) {
    (void)time;
    POINT pt{x, y};
    {
        Guard lock(Mutex());
        In().cursor = pt;
        In().outside = true;
    }
    int hit;
    HWND target = MouseTarget(pt, &hit);  // the capture window, if any
    Guard lock(Mutex());
    FollowPointerLocked(Find(target) ? target : nullptr, hit, pt);
}

void wm::InjectMouseButton(UINT button, bool down, int x, int y, DWORD time) {
    time = Now(time);
    POINT pt{x, y};
    if (CurrentCursorPos().x != x || CurrentCursorPos().y != y) {
        InjectMouseMove(x, y, time);
    }
    int hit;
    HWND target = MouseTarget(pt, &hit);
    if (!target && hit == HTERROR && down) {
        // A press on a disabled window brings its modal dialog forward.
        if (HWND disabled = GetAncestor(WindowFromPoint(pt), GA_ROOT)) {
            wm::CallOnWindowThread(disabled, [disabled] { wm::ActivateFromDisplay(disabled); });
        }
    }
    Guard lock(Mutex());
    InputState& s = In();
    SetKey(s.async, button, down);
    Window* w = Find(target);
    if (!w) {
        return;
    }
    bool client = hit == HTCLIENT;
    bool doubleClick = false;
    if (down) {
        Click& last = s.lastClick;
        int dx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, dy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        bool again = last.valid && last.button == button && last.hwnd == target &&
                     (DWORD)(time - last.time) <= kDoubleClickMs && std::abs(pt.x - last.pt.x) <= dx &&
                     std::abs(pt.y - last.pt.y) <= dy;
        bool allowed = !client || (w->cls && (w->cls->style & CS_DBLCLKS));
        if (again && allowed) {
            doubleClick = true;
            last.valid = false;  // a third click starts over
        } else {
            last = Click{button, target, time, pt, true};
        }
    }
    UINT msg = ButtonMessage(button, down, doubleClick, client);
    WPARAM wParam;
    if (client) {
        wParam = MouseKeys(s.async);
        if (button == VK_XBUTTON1 || button == VK_XBUTTON2) {
            wParam = MAKEWPARAM(wParam, button == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2);
        }
    } else {
        wParam = (WPARAM)hit;
        if (button == VK_XBUTTON1 || button == VK_XBUTTON2) {
            wParam = MAKEWPARAM(hit, button == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2);
        }
    }
    PostInput(target, msg, wParam, MousePos(target, pt, hit), time, hit);
}

void wm::InjectWheel(int delta, bool horizontal, DWORD time) {
    time = Now(time);
    Guard lock(Mutex());
    bool noFocus;
    HWND target = KeyboardTarget(&noFocus);
    if (!target) {
        return;
    }
    delta = std::clamp(delta, -32768, 32767);
    WPARAM wParam = MAKEWPARAM(MouseKeys(In().async), (WORD)(short)delta);
    POINT pt = In().cursor;
    PostInput(target, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, wParam, MAKELPARAM(pt.x, pt.y), time);
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (track->dwFlags & TME_QUERY) {
        Guard lock(Mutex());
        const Tracking& t = In().track;
        bool live = t.hwnd && Find(t.hwnd);
        track->dwFlags = live ? t.flags : 0;
        track->hwndTrack = live ? t.hwnd : nullptr;
        track->dwHoverTime = live && (t.flags & TME_HOVER) ? t.hoverTime : 0;
        return TRUE;
    }
    HWND hwnd = track->hwndTrack;
    {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (track->dwFlags & TME_CANCEL) {
            Tracking& t = In().track;
            if (t.hwnd == hwnd && !((t.flags ^ track->dwFlags) & TME_NONCLIENT)) {
                t.flags &= ~(track->dwFlags & (TME_LEAVE | TME_HOVER));
                if (!(t.flags & (TME_LEAVE | TME_HOVER))) {
                    In().track = Tracking();
                }
            }
            return TRUE;
        }
    }
    DWORD kinds = track->dwFlags & (TME_LEAVE | TME_HOVER);
    if (!kinds) {
        return TRUE;
    }
    POINT pt = CurrentCursorPos();
    int hit;
    HWND target = MouseTarget(pt, &hit);  // sends WM_NCHITTEST: no lock
    Guard lock(Mutex());
    if (!FindLive(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Tracking asked;
    asked.hwnd = hwnd;
    asked.flags = track->dwFlags & (TME_LEAVE | TME_HOVER | TME_NONCLIENT);
    Tracking& t = In().track;
    if (!InTrackedArea(asked, target, hit)) {
        // Not over it (any more): the leave at once, and nothing to track.
        if (t.hwnd == hwnd) {
            In().track = Tracking();
        }
        if (kinds & TME_LEAVE) {
            PostToWindowLocked(hwnd, (asked.flags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
        }
        return TRUE;
    }
    if (t.hwnd != hwnd || ((t.flags ^ asked.flags) & TME_NONCLIENT)) {
        t = Tracking();
        t.hwnd = hwnd;
        t.flags = asked.flags & TME_NONCLIENT;
    }
    t.flags |= kinds;
    t.ncHit = hit;
    if (kinds & TME_HOVER) {
        t.hoverTime = track->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverTime : track->dwHoverTime;
        t.anchor = pt;
        t.hoverDue = GetTickCount64() + t.hoverTime;
        if (Queue* q = QueueOf(Find(hwnd)->thread)) {
            WakeQueue(q);  // a waiting GetMessage learns of the new deadline
        }
    }
    return TRUE;
}

void wm::ResetInput() {
    ReleaseCapture();
    Guard lock(Mutex());
    In() = InputState();
}

namespace {

// Code that asks user32.dll for the gesture functions at run time finds
// them (they live beside the input they come from, so any program that
// takes input has them).
struct User32GestureModule {
    User32GestureModule() {
        static const BuiltinSymbol symbols[] = {
            {"GetGestureInfo", reinterpret_cast<void*>(&GetGestureInfo)},
            {"CloseGestureInfoHandle", reinterpret_cast<void*>(&CloseGestureInfoHandle)},
            {"SetGestureConfig", reinterpret_cast<void*>(&SetGestureConfig)},
        };
        RegisterBuiltinModule(L"user32.dll", symbols, sizeof(symbols) / sizeof(symbols[0]));
    }
} gUser32GestureModule;

}  // namespace
