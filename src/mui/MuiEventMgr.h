// Turns the window messages of one HwndWrapper's window into hover, move and
// click events of its controls, and keeps the signals receivers connect to:
// per control (clicked, size changed) and per click name ("next", "prev").
#pragma once

#include "base/GrowArray.h"
#include "mui/MuiControl.h"
#include "mui/SigSlot.h"
#include "win/message.h"

namespace mui {

class HwndWrapper;

struct ControlSignals {
    // (control, x, y) with the point relative to the control.
    sigslot::signal3<Control*, int, int> clicked;
    // (control, new width, new height).
    sigslot::signal3<Control*, int, int> sizeChanged;
};

using NamedClickSignal = sigslot::signal3<Control*, int, int>;

class EventManager {
  public:
    explicit EventManager(HwndWrapper* wndRoot);
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // The owning window's procedure calls this first; *handled says whether
    // the message was taken.
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

    // Made on first request.
    ControlSignals* SignalsFor(Control* c);
    // Compared without case; made on first request.
    NamedClickSignal* ClickSignalFor(const char* name);
    // Disconnects the receiver from every signal of this manager.
    void DisconnectAll(sigslot::has_slots* receiver);

    // The size-changed signal of the control, when one was made.
    void NotifySizeChanged(Control* c, int dx, int dy);
    // Forgets a control that goes away (hovered, its signals).
    void RemoveControl(Control* c);

    void SetMinSize(Size s) { minSize = s; }
    void SetMaxSize(Size s) { maxSize = s; }
    bool IsInSizeMove() const { return inSizeMove; }
    Control* Hovered() const { return mouseOverControl; }

  private:
    void OnMouseMove(WPARAM keys, int x, int y);
    void OnLButtonUp(WPARAM keys, int x, int y);
    LRESULT OnSetCursor(bool& handled);
    LRESULT OnGetMinMaxInfo(MINMAXINFO* info, bool& handled);

    struct ControlSignalsEntry {
        Control* control;
        ControlSignals* signals;
    };
    struct NamedSignalEntry {
        char* name;
        NamedClickSignal* signal;
    };

    HwndWrapper* wndRoot;
    Control* mouseOverControl = nullptr;
    Size minSize;
    Size maxSize;
    bool inSizeMove = false;
    GrowArray<ControlSignalsEntry> signals;
    GrowArray<NamedSignalEntry> namedSignals;
};

}  // namespace mui
