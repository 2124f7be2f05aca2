// Keyboard focus, activation, enabling and mouse capture.
#include "window_internal.h"

#include "win/kernel.h"
#include "win/presenter.h"

namespace wm::detail {

// Walks from hwnd up the parent chain, hwnd included, and stops at the desktop; callers hold the
// lock. E.g. a button in a dialog is within the dialog and within itself.
static bool Within(HWND hwnd, HWND root) {
    for (Window* w = Find(hwnd); w && !w->isDesktop; w = Find(w->parent)) {
        if (w->hwnd == root) {
            return true;
        }
    }
    return false;
}

// The new focus is stored before either message is sent, so both procedures already see it.
static void ChangeFocus(HWND to) {
    HWND old;
    {
        Guard lock(Mutex());
        old = S().focus;
        if (old == to) {
            return;
        }
        S().focus = to;
    }
    // The WM_KILLFOCUS procedure may move the focus again or destroy the new window. WM_SETFOCUS
    // therefore goes out only if to is still the focus and still exists.
    if (old && IsWindow(old)) {
        CallProc(old, WM_KILLFOCUS, (WPARAM)to, 0);
    }
    if (to) {
        bool still;
        {
            Guard lock(Mutex());
            still = S().focus == to && Find(to);
        }
        if (still) {
            CallProc(to, WM_SETFOCUS, (WPARAM)old, 0);
        }
    }
}

// Capture belongs to one window, but the display's capture belongs to the presenter of that
// window's top-level window.
static void ChangeCapture(HWND to) {
    HWND old;
    Presenter* oldPresenter = nullptr;
    Presenter* newPresenter = nullptr;
    {
        Guard lock(Mutex());
        old = S().capture;
        if (old == to) {
            return;
        }
        S().capture = to;
        if (Window* r = Find(Root(Find(old)))) {
            oldPresenter = r->presenter.get();
        }
        if (Window* r = Find(Root(Find(to)))) {
            newPresenter = r->presenter.get();
        }
    }
    // The display capture changes only when capture moves between different top-level windows.
    // Between two children of one top-level window, neither presenter is called.
    if (oldPresenter && oldPresenter != newPresenter) {
        oldPresenter->Capture(false);
    }
    if (newPresenter && newPresenter != oldPresenter) {
        newPresenter->Capture(true);
    }
    if (old && IsWindow(old)) {
        CallProc(old, WM_CAPTURECHANGED, 0, (LPARAM)to);
    }
    // The capture window stayed the window under the pointer; now the
    // pointer's own place decides again.
    RecheckMouseTracking();
}

// Only a top-level window that is not being destroyed is activated. It is raised to the top of the
// z-order even when it is already active.
void ActivateInternal(HWND hwnd, bool byMouse) {
    HWND old;
    bool minimized, oldMinimized = false;
    {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || !IsTopLevel(w)) {
            return;
        }
        ReorderLocked(w, HWND_TOP);
        old = S().active;
        if (old == hwnd) {
            return;
        }
        S().active = hwnd;
        minimized = (w->style & WS_MINIMIZE) != 0;
        if (Window* o = Find(old)) {
            oldMinimized = (o->style & WS_MINIMIZE) != 0;
        }
    }
    // The old window hears first (WA_INACTIVE, its own minimised flag, the new window in lParam),
    // then the new one, with WA_CLICKACTIVE when activated by the mouse.
    if (old && IsWindow(old)) {
        CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, oldMinimized), (LPARAM)hwnd);
    }
    if (IsWindow(hwnd)) {
        CallProc(hwnd, WM_ACTIVATE, MAKEWPARAM(byMouse ? WA_CLICKACTIVE : WA_ACTIVE, minimized), (LPARAM)old);
    }
    // The focus never stays in a window that is no longer active.
    HWND focus;
    {
        Guard lock(Mutex());
        focus = S().focus;
        // A focus inside the new active window stays, and an activation that moved on during the
        // messages is left alone. The default WM_ACTIVATE handling focuses the window, so the
        // focus usually stays.
        if (focus && Within(focus, hwnd)) {
            return;
        }
        if (S().active != hwnd) {
            return;
        }
    }
    if (focus) {
        ChangeFocus(nullptr);
    }
}

