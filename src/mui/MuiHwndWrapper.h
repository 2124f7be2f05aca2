// The root control of one window: it owns the window's event manager and
// painter, and lays the tree out to the client area when asked.
#pragma once

#include "mui/MuiControl.h"
#include "mui/MuiEventMgr.h"
#include "mui/MuiPainter.h"

namespace mui {

class HwndWrapper : public Control {
  public:
    explicit HwndWrapper(HWND hwnd = nullptr);
    ~HwndWrapper() override;

    // Arranges the layout or the only child without moving the wrapper.
    void Arrange(const IntRect finalRect) override;
    // The painter fills the background; the wrapper paints nothing.
    void Paint(Gdiplus::Graphics*, int, int) override {}

    // Binds to a window: makes the event manager and the painter.
    void SetHwnd(HWND hwnd);
    void SetMinSize(Size s);
    // Lays the tree out to the client area.
    void LayoutNow();
    void RequestRepaint() { repaintRequested = true; }
    void RequestLayout();

    bool layoutRequested = false;
    bool repaintRequested = false;
    EventManager* evtMgr = nullptr;
    BufferedPainter* painter = nullptr;
};

}  // namespace mui
