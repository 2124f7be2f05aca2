// Window messages to control events and signals.
#include "mui/MuiEventMgr.h"

#include "base/TextOps.h"
#include "mui/MuiHwndWrapper.h"
#include "win/input.h"

#include <cstdlib>

namespace mui {

// Keeps only the root pointer; the wrapper deletes this manager in its own destructor, and the
// manager never deletes the wrapper.
EventManager::EventManager(HwndWrapper* wndRoot) : wndRoot(wndRoot) {}

// Each entry owns its signal object, and each click name was copied by text::Dup in
// ClickSignalFor, so it is released with free rather than delete.
EventManager::~EventManager() {
    for (ControlSignalsEntry& e : signals) {
        delete e.signals;
    }
    for (NamedSignalEntry& e : namedSignals) {
        free(e.name);
        delete e.signal;
    }
}

// Linear search, so there is at most one entry per control. The returned pointer stays valid until
// RemoveControl for that control or the manager's destruction.
ControlSignals* EventManager::SignalsFor(Control* c) {
    for (ControlSignalsEntry& e : signals) {
        if (e.control == c) {
            return e.signals;
        }
    }
    ControlSignals* s = new ControlSignals();
    signals.Append(ControlSignalsEntry{c, s});
    return s;
}

// Names match without case, so "Next" and "next" share one signal. The name is copied, so the
// caller's buffer need not outlive the call.
NamedClickSignal* EventManager::ClickSignalFor(const char* name) {
    for (NamedSignalEntry& e : namedSignals) {
        if (text::EqualI(e.name, name)) {
            return e.signal;
        }
    }
    NamedClickSignal* s = new NamedClickSignal();
    namedSignals.Append(NamedSignalEntry{text::Dup(name), s});
    return s;
}

// Breaks each link from both sides, the signal's slot list and the receiver's signal list, so
// neither keeps a pointer to the other.
void EventManager::DisconnectAll(sigslot::has_slots* receiver) {
    for (ControlSignalsEntry& e : signals) {
        e.signals->clicked.slot_disconnect(receiver);
        e.signals->sizeChanged.slot_disconnect(receiver);
        receiver->signal_disconnect(&e.signals->clicked);
        receiver->signal_disconnect(&e.signals->sizeChanged);
    }
    for (NamedSignalEntry& e : namedSignals) {
        e.signal->slot_disconnect(receiver);
        receiver->signal_disconnect(e.signal);
    }
}

// Only emits when SignalsFor already made an entry for the control; it never creates one, so with
// no receivers requested nothing happens.
void EventManager::NotifySizeChanged(Control* c, int dx, int dy) {
    for (ControlSignalsEntry& e : signals) {
        if (e.control == c) {
            e.signals->sizeChanged.emit(c, dx, dy);
            return;
        }
    }
}

// Clearing the hover pointer first keeps the next OnMouseMove from calling SetIsMouseOver or
// OnMouseLeave on a control that is gone. Named click signals are not tied to controls and stay.
void EventManager::RemoveControl(Control* c) {
    if (mouseOverControl == c) {
        mouseOverControl = nullptr;
    }
    for (size_t i = 0; i < signals.Len(); i++) {
        if (signals[i].control == c) {
            delete signals[i].signals;
            // One removal is enough because SignalsFor never adds a second entry for the same
            // control.
            signals.RemoveAt(i);
            return;
        }
    }
}

// Two passes over the tree: one among controls that want hover updates, then one among controls
// that want move events.
void EventManager::OnMouseMove(WPARAM, int x, int y) {
    GrowArray<CtrlAndOffset> found;
    WndInputWantedFilter overFilter(x, y, WantsMouseOverBit);
    if (CollectControlsAt(wndRoot, found, &overFilter) > 0) {
        // The last collected control is the one treated as under the pointer.
        Control* c = found.Last().c;
        // Only a change of control fires events, leaving the old one before entering the new one.
        if (c != mouseOverControl) {
            if (mouseOverControl) {
                mouseOverControl->SetIsMouseOver(false);
                mouseOverControl->OnMouseLeave();
            }
            mouseOverControl = c;
            c->SetIsMouseOver(true);
            c->OnMouseEnter();
        }
    } else if (mouseOverControl) {
        Control* c = mouseOverControl;
        mouseOverControl = nullptr;
        c->SetIsMouseOver(false);
        c->OnMouseLeave();
    }

    WndInputWantedFilter moveFilter(x, y, WantsMouseMoveBit);
    if (CollectControlsAt(wndRoot, found, &moveFilter) > 0) {
        CtrlAndOffset& top = found.Last();
        // Converts to the control's own coordinates: pointer 120,40 over a control at offset
        // 100,30 gives 20,10.
        top.c->OnMouseMove(x - top.offX, y - top.offY);
    }
}

void EventManager::OnLButtonUp(WPARAM, int x, int y) {
    GrowArray<CtrlAndOffset> found;
    WndInputWantedFilter filter(x, y, WantsMouseClickBit);
    if (CollectControlsAt(wndRoot, found, &filter) == 0) {
        return;
    }
    // Copied out, so the emits below do not hold a reference into the local array.
    CtrlAndOffset top = found.Last();
    Control* c = top.c;
    int cx = x - top.offX, cy = y - top.offY;
    // The per-control clicked signal fires first; then the control's click name, if it has one,
    // fires the matching named signal.
    for (ControlSignalsEntry& e : signals) {
        if (e.control == c) {
            e.signals->clicked.emit(c, cx, cy);
            break;
        }
    }
    if (!c->namedEventClick) {
        return;
    }
    // ClickSignalFor never makes two entries whose names are equal without case, so the first
    // match is the only one.
    for (NamedSignalEntry& e : namedSignals) {
        if (text::EqualI(e.name, c->namedEventClick)) {
            e.signal->emit(c, cx, cy);
            break;
        }
    }
}

LRESULT EventManager::OnSetCursor(bool& handled) {
    POINT pt;
    // Returns 1 on each path; *handled is set only when a cursor was actually applied.
    if (!GetCursorPos(&pt) || !ScreenToClient(wndRoot->hwndParent, &pt)) {
        return 1;
    }
    RECT rc;
    GetClientRect(wndRoot->hwndParent, &rc);
    // Right and bottom are exclusive, so a point on the client area's right edge counts as
    // outside.
    if (pt.x < rc.left || pt.x >= rc.right || pt.y < rc.top || pt.y >= rc.bottom) {
        return 1;
    }
    if (mouseOverControl && mouseOverControl->hCursor) {
        ::SetCursor(mouseOverControl->hCursor);
        handled = true;
    }
    return 1;
}

// A zero component in minSize or maxSize means no limit on that axis; each nonzero one overrides
// the system's value on its own.
LRESULT EventManager::OnGetMinMaxInfo(MINMAXINFO* info, bool& handled) {
    if (!info) {
        return 0;
    }
    if (minSize.dx) {
        info->ptMinTrackSize.x = minSize.dx;
        handled = true;
    }
    if (minSize.dy) {
        info->ptMinTrackSize.y = minSize.dy;
        handled = true;
    }
    if (maxSize.dx) {
        info->ptMaxTrackSize.x = maxSize.dx;
        handled = true;
    }
    if (maxSize.dy) {
        info->ptMaxTrackSize.y = maxSize.dy;
        handled = true;
    }
    return 0;
}

LRESULT EventManager::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = false;
    // A resize only marks layout and repaint as pending and forces a synchronous repaint through
    // UpdateWindow; it returns with *handled still false.
    if (msg == WM_SIZE) {
        wndRoot->layoutRequested = true;
        wndRoot->repaintRequested = true;
        InvalidateRect(wndRoot->hwndParent, nullptr, TRUE);
        UpdateWindow(wndRoot->hwndParent);
        return 0;
    }
    if (msg == WM_ENTERSIZEMOVE || msg == WM_EXITSIZEMOVE) {
        // Tracked but not consumed, so these messages fall through to the code below.
        inSizeMove = msg == WM_ENTERSIZEMOVE;
    }
    // Any pending layout runs before painting or hit testing, so both see current positions.
    if (wndRoot->layoutRequested) {
        wndRoot->LayoutNow();
    }
    switch (msg) {
        case WM_PAINT:
            // The pending-repaint flag goes to the painter once and is then cleared.
            wndRoot->painter->Paint(wndRoot->hwndParent, wndRoot->repaintRequested);
            wndRoot->repaintRequested = false;
            handled = true;
            return 0;
        case WM_SETCURSOR:
            return OnSetCursor(handled);
        case WM_GETMINMAXINFO:
            return OnGetMinMaxInfo((MINMAXINFO*)lParam, handled);
        case WM_MOUSEMOVE:
            // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so client coordinates left of or above
            // the window stay negative.
            OnMouseMove(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // Mouse messages leave *handled false even though they were processed.
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        default:
            return 0;
    }
}

}  // namespace mui