// The owner comes first when it is alive, shown along its parents and enabled. Otherwise it is the
// topmost shown, enabled, not minimised top-level window that accepts activation. Callers hold the
// lock.
static HWND NextToActivate(HWND leaving) {
    Window* w = Find(leaving);
    if (w && w->owner) {
        Window* o = Find(w->owner);
        if (o && o->phase != Phase::Destroying && VisibleChain(o) && !(o->style & WS_DISABLED)) {
            return o->hwnd;
        }
    }
    for (HWND c : Desktop()->children) {
        Window* t = Find(c);
        if (c != leaving && t && t->phase != Phase::Destroying && (t->style & WS_VISIBLE) &&
            !(t->style & (WS_DISABLED | WS_MINIMIZE)) && !(t->exStyle & WS_EX_NOACTIVATE)) {
            return c;
        }
    }
    return nullptr;
}

// The state to move is gathered under the lock and changed after it is released, in order:
// capture, then activation, then focus.
void MoveStateAwayFrom(HWND hwnd, bool destroying) {
    MouseTrackingWindowGone(hwnd, destroying);
    HWND capture, active, next = nullptr, focus, parent = nullptr;
    bool topLevel;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return;
        }
        topLevel = IsTopLevel(w);
        // Capture leaves only when the capturing window is this window or lies inside it.
        capture = S().capture && Within(S().capture, hwnd) ? S().capture : nullptr;
        active = S().active == hwnd ? hwnd : nullptr;
        if (active) {
            next = NextToActivate(hwnd);
        }
        if (!topLevel) {
            Window* p = Find(w->parent);
            if (p && p->phase != Phase::Destroying) {
                parent = p->hwnd;
            }
        }
    }
    if (capture) {
        ChangeCapture(nullptr);
    }
    if (active) {
        if (next) {
            ActivateInternal(next, false);
        } else {
            {
                // With no window to take over, activation is cleared only if no message moved it
                // meanwhile. The window still gets WM_ACTIVATE WA_INACTIVE, with no new window
                // named.
                Guard lock(Mutex());
                if (S().active == hwnd) {
                    S().active = nullptr;
                }
            }
            CallProc(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
        }
    }
    {
        Guard lock(Mutex());
        // The focus is read again after the activation messages, since they may have moved it. A
        // child passes it to its parent, and a top-level window to no window.
        focus = S().focus && Within(S().focus, hwnd) ? S().focus : nullptr;
    }
    if (focus) {
        ChangeFocus(topLevel ? nullptr : parent);
    }
}

}  // namespace wm::detail

using namespace wm::detail;

// Returns the previous focus; a null hwnd clears the focus, and a window of another thread is
// refused. The window's top-level window is activated first when it is not already active.
HWND SetFocus(HWND hwnd) {
    HWND old;
    if (hwnd) {
        HWND root;
        {
            Guard lock(Mutex());
            Window* w = FindLive(hwnd);
            if (!w || w->isDesktop) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->thread != CurrentThread()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            root = Root(w);
            old = S().focus;
        }
        bool activeRoot;
        {
            Guard lock(Mutex());
            activeRoot = S().active == root;
        }
        if (!activeRoot) {
            ActivateInternal(root, false);
        }
    } else {
        Guard lock(Mutex());
        old = S().focus;
    }
    // Activation runs procedures that may destroy the window, so the window is checked again.
    if (!hwnd || IsWindow(hwnd)) {
        ChangeFocus(hwnd);
    }
    return old;
}

HWND GetFocus() {
    Guard lock(Mutex());
    // A focus window on another thread reads as no focus; GetActiveWindow and GetCapture filter
    // the same way.
    Window* w = Find(S().focus);
    return w && w->thread == CurrentThread() ? w->hwnd : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old;
    {
        Guard lock(Mutex());
        // The previous active window is returned whatever its thread. Only a top-level window that
        // is not being destroyed may be activated.
        old = S().active;
        Window* w = FindLive(hwnd);
        if (!w || !IsTopLevel(w)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    ActivateInternal(hwnd, false);
    return old;
}

HWND GetActiveWindow() {
    Guard lock(Mutex());
    Window* w = Find(S().active);
    return w && w->thread == CurrentThread() ? w->hwnd : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
    HWND root;
    {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        root = Root(w);
    }
    // The display is asked to bring the top-level window forward only after the activation
    // messages.
    ActivateInternal(root, false);
    wm::Presenter* presenter = nullptr;
    {
        Guard lock(Mutex());
        if (Window* r = Find(root)) {
            presenter = r->presenter.get();
        }
    }
    if (presenter) {
        presenter->Activate();
    }
    return TRUE;
}

// Unlike GetActiveWindow, this returns the active window whatever thread owns it.
HWND GetForegroundWindow() {
    Guard lock(Mutex());
    return S().active;
}

// Returns the previous disabled state. E.g. disabling an already disabled window returns TRUE at
// once and sends no messages.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (wasDisabled == !enable) {
            return wasDisabled;
        }
        // Enabling clears the flag before WM_ENABLE. Disabling sends WM_CANCELMODE while the
        // window is still enabled and sets the flag only afterwards.
        if (enable) {
            w->style &= ~WS_DISABLED;
        }
    }
    if (!enable) {
        CallProc(hwnd, WM_CANCELMODE, 0, 0);
        HWND focus;
        {
            Guard lock(Mutex());
            Window* w = Find(hwnd);
            if (!w) {
                return wasDisabled;
            }
            w->style |= WS_DISABLED;
            // A focus in the disabled window or any of its children is cleared, not moved to
            // another window.
            focus = S().focus && Within(S().focus, hwnd) ? S().focus : nullptr;
        }
        if (focus) {
            ChangeFocus(nullptr);
        }
    }
    if (IsWindow(hwnd)) {
        CallProc(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED);
}

// A null hwnd releases capture. The previous capture window is returned whatever its thread.
HWND SetCapture(HWND hwnd) {
    HWND old;
    {
        Guard lock(Mutex());
        old = S().capture;
        if (hwnd && !FindLive(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    ChangeCapture(hwnd);
    return old;
}

BOOL ReleaseCapture() {
    ChangeCapture(nullptr);
    return TRUE;
}

HWND GetCapture() {
    Guard lock(Mutex());
    Window* w = Find(S().capture);
    return w && w->thread == CurrentThread() ? w->hwnd : nullptr;
}

// A person's input for a top-level window that a modal dialog disabled goes
// to that dialog: the topmost shown, enabled top-level window whose chain of
// owners leads to it (a dialog opened by a dialog included).
HWND wm::InputWindowFor(HWND topLevel) {
    // An enabled window takes its own input. Desktop children are scanned from the top of the
    // z-order, so the topmost dialog, owned directly or through other dialogs, wins.
    Guard lock(Mutex());
    Window* t = FindLive(topLevel);
    if (!t || t->isDesktop) {
        return nullptr;
    }
    if (!(t->style & WS_DISABLED)) {
        return topLevel;
    }
    for (HWND c : Desktop()->children) {
        Window* w = FindLive(c);
        if (!w || c == topLevel || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED) ||
            (w->exStyle & WS_EX_NOACTIVATE)) {
            continue;
        }
        for (Window* o = Find(w->owner); o && !o->isDesktop; o = Find(o->owner)) {
            if (o->hwnd == topLevel) {
                return c;
            }
        }
    }
    return nullptr;
}

void wm::ActivateFromDisplay(HWND topLevel) {
    // There is no target when the window is gone, or when it is disabled and no dialog takes its
    // input.
    HWND target = InputWindowFor(topLevel);
    if (!target) {
        return;
    }
    if (GetForegroundWindow() != target) {
        SetForegroundWindow(target);
    }
    // When a dialog takes the input, its own presenter is raised as well.
    if (target != topLevel) {
        if (Presenter* p = PresenterOf(target)) {
            p->Raise();
        }
    }
}
